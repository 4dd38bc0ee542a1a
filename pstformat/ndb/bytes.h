// Little-endian field access on byte buffers. Every on-disk integer of the
// file format is little-endian; these helpers keep the casts in one place so
// the layers above read like the structure tables they implement.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace pstformat {

using Bytes = std::vector<uint8_t>;

inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t Get64(const uint8_t* p) {
  return static_cast<uint64_t>(Get32(p)) | (static_cast<uint64_t>(Get32(p + 4)) << 32);
}
inline void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
// On a little-endian machine one store each: the byte loops were left as
// loops, eight stores for every 64-bit field of every B-tree entry.
inline void Put32(uint8_t* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, 4);
  } else {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}
inline void Put64(uint8_t* p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, 8);
  } else {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

// Appending writers for building structures front to back. The buffer grows
// once per field: byte by byte, an empty buffer was allocated three times
// for one 32-bit value (1, 2, then 4 bytes), and most property values start
// empty.
inline void Append16(Bytes& b, uint32_t v) {
  const size_t at = b.size();
  b.resize(at + 2);
  Put16(b.data() + at, v);
}
inline void Append32(Bytes& b, uint32_t v) {
  const size_t at = b.size();
  b.resize(at + 4);
  Put32(b.data() + at, v);
}
inline void Append64(Bytes& b, uint64_t v) {
  const size_t at = b.size();
  b.resize(at + 8);
  Put64(b.data() + at, v);
}
inline void AppendBytes(Bytes& b, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  b.insert(b.end(), p, p + n);
}

}  // namespace pstformat
