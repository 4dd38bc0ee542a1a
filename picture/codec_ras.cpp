// Sun raster: 1, 8 (with or without a colour map), 24 and 32 bits, plain or
// byte-run encoded; rows padded to 16 bits.
#include <cstring>

#include "picture/codecs.h"

namespace picture::codec {
namespace {
// First big-endian word of a Sun raster file. DecodeRas refuses input that does not start with it,
// and EncodeRas writes it first.
constexpr uint32_t kMagic = 0x59A66A95;
// Type 2 data is byte-run encoded. Type 3 stores true-colour bytes red first, so the decoder
// reverses them. Any other type up to 5 is read as plain data in blue-first order.
constexpr uint32_t kTypeRle = 2, kTypeRgb = 3;
}  // namespace

bool DecodeRas(Bytes in, CxImage& out) {
  Reader r(in);
  // The header is eight 32-bit words. The size check comes first, so none of the header reads can
  // run past the input.
  if (in.size < 32 || r.u32be() != kMagic) { out.SetLastError("RAS: not a Sun raster file"); return false; }
  const uint32_t w = r.u32be(), h = r.u32be(), depth = r.u32be();
  // The stored data length is ignored; the row size is worked out from width and depth instead.
  r.u32be();
  const uint32_t type = r.u32be(), mapType = r.u32be(), mapLength = r.u32be();
  // `in.size - 32` cannot wrap, because the size check above already passed. A type 1 colour map
  // must split into three equal planes.
  if ((depth != 1 && depth != 8 && depth != 24 && depth != 32) || type > 5 || mapType > 2 ||
      mapLength > in.size - 32 || (mapType == 1 && mapLength % 3)) {
    out.SetLastError("RAS: unsupported raster");
    return false;
  }
  // 32-bit pixels lose their pad byte and become 24-bit.
  const uint32_t outBpp = depth <= 8 ? depth : 24;
  if (!CheckPictureSize(w, h, outBpp, out)) return false;
  std::vector<uint8_t> map(mapLength);
  r.bytes(map.data(), mapLength);
  // Rows are padded to 16 bits. For example, width 10 at depth 1 gives (10+15)/16×2 = 2 bytes, and
  // width 3 at depth 24 gives (72+15)/16×2 = 10 bytes: 9 of data and 1 of pad.
  const uint64_t rowBytes = ((uint64_t{w} * depth + 15) / 16) * 2;
  const uint64_t total = rowBytes * h;
  // Plain data must be complete up front. Run-length data is only checked after it has been
  // expanded.
  if (type != kTypeRle && r.remaining() < total) { out.SetLastError("RAS: file too short"); return false; }
  // Decoded data: for run-length files, expanded up to the size the header declares.
  std::vector<uint8_t> data;
  const uint8_t* src = r.here();
  if (type == kTypeRle) {
    // The expanded size is held to the memory limit before any buffer is reserved.
    if (total > GetMaxPictureBytes()) { out.SetLastError("Decode: picture too large for the memory limit"); return false; }
    data.reserve(static_cast<size_t>(total));
    while (data.size() < total && r.remaining()) {
      const uint8_t b = r.u8();
      // A 0x80 byte escapes a run. 0x80 0 stands for a single 0x80. 0x80 n v stands for n+1 copies
      // of v, clipped so the buffer never passes `total`. For example, 0x80 0x04 0x20 gives five
      // 0x20 bytes.
      if (b != 0x80) { data.push_back(b); continue; }
      const uint8_t n = r.u8();
      if (n == 0) { data.push_back(0x80); continue; }
      const uint8_t v = r.u8();
      data.insert(data.end(), std::min<uint64_t>(n + 1u, total - data.size()), v);
    }
    if (data.size() < total) { out.SetLastError("RAS: file too short"); return false; }
    src = data.data();
  }
  if (!out.Create(w, h, outBpp)) return false;
  if (depth == 1) {
    const RGBQUAD wb[2] = {MakeRgb(255, 255, 255), MakeRgb(0, 0, 0)};
    out.SetPalette(wb, 2);
  } else if (depth == 8 && mapType == 1 && mapLength >= 3) {
    const uint32_t n = std::min<uint32_t>(mapLength / 3, 256);
    for (uint32_t i = 0; i < n; ++i)
      out.SetPaletteColor(static_cast<uint8_t>(i), MakeRgb(map[i], map[n + i], map[2 * n + i]));
  }
  for (uint32_t row = 0; row < h; ++row) {
    const uint8_t* s = src + row * rowBytes;
    uint8_t* d = out.GetBits(h - 1 - row);
    if (depth <= 8) {
      // The copy is clipped to the picture's own row width, which drops the Sun padding when it is
      // longer.
      std::memcpy(d, s, static_cast<size_t>(std::min<uint64_t>(rowBytes, out.GetEffWidth())));
      continue;
    }
    const uint32_t step = depth / 8;
    const uint32_t skip = depth == 32 ? 1 : 0;  // 32-bit pixels lead with a pad byte
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* p = s + x * step + skip;
      // Type 3 pixels are red first, so their bytes are swapped. Other types already match the
      // picture's blue-first order.
      if (type == kTypeRgb) {
        d[3 * x] = p[2]; d[3 * x + 1] = p[1]; d[3 * x + 2] = p[0];
      } else {
        d[3 * x] = p[0]; d[3 * x + 1] = p[1]; d[3 * x + 2] = p[2];
      }
    }
  }
  return true;
}

bool EncodeRas(const CxImage& source, std::vector<uint8_t>& out, std::string&) {
  CxImage converted;
  const CxImage* img = &source;
  // 4-bit pictures are widened to 8 bits, because the row writer below handles only 1, 8 and 24
  // bits.
  if (source.GetBpp() == 4) {
    converted.Copy(source);
    converted.IncreaseBpp(8);
    img = &converted;
  }
  const uint32_t w = img->GetWidth(), h = img->GetHeight(), depth = img->GetBpp();
  const uint64_t rowBytes = ((uint64_t{w} * depth + 15) / 16) * 2;
  Put32be(out, kMagic);
  Put32be(out, w);
  Put32be(out, h);
  Put32be(out, depth);
  Put32be(out, static_cast<uint32_t>(rowBytes * h));
  // Type 1, plain data. EncodeRas never writes byte runs.
  Put32be(out, 1);
  // Only 8-bit pictures carry a map: 256 entries in three planes make 768 bytes.
  Put32be(out, depth == 8 ? 1 : 0);
  Put32be(out, depth == 8 ? 768 : 0);
  if (depth == 8) {
    for (int c = 0; c < 3; ++c)
      for (uint32_t i = 0; i < 256; ++i) {
        const RGBQUAD q = img->GetPaletteColor(static_cast<uint8_t>(i));
        Put8(out, c == 0 ? q.rgbRed : c == 1 ? q.rgbGreen : q.rgbBlue);
      }
  }
  std::vector<uint8_t> line(static_cast<size_t>(rowBytes));
  for (uint32_t row = 0; row < h; ++row) {
    // The picture's rows are stored bottom up, so the file's first row comes from the last stored
    // row.
    const auto y = static_cast<int32_t>(h - 1 - row);
    // Zeroing the line each time leaves the pad bytes and unset bits at 0.
    std::fill(line.begin(), line.end(), 0);
    if (depth == 1) {
      for (uint32_t x = 0; x < w; ++x) {
        const RGBQUAD c = img->GetPixelColor(static_cast<int32_t>(x), y, false);
        // A pixel whose weighted luma falls below 128 sets its bit, which means black. For
        // example, pure red gives 255×299/1000 = 76, so it becomes black.
        if ((c.rgbRed * 299u + c.rgbGreen * 587u + c.rgbBlue * 114u) / 1000u < 128)
          line[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    } else {
      // 24-bit bytes stay blue first, which is how type 1 decodes without swapping.
      std::memcpy(line.data(), img->GetBits(static_cast<uint32_t>(y)), static_cast<size_t>(depth == 8 ? w : w * 3));
    }
    PutBytes(out, line.data(), line.size());
  }
  return true;
}

}  // namespace picture::codec
