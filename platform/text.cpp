/*
 * Converts text between UTF-8, wide strings and UTF-16 byte strings without ever failing: each
 * converter walks its input once, appends to a reserved output, and turns every ill-formed
 * sequence, surrogate code point or value above U+10FFFF into kReplacementChar. Both encoders
 * check each value with IsValidScalar, so AppendUtf8 and WideToUtf16Le replace the same values,
 * and the two UTF-16 decoders share one template that differs only in byte order.
 */
#include "platform/text.h"

namespace platform {
namespace {

// True for Unicode scalar values: at most U+10FFFF and outside the surrogate range U+D800-U+DFFF;
// 0xD800 and 0x110000 both fail.
bool IsValidScalar(char32_t c) {
  return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}


template <bool BigEndian>
std::wstring Utf16ToWide(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size() / 2 + 1);
  // Only whole byte pairs are units; an odd last byte is handled after the loop.
  const size_t units = bytes.size() / 2;
  auto unit = [&](size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[2 * i]);
    const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
    // Little-endian bytes 3D D8 and big-endian bytes D8 3D both give the unit 0xD83D.
    return BigEndian ? static_cast<char32_t>((a << 8) | b) : static_cast<char32_t>((b << 8) | a);
  };
  for (size_t i = 0; i < units; ++i) {
    const char32_t u = unit(i);
    // A high surrogate followed by a low one makes one wide character: 0xD83D, 0xDE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = U+1F600. A high surrogate at the end or before anything
    // else consumes only its own unit.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const char32_t lo = unit(i + 1);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        out += static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    // Any surrogate reaching this point is unpaired; every other unit is already a scalar value.
    out += static_cast<wchar_t>((u >= 0xD800 && u <= 0xDFFF) ? kReplacementChar : u);
  }
  if (bytes.size() % 2 != 0) out += static_cast<wchar_t>(kReplacementChar);
  return out;
}

}  // namespace

void AppendUtf8(std::string& out, char32_t c) {
  if (!IsValidScalar(c)) c = kReplacementChar;
  // The form is chosen by range: U+00E9 is below 0x800, so two bytes, 0xC0 | 0x03 = 0xC3 and 0x80
  // | 0x29 = 0xA9.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::wstring Utf8ToWide(std::string_view s) {
  std::wstring out;
  out.reserve(s.size());
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      out += static_cast<wchar_t>(b0);
      ++i;
      continue;
    }
    // len stays 0 for 0x80-0xC1 (continuation bytes and the overlong leads C0 and C1) and for
    // F5-FF.
    int len = 0;
    char32_t c = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) { len = 2; c = b0 & 0x1F; min = 0x80; }
    else if (b0 >= 0xE0 && b0 <= 0xEF) { len = 3; c = b0 & 0x0F; min = 0x800; }
    else if (b0 >= 0xF0 && b0 <= 0xF4) { len = 4; c = b0 & 0x07; min = 0x10000; }
    if (len == 0) {  // stray continuation byte or invalid lead byte
      out += static_cast<wchar_t>(kReplacementChar);
      ++i;
      continue;
    }
    // The second byte's range depends on the lead byte, so that overlong forms,
    // surrogates and values above U+10FFFF fail at the second byte and each
    // maximal invalid subpart becomes one U+FFFD.
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 == 0xE0) lo = 0xA0;
    else if (b0 == 0xED) hi = 0x9F;
    else if (b0 == 0xF0) lo = 0x90;
    else if (b0 == 0xF4) hi = 0x8F;
    int got = 1;
    while (got < len && i + got < n) {
      const auto b = static_cast<unsigned char>(s[i + got]);
      // Only the second byte is held to [lo, hi]; later bytes need only be 10xxxxxx. For ED A0 80,
      // A0 is above 0x9F, so only ED is consumed and A0 and 80 then each become U+FFFD as stray
      // bytes.
      if (got == 1 ? (b < lo || b > hi) : ((b & 0xC0) != 0x80)) break;
      c = (c << 6) | (b & 0x3F);
      ++got;
    }
    // Only the bytes valid so far are consumed, so the byte that broke the sequence is decoded
    // afresh: C3 41 gives U+FFFD and then 'A'.
    if (got < len) {
      out += static_cast<wchar_t>(kReplacementChar);
      i += static_cast<size_t>(got);
      continue;
    }
    (void)min;
    out += static_cast<wchar_t>(c);
    i += static_cast<size_t>(len);
  }
  return out;
}

std::string WideToUtf8(std::wstring_view w) {
  std::string out;
  out.reserve(w.size());
  for (wchar_t ch : w) AppendUtf8(out, static_cast<char32_t>(ch));
  return out;
}

std::string WideToUtf16Le(std::wstring_view w) {
  std::string out;
  out.reserve(w.size() * 2);
  auto put = [&](char32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>((u >> 8) & 0xFF);
  };
  for (wchar_t ch : w) {
    char32_t c = static_cast<char32_t>(ch);
    if (!IsValidScalar(c)) c = kReplacementChar;
    if (c >= 0x10000) {
      c -= 0x10000;
      put(0xD800 + (c >> 10));
      put(0xDC00 + (c & 0x3FF));
    } else {
      put(c);
    }
  }
  return out;
}

std::wstring Utf16LeToWide(std::string_view bytes) { return Utf16ToWide<false>(bytes); }
std::wstring Utf16BeToWide(std::string_view bytes) { return Utf16ToWide<true>(bytes); }

}  // namespace platform
