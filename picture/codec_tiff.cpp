// TIFF through libtiff, from and to memory. Palette, bilevel and 8-bit grey
// pages keep their depth (read scan line by scan line into the stored rows);
// pages with alpha, of unusual sample widths or formats, 16-bit palettes,
// CMYK other than 8-bit and CIELab are converted sample by sample; the
// other kinds (8 and 16-bit RGB, YCbCr, 8-bit CMYK, old-style JPEG) go
// through libtiff's RGBA reader. Multi-page files: a
// decode takes the page the picture's frame names and reports the page
// count; writing can put several pictures into one file.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include <tiffio.h>

#include "picture/codecs.h"
#include "picture/lazy_library.h"

namespace picture::codec {
namespace {

// libtiff is opened the first time a TIFF is read or written.
#define PICTURE_TIFF_FUNCTIONS(X)                                                                               \
  X(TIFFClientOpenExt) X(TIFFClose) X(TIFFDefaultStripSize) X(TIFFGetField) X(TIFFGetFieldDefaulted)            \
  X(TIFFGetStrileByteCount) X(TIFFGetStrileOffset) X(TIFFIsCODECConfigured) X(TIFFIsTiled)                      \
  X(TIFFNumberOfStrips) X(TIFFNumberOfTiles) X(TIFFOpenOptionsAlloc) X(TIFFOpenOptionsFree)                     \
  X(TIFFOpenOptionsSetErrorHandlerExtR) X(TIFFOpenOptionsSetMaxSingleMemAlloc)                                  \
  X(TIFFOpenOptionsSetWarningHandlerExtR) X(TIFFRGBAImageOK) X(TIFFReadDirectory) X(TIFFReadRGBAImageOriented)  \
  X(TIFFReadScanline) X(TIFFScanlineSize) X(TIFFScanlineSize64) X(TIFFSetDirectory) X(TIFFSetField)          \
  X(TIFFWriteDirectory) X(TIFFWriteScanline) X(TIFFComputeStrip) X(TIFFComputeTile) X(TIFFReadEncodedStrip)     \
  X(TIFFReadEncodedTile) X(TIFFTileRowSize) X(TIFFTileSize)

struct TiffLibrary {
  PICTURE_TIFF_FUNCTIONS(PICTURE_LAZY_SLOT)
};

// The functions, or null when the library cannot be opened.
const TiffLibrary* GetTiffLibrary() {
  static const char* const names[] = {PICTURE_TIFF_FUNCTIONS(PICTURE_LAZY_NAME)};
  return LazyTable<TiffLibrary>({"libtiff.so.6"}, names);
}

// Every use follows an entry point's check that the library opened.
const TiffLibrary& Tiff() { return *GetTiffLibrary(); }

constexpr char kLibraryMissing[] = "TIFF: the TIFF library cannot be loaded";

// Pages are counted up to this many; libtiff itself refuses loops in the chain.
constexpr uint32_t kMaxPages = 65535;

struct MemIo {
  const uint8_t* ro = nullptr;  // reading
  std::vector<uint8_t>* rw = nullptr;  // writing
  size_t size = 0;
  size_t pos = 0;
  std::string error;
};

tmsize_t ReadProc(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<MemIo*>(h);
  const uint8_t* base = m->ro ? m->ro : m->rw->data();
  if (m->pos >= m->size || n <= 0) return 0;
  const size_t k = std::min(static_cast<size_t>(n), m->size - m->pos);
  std::memcpy(buf, base + m->pos, k);
  m->pos += k;
  return static_cast<tmsize_t>(k);
}

tmsize_t WriteProc(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<MemIo*>(h);
  if (!m->rw || n < 0) return -1;
  const size_t end = m->pos + static_cast<size_t>(n);
  if (end > m->rw->size()) m->rw->resize(end);
  std::memcpy(m->rw->data() + m->pos, buf, static_cast<size_t>(n));
  m->pos = end;
  m->size = std::max(m->size, end);
  return n;
}

toff_t SeekProc(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<MemIo*>(h);
  int64_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<int64_t>(m->pos);
  if (whence == SEEK_END) base = static_cast<int64_t>(m->size);
  const int64_t target = base + static_cast<int64_t>(off);
  if (target < 0) return static_cast<toff_t>(-1);
  m->pos = static_cast<size_t>(target);
  return static_cast<toff_t>(target);
}

int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) { return static_cast<MemIo*>(h)->size; }
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

int OnError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* m = static_cast<MemIo*>(user);
  if (m->error.empty()) {
    char text[256];
    std::vsnprintf(text, sizeof text, fmt, ap);
    m->error = std::string(module ? module : "TIFF") + ": " + text;
  }
  return 1;
}

int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* t) const { Tiff().TIFFClose(t); }
};

TIFF* OpenMem(MemIo& io, const char* mode) {
  TIFFOpenOptions* opts = Tiff().TIFFOpenOptionsAlloc();
  Tiff().TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(GetMaxPictureBytes()));
  Tiff().TIFFOpenOptionsSetErrorHandlerExtR(opts, OnError, &io);
  Tiff().TIFFOpenOptionsSetWarningHandlerExtR(opts, OnWarning, &io);
  TIFF* t = Tiff().TIFFClientOpenExt("memory", mode, &io, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc,
                              MapProc, UnmapProc, opts);
  Tiff().TIFFOpenOptionsFree(opts);
  return t;
}

void ReadResolution(TIFF* t, CxImage& out) {
  float xr = 0, yr = 0;
  uint16_t unit = RESUNIT_INCH;
  Tiff().TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
  const double f = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
  if (Tiff().TIFFGetField(t, TIFFTAG_XRESOLUTION, &xr) && xr > 0 && xr < 1e6)
    out.SetXDPI(static_cast<int32_t>(std::lround(xr * f)));
  if (Tiff().TIFFGetField(t, TIFFTAG_YRESOLUTION, &yr) && yr > 0 && yr < 1e6)
    out.SetYDPI(static_cast<int32_t>(std::lround(yr * f)));
}

// The most one stored byte can unpack to under a compression: deflate
// stops at 1032 (a 258-byte match in under two bits), LZW's twelve-bit
// codes at a few thousand, PackBits' two-byte run at 128 bytes. 0 where no
// bound is known (fax, JPEG, JBIG and the like).
uint64_t MaxExpansion(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE: return 1;
    case COMPRESSION_PACKBITS: return kMaxPackBitsRatio;
    case COMPRESSION_LZW: return 4096;
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE: return kMaxDeflateRatio;
    default: return 0;
  }
}

// Whether the page's strips or tiles, as far as they lie inside the file,
// can unpack to the samples the page declares. A few kilobytes declaring
// hundreds of megabytes (thousands of samples a pixel, say) are refused
// before libtiff allocates and clears buffers for them.
bool DataCanFill(TIFF* t, size_t fileSize, uint32_t h, uint16_t spp, uint16_t planar, uint16_t compression) {
  const uint64_t ratio = MaxExpansion(compression);
  if (ratio == 0) return true;
  const uint32_t count = Tiff().TIFFIsTiled(t) ? Tiff().TIFFNumberOfTiles(t) : Tiff().TIFFNumberOfStrips(t);
  // The bytes the strips or tiles cover together: a file may point all of
  // them at the same data, which would otherwise count once for each.
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  ranges.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t offset = Tiff().TIFFGetStrileOffset(t, i), size = Tiff().TIFFGetStrileByteCount(t, i);
    if (offset < fileSize) ranges.emplace_back(offset, offset + std::min<uint64_t>(size, fileSize - offset));
  }
  std::sort(ranges.begin(), ranges.end());
  uint64_t stored = 0, end = 0;
  for (const auto& [first, last] : ranges) {
    if (last <= end) continue;
    stored += last - std::max(first, end);
    end = last;
  }
  const uint64_t needed =
      static_cast<uint64_t>(Tiff().TIFFScanlineSize64(t)) * h * (planar == PLANARCONFIG_SEPARATE ? spp : 1);
  constexpr uint64_t kSlack = 64 * 1024;
  return needed <= stored * ratio + kSlack;
}

// A page as its samples say, for what libtiff's RGBA reader cannot read or
// reads off colour: grey and RGB samples of any width from 2 to 32 bits
// that the kit's other paths do not take (2 and 4-bit RGB, 24 and 32 bits
// among them), signed integers, floating-point samples (16, 32 and 64 bits,
// taken as 0 to 1), every page with an alpha sample (the RGBA reader
// premultiplies some kinds and not others, at 8 bits), 16-bit palettes,
// CMYK of other widths than 8 bits, and CIELab, converted from its D50
// white to sRGB as colour-managed readers do (the RGBA reader's display
// model gave colours tens of levels off).
struct PageLayout {
  uint32_t w = 0, h = 0;
  uint16_t bps = 0, spp = 0, planar = 0, photometric = 0, format = SAMPLEFORMAT_UINT;
  uint16_t inkSet = INKSET_CMYK;
  uint16_t compression = COMPRESSION_NONE;
  bool tiled = false;
  uint16_t extraCount = 0;
  const uint16_t* extraTypes = nullptr;
  // From the colour map of a palette page: 1 << bps entries each, and
  // whether its writer stored 8-bit values in them.
  const uint16_t* map[3] = {nullptr, nullptr, nullptr};
  bool mapEightBit = false;
};

enum class ColourKind { kGrey, kRgb, kLab, kPalette, kCmyk, kOther };

ColourKind KindOf(const PageLayout& p) {
  switch (p.photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE: return ColourKind::kGrey;
    case PHOTOMETRIC_RGB: return ColourKind::kRgb;
    case PHOTOMETRIC_CIELAB: return ColourKind::kLab;
    case PHOTOMETRIC_PALETTE: return ColourKind::kPalette;
    case PHOTOMETRIC_SEPARATED: return p.inkSet == INKSET_CMYK ? ColourKind::kCmyk : ColourKind::kOther;
    default: return ColourKind::kOther;
  }
}

// Samples that make up the colour of a pixel.
uint16_t ColourSamples(ColourKind kind) {
  switch (kind) {
    case ColourKind::kGrey:
    case ColourKind::kPalette: return 1;
    case ColourKind::kCmyk: return 4;
    default: return 3;
  }
}

// Whether the first extra sample is opacity (associated or not).
bool HasAlpha(const PageLayout& p, uint16_t colours) {
  return p.spp > colours && p.extraCount > 0 && p.extraTypes &&
         (p.extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || p.extraTypes[0] == EXTRASAMPLE_UNASSALPHA);
}

bool TakesSampleReader(const PageLayout& p) {
  const ColourKind kind = KindOf(p);
  if (kind == ColourKind::kOther || p.spp < ColourSamples(kind) || p.bps == 0) return false;
  const bool alpha = HasAlpha(p, ColourSamples(kind));
  if (p.format == SAMPLEFORMAT_IEEEFP)
    return (kind == ColourKind::kGrey || kind == ColourKind::kRgb) && (p.bps == 16 || p.bps == 32 || p.bps == 64);
  if (p.format == SAMPLEFORMAT_INT)
    return (kind == ColourKind::kGrey || kind == ColourKind::kRgb) && (p.bps == 8 || p.bps == 16 || p.bps == 32);
  if (p.format != SAMPLEFORMAT_UINT || p.bps > 32) return false;
  switch (kind) {
    case ColourKind::kLab: return p.bps == 8 || p.bps == 16;
    // 1 to 8 bits go through the palette path or the RGBA reader.
    case ColourKind::kPalette: return p.bps == 16;
    // 8-bit ink (JPEG-compressed too) the RGBA reader converts as this does.
    case ColourKind::kCmyk: return p.bps != 8 || alpha;
    default: break;
  }
  if (alpha) {
    // 8-bit RGB with alpha in contiguous strips has a path of its own.
    return !(kind == ColourKind::kRgb && p.bps == 8 && !p.tiled && p.planar == PLANARCONFIG_CONTIG &&
             p.spp == 4 && p.compression != COMPRESSION_OJPEG);
  }
  // Grey of 1, 2, 4, 8 and 16 bits and RGB of 8 and 16 bits the kit's other
  // paths read.
  if (p.bps == 8 || p.bps == 16) return false;
  return !(kind == ColourKind::kGrey && (p.bps == 1 || p.bps == 2 || p.bps == 4));
}

float HalfToFloat(uint16_t h) {
  const int exponent = (h >> 10) & 31, mantissa = h & 1023;
  const float sign = (h & 0x8000) ? -1.0f : 1.0f;
  if (exponent == 0) return sign * std::ldexp(static_cast<float>(mantissa), -24);
  if (exponent == 31) return mantissa ? 0.0f : sign * 1e30f;
  return sign * std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
}

// Sample `index` of a row: unsigned integers as they are, floats as they
// are; 8 and 16-bit ones (and 32 and 64-bit floats) come in the machine's
// order from libtiff, other widths as a bit stream, first bit highest.
double RawSample(const uint8_t* row, uint64_t index, const PageLayout& p) {
  if (p.format == SAMPLEFORMAT_IEEEFP) {
    if (p.bps == 16) {
      uint16_t v;
      std::memcpy(&v, row + index * 2, 2);
      return HalfToFloat(v);
    }
    if (p.bps == 32) {
      float v;
      std::memcpy(&v, row + index * 4, 4);
      return v;
    }
    double v;
    std::memcpy(&v, row + index * 8, 8);
    return v;
  }
  const bool signedSamples = p.format == SAMPLEFORMAT_INT;
  switch (p.bps) {
    case 8: return signedSamples ? static_cast<double>(static_cast<int8_t>(row[index])) : row[index];
    case 16: {
      uint16_t v;
      std::memcpy(&v, row + index * 2, 2);
      return signedSamples ? static_cast<double>(static_cast<int16_t>(v)) : static_cast<double>(v);
    }
    case 24: {
      // libtiff hands 24-bit samples over in the machine's (little-endian) order.
      const uint8_t* q = row + index * 3;
      return q[0] | (q[1] << 8) | (uint32_t{q[2]} << 16);
    }
    case 32: {
      uint32_t v;
      std::memcpy(&v, row + index * 4, 4);
      return signedSamples ? static_cast<double>(static_cast<int32_t>(v)) : static_cast<double>(v);
    }
    default: {
      uint64_t bit = index * p.bps;
      uint32_t v = 0;
      for (uint16_t i = 0; i < p.bps; ++i, ++bit) v = (v << 1) | ((row[bit >> 3] >> (7 - (bit & 7))) & 1u);
      return v;
    }
  }
}

// A sample as 0 to 1. Signed integers spread their whole range from black
// to white, the most negative value black (as signed JPEG 2000 components
// are shown).
double Unit(double raw, const PageLayout& p) {
  if (p.format == SAMPLEFORMAT_IEEEFP) return std::isnan(raw) ? 0.0 : std::clamp(raw, 0.0, 1.0);
  const double max = static_cast<double>((uint64_t{1} << p.bps) - 1);
  if (p.format == SAMPLEFORMAT_INT) return (raw + static_cast<double>(uint64_t{1} << (p.bps - 1))) / max;
  return raw / max;
}

uint8_t Byte(double unit) { return static_cast<uint8_t>(std::lround(std::clamp(unit, 0.0, 1.0) * 255.0)); }

// CIELab (L 0 to 100, a and b about -128 to 127) relative to D50, to sRGB:
// XYZ, the Bradford-adapted D50 sRGB matrix, then sRGB's transfer curve.
void LabToRgb(double L, double a, double b, uint8_t rgb[3]) {
  const double fy = (L + 16.0) / 116.0, fx = fy + a / 500.0, fz = fy - b / 200.0;
  auto inverse = [](double t) { return t > 6.0 / 29.0 ? t * t * t : 3.0 * (6.0 / 29.0) * (6.0 / 29.0) * (t - 4.0 / 29.0); };
  const double X = 0.9642 * inverse(fx), Y = inverse(fy), Z = 0.8249 * inverse(fz);
  static constexpr double kM[3][3] = {{3.1338561, -1.6168667, -0.4906146},
                                      {-0.9787684, 1.9161415, 0.0334540},
                                      {0.0719453, -0.2289914, 1.4052427}};
  for (int i = 0; i < 3; ++i) {
    const double c = std::clamp(kM[i][0] * X + kM[i][1] * Y + kM[i][2] * Z, 0.0, 1.0);
    rgb[i] = Byte(c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055);
  }
}

bool ReadBySamples(TIFF* t, const PageLayout& p, const MemIo& io, CxImage& out) {
  const ColourKind kind = KindOf(p);
  const bool gray = kind == ColourKind::kGrey;
  const bool lab = kind == ColourKind::kLab;
  const uint16_t colours = ColourSamples(kind);
  const bool alpha = HasAlpha(p, colours);
  const bool premultiplied = alpha && p.extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
  if (kind == ColourKind::kPalette && !(p.map[0] && p.map[1] && p.map[2])) {
    out.SetLastError("TIFF: palette page without a colour map");
    return false;
  }
  if (!CheckPictureSize(p.w, p.h, gray ? 8 : 24, out) || !out.Create(p.w, p.h, gray ? 8 : 24)) return false;
  if (alpha && !out.AlphaCreate()) return false;

  const bool separate = p.planar == PLANARCONFIG_SEPARATE && p.spp > 1;
  const uint16_t planes = separate ? p.spp : 1;
  const uint64_t perPlane = separate ? 1 : p.spp;
  const uint64_t rowBytes = (uint64_t{p.w} * perPlane * p.bps + 7) / 8;
  const bool tiled = Tiff().TIFFIsTiled(t) != 0;
  uint32_t bandRows = p.h, tileWidth = 0;
  tmsize_t tileBytes = 0, tileRowBytes = 0;
  if (tiled) {
    uint32_t tileLength = 0;
    Tiff().TIFFGetField(t, TIFFTAG_TILEWIDTH, &tileWidth);
    Tiff().TIFFGetField(t, TIFFTAG_TILELENGTH, &tileLength);
    tileBytes = Tiff().TIFFTileSize(t);
    tileRowBytes = Tiff().TIFFTileRowSize(t);
    if (tileWidth == 0 || tileLength == 0 || tileBytes <= 0 || tileRowBytes <= 0) {
      out.Destroy();
      out.SetLastError("TIFF: bad tile size");
      return false;
    }
    bandRows = tileLength;
  } else {
    uint32_t rowsPerStrip = p.h;
    Tiff().TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    bandRows = std::clamp<uint32_t>(rowsPerStrip, 1, p.h);
  }
  // One band of rows (a strip, or a row of tiles) of every plane at a time.
  const uint64_t bandBytes = rowBytes * bandRows * planes + static_cast<uint64_t>(tileBytes);
  if (bandBytes > GetMaxPictureBytes()) {
    out.Destroy();
    out.SetLastError("Decode: picture too large for the memory limit");
    return false;
  }
  const MemoryCharge charge(static_cast<size_t>(bandBytes));
  if (!charge.ok()) {
    out.Destroy();
    out.SetLastError("TIFF: memory limit reached");
    return false;
  }
  std::vector<uint8_t> band(static_cast<size_t>(rowBytes * bandRows * planes)), tile(static_cast<size_t>(tileBytes));
  auto failed = [&] {
    out.Destroy();
    out.SetLastError(io.error.empty() ? "TIFF: data cut short" : io.error);
    return false;
  };
  const double unsignedMax = static_cast<double>((uint64_t{1} << std::min<uint16_t>(p.bps, 32)) - 1);
  for (uint32_t y0 = 0; y0 < p.h; y0 += bandRows) {
    const uint32_t rows = std::min(bandRows, p.h - y0);
    for (uint16_t plane = 0; plane < planes; ++plane) {
      uint8_t* target = band.data() + static_cast<size_t>(rowBytes * bandRows * plane);
      if (!tiled) {
        const tmsize_t want = static_cast<tmsize_t>(rowBytes * rows);
        if (Tiff().TIFFReadEncodedStrip(t, Tiff().TIFFComputeStrip(t, y0, plane), target, want) < want) return failed();
        continue;
      }
      for (uint32_t x0 = 0; x0 < p.w; x0 += tileWidth) {
        if (Tiff().TIFFReadEncodedTile(t, Tiff().TIFFComputeTile(t, x0, y0, 0, plane), tile.data(), tileBytes) < tileBytes)
          return failed();
        const uint64_t at = uint64_t{x0} * perPlane * p.bps / 8;
        const size_t take = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(tileRowBytes), rowBytes - at));
        for (uint32_t r = 0; r < rows; ++r)
          std::memcpy(target + r * rowBytes + at, tile.data() + static_cast<size_t>(r) * static_cast<size_t>(tileRowBytes), take);
      }
    }
    for (uint32_t r = 0; r < rows; ++r) {
      const uint32_t y = p.h - 1 - (y0 + r);
      uint8_t* d = out.GetBits(y);
      uint8_t* a = alpha ? out.AlphaGetPointer(0, static_cast<int32_t>(y)) : nullptr;
      auto sample = [&](uint32_t x, uint16_t s) {
        const uint8_t* row = band.data() + static_cast<size_t>(rowBytes * (bandRows * (separate ? s : 0) + r));
        return RawSample(row, separate ? x : uint64_t{x} * p.spp + s, p);
      };
      for (uint32_t x = 0; x < p.w; ++x) {
        const double opacity = alpha ? Unit(sample(x, colours), p) : 1.0;
        if (a) a[x] = Byte(opacity);
        // Associated alpha is divided back out.
        auto colour = [&](uint16_t s) {
          const double v = Unit(sample(x, s), p);
          return premultiplied && opacity > 0 ? v / opacity : v;
        };
        if (gray) {
          const double v = colour(0);
          d[x] = Byte(p.photometric == PHOTOMETRIC_MINISWHITE ? 1.0 - v : v);
        } else if (lab) {
          // L counts 0 to 100 over the unsigned range; a and b are signed,
          // whole units at 8 bits and 1/256 units at 16.
          const double L = sample(x, 0) * 100.0 / unsignedMax;
          auto chroma = [&](uint16_t s) {
            const double v = sample(x, s);
            return p.bps == 8 ? (v >= 128 ? v - 256 : v) : (v >= 32768 ? v - 65536 : v) / 256.0;
          };
          uint8_t rgb[3];
          LabToRgb(L, chroma(1), chroma(2), rgb);
          d[3 * x] = rgb[2];
          d[3 * x + 1] = rgb[1];
          d[3 * x + 2] = rgb[0];
        } else if (kind == ColourKind::kPalette) {
          // 16-bit entries; the index is taken as stored (colour maps have
          // no associated form).
          const auto index = static_cast<size_t>(sample(x, 0));
          const int shift = p.mapEightBit ? 0 : 8;
          d[3 * x] = static_cast<uint8_t>(p.map[2][index] >> shift);
          d[3 * x + 1] = static_cast<uint8_t>(p.map[1][index] >> shift);
          d[3 * x + 2] = static_cast<uint8_t>(p.map[0][index] >> shift);
        } else if (kind == ColourKind::kCmyk) {
          // Ink without a profile, as libtiff's reader and ImageMagick take it.
          const double white = 1.0 - colour(3);
          d[3 * x] = Byte((1.0 - colour(2)) * white);
          d[3 * x + 1] = Byte((1.0 - colour(1)) * white);
          d[3 * x + 2] = Byte((1.0 - colour(0)) * white);
        } else {
          d[3 * x] = Byte(colour(2));
          d[3 * x + 1] = Byte(colour(1));
          d[3 * x + 2] = Byte(colour(0));
        }
      }
    }
  }
  return true;
}

}  // namespace

bool DecodeTiff(Bytes in, CxImage& out) {
  if (in.size < 8 || !((in.data[0] == 'I' && in.data[1] == 'I') || (in.data[0] == 'M' && in.data[1] == 'M'))) {
    out.SetLastError("TIFF: not a TIFF file");
    return false;
  }
  if (!GetTiffLibrary()) {
    out.SetLastError(kLibraryMissing);
    return false;
  }
  MemIo io;
  io.ro = in.data;
  io.size = in.size;
  std::unique_ptr<TIFF, TiffCloser> tif(OpenMem(io, "rm"));
  if (!tif) {
    out.SetLastError(io.error.empty() ? "TIFF: can't open" : io.error);
    return false;
  }
  // Pages: walked once to count them (libtiff stops at a loop or a bad offset).
  uint32_t pages = 1;
  while (pages < kMaxPages && Tiff().TIFFReadDirectory(tif.get())) ++pages;
  out.SetNumFrames(static_cast<int32_t>(pages));
  const int32_t frame = std::max(0, out.GetFrame());
  if (static_cast<uint32_t>(frame) >= pages || !Tiff().TIFFSetDirectory(tif.get(), static_cast<tdir_t>(frame))) {
    out.SetLastError("TIFF: no such page");
    return false;
  }
  io.error.clear();
  uint32_t w = 0, h = 0;
  uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISWHITE, planar = PLANARCONFIG_CONTIG;
  Tiff().TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
  Tiff().TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
  Tiff().TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bps);
  Tiff().TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
  Tiff().TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
  if (!Tiff().TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric)) photometric = PHOTOMETRIC_MINISWHITE;
  const bool tiled = Tiff().TIFFIsTiled(tif.get()) != 0;
  uint16_t compression = COMPRESSION_NONE;
  Tiff().TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
  if (!DataCanFill(tif.get(), in.size, h, spp, planar, compression)) {
    out.SetLastError("TIFF: the file is too short for the picture it declares");
    return false;
  }

  uint16_t extraCount = 0;
  uint16_t* extraTypes = nullptr;
  Tiff().TIFFGetField(tif.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
  PageLayout layout;
  layout.w = w;
  layout.h = h;
  layout.bps = bps;
  layout.spp = spp;
  layout.planar = planar;
  layout.photometric = photometric;
  Tiff().TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &layout.format);
  layout.extraCount = extraCount;
  layout.extraTypes = extraTypes;
  layout.compression = compression;
  layout.tiled = tiled;
  Tiff().TIFFGetFieldDefaulted(tif.get(), TIFFTAG_INKSET, &layout.inkSet);
  if (photometric == PHOTOMETRIC_PALETTE) {
    uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (Tiff().TIFFGetField(tif.get(), TIFFTAG_COLORMAP, &r, &g, &b)) {
      layout.map[0] = r;
      layout.map[1] = g;
      layout.map[2] = b;
      const size_t n = size_t{1} << std::min<uint16_t>(bps, 16);
      layout.mapEightBit = std::all_of(r, r + n, [](uint16_t v) { return v <= 255; }) &&
                           std::all_of(g, g + n, [](uint16_t v) { return v <= 255; }) &&
                           std::all_of(b, b + n, [](uint16_t v) { return v <= 255; });
    }
  }
  if (TakesSampleReader(layout)) {
    if (!ReadBySamples(tif.get(), layout, io, out)) return false;
    // The page's orientation, as libtiff's RGBA reader (which read most of
    // these pages before) applies it: the first row at the bottom or the
    // first column at the right turn the picture; the transposed
    // orientations count as the plain ones.
    uint16_t orientation = ORIENTATION_TOPLEFT;
    Tiff().TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
    const bool mirror = orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_BOTRIGHT ||
                        orientation == ORIENTATION_RIGHTTOP || orientation == ORIENTATION_RIGHTBOT;
    const bool flip = orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_BOTLEFT ||
                      orientation == ORIENTATION_RIGHTBOT || orientation == ORIENTATION_LEFTBOT;
    if (mirror) out.Mirror();
    if (flip) out.Flip();
    ReadResolution(tif.get(), out);
    return true;
  }

  const bool paletteKind = photometric == PHOTOMETRIC_PALETTE && spp == 1 && (bps == 1 || bps == 4 || bps == 8);
  const bool grayKind = (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) &&
                        spp == 1 && (bps == 1 || bps == 8);
  if (!tiled && planar == PLANARCONFIG_CONTIG && (paletteKind || grayKind)) {
    if (!CheckPictureSize(w, h, bps, out) || !out.Create(w, h, bps)) return false;
    if (paletteKind) {
      uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
      if (!Tiff().TIFFGetField(tif.get(), TIFFTAG_COLORMAP, &r, &g, &b)) {
        out.Destroy();
        out.SetLastError("TIFF: palette page without a colour map");
        return false;
      }
      const uint32_t n = 1u << bps;
      // Some writers store 8-bit values in the 16-bit map.
      bool eightBit = true;
      for (uint32_t i = 0; i < n; ++i)
        if (r[i] > 255 || g[i] > 255 || b[i] > 255) eightBit = false;
      for (uint32_t i = 0; i < n; ++i) {
        const auto cv = [&](uint16_t v) { return static_cast<uint8_t>(eightBit ? v : v >> 8); };
        out.SetPaletteColor(static_cast<uint8_t>(i), MakeRgb(cv(r[i]), cv(g[i]), cv(b[i])));
      }
    } else if (photometric == PHOTOMETRIC_MINISWHITE) {
      const uint32_t n = 1u << bps;
      for (uint32_t i = 0; i < n; ++i) {
        const auto v = static_cast<uint8_t>(255 - i * 255 / (n - 1));
        out.SetPaletteColor(static_cast<uint8_t>(i), MakeRgb(v, v, v));
      }
    }
    const tmsize_t lineBytes = Tiff().TIFFScanlineSize(tif.get());
    std::vector<uint8_t> line(static_cast<size_t>(std::max<tmsize_t>(lineBytes, 0)) + 4);
    const size_t copy = std::min<size_t>(line.size() - 4, out.GetEffWidth());
    for (uint32_t y = 0; y < h; ++y) {
      if (Tiff().TIFFReadScanline(tif.get(), line.data(), y, 0) < 0) {
        out.Destroy();
        out.SetLastError(io.error.empty() ? "TIFF: data cut short" : io.error);
        return false;
      }
      std::memcpy(out.GetBits(h - 1 - y), line.data(), copy);
    }
    ReadResolution(tif.get(), out);
    return true;
  }

  // Plain 8-bit RGB (with or without one extra alpha sample) in strips: read
  // scan line by scan line straight into the stored rows.
  const bool plainRgb = !tiled && planar == PLANARCONFIG_CONTIG && photometric == PHOTOMETRIC_RGB && bps == 8 &&
                        (spp == 3 || (spp == 4 && extraCount == 1)) && compression != COMPRESSION_OJPEG;
  if (plainRgb) {
    if (!CheckPictureSize(w, h, 24, out) || !out.Create(w, h, 24)) return false;
    const bool alpha = spp == 4;
    // Associated (premultiplied) alpha is divided back out.
    const bool premultiplied = alpha && extraTypes && extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
    if (alpha && !out.AlphaCreate()) return false;
    const tmsize_t lineBytes = Tiff().TIFFScanlineSize(tif.get());
    if (lineBytes < static_cast<tmsize_t>(w) * spp) {
      out.Destroy();
      out.SetLastError("TIFF: bad scan line size");
      return false;
    }
    std::vector<uint8_t> line(static_cast<size_t>(lineBytes));
    for (uint32_t y = 0; y < h; ++y) {
      if (Tiff().TIFFReadScanline(tif.get(), line.data(), y, 0) < 0) {
        out.Destroy();
        out.SetLastError(io.error.empty() ? "TIFF: data cut short" : io.error);
        return false;
      }
      uint8_t* d = out.GetBits(h - 1 - y);
      uint8_t* a = alpha ? out.AlphaGetPointer(0, static_cast<int32_t>(h - 1 - y)) : nullptr;
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t* p = &line[static_cast<size_t>(x) * spp];
        if (premultiplied && p[3] && p[3] < 255) {
          const int half = p[3] / 2;
          d[3 * x] = static_cast<uint8_t>(std::min(255, (p[2] * 255 + half) / p[3]));
          d[3 * x + 1] = static_cast<uint8_t>(std::min(255, (p[1] * 255 + half) / p[3]));
          d[3 * x + 2] = static_cast<uint8_t>(std::min(255, (p[0] * 255 + half) / p[3]));
        } else {
          d[3 * x] = p[2];
          d[3 * x + 1] = p[1];
          d[3 * x + 2] = p[0];
        }
        if (a) a[x] = p[3];
      }
    }
    ReadResolution(tif.get(), out);
    return true;
  }

  char message[1024] = "";
  if (!Tiff().TIFFRGBAImageOK(tif.get(), message)) {
    out.SetLastError(std::string("TIFF: ") + message);
    return false;
  }
  // The RGBA reader needs four bytes a pixel besides the picture.
  if (!CheckPictureSize(w, h, 32, out) || static_cast<uint64_t>(w) * h * 4 > GetMaxPictureBytes()) {
    if (out.GetLastError()[0] == '\0') out.SetLastError("Decode: picture too large for the memory limit");
    return false;
  }
  std::unique_ptr<uint32_t[]> raster(new (std::nothrow) uint32_t[static_cast<size_t>(w) * h]);
  if (!raster) {
    out.SetLastError("TIFF: out of memory");
    return false;
  }
  // Stops at the first strip or tile that cannot be read: going on would
  // decode the rest only to fail all the same.
  if (!Tiff().TIFFReadRGBAImageOriented(tif.get(), w, h, raster.get(), ORIENTATION_BOTLEFT, 1)) {
    out.SetLastError(io.error.empty() ? "TIFF: can't read the picture" : io.error);
    return false;
  }
  if (!out.Create(w, h, 24)) return false;
  const bool alpha = extraCount > 0;
  if (alpha && !out.AlphaCreate()) return false;
  for (uint32_t y = 0; y < h; ++y) {
    const uint32_t* s = raster.get() + static_cast<size_t>(y) * w;
    uint8_t* d = out.GetBits(y);
    uint8_t* a = alpha ? out.AlphaGetPointer(0, static_cast<int32_t>(y)) : nullptr;
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t p = s[x];
      d[3 * x] = static_cast<uint8_t>(TIFFGetB(p));
      d[3 * x + 1] = static_cast<uint8_t>(TIFFGetG(p));
      d[3 * x + 2] = static_cast<uint8_t>(TIFFGetR(p));
      if (a) a[x] = static_cast<uint8_t>(TIFFGetA(p));
    }
  }
  ReadResolution(tif.get(), out);
  return true;
}

namespace {

bool WritePage(TIFF* t, const CxImage& img, int page, int pages) {
  const uint32_t w = img.GetWidth(), h = img.GetHeight();
  const uint32_t bpp = img.GetBpp();
  const bool alpha = img.AlphaIsValid();
  CxImage converted;
  const CxImage* pic = &img;
  if (bpp <= 8 && alpha) {
    converted = To24(img);
    pic = &converted;
  }
  const uint32_t depth = pic->GetBpp();
  uint32_t compression = img.GetCodecOption(IMAGE_FORMAT_TIF);
  if (compression == TIFF_OPTION_AUTO) compression = COMPRESSION_LZW;
  const bool grayRamp = pic->IsGrayScale() && depth == 8;
  // JPEG inside TIFF holds only grey or true colour pictures.
  if (compression == COMPRESSION_JPEG && depth < 24 && !grayRamp) compression = COMPRESSION_LZW;
  if (compression == COMPRESSION_JPEG && alpha) compression = COMPRESSION_LZW;
  if (!Tiff().TIFFIsCODECConfigured(static_cast<uint16_t>(compression))) return false;

  Tiff().TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  Tiff().TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  Tiff().TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  Tiff().TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  Tiff().TIFFSetField(t, TIFFTAG_COMPRESSION, static_cast<uint16_t>(compression));
  Tiff().TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(img.GetXDPI()));
  Tiff().TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(img.GetYDPI()));
  Tiff().TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  if (pages > 1) {
    Tiff().TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    Tiff().TIFFSetField(t, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(page), static_cast<uint16_t>(pages));
  }
  uint16_t spp = 1;
  if (depth == 24) {
    spp = alpha ? 4 : 3;
    Tiff().TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    Tiff().TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    Tiff().TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    if (alpha) {
      const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
      Tiff().TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
  } else {
    Tiff().TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(depth));
    Tiff().TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    const RGBQUAD c0 = pic->GetPaletteColor(0), c1 = pic->GetPaletteColor(1);
    const bool blackWhite = depth == 1 && c0 == MakeRgb(0, 0, 0) && c1 == MakeRgb(255, 255, 255);
    if (grayRamp || blackWhite) {
      Tiff().TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    } else {
      const uint32_t n = 1u << depth;
      std::vector<uint16_t> r(n), g(n), b(n);
      for (uint32_t i = 0; i < n; ++i) {
        const RGBQUAD c = pic->GetPaletteColor(static_cast<uint8_t>(i));
        r[i] = static_cast<uint16_t>(c.rgbRed * 257);
        g[i] = static_cast<uint16_t>(c.rgbGreen * 257);
        b[i] = static_cast<uint16_t>(c.rgbBlue * 257);
      }
      Tiff().TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
      Tiff().TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
  }
  if (compression == COMPRESSION_JPEG)
    Tiff().TIFFSetField(t, TIFFTAG_JPEGQUALITY, std::clamp<int>(img.GetJpegQuality(), 1, 100));
  Tiff().TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, Tiff().TIFFDefaultStripSize(t, compression == COMPRESSION_JPEG ? 16 : 0));

  std::vector<uint8_t> line(static_cast<size_t>(depth == 24 ? w * spp : pic->GetEffWidth()));
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* s = pic->GetBits(h - 1 - y);
    if (depth == 24) {
      const uint8_t* a = alpha ? pic->AlphaGetPointer(0, static_cast<int32_t>(h - 1 - y)) : nullptr;
      for (uint32_t x = 0; x < w; ++x) {
        uint8_t* d = &line[static_cast<size_t>(x) * spp];
        d[0] = s[3 * x + 2];
        d[1] = s[3 * x + 1];
        d[2] = s[3 * x];
        if (a) d[3] = a[x];
      }
    } else {
      std::memcpy(line.data(), s, line.size());
    }
    if (Tiff().TIFFWriteScanline(t, line.data(), y, 0) < 0) return false;
  }
  return Tiff().TIFFWriteDirectory(t) != 0;
}

}  // namespace

bool EncodeTiffPages(CxImage** images, int count, std::vector<uint8_t>& out, std::string& error) {
  if (!GetTiffLibrary()) {
    error = kLibraryMissing;
    return false;
  }
  std::vector<uint8_t> buffer;
  MemIo io;
  io.rw = &buffer;
  TIFF* t = OpenMem(io, "w");
  if (!t) {
    error = io.error.empty() ? "TIFF: can't create" : io.error;
    return false;
  }
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    if (!images[i] || !images[i]->IsValid()) {
      io.error = "TIFF: empty picture";
      ok = false;
      break;
    }
    ok = WritePage(t, *images[i], i, count);
  }
  Tiff().TIFFClose(t);
  if (!ok) {
    error = io.error.empty() ? "TIFF: can't write the page" : io.error;
    return false;
  }
  buffer.resize(io.size);
  out.insert(out.end(), buffer.begin(), buffer.end());
  return true;
}

bool EncodeTiff(const CxImage& img, std::vector<uint8_t>& out, std::string& error) {
  CxImage* one = const_cast<CxImage*>(&img);
  return EncodeTiffPages(&one, 1, out, error);
}

}  // namespace picture::codec
