// Texts as every archive source gives them: UTF-8 converted from the
// value's stored bytes, the same way whichever library read them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tovrin {

// What a text read of a value that is no text fails with.
inline constexpr char kValueIsNoText[] = "value is no text";

// UTF-16LE bytes to UTF-8, up to the first zero code unit; surrogate pairs
// are joined, unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const uint8_t* data, size_t size);
// 8-bit text in `codepage`, up to the first zero byte, to UTF-8; a byte the
// code page leaves undefined becomes U+FFFD. False when the code page is
// unknown.
bool CodepageToUtf8(const uint8_t* data, size_t size, int codepage, std::string& out);

}  // namespace tovrin
