#include "tools/pst_writer/manifest/base64.h"

#include <array>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace pstformat {

namespace {

// The value of each base64 digit, 64 for '=', 0xFF for anything else.
const std::array<uint8_t, 256> kValue = [] {
  std::array<uint8_t, 256> v{};
  v.fill(0xFF);
  const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (uint8_t d = 0; d < 64; ++d) v[static_cast<unsigned char>(digits[d])] = d;
  v['='] = 64;
  return v;
}();

// The same by a digit's place in a group of four, its six bits already
// where they go in the group's 24; anything but a digit (padding too) sets
// the top byte, so that one test finds it in the whole group.
const std::array<std::array<uint32_t, 256>, 4> kPlaced = [] {
  std::array<std::array<uint32_t, 256>, 4> placed{};
  for (int k = 0; k < 4; ++k) {
    for (int c = 0; c < 256; ++c) {
      placed[k][c] = kValue[c] < 64 ? uint32_t{kValue[c]} << (18 - 6 * k) : 0xFF000000u;
    }
  }
  return placed;
}();

#if defined(__x86_64__) && defined(__GNUC__)
// Decodes 32 digits into 24 bytes at a time, from `p` as long as a whole
// block of the `size` is left and its 32-byte store fits in `room` bytes at
// `o`; returns the digits decoded. A block with any byte
// that is no digit stops it before that block, to be told apart one group
// at a time. Each byte is classed by its two halves: a digit is a byte
// whose low half's classes and high half's class share no bit.
__attribute__((target("avx2"))) size_t DecodeBlocksAvx2(const unsigned char* p, size_t size, uint8_t* o, size_t room) {
  const __m256i lowClasses = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                              0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                              0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i highClass = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                             0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                             0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  // What to add to a digit for its value, by its high half ('/' apart).
  const __m256i shift = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4, -65,
                                         -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i slash = _mm256_set1_epi8(0x2F);
  const __m256i pairs = _mm256_set1_epi32(0x01400140), quads = _mm256_set1_epi32(0x00011000);
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4, 10,
                                         9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  size_t i = 0, written = 0;
  while (i + 32 <= size && written + 32 <= room) {
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    // The high halves keep the 0x20 bit of the byte beside them, which the
    // look-ups ignore.
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(in, 4), slash);
    const __m256i low = _mm256_shuffle_epi8(lowClasses, _mm256_and_si256(in, slash));
    const __m256i hi = _mm256_shuffle_epi8(highClass, high);
    if (!_mm256_testz_si256(low, hi)) break;
    const __m256i isSlash = _mm256_cmpeq_epi8(in, slash);
    const __m256i values = _mm256_add_epi8(in, _mm256_shuffle_epi8(shift, _mm256_add_epi8(isSlash, high)));
    // Four 6-bit values to three bytes: pairs to 12 bits, then to 24.
    const __m256i merged = _mm256_madd_epi16(_mm256_maddubs_epi16(values, pairs), quads);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(merged, order), lanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + written), bytes);
    i += 32;
    written += 24;
  }
  return i;
}
#endif

// Decodes `size` digits (a multiple of four, at least four) ending in `pad`
// padding characters into `o`, which has `room` bytes to write (at least
// the decoded size).
bool DecodeInto(const unsigned char* p, size_t size, size_t pad, uint8_t* o, size_t room) {
  const size_t whole = size - 4;  // the last group is done on its own
  size_t i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  // Raw values are most of a manifest's bytes, and most of those are in
  // values long enough for whole blocks.
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide && whole >= 32) {
    i = DecodeBlocksAvx2(p, whole, o, room);
    o += i / 4 * 3;
  }
#else
  (void)room;
#endif
  for (; i < whole; i += 4, o += 3) {
    const uint32_t bits = kPlaced[0][p[i]] | kPlaced[1][p[i + 1]] | kPlaced[2][p[i + 2]] | kPlaced[3][p[i + 3]];
    if (bits >> 24 != 0) return false;
    o[0] = static_cast<uint8_t>(bits >> 16);
    o[1] = static_cast<uint8_t>(bits >> 8);
    o[2] = static_cast<uint8_t>(bits);
  }
  uint32_t bits = 0;
  for (size_t k = 0; k < 4 - pad; ++k) {
    const uint32_t v = kValue[p[whole + k]];
    if (v >= 64) return false;
    bits |= v << (18 - 6 * k);
  }
  for (size_t k = 0; k < 3 - pad; ++k) o[k] = static_cast<uint8_t>(bits >> (16 - 8 * k));
  return true;
}

}  // namespace

bool DecodeBase64(std::string_view text, Bytes& out) {
  const size_t size = text.size();
  out.clear();
  if (size % 4 != 0) return false;
  if (size == 0) return true;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  // Padding may only end the text: one or two '='.
  const size_t pad = p[size - 1] == '=' ? (p[size - 2] == '=' ? 2 : 1) : 0;
  const size_t n = size / 4 * 3 - pad;
  // Most values are short: decoded on the stack and copied once, rather
  // than into a vector that clears its bytes first.
  constexpr size_t kShort = 224;
  if (n <= kShort) {
    uint8_t buf[kShort + 32];
    if (!DecodeInto(p, size, pad, buf, sizeof buf)) return false;
    out.assign(buf, buf + n);
    return true;
  }
  out.resize(n);
  return DecodeInto(p, size, pad, out.data(), n);
}

}  // namespace pstformat
