/*
 * Decodes RFC 2047 encoded words in header values into UTF-8. DecodeRawHeaderText scans for "=?",
 * lets ParseEncodedWord find a word's bounds and decodes its text with DecodeQ or
 * DecodeBase64Strict. DecodeWordText then turns those bytes into UTF-8, choosing between
 * ConvertToUtf8, with a code page from HeaderCharsetCodePage, and the converter FindMailCharset
 * returns. Text outside words is gathered in runs and passed through EnsureUtf8.
 */
#include "emlconv/encoded_words.h"

#include "emlconv/charset_names.h"
#include "emlconv/text_decoders.h"
#include "enginecore/codepage_text.h"
#include "platform/text.h"

namespace emlconv {
namespace {

bool IsWordSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The word's bytes as UTF-8 through the charset table bodies use too;
// UTF-8, ASCII and UTF-16 words as ConvertToUtf8 reads them, and numbered
// names outside the table ("x-cp1251", "ms1252") by their code page.
bool DecodeWordText(std::string_view charset, std::string_view bytes, std::string& out) {
  const uint32_t codePage = HeaderCharsetCodePage(charset);
  // A UTF-16 word checks for a byte-order mark first; without one, the order the name gives is
  // used.
  if (codePage == 1200 || codePage == 1201) {
    // A byte-order mark sets the order and is no text of the word.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
      return ConvertToUtf8(1200, bytes.substr(2), out);
    }
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
        static_cast<unsigned char>(bytes[1]) == 0xFF) {
      return ConvertToUtf8(1201, bytes.substr(2), out);
    }
    return ConvertToUtf8(codePage, bytes, out);
  }
  // UTF-8 and 20127 bypass the charset table.
  if (codePage == 65001 || codePage == 20127) return ConvertToUtf8(codePage, bytes, out);
  if (const std::optional<MailCharset> found = FindMailCharset(charset)) {
    return ConvertWithIconv(bytes, found->converter, out);
  }
  // An unknown charset gives false, and the caller keeps the word as written.
  return codePage != 0 && ConvertToUtf8(codePage, bytes, out);
}

}  // namespace

std::optional<EncodedWord> ParseEncodedWord(std::string_view text, size_t position) {
  const size_t p = position;
  // `position` must lie within the text, and at least four bytes must remain from it.
  if (p > text.size() || text.size() - p < 4 || text[p] != '=' || text[p + 1] != '?') return std::nullopt;
  // Neither part may hold white space and the encoded text holds no "?", so
  // each search stops at the first byte that settles it: long runs of "=?"
  // without an end are read once, not once per start.
  size_t q = p + 2;
  // The charset runs to the next '?', and any white space before that refuses the word.
  while (q < text.size() && text[q] != '?') {
    if (IsWordSpace(text[q])) return std::nullopt;
    ++q;
  }
  // An empty charset is refused, and the encoding letter and its '?' must both lie inside the
  // text.
  if (q >= text.size() || q == p + 2 || q + 2 >= text.size()) return std::nullopt;
  const char encoding = text[q + 1];
  if (text[q + 2] != '?' || (encoding != 'B' && encoding != 'b' && encoding != 'Q' && encoding != 'q')) {
    return std::nullopt;
  }
  // Blanks inside a Q word ("=?UTF-8?Q?"Peter M=C3=BCller"?=") are what
  // mailers write; GMime and Python read them as written.
  const bool qForm = encoding == 'Q' || encoding == 'q';
  size_t e = q + 3;
  // CR and LF always refuse the text; blanks and tabs refuse only a B word.
  while (e < text.size() && text[e] != '?') {
    if (IsWordSpace(text[e]) && !(qForm && (text[e] == ' ' || text[e] == '\t'))) return std::nullopt;
    ++e;
  }
  // The '?' must be followed by '=', so "=?utf-8?Q?a?b" is not a word.
  if (e + 1 >= text.size() || text[e + 1] != '=') return std::nullopt;
  EncodedWord word;
  word.charset = std::string(text.substr(p + 2, q - p - 2));
  word.encoding = encoding;
  word.encodedText = std::string(text.substr(q + 3, e - q - 3));
  // For "=?UTF-8?B?QQ==?=" at 0, q is 7, e is 14, the encoded text is "QQ==" and end is 16.
  word.end = e + 2;
  return word;
}

std::string DecodeQ(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_') {
      out += ' ';
    } else if (c == '=' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) << 4 | HexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

bool DecodeBase64Strict(std::string_view text, std::string& out) {
  size_t characters = 0;
  size_t padding = 0;
  for (const char c : text) {
    // Once an '=' is seen, any later non-'=' byte fails, as does a third '='.
    if (c == '=') {
      if (++padding > 2) return false;
    } else if (Base64Value(c) < 0 || padding > 0) {
      return false;
    } else {
      ++characters;
    }
  }
  // For example, 5 characters fail, while 6 characters give 4 bytes. The amount of padding is not
  // compared with the length, so "QQ" without padding is accepted.
  if (characters % 4 == 1) return false;
  out.clear();
  out.reserve(characters / 4 * 3 + 3);
  uint32_t bits = 0;
  int pending = 0;
  for (size_t i = 0; i < characters; ++i) {
    // Padding comes last, so the first `characters` bytes are all alphabet bytes. The mask keeps
    // the accumulator to 24 bits.
    bits = (bits << 6 | static_cast<uint32_t>(Base64Value(text[i]))) & 0xFFFFFF;
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      // Leftover bits that make no full byte are dropped.
      out += static_cast<char>((bits >> pending) & 0xFF);
    }
  }
  return true;
}

uint32_t HeaderCharsetCodePage(std::string_view name) {
  std::string s = LowerCopy(TrimBlanks(name));
  if (s.empty()) return 0;
  // Everything from '*' on is cut, so "utf-8*en" is looked up as "utf-8".
  if (const size_t star = s.find('*'); star != std::string::npos) s.resize(star);
  if (!s.empty() && s.front() == '"') s.erase(0, 1);
  if (!s.empty() && s.back() == '"') s.pop_back();
  if (const uint32_t codePage = TableCodePage(s); codePage != 0) return codePage;
  // Digits anywhere in the name are joined, so "windows-1252" gives 1252; more than five digits
  // give 0.
  const bool numbered = s.starts_with("cp") || s.starts_with("x-cp") || s.starts_with("windows") ||
                        s.starts_with("ibm") || s.starts_with("ms");
  if (!numbered) return 0;
  uint32_t value = 0;
  int digits = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') continue;
    if (++digits > 5) return 0;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  // A bare prefix such as "cp" gives 0.
  return digits == 0 ? 0 : value;
}

bool ConvertToUtf8(uint32_t codePage, std::string_view bytes, std::string& out) {
  if (codePage == 0) return false;
  // Empty input succeeds with empty output for any nonzero code page.
  if (bytes.empty()) {
    out.clear();
    return true;
  }
  if (codePage == 65001) {
    out = std::string(bytes);
    return true;
  }
  if (codePage == 1200 || codePage == 1201) {
    // An odd last byte is cut before the UTF-16 conversion.
    const std::string_view even = bytes.substr(0, bytes.size() & ~static_cast<size_t>(1));
    out = platform::WideToUtf8(codePage == 1200 ? platform::Utf16LeToWide(even) : platform::Utf16BeToWide(even));
    return true;
  }
  std::string converted;
  // On failure or empty output, `out` is left unchanged.
  if (!tovrin::CodepageToUtf8Replacing(bytes, codePage, converted) || converted.empty()) return false;
  out = std::move(converted);
  return true;
}

// Each run of text between decoded words is made UTF-8 on its own.
std::string DecodeRawHeaderText(std::string_view text) {
  // Without "=?" there is nothing to decode, and the whole text is made UTF-8 at once.
  if (text.find("=?") == std::string_view::npos) return EnsureUtf8(text);
  std::string out;
  out.reserve(text.size());
  std::string plain;  // text since the last decoded word
  const auto flushPlain = [&] {
    out += EnsureUtf8(plain);
    plain.clear();
  };
  // White space seen since the last non-space byte, held back until the next item decides its
  // fate.
  std::string pendingSpace;
  bool lastWasWord = false;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '=') {
      if (const std::optional<EncodedWord> word = ParseEncodedWord(text, i)) {
        std::string bytes;
        if (word->encoding == 'Q' || word->encoding == 'q') {
          bytes = DecodeQ(word->encodedText);
        } else if (!DecodeBase64Strict(word->encodedText, bytes)) {
          // One malformed base64 word returns the whole text undecoded.
          return EnsureUtf8(text);
        }
        std::string decoded;
        if (DecodeWordText(word->charset, bytes, decoded)) {
          // White space before a decoded word is kept only when the previous item was not a
          // decoded word. For example, "Hi =?..?=" keeps "Hi ", while two adjacent decoded words
          // are joined without a gap.
          if (!lastWasWord) plain += pendingSpace;
          flushPlain();
          out += decoded;
          lastWasWord = true;
        } else {
          // A word whose charset does not convert is kept verbatim as plain text, with its leading
          // space.
          plain += pendingSpace;
          plain.append(text.substr(i, word->end - i));
          lastWasWord = false;
        }
        pendingSpace.clear();
        i = word->end;
        continue;
      }
    }
    if (IsWordSpace(c)) {
      pendingSpace += c;
    } else {
      plain += pendingSpace;
      plain += c;
      pendingSpace.clear();
      lastWasWord = false;
    }
    ++i;
  }
  // Trailing white space is kept.
  plain += pendingSpace;
  flushPlain();
  return out;
}

}  // namespace emlconv
