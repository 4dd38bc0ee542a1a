#include "pstformat/ndb/crc.h"

#include <immintrin.h>

#include <array>

namespace pstformat {
namespace {

// Eight tables, so that eight bytes are folded in per step ("slicing by
// eight"): every block written is checksummed, so this is on the hot path.
using Tables = std::array<std::array<uint32_t, 256>, 8>;

Tables MakeTables() {
  Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    for (size_t s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  }
  return t;
}

uint32_t TableCrc32(const uint8_t* data, size_t size, uint32_t crc) {
  static const Tables t = MakeTables();
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const uint32_t lo = crc ^ (static_cast<uint32_t>(data[i]) | static_cast<uint32_t>(data[i + 1]) << 8 |
                               static_cast<uint32_t>(data[i + 2]) << 16 | static_cast<uint32_t>(data[i + 3]) << 24);
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][data[i + 4]] ^ t[2][data[i + 5]] ^ t[1][data[i + 6]] ^ t[0][data[i + 7]];
  }
  for (; i < size; ++i) crc = t[0][(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

// Carry-less multiplication folds 64 bytes per step into four 128-bit
// remainders, then into one, which a Barrett reduction brings down to the
// 32-bit CRC; several times faster than the tables on large blocks. The
// constants are powers of x modulo the polynomial (x^(4*128+32),
// x^(4*128-32), x^(128+32), x^(128-32), x^64) and the reduction's polynomial
// and quotient, all bit-reflected.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Folds `x` forward by the distance `k` holds and adds `next`.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

__attribute__((target("pclmul,sse4.1"))) uint32_t FoldCrc32(const uint8_t* data, size_t size, uint32_t crc) {
  if (size < 64) return TableCrc32(data, size, crc);
  const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
  const __m128i polyMu = _mm_set_epi64x(0x1f7011641, 0x1db710641);
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  __m128i x1 = _mm_xor_si128(Load(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = Load(data + 16), x3 = Load(data + 32), x4 = Load(data + 48);
  size_t i = 64;
  for (; i + 64 <= size; i += 64) {
    x1 = Fold(x1, k1k2, Load(data + i));
    x2 = Fold(x2, k1k2, Load(data + i + 16));
    x3 = Fold(x3, k1k2, Load(data + i + 32));
    x4 = Fold(x4, k1k2, Load(data + i + 48));
  }
  x1 = Fold(x1, k3k4, x2);
  x1 = Fold(x1, k3k4, x3);
  x1 = Fold(x1, k3k4, x4);
  for (; i + 16 <= size; i += 16) x1 = Fold(x1, k3k4, Load(data + i));
  // 128 bits to 96, then to 64.
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k3k4, 0x10), _mm_srli_si128(x1, 8));
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00), _mm_srli_si128(x1, 4));
  // Barrett reduction to 32 bits.
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), polyMu, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), polyMu, 0x00);
  const auto folded = static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
  return TableCrc32(data + i, size - i, folded);
}

using CrcFunction = uint32_t (*)(const uint8_t*, size_t, uint32_t);

CrcFunction PickCrc32() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1") ? FoldCrc32 : TableCrc32;
}

const CrcFunction kCrc32 = PickCrc32();

}  // namespace

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc) { return kCrc32(data, size, crc); }

uint32_t Crc32ByTable(const uint8_t* data, size_t size, uint32_t crc) { return TableCrc32(data, size, crc); }

}  // namespace pstformat
