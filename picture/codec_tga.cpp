// Truevision Targa: colour-mapped, true-colour and grey pictures (grey with
// an alpha byte too), plain or run-length encoded, any origin. The header has no signature, so detection
// checks every field against what the format allows.
#include <cstring>

#include "picture/codecs.h"

namespace picture::codec {

bool DecodeTga(Bytes in, CxImage& out) {
  Reader r(in);
  // Every Targa file starts with an 18-byte header.
  if (in.size < 18) { out.SetLastError("TGA: file too short"); return false; }
  const uint8_t idLength = r.u8(), mapType = r.u8(), imageType = r.u8();
  const uint16_t mapFirst = r.u16le(), mapLength = r.u16le();
  const uint8_t mapEntry = r.u8();
  // The x and y origin of the picture are read and discarded.
  r.u16le();
  r.u16le();
  const uint16_t w = r.u16le(), h = r.u16le();
  const uint8_t depth = r.u8(), desc = r.u8();
  const bool mapped = imageType == 1 || imageType == 9;
  const bool rgb = imageType == 2 || imageType == 10;
  const bool gray = imageType == 3 || imageType == 11;
  const bool rle = imageType >= 9;
  // The top two descriptor bits must be zero. A mapped page needs 8-bit indices and a map that
  // fits 256 slots. For example, first entry 250 with length 10 would reach 260, so it is refused.
  // A map on a true-colour or grey page must still have a valid entry width, because it is read
  // past entry by entry.
  const bool ok = mapType <= 1 && (mapped || rgb || gray) && w && h && (desc & 0xC0) == 0 &&
                  (!mapped || (mapType == 1 && depth == 8 && mapLength > 0 && mapFirst + mapLength <= 256 &&
                               (mapEntry == 15 || mapEntry == 16 || mapEntry == 24 || mapEntry == 32))) &&
                  (!rgb || depth == 15 || depth == 16 || depth == 24 || depth == 32) && (!gray || depth == 8 || depth == 16) &&
                  (mapType == 0 || mapEntry == 15 || mapEntry == 16 || mapEntry == 24 || mapEntry == 32);
  if (!ok) { out.SetLastError("TGA: not a Targa file"); return false; }
  r.skip(idLength);
  std::vector<RGBQUAD> palette(256);
  if (mapType == 1) {
    // 15 and 16-bit entries take 2 bytes, 24-bit entries take 3, and 32-bit entries take 4.
    const size_t entryBytes = (mapEntry + 7u) / 8u;
    for (uint32_t i = 0; i < mapLength; ++i) {
      uint8_t e[4] = {0, 0, 0, 0};
      r.bytes(e, entryBytes);
      RGBQUAD c;
      if (entryBytes == 2) {
        // Five bits each: red at bits 10–14, green at 5–9 and blue at 0–4, scaled by 255/31. For
        // example, 31 becomes 255 and 16 becomes 131.
        const uint32_t v = e[0] | (e[1] << 8);
        c = MakeRgb(static_cast<uint8_t>(((v >> 10) & 31) * 255 / 31), static_cast<uint8_t>(((v >> 5) & 31) * 255 / 31),
                    static_cast<uint8_t>((v & 31) * 255 / 31));
      } else {
        c = RGBQUAD{e[0], e[1], e[2], 0};
      }
      // Maps on unmapped pages are read only to step past them. Palette slots that no entry fills
      // stay zero.
      if (mapped) palette[mapFirst + i] = c;
    }
  }
  if (r.failed()) { out.SetLastError("TGA: file too short"); return false; }
  const size_t pixelBytes = (depth + 7u) / 8u;
  const uint64_t needed = uint64_t{w} * h * pixelBytes;
  // The stored size of run-length data is unknown beforehand, so it is checked pixel by pixel
  // through `r.failed()`.
  if (!rle && r.remaining() < needed) { out.SetLastError("TGA: file too short"); return false; }
  // 15, 16, 24 and 32-bit colour all become 24-bit. Mapped and grey pages stay 8-bit.
  const uint32_t bpp = mapped || gray ? 8 : 24;
  if (!CheckPictureSize(w, h, bpp, out)) return false;
  if (!out.Create(w, h, bpp)) return false;
  if (mapped) out.SetPalette(palette.data(), 256);
  // The descriptor's low bits count the alpha bits of a pixel: the fourth
  // byte of a 32-bit one, the second of a 16-bit grey one.
  const bool alpha = (depth == 32 || (gray && depth == 16)) && (desc & 0x0F) != 0;
  if (alpha && !out.AlphaCreate()) return false;
  const bool topOrigin = (desc & 0x20) != 0, rightOrigin = (desc & 0x10) != 0;

  uint8_t pixel[4] = {0, 0, 0, 0};
  // Run state is kept across rows, because a packet may run on past the end of a row.
  uint32_t runLeft = 0;
  bool runRepeat = false;
  for (uint32_t row = 0; row < h; ++row) {
    // The picture stores its rows bottom up, so a bottom-origin file's first row lands in stored
    // row 0.
    const uint32_t y = topOrigin ? h - 1 - row : row;
    uint8_t* d = out.GetBits(y);
    uint8_t* a = alpha ? out.AlphaGetPointer(0, static_cast<int32_t>(y)) : nullptr;
    for (uint32_t i = 0; i < w; ++i) {
      if (rle) {
        if (runLeft == 0) {
          // The low seven bits count pixels minus one, and the high bit marks a repeat. For
          // example, 0x83 gives four copies of the next pixel, and 0x03 gives four literal pixels.
          const uint8_t head = r.u8();
          runLeft = (head & 0x7Fu) + 1;
          runRepeat = (head & 0x80) != 0;
          if (runRepeat) r.bytes(pixel, pixelBytes);
        }
        if (!runRepeat) r.bytes(pixel, pixelBytes);
        --runLeft;
      } else {
        r.bytes(pixel, pixelBytes);
      }
      if (r.failed()) { out.Destroy(); out.SetLastError("TGA: file too short"); return false; }
      const uint32_t x = rightOrigin ? w - 1 - i : i;
      if (bpp == 8) {
        // The first byte is the index or grey value. In 16-bit grey, the second byte is alpha.
        d[x] = pixel[0];
        if (a) a[x] = pixel[1];
      } else if (pixelBytes == 2) {
        // In 15 and 16-bit pixels, blue is in the low five bits, matching the first byte of the
        // stored pixel.
        const uint32_t v = pixel[0] | (pixel[1] << 8);
        d[3 * x] = static_cast<uint8_t>((v & 31) * 255 / 31);
        d[3 * x + 1] = static_cast<uint8_t>(((v >> 5) & 31) * 255 / 31);
        d[3 * x + 2] = static_cast<uint8_t>(((v >> 10) & 31) * 255 / 31);
      } else {
        d[3 * x] = pixel[0];
        d[3 * x + 1] = pixel[1];
        d[3 * x + 2] = pixel[2];
        if (a) a[x] = pixel[3];
      }
    }
  }
  return true;
}

bool EncodeTga(const CxImage& source, std::vector<uint8_t>& out, std::string&) {
  CxImage converted;
  const CxImage* img = &source;
  // Pictures under 8 bits, and 8-bit ones with alpha, go out as 24-bit, because only 8-bit indexed
  // and true-colour pages are written.
  if (source.GetBpp() < 8 || (source.GetBpp() == 8 && source.AlphaIsValid())) {
    converted = To24(source);
    img = &converted;
  }
  const uint32_t w = img->GetWidth(), h = img->GetHeight();
  // The header holds the size in 16-bit fields, so larger pictures are refused.
  if (w > 65535 || h > 65535) return false;
  const bool mapped = img->GetBpp() == 8;
  const bool alpha = !mapped && img->AlphaIsValid();
  Put8(out, 0);
  Put8(out, mapped ? 1 : 0);
  // Type 1 is colour-mapped and type 2 is true colour, neither one run-length encoded.
  Put8(out, mapped ? 1 : 2);
  Put16le(out, 0);
  // A full 256-entry map at 24 bits an entry.
  Put16le(out, mapped ? 256 : 0);
  Put8(out, mapped ? 24 : 0);
  Put16le(out, 0);
  Put16le(out, 0);
  Put16le(out, w);
  Put16le(out, h);
  Put8(out, mapped ? 8 : alpha ? 32 : 24);
  // The 8 marks eight alpha bits in each 32-bit pixel.
  Put8(out, alpha ? 8 : 0);  // bottom-left origin: the stored row order
  if (mapped) {
    for (uint32_t i = 0; i < 256; ++i) {
      const RGBQUAD c = img->GetPaletteColor(static_cast<uint8_t>(i));
      Put8(out, c.rgbBlue);
      Put8(out, c.rgbGreen);
      Put8(out, c.rgbRed);
    }
  }
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* s = img->GetBits(y);
    if (!alpha) {
      // Stored rows are already blue first. Only w pixels are written, so row padding is dropped.
      PutBytes(out, s, static_cast<size_t>(w) * (mapped ? 1 : 3));
      continue;
    }
    const uint8_t* a = img->AlphaGetPointer(0, static_cast<int32_t>(y));
    for (uint32_t x = 0; x < w; ++x) {
      PutBytes(out, s + 3 * x, 3);
      Put8(out, a[x]);
    }
  }
  return true;
}

}  // namespace picture::codec
