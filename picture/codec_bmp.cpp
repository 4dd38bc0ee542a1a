// Windows bitmaps: the file header and the device-independent bitmap body
// (also the body of icon images), in every depth and compression Windows
// writes: 1, 4, 8 bits with a palette (RLE4 and RLE8 too), 16 and 32 bits
// with or without bit fields, 24 bits, top-down or bottom-up.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "picture/codecs.h"

namespace picture::codec {
namespace {

constexpr uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiAlphaBitfields = 6;

// Reads one channel through a bit-field mask, scaled to 8 bits.
struct Field {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  explicit Field(uint32_t m = 0) : mask(m) {
    if (!m) return;
    shift = std::countr_zero(m);
    bits = std::popcount(m >> shift);
    if (bits > 8) {
      shift += bits - 8;
      bits = 8;
    }
  }
  uint8_t get(uint32_t v) const {
    if (!mask) return 0;
    const uint32_t raw = ((v & mask) >> shift) & ((1u << bits) - 1);
    if (bits == 8) return static_cast<uint8_t>(raw);
    return static_cast<uint8_t>(raw * 255 / ((1u << bits) - 1));
  }
};

// Runs the RLE4/RLE8 escapes into an index picture. The codes count rows
// from the first stored one: the bottom row, or the top one in a top-down
// bitmap.
void DecodeRle(Reader& r, uint32_t bpp, bool topDown, CxImage& out) {
  const int32_t w = static_cast<int32_t>(out.GetWidth());
  const int32_t h = static_cast<int32_t>(out.GetHeight());
  int32_t x = 0, y = 0;
  auto set = [&](int32_t px, uint8_t idx) {
    if (px < w) out.SetPixelIndex(px, topDown ? h - 1 - y : y, idx);
  };
  while (!r.failed() && r.remaining() >= 2 && y < h) {
    const uint8_t count = r.u8();
    const uint8_t value = r.u8();
    if (count) {
      for (int i = 0; i < count; ++i, ++x) {
        set(x, bpp == 8 ? value : static_cast<uint8_t>((i & 1) ? value & 0x0F : value >> 4));
      }
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of bitmap
      break;
    } else if (value == 2) {  // delta
      x += r.u8();
      y += r.u8();
    } else {  // absolute run of `value` pixels, padded to a 16-bit boundary
      const int n = value;
      const size_t bytes = bpp == 8 ? static_cast<size_t>(n) : static_cast<size_t>((n + 1) / 2);
      if (bytes > r.remaining()) break;
      const uint8_t* p = r.here();
      for (int i = 0; i < n; ++i, ++x) {
        set(x, bpp == 8 ? p[i] : static_cast<uint8_t>((i & 1) ? p[i / 2] & 0x0F : p[i / 2] >> 4));
      }
      r.skip(bytes + (bytes & 1));
    }
  }
}

}  // namespace

bool DecodeDib(Bytes dib, size_t pixelOffset, bool heightIsDoubled, CxImage& out) {
  Reader r(dib);
  const uint32_t headerSize = r.u32le();
  int64_t width = 0, height = 0;
  uint32_t bpp = 0, compression = kBiRgb, colorsUsed = 0;
  int32_t xPels = 0, yPels = 0;
  uint32_t masks[4] = {0, 0, 0, 0};
  bool core = false;
  // OS/2's second header may stop after any field from the bit count on (16
  // to 64 bytes; what it leaves out is 0), and counts compression 3 and 4 as
  // its Huffman and 24-bit run-length codings, not bit fields.
  const bool os2 = (headerSize >= 16 && headerSize < 40) || headerSize == 64;
  const bool windows = headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 108 ||
                       headerSize == 124;
  if (headerSize == 12) {
    core = true;
    width = r.u16le();
    height = static_cast<int16_t>(r.u16le());
    if (r.u16le() != 1) { out.SetLastError("BMP: bad planes"); return false; }
    bpp = r.u16le();
  } else if (os2 || windows || (headerSize > 40 && headerSize <= 1024)) {
    // A header of a size no version has (more than 40 bytes) is read as far
    // as the common 40 bytes go, as other readers do.
    const Bytes header{dib.data, std::min<size_t>(dib.size, headerSize)};
    Reader hr(header);
    hr.skip(4);
    auto field = [&](auto read) { return hr.remaining() ? read() : 0u; };
    width = static_cast<int32_t>(hr.u32le());
    height = static_cast<int32_t>(hr.u32le());
    if (hr.u16le() != 1) { out.SetLastError("BMP: bad planes"); return false; }
    bpp = hr.u16le();
    if (hr.failed()) { out.SetLastError("BMP: file too short"); return false; }
    compression = field([&] { return hr.u32le(); });
    field([&] { return hr.u32le(); });  // image size
    xPels = static_cast<int32_t>(field([&] { return hr.u32le(); }));
    yPels = static_cast<int32_t>(field([&] { return hr.u32le(); }));
    colorsUsed = field([&] { return hr.u32le(); });
    if (os2 && (compression == 3 || compression == 4)) {
      out.SetLastError("BMP: unsupported compression");
      return false;
    }
    if (windows && headerSize >= 52) {
      hr.seek(40);
      for (int i = 0; i < (headerSize >= 56 ? 4 : 3); ++i) masks[i] = hr.u32le();
    }
    r.seek(headerSize);
    if (!os2 && headerSize < 52 && (compression == kBiBitfields || compression == kBiAlphaBitfields)) {
      for (int i = 0; i < (compression == kBiAlphaBitfields ? 4 : 3); ++i) masks[i] = r.u32le();
    }
  } else {
    out.SetLastError("BMP: unknown header");
    return false;
  }
  if (r.failed()) { out.SetLastError("BMP: file too short"); return false; }
  const bool topDown = height < 0;
  if (topDown) height = -height;
  if (heightIsDoubled) height /= 2;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
    out.SetLastError("BMP: unsupported bit depth");
    return false;
  }
  const bool rle = compression == kBiRle8 || compression == kBiRle4;
  if ((compression == kBiRle8 && bpp != 8) || (compression == kBiRle4 && bpp != 4) ||
      (!rle && compression != kBiRgb && compression != kBiBitfields && compression != kBiAlphaBitfields)) {
    out.SetLastError("BMP: unsupported compression");
    return false;
  }
  if (!CheckPictureSize(static_cast<uint64_t>(width), static_cast<uint64_t>(height), bpp <= 8 ? bpp : 24, out))
    return false;
  const uint64_t srcRow = ((static_cast<uint64_t>(width) * bpp + 31) / 32) * 4;

  // Palette.
  std::vector<RGBQUAD> palette;
  if (bpp <= 8) {
    uint32_t n = colorsUsed ? colorsUsed : (1u << bpp);
    n = std::min(n, 1u << bpp);
    const size_t entry = core ? 3 : 4;
    for (uint32_t i = 0; i < n; ++i) {
      RGBQUAD c;
      c.rgbBlue = r.u8();
      c.rgbGreen = r.u8();
      c.rgbRed = r.u8();
      if (entry == 4) r.u8();
      palette.push_back(c);
    }
    if (r.failed()) { out.SetLastError("BMP: palette cut short"); return false; }
  }
  if (pixelOffset == 0) pixelOffset = r.pos();
  if (pixelOffset > dib.size) { out.SetLastError("BMP: no pixel data"); return false; }
  // Plain rows must all be there: a file cut inside them is refused rather
  // than shown with invented pixels.
  if (!rle && dib.size - pixelOffset < srcRow * static_cast<uint64_t>(height) -
                                             (srcRow - (static_cast<uint64_t>(width) * bpp + 7) / 8)) {
    out.SetLastError("BMP: pixel data cut short");
    return false;
  }

  // A run-length body reaches a row only through end-of-line codes (two
  // bytes, one row) and deltas (four bytes, at most 255 rows), and a column
  // through runs and deltas (at most 255 pixels for two bytes): a height or
  // width the data cannot reach is refused before the picture is allocated.
  if (rle) {
    const uint64_t rleBytes = dib.size - pixelOffset;
    if (static_cast<uint64_t>(height) > rleBytes / 4 * 255 + rleBytes / 2 + 1 ||
        static_cast<uint64_t>(width) > rleBytes / 2 * 255 + 255) {
      out.SetLastError("BMP: the file is too short for the picture it declares");
      return false;
    }
  }

  const auto w = static_cast<uint32_t>(width);
  const auto h = static_cast<uint32_t>(height);
  if (!out.Create(w, h, bpp <= 8 ? bpp : 24)) return false;
  if (bpp <= 8) out.SetPalette(palette.data(), static_cast<uint32_t>(palette.size()));
  if (xPels > 0) out.SetXDPI(static_cast<int32_t>(std::lround(xPels * 0.0254)));
  if (yPels > 0) out.SetYDPI(static_cast<int32_t>(std::lround(yPels * 0.0254)));

  if (rle) {
    Reader pr(Bytes{dib.data + pixelOffset, dib.size - pixelOffset});
    DecodeRle(pr, bpp, topDown, out);
    return true;
  }

  Field fr, fg, fb, fa;
  if (bpp == 16 || bpp == 32) {
    if (compression == kBiRgb) {
      if (bpp == 16) {
        masks[0] = 0x7C00; masks[1] = 0x03E0; masks[2] = 0x001F; masks[3] = 0;
      } else {
        // The fourth byte may be opacity in a bitmap of the 40-byte header
        // (icons keep theirs there). A header with masks of its own states
        // its alpha through bit fields: without them the byte is padding,
        // whatever masks it lists (ImageMagick and others read it so).
        const bool headerWithMasks = windows && headerSize > 40;
        masks[0] = 0x00FF0000; masks[1] = 0x0000FF00; masks[2] = 0x000000FF;
        masks[3] = headerWithMasks ? 0 : 0xFF000000;
      }
    }
    fr = Field(masks[0]); fg = Field(masks[1]); fb = Field(masks[2]); fa = Field(masks[3]);
  }
  // An alpha mask counts at 16 bits too (A1R5G5B5, A4R4G4B4 and the V4/V5
  // headers' masks).
  const bool withAlpha = (bpp == 16 || bpp == 32) && fa.mask != 0;
  if (withAlpha && !out.AlphaCreate()) return false;
  bool anyAlpha = false;
  const uint8_t* base = dib.data + pixelOffset;
  const size_t avail = dib.size - pixelOffset;
  const size_t copyBytes = static_cast<size_t>((static_cast<uint64_t>(w) * bpp + 7) / 8);
  for (uint32_t y = 0; y < h; ++y) {
    const size_t srcIndex = topDown ? h - 1 - y : y;
    const size_t offset = srcIndex * srcRow;
    if (offset + copyBytes > avail) break;
    const uint8_t* s = base + offset;
    uint8_t* d = out.GetBits(y);
    if (bpp <= 8 || bpp == 24) {
      std::memcpy(d, s, copyBytes);
      if (bpp <= 8 && palette.size() < (1u << bpp)) {
        // Indices past a short palette read as its entry 0.
        for (uint32_t x = 0; x < w; ++x)
          if (out.GetPixelIndex(static_cast<int32_t>(x), static_cast<int32_t>(y)) >= palette.size())
            out.SetPixelIndex(static_cast<int32_t>(x), static_cast<int32_t>(y), 0);
      }
      continue;
    }
    uint8_t* a = withAlpha ? out.AlphaGetPointer(0, static_cast<int32_t>(y)) : nullptr;
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t v = bpp == 16 ? static_cast<uint32_t>(s[2 * x] | (s[2 * x + 1] << 8))
                                   : static_cast<uint32_t>(s[4 * x] | (s[4 * x + 1] << 8) |
                                                           (s[4 * x + 2] << 16) |
                                                           (static_cast<uint32_t>(s[4 * x + 3]) << 24));
      d[3 * x] = fb.get(v);
      d[3 * x + 1] = fg.get(v);
      d[3 * x + 2] = fr.get(v);
      if (a) {
        a[x] = fa.get(v);
        anyAlpha |= a[x] != 0;
      }
    }
  }
  // Plain 32-bit bitmaps often leave the fourth byte zero: that is no alpha.
  if (withAlpha && !anyAlpha && compression == kBiRgb) out.AlphaDelete();
  return true;
}

bool DecodeBmp(Bytes in, CxImage& out) {
  Reader r(in);
  if (in.size < 26 || in.data[0] != 'B' || in.data[1] != 'M') {
    out.SetLastError("BMP: not a bitmap");
    return false;
  }
  r.skip(10);
  const uint32_t offBits = r.u32le();
  const size_t pixelOffset = offBits >= 14 ? offBits - 14 : 0;
  return DecodeDib(Bytes{in.data + 14, in.size - 14}, pixelOffset, false, out);
}

bool EncodeBmp(const CxImage& img, std::vector<uint8_t>& out, std::string& error) {
  const uint32_t w = img.GetWidth(), h = img.GetHeight();
  const bool alpha = img.AlphaIsValid();
  const uint32_t bpp = alpha ? 32 : img.GetBpp();
  const uint32_t row = ((w * bpp + 31) / 32) * 4;
  const uint32_t colors = bpp <= 8 ? (1u << bpp) : 0;
  const uint64_t total = 14 + 40 + uint64_t{colors} * 4 + uint64_t{row} * h;
  if (total > 0xFFFFFFFFull) {
    error = "BMP: picture too large for the format";
    return false;
  }
  out.reserve(static_cast<size_t>(total));
  Put8(out, 'B');
  Put8(out, 'M');
  Put32le(out, static_cast<uint32_t>(total));
  Put32le(out, 0);
  Put32le(out, 14 + 40 + colors * 4);
  Put32le(out, 40);
  Put32le(out, w);
  Put32le(out, h);
  Put16le(out, 1);
  Put16le(out, bpp);
  Put32le(out, kBiRgb);
  Put32le(out, row * h);
  Put32le(out, static_cast<uint32_t>(std::lround(img.GetXDPI() / 0.0254)));
  Put32le(out, static_cast<uint32_t>(std::lround(img.GetYDPI() / 0.0254)));
  Put32le(out, colors);
  Put32le(out, 0);
  for (uint32_t i = 0; i < colors; ++i) {
    const RGBQUAD c = img.GetPaletteColor(static_cast<uint8_t>(i));
    Put8(out, c.rgbBlue);
    Put8(out, c.rgbGreen);
    Put8(out, c.rgbRed);
    Put8(out, 0);
  }
  if (!alpha) {
    // Stored rows already have the bitmap layout.
    const uint8_t* bits = img.GetBits();
    PutBytes(out, bits, static_cast<size_t>(row) * h);
    return true;
  }
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const RGBQUAD c = img.GetPixelColor(static_cast<int32_t>(x), static_cast<int32_t>(y), true);
      Put8(out, c.rgbBlue);
      Put8(out, c.rgbGreen);
      Put8(out, c.rgbRed);
      Put8(out, c.rgbReserved);
    }
  }
  return true;
}

}  // namespace picture::codec
