#include "pstformat/ndb/permute.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "pstformat/ndb/format.h"

namespace pstformat {
namespace {

// The encoding substitution; decoding uses its inverse, built once below.
constexpr std::array<uint8_t, 256> kEncode = {
    65,  54,  19,  98,  168, 33,  110, 187, 244, 22,  204, 4,   127, 100, 232, 93,  30,  242, 203, 42,  116, 197,
    94,  53,  210, 149, 71,  158, 150, 45,  154, 136, 76,  125, 132, 63,  219, 172, 49,  182, 72,  95,  246, 196,
    216, 57,  139, 231, 35,  59,  56,  142, 200, 193, 223, 37,  177, 32,  165, 70,  96,  78,  156, 251, 170, 211,
    86,  81,  69,  124, 85,  0,   7,   201, 43,  157, 133, 155, 9,   160, 143, 173, 179, 15,  99,  171, 137, 75,
    215, 167, 21,  90,  113, 102, 66,  191, 38,  74,  107, 152, 250, 234, 119, 83,  178, 112, 5,   44,  253, 89,
    58,  134, 126, 206, 6,   235, 130, 120, 87,  199, 141, 67,  175, 180, 28,  212, 91,  205, 226, 233, 39,  79,
    195, 8,   114, 128, 207, 176, 239, 245, 40,  109, 190, 48,  77,  52,  146, 213, 14,  60,  34,  50,  229, 228,
    249, 159, 194, 209, 10,  129, 18,  225, 238, 145, 131, 118, 227, 151, 230, 97,  138, 23,  121, 164, 183, 220,
    144, 122, 92,  140, 2,   166, 202, 105, 222, 80,  26,  17,  147, 185, 82,  135, 88,  252, 237, 29,  55,  73,
    27,  106, 224, 41,  51,  153, 189, 108, 217, 148, 243, 64,  84,  111, 240, 198, 115, 184, 214, 62,  101, 24,
    68,  31,  221, 103, 16,  241, 12,  25,  236, 174, 3,   161, 20,  123, 169, 11,  255, 248, 163, 192, 162, 1,
    247, 46,  188, 36,  104, 117, 13,  254, 186, 47,  181, 208, 218, 61};

// The cyclic encoding's middle table; it is its own inverse, and the first
// and last tables are the permutation's encoding and decoding tables.
constexpr std::array<uint8_t, 256> kCyclicMiddle = {
     20,  83,  15,  86, 179, 200, 122, 156, 235, 101,  72,  23,  22,  21, 159,   2, 204,  84, 124, 131,   0,  13,
     12,  11, 162,  98, 168, 118, 219, 217, 237, 199, 197, 164, 220, 172, 133, 116, 214, 208, 167, 155, 174, 154,
    150, 113, 102, 195,  99, 153, 184, 221, 115, 146, 142, 132, 125, 165,  94, 209,  93, 147, 177,  87,  81,  80,
    128, 137,  82, 148,  79,  78,  10, 107, 188, 141, 127, 110,  71,  70,  65,  64,  68,   1,  17, 203,   3,  63,
    247, 244, 225, 169, 143,  60,  58, 249, 251, 240,  25,  48, 130,   9,  46, 201, 157, 160, 134,  73, 238, 111,
     77, 109, 196,  45, 129,  52,  37, 135,  27, 136, 170, 252,   6, 161,  18,  56, 253,  76,  66, 114, 100,  19,
     55,  36, 106, 117, 119,  67, 255, 230, 180,  75,  54,  92, 228, 216,  53,  61,  69, 185,  44, 236, 183,  49,
     43,  41,   7, 104, 163,  14, 105, 123,  24, 158,  33,  57, 190,  40,  26,  91, 120, 245,  35, 202,  42, 176,
    175,  62, 254,   4, 140, 231, 229, 152,  50, 149, 211, 246,  74, 232, 166, 234, 233, 243, 213,  47, 112,  32,
    242,  31,   5, 103, 173,  85,  16, 206, 205, 227,  39,  59, 218, 186, 215, 194,  38, 212, 145,  29, 210,  28,
     34,  51, 248, 250, 241,  90, 239, 207, 144, 182, 139, 181, 189, 192, 191,   8, 151,  30, 108, 226,  97, 224,
    198, 193,  89, 171, 187,  88, 222,  95, 223,  96, 121, 126, 178, 138};

std::array<uint8_t, 256> MakeDecode() {
  std::array<uint8_t, 256> d{};
  for (size_t i = 0; i < 256; ++i) d[kEncode[i]] = static_cast<uint8_t>(i);
  return d;
}

void SubstituteBytes(const std::array<uint8_t, 256>& table, uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) data[i] = table[data[i]];
}

// The same, 64 bytes at a time, on processors that look bytes up in a
// 128-byte table in one instruction: every attachment's data passes here
// once when it is read and once when it is written.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void SubstituteBytesVbmi(const std::array<uint8_t, 256>& table,
                                                                                uint8_t* data, size_t size) {
  const __m512i t0 = _mm512_loadu_si512(table.data());
  const __m512i t1 = _mm512_loadu_si512(table.data() + 64);
  const __m512i t2 = _mm512_loadu_si512(table.data() + 128);
  const __m512i t3 = _mm512_loadu_si512(table.data() + 192);
  size_t i = 0;
  for (; i + 64 <= size; i += 64) {
    const __m512i bytes = _mm512_loadu_si512(data + i);
    const __m512i low = _mm512_permutex2var_epi8(t0, bytes, t1);   // entries 0-127, by the low seven bits
    const __m512i high = _mm512_permutex2var_epi8(t2, bytes, t3);  // entries 128-255
    _mm512_storeu_si512(data + i, _mm512_mask_blend_epi8(_mm512_movepi8_mask(bytes), low, high));
  }
  SubstituteBytes(table, data + i, size - i);
}

// The same, 32 bytes at a time, on processors with 256-bit vectors but no
// 64-byte table look-up (most desktop processors): each 16-entry row of
// the table is looked up for every byte, and a byte keeps the row its high
// four bits name. Byte by byte, the substitution was a fifth of a writer
// run's instructions there.
//
// `at` is each byte less 16 times the first row looked up: 0-15 only for a
// byte of that row. Lifted with saturation, those stay below 0x80 with their
// low four bits, and every other byte reaches 0x80 or more, which the
// look-up turns into 0. Half of the rows at a time stay in registers for a
// run of bytes, rather than all sixteen being reloaded for every 32 bytes.
template <int kFirstRow>
__attribute__((target("avx2"), always_inline)) inline __m256i LookUpHalf(const __m256i (&rows)[8], __m256i at) {
  const __m256i sixteen = _mm256_set1_epi8(16);
  const __m256i lift = _mm256_set1_epi8(0x70);
  at = _mm256_sub_epi8(at, _mm256_set1_epi8(static_cast<char>(16 * kFirstRow)));
  __m256i out = _mm256_setzero_si256();
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    out = _mm256_or_si256(out, _mm256_shuffle_epi8(rows[k], _mm256_adds_epu8(at, lift)));
    at = _mm256_sub_epi8(at, sixteen);
  }
  return out;
}

__attribute__((target("avx2"))) void SubstituteBytesAvx2(const std::array<uint8_t, 256>& table, uint8_t* data,
                                                         size_t size) {
  constexpr size_t kRun = 256;  // bytes per pass of each half
  __m256i low[8], high[8];
  for (int k = 0; k < 8; ++k) {
    low[k] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data() + 16 * k)));
    high[k] =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data() + 16 * (8 + k))));
  }
  alignas(32) uint8_t part[kRun];
  size_t i = 0;
  while (i + 32 <= size) {
    const size_t n = std::min(kRun, (size - i) / 32 * 32);
    for (size_t j = 0; j < n; j += 32) {
      const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + j));
      _mm256_store_si256(reinterpret_cast<__m256i*>(part + j), LookUpHalf<0>(low, bytes));
    }
    for (size_t j = 0; j < n; j += 32) {
      auto* at = reinterpret_cast<__m256i*>(data + i + j);
      const __m256i found = LookUpHalf<8>(high, _mm256_loadu_si256(at));
      _mm256_storeu_si256(at, _mm256_or_si256(found, _mm256_load_si256(reinterpret_cast<const __m256i*>(part + j))));
    }
    i += n;
  }
  SubstituteBytes(table, data + i, size - i);
}

using Substitute = void (*)(const std::array<uint8_t, 256>&, uint8_t*, size_t);

struct Kernel {
  const char* name;
  Substitute run;
  bool (*usable)();
};

// Fastest first.
const Kernel kKernels[] = {
    {"vbmi", SubstituteBytesVbmi,
     [] { return __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw"); }},
    {"avx2", SubstituteBytesAvx2, [] { return __builtin_cpu_supports("avx2") != 0; }},
    {"bytes", SubstituteBytes, [] { return true; }},
};

Substitute PickSubstitute() {
  __builtin_cpu_init();
  for (const Kernel& k : kKernels) {
    if (k.usable()) return k.run;
  }
  return SubstituteBytes;
}

const Substitute kSubstitute = PickSubstitute();

}  // namespace

void PermuteEncode(uint8_t* data, size_t size) { kSubstitute(kEncode, data, size); }

std::vector<std::string> PermuteKernels() {
  __builtin_cpu_init();
  std::vector<std::string> names;
  for (const Kernel& k : kKernels) {
    if (k.usable()) names.emplace_back(k.name);
  }
  return names;
}

bool PermuteEncodeWith(const std::string& kernel, uint8_t* data, size_t size) {
  for (const Kernel& k : kKernels) {
    if (kernel == k.name && k.usable()) {
      k.run(kEncode, data, size);
      return true;
    }
  }
  return false;
}

void PermuteDecode(uint8_t* data, size_t size) {
  static const std::array<uint8_t, 256> decode = MakeDecode();
  kSubstitute(decode, data, size);
}

void CyclicCode(uint8_t* data, size_t size, uint32_t key) {
  static const std::array<uint8_t, 256> decode = MakeDecode();
  auto w = static_cast<uint16_t>(key ^ (key >> 16));
  for (size_t i = 0; i < size; ++i) {
    const auto lo = static_cast<uint8_t>(w), hi = static_cast<uint8_t>(w >> 8);
    uint8_t b = static_cast<uint8_t>(data[i] + lo);
    b = kEncode[b];
    b = static_cast<uint8_t>(b + hi);
    b = kCyclicMiddle[b];
    b = static_cast<uint8_t>(b - hi);
    b = decode[b];
    data[i] = static_cast<uint8_t>(b - lo);
    ++w;
  }
}

void EncodeBlockData(uint8_t method, uint64_t bid, uint8_t* data, size_t size) {
  if (method == kCryptPermute) {
    PermuteEncode(data, size);
  } else if (method == kCryptCyclic) {
    CyclicCode(data, size, static_cast<uint32_t>(bid));
  }
}

void DecodeBlockData(uint8_t method, uint64_t bid, uint8_t* data, size_t size) {
  if (method == kCryptPermute) {
    PermuteDecode(data, size);
  } else if (method == kCryptCyclic) {
    CyclicCode(data, size, static_cast<uint32_t>(bid));
  }
}

}  // namespace pstformat
