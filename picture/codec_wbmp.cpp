// Wireless bitmap (type 0): one bit a pixel, 1 white. With no signature to
// speak of, a file is taken for WBMP only when its size is exactly what the
// header declares.
#include <cstring>

#include "picture/codecs.h"

namespace picture::codec {
namespace {

// Reads a WBMP multi-byte integer. Each byte carries seven bits, most significant group first, and
// the high bit is set on every byte but the last; for example, 0x81 0x00 gives 128. A short read
// fails, and so does a number still running after four bytes, so values stay within 28 bits.
bool ReadMultiByte(Reader& r, uint32_t& value) {
  value = 0;
  for (int i = 0; i < 4; ++i) {
    const uint8_t b = r.u8();
    if (r.failed()) return false;
    value = (value << 7) | (b & 0x7Fu);
    if (!(b & 0x80)) return true;
  }
  return false;
}

// Gathers the 7-bit groups low first into tmp, then writes them high first, with the continuation
// bit on all but the last. For example, 300 gives tmp {0x2C, 0x02} and is written as 0x82 0x2C.
// Five slots hold any 32-bit value.
void PutMultiByte(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t tmp[5];
  int n = 0;
  do {
    tmp[n++] = static_cast<uint8_t>(v & 0x7F);
    v >>= 7;
  } while (v);
  while (n > 1) Put8(out, 0x80u | tmp[--n]);
  Put8(out, tmp[0]);
}

}  // namespace

bool DecodeWbmp(Bytes in, CxImage& out) {
  Reader r(in);
  uint32_t type = 0, w = 0, h = 0;
  if (!ReadMultiByte(r, type) || type != 0 || r.u8() != 0 || !ReadMultiByte(r, w) || !ReadMultiByte(r, h) ||
      w == 0 || h == 0) {
    out.SetLastError("WBMP: not a WBMP file");
    return false;
  }
  // Rows are padded to whole bytes (width 10 gives 2 bytes), and 64-bit arithmetic keeps rowBytes
  // * h from wrapping.
  const uint64_t rowBytes = (w + 7) / 8;
  // Only an exact match is accepted, which both identifies the file and guarantees that every row
  // copied below lies inside the input.
  if (r.remaining() != rowBytes * h) {
    out.SetLastError("WBMP: size does not match the header");
    return false;
  }
  if (!CheckPictureSize(w, h, 1, out) || !out.Create(w, h, 1)) return false;
  // Index 0 is black and 1 is white, the same meaning the file's bits have, so rows are copied
  // without any conversion.
  const RGBQUAD bw[2] = {MakeRgb(0, 0, 0), MakeRgb(255, 255, 255)};
  out.SetPalette(bw, 2);
  for (uint32_t row = 0; row < h; ++row)
    std::memcpy(out.GetBits(h - 1 - row), r.here() + row * rowBytes, static_cast<size_t>(rowBytes));
  return true;
}

bool EncodeWbmp(const CxImage& img, std::vector<uint8_t>& out, std::string&) {
  const uint32_t w = img.GetWidth(), h = img.GetHeight();
  Put8(out, 0);
  Put8(out, 0);
  PutMultiByte(out, w);
  PutMultiByte(out, h);
  const size_t rowBytes = (w + 7) / 8;
  for (uint32_t row = 0; row < h; ++row) {
    const auto y = static_cast<int32_t>(h - 1 - row);
    std::vector<uint8_t> line(rowBytes, 0);
    for (uint32_t x = 0; x < w; ++x) {
      const RGBQUAD c = img.GetPixelColor(static_cast<int32_t>(x), y, false);
      // Integer luma with weights of 299, 587 and 114 out of 1000. Pure green gives 149 and
      // becomes white, while pure red gives 76 and stays black.
      const uint32_t luma = (c.rgbRed * 299u + c.rgbGreen * 587u + c.rgbBlue * 114u) / 1000u;
      // Bit set means white, and the leftmost pixel goes in each byte's high bit.
      if (luma >= 128) line[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    PutBytes(out, line.data(), rowBytes);
  }
  return true;
}

}  // namespace picture::codec
