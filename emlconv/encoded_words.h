// RFC 2047 encoded words in header texts: recognising them, decoding their B
// and Q forms and converting their charset to UTF-8. A word that cannot be
// converted stays as it was written; base64 that is not well formed makes
// the whole text come back undecoded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace emlconv {

struct EncodedWord {
  std::string charset;      // between "=?" and the next "?"
  char encoding = 0;        // B, b, Q or q
  std::string encodedText;  // between the second and the third "?"
  size_t end = 0;           // just after the closing "?="
};

// The encoded word that starts at `position`, or nothing. The charset holds
// no blank, tab, CR or LF, the encoded text no "?", no CR or LF and in a B
// word no blank or tab either (a Q word's blanks are read as written).
std::optional<EncodedWord> ParseEncodedWord(std::string_view text, size_t position);

// "_" is a blank, "=" and two hexadecimal digits a byte, all else copied.
std::string DecodeQ(std::string_view text);

// Base64 as RFC 4648 writes it: only the alphabet, then at most two "=", no
// white space, and never 4n + 1 characters. False (and `out` unspecified)
// for anything else.
bool DecodeBase64Strict(std::string_view text, std::string& out);

// The Windows code page of a charset name; 0 when unknown. An RFC 2231
// language part ("*en") and surrounding double quotes are ignored; names
// like "cp1252", "x-cp1252", "windows1252", "ibm866" and "ms1252" give the
// number of their (at most five) digits.
uint32_t HeaderCharsetCodePage(std::string_view name);

// The bytes of `codePage` as UTF-8 in `out`; false for code page 0, one the
// system does not know, or input of which nothing converts. UTF-8 passes
// unchecked; UTF-16 (1200 little-endian, 1201 big-endian) ignores an odd
// last byte. Bytes that do not convert become U+FFFD.
bool ConvertToUtf8(uint32_t codePage, std::string_view bytes, std::string& out);

// A header value as the message holds it, as UTF-8 display text: each
// encoded word decoded from the bytes written inside it (a raw 8-bit byte
// there is a byte of the word's charset, not text to be converted first and
// decoded again), the text between words made UTF-8 by EnsureUtf8. White
// space between two decoded words disappears; all other white space stays.
std::string DecodeRawHeaderText(std::string_view raw);

}  // namespace emlconv
