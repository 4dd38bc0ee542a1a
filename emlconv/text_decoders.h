// Byte-string operations that undo transfer encodings, bring text of any
// declared charset to UTF-8 and write a UTF-8 encoded word. None of them
// fails on bad input: what cannot be decoded is copied or skipped, as each
// one says. They hold no state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace emlconv {

inline constexpr uint32_t kCodePageUtf8 = 65001;
inline constexpr uint32_t kCodePageWindows1252 = 1252;

// Skips every byte outside the base64 alphabet and stops at the first "=";
// a last group of two or three values gives one or two bytes, of one value
// nothing.
std::string DecodeBase64(std::string_view text);

// The same decoding fed a piece at a time: the pieces' output joined is
// DecodeBase64 of the pieces joined.
class Base64Decoder {
 public:
  void Feed(std::string_view text, std::string& out);
  // The last group of two or three values.
  void Finish(std::string& out);

 private:
  uint32_t values_[4] = {};
  int pending_ = 0;
  bool stopped_ = false;
};

// The value of a byte of the base64 alphabet; -1 for any other ("=" too).
int Base64Value(char c);
// True for a byte of the base64 alphabet ("=" is not one).
bool IsBase64Value(char c);
// The value of a hexadecimal digit, either case; -1 for any other byte.
int HexValue(char c);

// Padded base64 on one line.
std::string EncodeBase64(std::string_view bytes);
// The same, appended to `out` (no copy of a large value's text).
void AppendBase64(std::string& out, std::string_view bytes);

// "=" before CR or LF is a soft line break, and so is a last "=" (blanks
// may follow it); "=" and two hexadecimal digits give a byte; any other
// "=" and every other byte are copied.
std::string DecodeQuotedPrintable(std::string_view text);

// uuencoded data: the lines after "begin ..." (all lines when there is
// none) up to "end". A line's first character gives its byte count; a line
// shorter than that count needs is read as if padded with blanks, as mail
// relays strip the trailing blanks the encoding ends lines with.
std::string DecodeUuencode(std::string_view text);

// "%" and two hexadecimal digits give a byte (URL and RFC 2231 extended
// parameter values); any other "%" and every other byte are copied.
std::string DecodePercentEscapes(std::string_view text);

// The code page of a charset name: the UTF-8 and ASCII names, KOI8-R/U,
// "windows-N" and "cpN" for N from 437 to 65001, "iso-8859-N" for N from 1 to
// 16; everything else, the empty name included, is UTF-8.
uint32_t CodePageFromCharset(std::string_view charset);

// The bytes of `codePage` as UTF-8, a byte that does not convert becoming
// U+FFFD. The input comes back unchanged for a code page the system does not
// know or when nothing converts.
std::string ConvertCodePageToUtf8(std::string_view bytes, uint32_t codePage);

// The bytes in the named charset as UTF-8; for a UTF-8 charset, bytes that
// fail the structure test are read as EnsureUtf8 reads them.
std::string DecodeToUtf8(std::string_view bytes, std::string_view charset);

// Valid UTF-8 unchanged; UTF-8 with invalid bytes (it holds a well-formed
// multi-byte sequence) with each invalid sequence as U+FFFD; anything else
// read as Windows-1252.
std::string EnsureUtf8(std::string_view bytes);

// The UTF-8 structure test: each lead byte has the number of continuation
// bytes it announces, all inside the text. Overlong forms, surrogates and
// values above U+10FFFF are not looked at. An empty text passes.
bool IsValidUtf8(std::string_view bytes);

// True when no byte is 0x80 or above (also for an empty text).
bool IsAsciiText(std::string_view bytes);

// "=?UTF-8?B?" + base64 of the text + "?=", as one word whatever its length.
std::string EncodeRepairWord(std::string_view utf8);

// The byte helpers below use the C locale's classes: only A to Z change case,
// and white space is blank, tab, LF, VT, FF and CR.
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
std::string ToLowerCopy(std::string_view text);
std::string TrimCopy(std::string_view text);

// Without leading and trailing blanks, tabs, CR and LF.
std::string TrimBlanks(std::string_view text);

// A to Z become a to z, every other byte unchanged.
std::string LowerCopy(std::string_view text);

}  // namespace emlconv
