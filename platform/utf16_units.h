// One code point as UTF-16 code units, for the places that build UTF-16
// text unit by unit (the format core's decoder, the language files' keys).
#pragma once

#include <string>

namespace platform {

// Writes `c` at `out` and returns the place after it: one unit up to
// U+FFFF, a surrogate pair above it. The caller gives a code point up to
// U+10FFFF and room for two units.
inline char16_t* PutUtf16(char16_t* out, char32_t c) {
  if (c >= 0x10000) {
    c -= 0x10000;
    *out++ = static_cast<char16_t>(0xD800 + (c >> 10));
    *out++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  } else {
    *out++ = static_cast<char16_t>(c);
  }
  return out;
}

// Appends `c` to `out`, as PutUtf16 writes it.
inline void AppendUtf16(std::u16string& out, char32_t c) {
  char16_t units[2];
  out.append(units, static_cast<size_t>(PutUtf16(units, c) - units));
}

}  // namespace platform
