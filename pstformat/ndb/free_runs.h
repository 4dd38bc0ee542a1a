#pragma once
// The free runs of one allocation map: the open looks for space to reuse in
// them, the commit for the longest one of each map it rewrote.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "pstformat/ndb/format.h"

namespace pstformat {

// Calls fn(first, length) for each run of clear bits (free 64-byte units) of
// an allocation map's kPageDataSize bytes, in order, unit 0 being the first
// byte's top bit. A word at a time: most of a map is whole words in use or
// free, and a map is scanned at every open and again at every commit.
template <class Fn>
void ForEachFreeRun(const uint8_t* bits, Fn&& fn) {
  static_assert(kPageDataSize % 8 == 0);
  constexpr uint32_t kUnits = kPageDataSize * 8;
  uint32_t start = 0;
  bool inRun = false;
  for (uint32_t w = 0; w < kPageDataSize / 8; ++w) {
    uint64_t word;
    std::memcpy(&word, bits + w * 8, 8);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    // Units in the map's order from the word's top bit down.
    if (word == (inRun ? uint64_t{0} : ~uint64_t{0})) continue;
    for (uint32_t at = 0; at < 64;) {
      const uint64_t rest = word << at;
      const uint32_t left = 64 - at;
      if (!inRun) {
        at += std::min<uint32_t>(static_cast<uint32_t>(std::countl_one(rest)), left);
        if (at == 64) break;
        start = w * 64 + at;
        inRun = true;
      } else {
        at += std::min<uint32_t>(static_cast<uint32_t>(std::countl_zero(rest)), left);
        if (at == 64) break;
        fn(start, w * 64 + at - start);
        inRun = false;
      }
    }
  }
  if (inRun) fn(start, kUnits - start);
}

}  // namespace pstformat
