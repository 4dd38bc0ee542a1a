// Windows icons and cursors: a directory of pictures, each a bitmap body with
// an AND mask or a whole PNG. A decode takes the picture the frame names and
// reports how many there are. Writing makes a one-picture icon: a 32-bit
// bitmap body up to 256 pixels a side, a PNG body above.
#include <cstdlib>
#include <cstring>

#include "picture/codecs.h"

namespace picture::codec {

bool DecodeIco(Bytes in, CxImage& out) {
  Reader r(in);
  const uint16_t reserved = r.u16le(), type = r.u16le(), count = r.u16le();
  // The 6-byte header must read as reserved 0 and type 1 or 2, and the 16-byte directory entries
  // must fit the file: three entries need 6 + 48 = 54 bytes.
  if (r.failed() || reserved != 0 || (type != 1 && type != 2) || count == 0 || 6u + 16u * count > in.size) {
    out.SetLastError("ICO: not an icon file");
    return false;
  }
  struct Entry { uint32_t size, offset; };
  std::vector<Entry> entries;
  for (uint32_t i = 0; i < count; ++i) {
    // Skips the entry's first eight bytes; only the body's size and offset are used.
    r.skip(8);
    const uint32_t size = r.u32le(), offset = r.u32le();
    // A body must start past the directory and fit the file. Checking offset against the file size
    // first keeps the subtraction from wrapping.
    if (offset < 6u + 16u * count || offset > in.size || size > in.size - offset || size < 16) {
      out.SetLastError("ICO: bad directory entry");
      return false;
    }
    entries.push_back({size, offset});
  }
  // The picture count is set before the frame is checked, so a caller learns it even when the
  // frame is out of range.
  out.SetNumFrames(count);
  const int32_t frame = out.GetFrame();
  if (frame < 0 || frame >= count) { out.SetLastError("ICO: no such picture"); return false; }
  const Entry e = entries[static_cast<size_t>(frame)];
  const Bytes body{in.data + e.offset, e.size};
  if (body.size >= 8 && std::memcmp(body.data, "\x89PNG\r\n\x1a\n", 8) == 0) {
    // DecodePng runs its own decode, so the icon's count and chosen frame are saved and set again
    // afterwards.
    const int32_t frames = out.GetNumFrames();
    if (!DecodePng(body, out)) return false;
    out.SetNumFrames(frames);
    out.SetFrame(frame);
    return true;
  }
  if (!DecodeDib(body, 0, true, out)) return false;
  // The AND mask follows the colour rows: one bit a pixel, set = transparent.
  Reader h(body);
  // The header is read again to find the mask: bits per pixel at byte 14, colours used at byte 32.
  const uint32_t headerSize = h.u32le();
  h.skip(10);
  const uint32_t bpp = h.u16le();
  h.skip(16);
  const uint32_t colorsUsed = h.u32le();
  const uint32_t w = out.GetWidth(), height = out.GetHeight();
  // Palette entries take four bytes each, and a colours-used value of 0 means 1 << bpp entries: at
  // 4 bits that is 16 entries, 64 bytes. Bodies above 8 bits have no palette.
  const uint64_t colors = bpp <= 8 ? (colorsUsed ? colorsUsed : (1u << bpp)) : 0;
  // Rows are padded to four bytes. For w = 10 at 24 bits, (240 + 31) / 32 = 8 words, 32 bytes a
  // row; the 1-bit mask row is (10 + 31) / 32 = 1 word, 4 bytes.
  const uint64_t colorRow = ((uint64_t{w} * bpp + 31) / 32) * 4;
  const uint64_t maskRow = ((uint64_t{w} + 31) / 32) * 4;
  const uint64_t maskOffset = headerSize + colors * 4 + colorRow * height;
  // A mask that would run past the body is ignored.
  if (maskOffset + maskRow * height <= body.size) {
    bool anyMask = false;
    // An all-zero mask hides nothing, so no alpha plane is made for it.
    for (uint64_t i = 0; i < maskRow * height && !anyMask; ++i) anyMask = body.data[maskOffset + i] != 0;
    // A body that already brought its own alpha keeps it, and the mask is not applied.
    if (anyMask && !out.AlphaIsValid() && out.AlphaCreate()) {
      for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* m = body.data + maskOffset + y * maskRow;
        uint8_t* a = out.AlphaGetPointer(0, static_cast<int32_t>(y));
        // Bit 7 of each mask byte is the leftmost of its eight pixels.
        for (uint32_t x = 0; x < w; ++x) a[x] = (m[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
      }
    }
  }
  if (out.AlphaIsValid()) {
    // A fully opaque plane says nothing: drop it.
    bool opaque = true;
    const uint8_t* a = out.AlphaGetPointer();
    // Also catches 32-bit bodies whose alpha bytes are all 255.
    for (size_t i = 0; i < size_t{w} * height && opaque; ++i) opaque = a[i] == 255;
    if (opaque) out.AlphaDelete();
  }
  return true;
}

bool EncodeIco(const CxImage& img, std::vector<uint8_t>& out, std::string& error) {
  const uint32_t w = img.GetWidth(), h = img.GetHeight();
  std::vector<uint8_t> body;
  if (w > 256 || h > 256) {
    if (!EncodePng(img, body, error)) return false;
  } else {
    const uint64_t maskRow = ((uint64_t{w} + 31) / 32) * 4;
    Put32le(body, 40);
    Put32le(body, w);
    // The height is doubled because the colour rows and the mask rows are counted together.
    Put32le(body, h * 2);
    Put16le(body, 1);
    Put16le(body, 32);
    Put32le(body, 0);
    Put32le(body, static_cast<uint32_t>(w * h * 4 + maskRow * h));
    for (int i = 0; i < 4; ++i) Put32le(body, 0);
    std::vector<uint8_t> mask(static_cast<size_t>(maskRow * h), 0);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        RGBQUAD c = img.GetPixelColor(static_cast<int32_t>(x), static_cast<int32_t>(y), true);
        // In a paletted picture, the transparency index becomes alpha 0, and so a set mask bit.
        if (img.GetBpp() <= 8 && img.GetTransIndex() >= 0 &&
            img.GetPixelIndex(static_cast<int32_t>(x), static_cast<int32_t>(y)) == img.GetTransIndex())
          c.rgbReserved = 0;
        Put8(body, c.rgbBlue); Put8(body, c.rgbGreen); Put8(body, c.rgbRed); Put8(body, c.rgbReserved);
        if (c.rgbReserved == 0) mask[y * maskRow + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    PutBytes(body, mask.data(), mask.size());
  }
  Put16le(out, 0);
  Put16le(out, 1);
  Put16le(out, 1);
  // A side of 256 is stored as 0, since one byte cannot hold it.
  Put8(out, w >= 256 ? 0 : w);
  Put8(out, h >= 256 ? 0 : h);
  Put8(out, 0);
  Put8(out, 0);
  Put16le(out, 1);
  Put16le(out, 32);
  Put32le(out, static_cast<uint32_t>(body.size()));
  // The body starts at byte 22: the 6-byte header plus one 16-byte entry.
  Put32le(out, 22);
  PutBytes(out, body.data(), body.size());
  return true;
}

}  // namespace picture::codec

namespace picture {

int WidestIconEntry(const uint8_t* data, size_t size) {
  codec::Reader r(codec::Bytes{data, size});
  const uint16_t reserved = r.u16le(), type = r.u16le(), count = r.u16le();
  if (r.failed() || reserved != 0 || (type != 1 && type != 2) || count == 0) return -1;
  int best = -1;
  uint64_t bestWidth = 0;
  for (uint32_t i = 0; i < count; ++i) {
    r.seek(6 + 16 * size_t{i} + 8);
    const uint32_t bytes = r.u32le(), offset = r.u32le();
    if (r.failed()) return -1;
    // A bad entry is passed over rather than ending the search.
    if (offset > size || bytes > size - offset || bytes < 16) continue;
    codec::Reader body(codec::Bytes{data + offset, bytes});
    uint64_t width = 0;
    if (std::memcmp(data + offset, "\x89PNG\r\n\x1a\n", 8) == 0) {
      // A PNG's width is the big-endian word at byte 16, after the 8-byte signature and IHDR's
      // length and type.
      body.seek(16);
      width = body.u32be();
    } else {
      const uint32_t header = body.u32le();
      // A 12-byte header holds a 16-bit width; larger headers hold a signed 32-bit width, taken as
      // its size.
      const uint32_t w = header == 12 ? body.u16le() : body.u32le();
      width = header == 12 ? w : static_cast<uint64_t>(std::abs(static_cast<int64_t>(static_cast<int32_t>(w))));
    }
    // On equal widths the first entry is kept.
    if (!body.failed() && (best < 0 || width > bestWidth)) {
      best = static_cast<int>(i);
      bestWidth = width;
    }
  }
  return best;
}

}  // namespace picture
