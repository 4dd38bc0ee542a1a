// Conversion of text stored in a Windows code page to UTF-8. The HTML body of
// a message is a binary property kept in whatever code page the sending
// client used, while everything the engine hands on (manifest, body hash,
// preview page) is UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovrin {

inline constexpr uint32_t kCodepageUtf8 = 65001;
inline constexpr uint32_t kCodepageWindows1252 = 1252;

// The iconv name of a Windows code page number; null for a code page the
// engines do not convert (then the text is treated as unknown).
const char* IconvNameOfCodepage(uint32_t codepage);

// `bytes` of `codepage` as UTF-8 in `out`, each byte that does not convert
// (undefined in the code page, or a character cut off at the end) becoming
// U+FFFD. False, with `out` untouched, for a code page the system does not
// know (no iconv name, or iconv lacks it).
bool CodepageToUtf8Replacing(std::string_view bytes, uint32_t codepage, std::string& out);

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or
// values above U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// `bytes` as UTF-8: converted from `codepage` when the whole text converts;
// otherwise (unknown code page, a byte sequence the code page does not
// define, a truncated character) the bytes unchanged when they are valid
// UTF-8, else read as Windows-1252, whose five undefined bytes keep their
// Latin-1 value. Never fails and never drops a byte silently.
std::string CodepageToUtf8(std::string_view bytes, uint32_t codepage);

}  // namespace tovrin
