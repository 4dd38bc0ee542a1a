// Decompression bombs made on the spot (never stored): small files whose
// compressed data inflates to gigabytes of zeros. A block that inflates to
// 1 MiB of zeros is compressed once and repeated, so a bomb of any size is
// made in milliseconds.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace picture::test {

// A zlib stream inflating to `zeros` zero bytes.
inline std::vector<uint8_t> ZlibOfZeros(uint64_t zeros) {
  constexpr uInt kBlock = 1u << 20;
  // One raw deflate block of `n` zeros, ended by a full flush: byte-aligned
  // and independent of what went before, so copies of it may follow each
  // other.
  auto block = [](uInt n) {
    std::vector<uint8_t> in(n, 0), out(n / 100 + 1024);
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    z.next_in = in.data();
    z.avail_in = n;
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FULL_FLUSH);
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(z.total_out), out.end());
    deflateEnd(&z);
    return out;
  };
  std::vector<uint8_t> stream = {0x78, 0xDA};
  const std::vector<uint8_t> whole = block(kBlock);
  for (uint64_t i = 0; i < zeros / kBlock; ++i) stream.insert(stream.end(), whole.begin(), whole.end());
  if (zeros % kBlock) {
    const std::vector<uint8_t> rest = block(static_cast<uInt>(zeros % kBlock));
    stream.insert(stream.end(), rest.begin(), rest.end());
  }
  // A last, empty block with fixed codes, then the Adler-32 of the zeros.
  stream.insert(stream.end(), {0x03, 0x00});
  const uint32_t adler = (static_cast<uint32_t>(zeros % 65521) << 16) | 1;
  for (int s : {24, 16, 8, 0}) stream.push_back(static_cast<uint8_t>(adler >> s));
  return stream;
}

inline void PutBe32(std::vector<uint8_t>& o, uint32_t v) {
  for (int s : {24, 16, 8, 0}) o.push_back(static_cast<uint8_t>(v >> s));
}

inline void PngChunk(std::vector<uint8_t>& png, const char* type, const uint8_t* data, size_t size) {
  PutBe32(png, static_cast<uint32_t>(size));
  const size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data, data + size);
  PutBe32(png, static_cast<uint32_t>(crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
}

// A PNG of width x height, 8 bits a sample (colour type 6 is RGBA), whose
// compressed data inflates to `inflated` zero bytes (its rows need
// height x (width x channels + 1)).
inline std::vector<uint8_t> PngOfZeros(uint32_t width, uint32_t height, uint8_t colorType, uint64_t inflated) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> ihdr;
  PutBe32(ihdr, width);
  PutBe32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, colorType, 0, 0, 0});
  PngChunk(png, "IHDR", ihdr.data(), ihdr.size());
  const std::vector<uint8_t> data = ZlibOfZeros(inflated);
  constexpr size_t kIdat = 1 << 16;
  for (size_t at = 0; at < data.size(); at += kIdat)
    PngChunk(png, "IDAT", data.data() + at, std::min(kIdat, data.size() - at));
  PngChunk(png, "IEND", nullptr, 0);
  return png;
}

// The rows of an 8-bit PNG of that size and channel count, as inflated.
inline uint64_t PngRowBytes(uint64_t width, uint64_t height, uint64_t channels) {
  return height * (width * channels + 1);
}

// A little-endian TIFF of width x height 8-bit grey pixels in deflate
// strips of `rowsPerStrip` rows (0: one strip), every one of them pointing
// at the same stream, which inflates to `inflated` zero bytes.
inline std::vector<uint8_t> TiffOfZeros(uint32_t width, uint32_t height, uint64_t inflated,
                                        uint32_t rowsPerStrip = 0) {
  if (rowsPerStrip == 0) rowsPerStrip = height;
  const uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
  const std::vector<uint8_t> data = ZlibOfZeros(inflated);
  std::vector<uint8_t> tif = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&](uint32_t v) { tif.push_back(static_cast<uint8_t>(v)); tif.push_back(static_cast<uint8_t>(v >> 8)); };
  auto put32 = [&](uint32_t v) { put16(v & 0xFFFF); put16(v >> 16); };
  constexpr uint32_t kEntries = 9;
  // The directory, then the two strip arrays (when there are several), then
  // the data.
  const uint32_t arrays = 8 + 2 + kEntries * 12 + 4;
  const uint32_t dataOffset = arrays + (strips > 1 ? strips * 8 : 0);
  const auto size = static_cast<uint32_t>(data.size());
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  const Entry entries[kEntries] = {
      {256, 4, 1, width},
      {257, 4, 1, height},
      {258, 3, 1, 8},
      {259, 3, 1, 8},  // Adobe deflate
      {262, 3, 1, 1},  // black is zero
      {273, 4, strips, strips > 1 ? arrays : dataOffset},
      {277, 3, 1, 1},
      {278, 4, 1, rowsPerStrip},
      {279, 4, strips, strips > 1 ? arrays + strips * 4 : size},
  };
  put16(kEntries);
  for (const Entry& e : entries) {
    put16(e.tag);
    put16(e.type);
    put32(e.count);
    if (e.type == 3) {
      put16(e.value);
      put16(0);
    } else {
      put32(e.value);
    }
  }
  put32(0);
  if (strips > 1) {
    for (uint32_t i = 0; i < strips; ++i) put32(dataOffset);
    for (uint32_t i = 0; i < strips; ++i) put32(size);
  }
  tif.insert(tif.end(), data.begin(), data.end());
  return tif;
}

}  // namespace picture::test
