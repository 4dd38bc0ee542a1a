// Text conversions between UTF-8 (narrow text), wide text (UTF-32 wchar_t on
// Linux) and UTF-16LE bytes (where wide text crosses a boundary as bytes: the
// hand-over socket, UTF-16 language files, the settings store's string values).
// Invalid input never fails: each bad sequence becomes U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// UTF-8 to wide text; malformed or overlong sequences, surrogates and values
// above U+10FFFF each become one U+FFFD.
// Appends the UTF-8 form of one code point; a surrogate or a value beyond
// U+10FFFF is written as U+FFFD.
void AppendUtf8(std::string& out, char32_t c);

std::wstring Utf8ToWide(std::string_view utf8);

// Wide text to UTF-8; a lone surrogate or a value above U+10FFFF becomes U+FFFD.
std::string WideToUtf8(std::wstring_view wide);

// Wide text to UTF-16LE bytes (surrogate pairs above U+FFFF), no terminator.
std::string WideToUtf16Le(std::wstring_view wide);

// UTF-16LE bytes to wide text. Unpaired surrogates become U+FFFD; an odd
// trailing byte becomes one U+FFFD.
std::wstring Utf16LeToWide(std::string_view bytes);

// The same for big-endian input (UTF-16BE language files).
std::wstring Utf16BeToWide(std::string_view bytes);

}  // namespace platform
