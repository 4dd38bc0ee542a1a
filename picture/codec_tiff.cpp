// TIFF through libtiff, from and to memory. Palette, bilevel and 8-bit grey
// pages keep their depth (read scan line by scan line into the stored rows);
// every other kind goes through libtiff's RGBA reader. Multi-page files: a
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
  X(TIFFWriteDirectory) X(TIFFWriteScanline)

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
  uint16_t extraCount = 0;
  uint16_t* extraTypes = nullptr;
  Tiff().TIFFGetField(tif.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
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
          d[3 * x] = static_cast<uint8_t>(std::min(255, p[2] * 255 / p[3]));
          d[3 * x + 1] = static_cast<uint8_t>(std::min(255, p[1] * 255 / p[3]));
          d[3 * x + 2] = static_cast<uint8_t>(std::min(255, p[0] * 255 / p[3]));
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
