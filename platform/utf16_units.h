// One code point as UTF-16 code units, for the places that build UTF-16
// text unit by unit (the format core's decoder, the language files' keys).
#pragma once

#include <string>

namespace platform {

// Appends `c` to `out`: one unit up to U+FFFF, a surrogate pair above it.
// The caller gives a code point up to U+10FFFF.
inline void AppendUtf16(std::u16string& out, char32_t c) {
  if (c >= 0x10000) {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(c));
  }
}

}  // namespace platform
