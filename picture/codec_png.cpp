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

struct ReadState {
  Bytes in;
  size_t pos;
};

struct PngError {
  char message[200];
};

void OnError(png_structp png, png_const_charp msg) {
  auto* e = static_cast<PngError*>(png_get_error_ptr(png));
  std::snprintf(e->message, sizeof e->message, "%s", msg);
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void ReadData(png_structp png, png_bytep data, size_t length) {
  auto* s = static_cast<ReadState*>(png_get_io_ptr(png));
  if (length > s->in.size - s->pos) png_error(png, "file cut short");
  std::memcpy(data, s->in.data + s->pos, length);
  s->pos += length;
}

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

bool DecodePng(Bytes in, CxImage& out) {
  if (in.size < 8 || png_sig_cmp(in.data, 0, 8) != 0) {
    out.SetLastError("PNG: not a PNG file");
    return false;
  }
  PngError err{};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, OnError, OnWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  ReadState state{in, 0};
  // Work buffers live outside the jump so an error frees them.
  std::vector<uint8_t> work;
  std::vector<png_bytep> rows;
  std::vector<RGBQUAD> colors;
  MemoryCharge workCharge;
  bool refused = false;  // refused by our own size check, error text already set
  const bool ok = Guarded(png, [&] {
  png_set_read_fn(png, &state, ReadData);
  // A chunk over the limit must end the read: as a benign error libpng would
  // only warn and then allocate and clear the whole declared chunk (a 57-byte
  // file can declare a gigabyte).
  png_set_benign_errors(png, 0);
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_set_chunk_malloc_max(png, 64u << 20);
  png_read_info(png, info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, colorType = 0, interlace = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &colorType, &interlace, nullptr, nullptr);
  // Refused before libpng allocates its row buffers: a size over the limits,
  // or one that the file's compressed data cannot possibly fill.
  if (!CheckPictureSize(w, h, colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 32 : 24, out)) {
    refused = true;
    return;
  }
  // A little is added for the deflate stream's framing.
  if (IdatBytes(in) * kMaxDeflateRatio + 64 < FilteredBytes(w, h, depth, colorType, interlace)) {
    out.SetLastError("PNG: the file is too short for the picture it declares");
    refused = true;
    return;
  }

  const bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  uint32_t bpp = 24;
  bool splitAlpha = false;   // rows carry an alpha sample to move to the plane
  bool paletteAlpha = false; // palette picture with per-entry transparency
  // 16-bit samples are scaled (rounded), as every other reader does.
  if (depth == 16) png_set_scale_16(png);
  switch (colorType) {
    case PNG_COLOR_TYPE_PALETTE:
      if (depth == 2) png_set_packing(png);
      bpp = depth == 1 ? 1 : depth == 4 ? 4 : 8;
      paletteAlpha = hasTrns;
      break;
    case PNG_COLOR_TYPE_GRAY:
      if (depth == 1 && !hasTrns) {
        bpp = 1;
      } else {
        if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
        bpp = 8;
        if (hasTrns) {
          png_set_tRNS_to_alpha(png);
          splitAlpha = true;
        }
      }
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      bpp = 8;
      splitAlpha = true;
      break;
    case PNG_COLOR_TYPE_RGB:
      png_set_bgr(png);
      if (hasTrns) {
        png_set_tRNS_to_alpha(png);
        splitAlpha = true;
      }
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      png_set_bgr(png);
      splitAlpha = true;
      break;
    default:
      png_error(png, "unknown colour type");
  }
  const int passes = png_set_interlace_handling(png);
  (void)passes;
  png_read_update_info(png, info);
  if (!CheckPictureSize(w, h, bpp, out) || !out.Create(w, h, bpp)) {
    refused = true;
    return;
  }
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    png_colorp pal = nullptr;
    int n = 0;
    if (png_get_PLTE(png, info, &pal, &n) && pal) {
      colors.resize(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) colors[static_cast<size_t>(i)] = MakeRgb(pal[i].red, pal[i].green, pal[i].blue);
      out.SetPalette(colors.data(), static_cast<uint32_t>(n));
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

  if (!splitAlpha) {
    rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = out.GetBits(h - 1 - y);
    png_read_image(png, rows.data());
  } else {
    if (!out.AlphaCreate()) png_error(png, "out of memory");
    const size_t channels = png_get_channels(png, info);
    const size_t rowBytes = static_cast<size_t>(w) * channels;
    // Interlaced files need every row at once; others go one row at a time.
    const bool whole = interlace != PNG_INTERLACE_NONE;
    if (whole && static_cast<uint64_t>(rowBytes) * h > GetMaxPictureBytes()) png_error(png, "too large");
    workCharge = MemoryCharge(whole ? rowBytes * h : rowBytes);
    if (!workCharge.ok()) png_error(png, "memory limit reached");
    work.resize(whole ? rowBytes * h : rowBytes);
    auto split = [&](const uint8_t* s, png_uint_32 y) {
      uint8_t* d = out.GetBits(h - 1 - y);
      uint8_t* a = out.AlphaGetPointer(0, static_cast<int32_t>(h - 1 - y));
      if (channels == 2) {
        for (png_uint_32 x = 0; x < w; ++x) { d[x] = s[2 * x]; a[x] = s[2 * x + 1]; }
      } else {
        for (png_uint_32 x = 0; x < w; ++x) {
          d[3 * x] = s[4 * x]; d[3 * x + 1] = s[4 * x + 1]; d[3 * x + 2] = s[4 * x + 2]; a[x] = s[4 * x + 3];
        }
      }
    };
    if (whole) {
      rows.resize(h);
      for (png_uint_32 y = 0; y < h; ++y) rows[y] = work.data() + y * rowBytes;
      png_read_image(png, rows.data());
      for (png_uint_32 y = 0; y < h; ++y) split(rows[y], y);
    } else {
      for (png_uint_32 y = 0; y < h; ++y) {
        png_read_row(png, work.data(), nullptr);
        split(work.data(), y);
      }
    }
  }
  if (paletteAlpha) {
    png_bytep trans = nullptr;
    int nTrans = 0;
    png_get_tRNS(png, info, &trans, &nTrans, nullptr);
    int transparent = -1, partial = 0;
    for (int i = 0; i < nTrans; ++i) {
      if (trans[i] == 0 && transparent < 0) transparent = i;
      else if (trans[i] != 255) ++partial;
    }
    if (partial == 0 && transparent >= 0) {
      // A single fully transparent entry is the picture's transparent index.
      out.SetTransIndex(transparent);
    } else if (out.AlphaCreate()) {
      for (png_uint_32 y = 0; y < h; ++y) {
        uint8_t* a = out.AlphaGetPointer(0, static_cast<int32_t>(y));
        for (png_uint_32 x = 0; x < w; ++x) {
          const uint8_t idx = out.GetPixelIndex(static_cast<int32_t>(x), static_cast<int32_t>(y));
          a[x] = idx < nTrans ? trans[idx] : 255;
        }
      }
    }
  }
  png_read_end(png, nullptr);
  });
  png_destroy_read_struct(&png, &info, nullptr);
  if (ok && !refused) return true;
  out.Destroy();
  if (!ok) out.SetLastError(std::string("PNG: ") + err.message);
  return false;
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
