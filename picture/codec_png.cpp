// PNG through libpng: every colour type and depth (16-bit samples keep their
// high byte), transparency as the alpha plane, interlaced or not. Pictures
// without alpha are read straight into the stored rows.
#include <algorithm>
#include <csetjmp>
#include <cmath>
#include <cstring>

#include <png.h>

#include "picture/codecs.h"

namespace picture::codec {
namespace {

struct PngError {
  char message[200];
};

void OnError(png_structp png, png_const_charp msg) {
  auto* e = static_cast<PngError*>(png_get_error_ptr(png));
  std::snprintf(e->message, sizeof e->message, "%s", msg);
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void WriteData(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void FlushData(png_structp) {}

// Runs `body` with libpng's error jump set here, so a libpng error ends only
// the body. Every object that owns memory lives outside the body, since the
// jump skips destructors.
template <typename Body>
bool Guarded(png_structp png, Body&& body) {
  if (setjmp(png_jmpbuf(png))) return false;
  body();
  return true;
}


// The bytes of all IDAT chunks, walking the chunk headers only; a chunk that
// runs past the end counts what is there.
uint64_t IdatBytes(Bytes in) {
  uint64_t total = 0;
  size_t pos = 8;
  while (in.size - pos >= 8) {
    const uint8_t* p = in.data + pos;
    const uint64_t length = (uint64_t{p[0]} << 24) | (uint64_t{p[1]} << 16) | (uint64_t{p[2]} << 8) | p[3];
    const uint64_t avail = in.size - pos - 8;
    if (std::memcmp(p + 4, "IDAT", 4) == 0) total += std::min(length, avail);
    if (std::memcmp(p + 4, "IEND", 4) == 0 || length + 4 > avail) break;
    pos += static_cast<size_t>(length) + 12;
  }
  return total;
}

// The filtered rows of a picture: a filter byte and the packed samples of each
// row, over the seven passes for an interlaced one.
uint64_t FilteredBytes(uint64_t w, uint64_t h, int depth, int colorType, int interlace) {
  int channels = 1;
  switch (colorType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2; break;
    case PNG_COLOR_TYPE_RGB: channels = 3; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: channels = 4; break;
    default: break;
  }
  const uint64_t bits = static_cast<uint64_t>(channels) * static_cast<uint64_t>(depth);
  auto rows = [&](uint64_t pw, uint64_t ph) { return pw && ph ? ph * ((pw * bits + 7) / 8 + 1) : 0; };
  if (interlace == PNG_INTERLACE_NONE) return rows(w, h);
  static constexpr int kX0[] = {0, 4, 0, 2, 0, 1, 0}, kDx[] = {8, 8, 4, 4, 2, 2, 1};
  static constexpr int kY0[] = {0, 0, 4, 0, 2, 0, 1}, kDy[] = {8, 8, 8, 4, 4, 2, 2};
  uint64_t total = 0;
  for (int p = 0; p < 7; ++p) {
    const uint64_t pw = w > static_cast<uint64_t>(kX0[p]) ? (w - kX0[p] + kDx[p] - 1) / kDx[p] : 0;
    const uint64_t ph = h > static_cast<uint64_t>(kY0[p]) ? (h - kY0[p] + kDy[p] - 1) / kDy[p] : 0;
    total += rows(pw, ph);
  }
  return total;
}

}  // namespace

namespace {

// One decode's state, shared by libpng's progressive callbacks.
struct PngDecode {
  Bytes in;
  CxImage* out = nullptr;
  png_uint_32 w = 0, h = 0;
  int interlace = 0;
  bool splitAlpha = false;    // rows carry an alpha sample to move to the plane
  bool paletteAlpha = false;  // palette picture with per-entry transparency
  uint8_t trans[256] = {};    // and its entries' alpha
  int transCount = 0;
  size_t channels = 0;
  size_t rowBytes = 0;        // of a transformed row
  // Interlaced pictures with alpha are put together here, then split.
  std::vector<uint8_t> work;
  MemoryCharge workCharge;
  uint64_t rowsExpected = 0;  // rows holding data, over every pass
  uint64_t rowsSeen = 0;
  bool refused = false;       // by our own checks, the error text set
  bool excessData = false;    // the compressed stream went on past the last row
  bool ended = false;         // the end of the file was reached
};

// The rows holding data over the seven passes of an interlaced picture, or
// its height.
uint64_t DataRows(uint64_t w, uint64_t h, int interlace) {
  if (interlace == PNG_INTERLACE_NONE) return h;
  static constexpr int kX0[] = {0, 4, 0, 2, 0, 1, 0}, kDx[] = {8, 8, 4, 4, 2, 2, 1};
  static constexpr int kY0[] = {0, 0, 4, 0, 2, 0, 1}, kDy[] = {8, 8, 8, 4, 4, 2, 2};
  uint64_t rows = 0;
  for (int p = 0; p < 7; ++p) {
    const uint64_t pw = w > static_cast<uint64_t>(kX0[p]) ? (w - kX0[p] + kDx[p] - 1) / kDx[p] : 0;
    const uint64_t ph = h > static_cast<uint64_t>(kY0[p]) ? (h - kY0[p] + kDy[p] - 1) / kDy[p] : 0;
    if (pw) rows += ph;
  }
  return rows;
}

PngDecode* StateOf(png_structp png) { return static_cast<PngDecode*>(png_get_progressive_ptr(png)); }

// libpng says so when the compressed stream goes on after the last row; it
// stops inflating there. (Bytes after the stream's end are another warning,
// "Extra compression data", and harmless.)
void OnDecodeWarning(png_structp png, png_const_charp msg) {
  if (std::strstr(msg, "Extra compressed data") != nullptr) StateOf(png)->excessData = true;
}

void SplitRow(PngDecode& d, const uint8_t* s, png_uint_32 y) {
  CxImage& out = *d.out;
  uint8_t* p = out.GetBits(d.h - 1 - y);
  uint8_t* a = out.AlphaGetPointer(0, static_cast<int32_t>(d.h - 1 - y));
  if (d.channels == 2) {
    for (png_uint_32 x = 0; x < d.w; ++x) { p[x] = s[2 * x]; a[x] = s[2 * x + 1]; }
  } else {
    for (png_uint_32 x = 0; x < d.w; ++x) {
      p[3 * x] = s[4 * x]; p[3 * x + 1] = s[4 * x + 1]; p[3 * x + 2] = s[4 * x + 2]; a[x] = s[4 * x + 3];
    }
  }
}

void OnInfo(png_structp png, png_infop info) {
  PngDecode& d = *StateOf(png);
  CxImage& out = *d.out;
  int depth = 0, colorType = 0;
  png_get_IHDR(png, info, &d.w, &d.h, &depth, &colorType, &d.interlace, nullptr, nullptr);
  // Refused before anything is decoded: a size over the limits, or one that
  // the file's compressed data cannot possibly fill.
  if (!CheckPictureSize(d.w, d.h, colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 32 : 24, out)) {
    d.refused = true;
    png_error(png, "refused");
  }
  // A little is added for the deflate stream's framing.
  if (IdatBytes(d.in) * kMaxDeflateRatio + 64 < FilteredBytes(d.w, d.h, depth, colorType, d.interlace)) {
    out.SetLastError("PNG: the file is too short for the picture it declares");
    d.refused = true;
    png_error(png, "refused");
  }

  const bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  uint32_t bpp = 24;
  // 16-bit samples are scaled (rounded), as every other reader does.
  if (depth == 16) png_set_scale_16(png);
  switch (colorType) {
    case PNG_COLOR_TYPE_PALETTE:
      if (depth == 2) png_set_packing(png);
      bpp = depth == 1 ? 1 : depth == 4 ? 4 : 8;
      d.paletteAlpha = hasTrns;
      if (hasTrns) {
        png_bytep trans = nullptr;
        png_get_tRNS(png, info, &trans, &d.transCount, nullptr);
        d.transCount = trans ? std::clamp(d.transCount, 0, 256) : 0;
        if (d.transCount) std::memcpy(d.trans, trans, static_cast<size_t>(d.transCount));
      }
      break;
    case PNG_COLOR_TYPE_GRAY:
      if (depth == 1 && !hasTrns) {
        bpp = 1;
      } else {
        if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
        bpp = 8;
        if (hasTrns) {
          png_set_tRNS_to_alpha(png);
          d.splitAlpha = true;
        }
      }
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      bpp = 8;
      d.splitAlpha = true;
      break;
    case PNG_COLOR_TYPE_RGB:
      png_set_bgr(png);
      if (hasTrns) {
        png_set_tRNS_to_alpha(png);
        d.splitAlpha = true;
      }
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      png_set_bgr(png);
      d.splitAlpha = true;
      break;
    default:
      png_error(png, "unknown colour type");
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  d.channels = png_get_channels(png, info);
  d.rowBytes = png_get_rowbytes(png, info);
  d.rowsExpected = DataRows(d.w, d.h, d.interlace);
  if (!CheckPictureSize(d.w, d.h, bpp, out) || !out.Create(d.w, d.h, bpp) ||
      d.rowBytes > (d.splitAlpha ? size_t{d.w} * d.channels : out.GetEffWidth())) {
    d.refused = true;
    png_error(png, "refused");
  }
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    png_colorp pal = nullptr;
    int n = 0;
    if (png_get_PLTE(png, info, &pal, &n) && pal) {
      RGBQUAD colors[256];
      n = std::min(n, 256);
      for (int i = 0; i < n; ++i) colors[i] = MakeRgb(pal[i].red, pal[i].green, pal[i].blue);
      out.SetPalette(colors, static_cast<uint32_t>(n));
    }
  } else if (bpp == 1) {
    const RGBQUAD bw[2] = {MakeRgb(0, 0, 0), MakeRgb(255, 255, 255)};
    out.SetPalette(bw, 2);
  }
  png_uint_32 resX = 0, resY = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER) {
    out.SetXDPI(static_cast<int32_t>(std::lround(resX * 0.0254)));
    out.SetYDPI(static_cast<int32_t>(std::lround(resY * 0.0254)));
  }
  if (d.splitAlpha) {
    if (!out.AlphaCreate()) png_error(png, "out of memory");
    // Interlaced files need every row at once; others go one row at a time.
    const bool whole = d.interlace != PNG_INTERLACE_NONE;
    const size_t rowBytes = size_t{d.w} * d.channels;
    if (whole && static_cast<uint64_t>(rowBytes) * d.h > GetMaxPictureBytes()) png_error(png, "too large");
    d.workCharge = MemoryCharge(whole ? rowBytes * d.h : 0);
    if (!d.workCharge.ok()) png_error(png, "memory limit reached");
    if (whole) d.work.assign(rowBytes * d.h, 0);
  }
}

void OnRow(png_structp png, png_bytep row, png_uint_32 y, int /*pass*/) {
  PngDecode& d = *StateOf(png);
  if (d.out->IsCancelled()) {
    d.out->SetLastError(kDecodeCancelledText);
    d.refused = true;
    png_error(png, "cancelled");
  }
  if (!row || y >= d.h) return;  // a row this pass of an interlaced picture leaves alone
  ++d.rowsSeen;
  if (!d.splitAlpha) {
    uint8_t* target = d.out->GetBits(d.h - 1 - y);
    if (d.interlace != PNG_INTERLACE_NONE) png_progressive_combine_row(png, target, row);
    else std::memcpy(target, row, d.rowBytes);
  } else if (d.interlace != PNG_INTERLACE_NONE) {
    png_progressive_combine_row(png, d.work.data() + size_t{y} * d.w * d.channels, row);
  } else {
    SplitRow(d, row, y);
  }
}

void OnEnd(png_structp png, png_infop) { StateOf(png)->ended = true; }

}  // namespace

// Read with libpng's progressive reader: fed the whole file, it inflates
// only as far as the rows need and, unlike the sequential reader, does not
// go on to inflate whatever the stream holds past the last row (a 2 MB file
// can hold gigabytes of it).
bool DecodePng(Bytes in, CxImage& out) {
  if (in.size < 8 || png_sig_cmp(in.data, 0, 8) != 0) {
    out.SetLastError("PNG: not a PNG file");
    return false;
  }
  PngError err{};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, OnError, OnDecodeWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // Lives outside the jump so an error frees what it holds.
  PngDecode d;
  d.in = in;
  d.out = &out;
  const bool ok = Guarded(png, [&] {
    // Warnings and benign errors (a profile libpng dislikes, an empty
    // ancillary chunk, bytes after the compressed stream) leave a picture
    // every other reader shows; what costs time or memory is fatal all the
    // same: a chunk over the chunk limit, a picture over the pixel limit or
    // one the file cannot fill, data inflating past the last row.
    png_set_benign_errors(png, 1);
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_set_chunk_malloc_max(png, 64u << 20);
    // Ancillary chunks the kit has no use for are skipped unread (no text or
    // profile is inflated); only the resolution is kept.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    static const png_byte kKept[] = {'p', 'H', 'Y', 's', '\0'};
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, kKept, 1);
    png_set_progressive_read_fn(png, &d, OnInfo, OnRow, OnEnd);
    png_process_data(png, info, const_cast<png_bytep>(in.data), in.size);
  });
  png_destroy_read_struct(&png, &info, nullptr);
  if (d.refused) {
    out.Destroy();
    return false;
  }
  std::string problem;
  if (!ok) problem = err.message;
  else if (d.excessData) problem = "the compressed data holds more than the picture it declares";
  else if (d.rowsSeen < d.rowsExpected || !d.ended) problem = "the file is cut short";
  if (!problem.empty()) {
    out.Destroy();
    out.SetLastError("PNG: " + problem);
    return false;
  }
  if (d.splitAlpha && d.interlace != PNG_INTERLACE_NONE)
    for (png_uint_32 y = 0; y < d.h; ++y) SplitRow(d, d.work.data() + size_t{y} * d.w * d.channels, y);
  if (d.paletteAlpha) {
    const uint8_t* trans = d.trans;
    const int nTrans = d.transCount;
    int transparent = -1, partial = 0;
    for (int i = 0; i < nTrans; ++i) {
      if (trans[i] == 0 && transparent < 0) transparent = i;
      else if (trans[i] != 255) ++partial;
    }
    if (partial == 0 && transparent >= 0) {
      // A single fully transparent entry is the picture's transparent index.
      out.SetTransIndex(transparent);
    } else if (nTrans > 0 && out.AlphaCreate()) {
      for (png_uint_32 y = 0; y < d.h; ++y) {
        uint8_t* a = out.AlphaGetPointer(0, static_cast<int32_t>(y));
        for (png_uint_32 x = 0; x < d.w; ++x) {
          const uint8_t idx = out.GetPixelIndex(static_cast<int32_t>(x), static_cast<int32_t>(y));
          a[x] = idx < nTrans ? trans[idx] : 255;
        }
      }
    }
  }
  return true;
}

bool EncodePng(const CxImage& source, std::vector<uint8_t>& out, std::string& error) {
  const CxImage* img = &source;
  CxImage converted;
  // Palette pictures with an alpha plane are written as true colour with alpha.
  if (source.GetBpp() <= 8 && source.AlphaIsValid()) {
    converted = To24(source);
    img = &converted;
  }
  const uint32_t w = img->GetWidth(), h = img->GetHeight();
  const uint32_t bpp = img->GetBpp();
  const bool alpha = img->AlphaIsValid();
  const bool gray = bpp == 8 && img->IsGrayScale() && img->GetTransIndex() < 0;
  PngError err{};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &err, OnError, OnWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  const size_t startSize = out.size();
  std::vector<uint8_t> work;
  std::vector<png_bytep> rows;
  std::vector<png_color> pal;
  std::vector<png_byte> trans;
  const bool ok = Guarded(png, [&] {
  png_set_write_fn(png, &out, WriteData, FlushData);
  const bool interlaced = (img->GetCodecOption(IMAGE_FORMAT_PNG) & PNG_OPTION_INTERLACE) != 0;
  const int colorType = bpp <= 8 ? (gray ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_PALETTE)
                                 : (alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
  png_set_IHDR(png, info, w, h, bpp <= 8 ? static_cast<int>(bpp) : 8, colorType,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    const uint32_t n = img->GetNumColors();
    pal.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
      const RGBQUAD c = img->GetPaletteColor(static_cast<uint8_t>(i));
      pal[i] = png_color{c.rgbRed, c.rgbGreen, c.rgbBlue};
    }
    png_set_PLTE(png, info, pal.data(), static_cast<int>(n));
    if (img->GetTransIndex() >= 0 && static_cast<uint32_t>(img->GetTransIndex()) < n) {
      trans.assign(static_cast<size_t>(img->GetTransIndex()) + 1, 255);
      trans.back() = 0;
      png_set_tRNS(png, info, trans.data(), static_cast<int>(trans.size()), nullptr);
    }
  }
  png_set_pHYs(png, info, static_cast<png_uint_32>(std::lround(img->GetXDPI() / 0.0254)),
               static_cast<png_uint_32>(std::lround(img->GetYDPI() / 0.0254)), PNG_RESOLUTION_METER);
  png_write_info(png, info);
  if (bpp > 8) png_set_bgr(png);
  rows.resize(h);
  if (!alpha) {
    for (uint32_t y = 0; y < h; ++y) rows[y] = const_cast<uint8_t*>(img->GetBits(h - 1 - y));
  } else {
    const size_t rowBytes = static_cast<size_t>(w) * 4;
    work.resize(rowBytes * h);
    for (uint32_t y = 0; y < h; ++y) {
      const uint8_t* s = img->GetBits(h - 1 - y);
      const uint8_t* a = img->AlphaGetPointer(0, static_cast<int32_t>(h - 1 - y));
      uint8_t* d = work.data() + rowBytes * y;
      for (uint32_t x = 0; x < w; ++x) {
        d[4 * x] = s[3 * x]; d[4 * x + 1] = s[3 * x + 1]; d[4 * x + 2] = s[3 * x + 2]; d[4 * x + 3] = a[x];
      }
      rows[y] = d;
    }
  }
  png_write_image(png, rows.data());
  png_write_end(png, info);
  });
  png_destroy_write_struct(&png, &info);
  if (ok) return true;
  out.resize(startSize);
  error = std::string("PNG: ") + err.message;
  return false;
}

}  // namespace picture::codec
