// The file format's checksum: CRC-32 with the reflected polynomial 0xEDB88320,
// initial value 0 and no final inversion (unlike zlib's crc32, which inverts).
#pragma once

#include <cstddef>
#include <cstdint>

namespace pstformat {

// CRC of `size` bytes, continuing from `crc` (0 for a fresh computation).
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0);
// The same one byte at a time through tables, whatever the processor offers.
uint32_t Crc32ByTable(const uint8_t* data, size_t size, uint32_t crc = 0);

}  // namespace pstformat
