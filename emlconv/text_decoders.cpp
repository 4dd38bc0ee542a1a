/*
 * Undoes base64, quoted-printable, uuencode and percent escapes, writes base64, and brings text in
 * a declared charset to UTF-8. DecodeToUtf8 first tries the mail charset table through iconv. It
 * then tries a Windows code page that CodePageFromCharset derives from the name. Otherwise it
 * falls to EnsureUtf8, which keeps valid UTF-8, repairs UTF-8 with stray bytes, or reads the text
 * as Windows-1252. Base64Decoder carries up to three pending values between Feed calls, so
 * DecodeBase64 is one Feed and one Finish; every other function keeps no state.
 */
#include "emlconv/text_decoders.h"

#include <algorithm>

#include "emlconv/charset_names.h"
#include "enginecore/codepage_text.h"
#include "platform/text.h"

namespace emlconv {
namespace {

// Indexed by a 6-bit value from 0 to 63; AppendBase64 masks each shift with 63 so the index always
// stays inside the table.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// C-locale white space, used by TrimCopy; IsBlank below leaves out VT and FF, which is what
// TrimBlanks relies on.
bool IsCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Only A to Z change, so bytes of 0x80 and above pass through untouched whatever charset they
// belong to.
char LowerByte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The number that starts at `from`, as far as the digits go; false when
// there is none or it passes `limit` (so thirty digits never overflow).
bool ReadNumber(std::string_view text, size_t from, uint32_t limit, uint32_t& value) {
  size_t i = from;
  uint64_t n = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    n = n * 10 + static_cast<uint64_t>(text[i] - '0');
    // Checked after each digit: n was at most limit before, so n*10+9 stays far inside 64 bits for
    // a 32-bit limit. E.g. limit 16 with "170" gives 1, then 17 > 16, so false.
    if (n > limit) return false;
    ++i;
  }
  if (i == from) return false;
  value = static_cast<uint32_t>(n);
  return true;
}

}  // namespace

std::string DecodeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  Base64Decoder decoder;
  decoder.Feed(text, out);
  decoder.Finish(out);
  return out;
}

void Base64Decoder::Feed(std::string_view text, std::string& out) {
  // Once an "=" has been seen or Finish has run, each later piece is ignored, so data after
  // padding never adds bytes.
  if (stopped_) return;
  for (const char ch : text) {
    if (ch == '=') {
      stopped_ = true;
      return;
    }
    const int v = Base64Value(ch);
    // Line breaks and any other byte outside the alphabet are skipped without breaking the current
    // group, which may span two Feed calls.
    if (v < 0) continue;
    values_[pending_++] = static_cast<uint32_t>(v);
    // Four 6-bit values make three bytes: "QUJD" gives 16, 20, 9, 3, and so 65, 66, 67, which is
    // "ABC".
    if (pending_ == 4) {
      out += static_cast<char>((values_[0] << 2 | values_[1] >> 4) & 0xFF);
      out += static_cast<char>((values_[1] << 4 | values_[2] >> 2) & 0xFF);
      out += static_cast<char>((values_[2] << 6 | values_[3]) & 0xFF);
      pending_ = 0;
    }
  }
}

void Base64Decoder::Finish(std::string& out) {
  // A last group of two values yields one byte, of three values two; a lone value holds only 6
  // bits and is dropped. E.g. "QQ" gives 16, 16, so 16<<2 | 16>>4 = 65.
  if (pending_ >= 2) out += static_cast<char>((values_[0] << 2 | values_[1] >> 4) & 0xFF);
  if (pending_ == 3) out += static_cast<char>((values_[1] << 4 | values_[2] >> 2) & 0xFF);
  pending_ = 0;
  // Ends the decoder: later Feed calls return at once.
  stopped_ = true;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool IsBase64Value(char c) { return Base64Value(c) >= 0; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void AppendBase64(std::string& out, std::string_view bytes) {
  // Written through a pointer into room made at once: appending a character
  // at a time costs more than the encoding itself.
  const size_t start = out.size();
  // Four characters for each started group of three bytes, padding included: 4 bytes make
  // (4+2)/3*4 = 8 characters.
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  char* o = out.data() + start;
  size_t i = 0;
  const auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t n = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    *o++ = kAlphabet[n >> 18 & 63];
    *o++ = kAlphabet[n >> 12 & 63];
    *o++ = kAlphabet[n >> 6 & 63];
    *o++ = kAlphabet[n & 63];
  }
  // A tail of one byte gives two characters and "==", of two bytes three characters and "=",
  // filling exactly the room made above.
  const size_t rest = bytes.size() - i;
  if (rest == 1) {
    const uint32_t n = byte(i) << 16;
    *o++ = kAlphabet[n >> 18 & 63];
    *o++ = kAlphabet[n >> 12 & 63];
    *o++ = '=';
    *o++ = '=';
  } else if (rest == 2) {
    const uint32_t n = byte(i) << 16 | byte(i + 1) << 8;
    *o++ = kAlphabet[n >> 18 & 63];
    *o++ = kAlphabet[n >> 12 & 63];
    *o++ = kAlphabet[n >> 6 & 63];
    *o++ = '=';
  }
}

std::string EncodeBase64(std::string_view bytes) {
  std::string out;
  AppendBase64(out, bytes);
  return out;
}

std::string DecodeUuencode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  const auto lineAt = [&](size_t start, size_t& next) {
    const size_t lf = text.find('\n', start);
    next = lf == std::string_view::npos ? text.size() : lf + 1;
    std::string_view line = text.substr(start, (lf == std::string_view::npos ? text.size() : lf) - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  };
  size_t pos = 0;
  // Starts at the line after the first one beginning "begin "; with no such line pos stays 0 and
  // every line is read as data.
  for (size_t scan = 0, next = 0; scan < text.size(); scan = next) {
    if (lineAt(scan, next).starts_with("begin ")) {
      pos = next;
      break;
    }
  }
  // Each character stands for its code minus 0x20, kept to 6 bits, so both a blank and "`" give 0.
  const auto value = [](char c) { return static_cast<uint32_t>((static_cast<unsigned char>(c) - 0x20) & 0x3F); };
  for (size_t next = 0; pos < text.size(); pos = next) {
    const std::string_view line = lineAt(pos, next);
    if (line == "end") break;
    if (line.empty()) continue;
    // E.g. "M" (0x4D) gives 45 bytes, read as 15 groups of four characters.
    const size_t count = value(line[0]);
    const std::string_view data = line.substr(1);
    for (size_t group = 0; group * 3 < count; ++group) {
      uint32_t v[4];
      for (size_t k = 0; k < 4; ++k) {
        const size_t at = group * 4 + k;
        v[k] = at < data.size() ? value(data[at]) : 0;  // a stripped blank
      }
      const char bytes[3] = {static_cast<char>((v[0] << 2 | v[1] >> 4) & 0xFF),
                             static_cast<char>((v[1] << 4 | v[2] >> 2) & 0xFF),
                             static_cast<char>((v[2] << 6 | v[3]) & 0xFF)};
      // The last group may give fewer than three bytes: a count of 4 appends 3 bytes from group 0
      // and 1 from group 1.
      out.append(bytes, std::min<size_t>(3, count - group * 3));
    }
  }
  return out;
}

std::string DecodePercentEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Needs two characters after "%"; a "%" too near the end or before a non-hex character is
    // copied as it stands, so "%4G" stays "%4G".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string DecodeQuotedPrintable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '=') {
      out += c;
      continue;
    }
    // "=" with nothing but blanks after it ends the text with a soft line
    // break whose line end was lost.
    if (text.find_first_not_of(" \t", i + 1) == std::string_view::npos) break;
    if (i + 1 >= text.size()) {
      out += c;
      continue;
    }
    const char next = text[i + 1];
    if (next == '\r') {
      // A soft break before CRLF skips both bytes, before a lone CR only the CR.
      i += (i + 2 < text.size() && text[i + 2] == '\n') ? 2 : 1;
      continue;
    }
    if (next == '\n') {
      i += 1;
      continue;
    }
    const int hi = HexValue(next);
    const int lo = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
    // An "=" without two hex digits after it is copied and the loop goes on at the next byte, so
    // "=4Z" stays "=4Z".
    if (hi < 0 || lo < 0) {
      out += c;
      continue;
    }
    out += static_cast<char>(hi << 4 | lo);
    i += 2;
  }
  return out;
}

uint32_t CodePageFromCharset(std::string_view charset) {
  // Names are compared trimmed and lower-cased, so " UTF-8 " counts as UTF-8.
  const std::string name = ToLowerCopy(TrimCopy(charset));
  if (name == "utf-8" || name == "utf8" || name == "us-ascii" || name == "ascii") return kCodePageUtf8;
  if (const uint32_t codePage = TableCodePage(name); codePage != 0) return codePage;
  uint32_t number = 0;
  if (StartsWithNoCase(name, "windows-") || StartsWithNoCase(name, "cp")) {
    const size_t digit = name.find_first_of("0123456789");
    // The first digit run, from 437 to 65001: "windows-1250" gives 1250, while "cp1" is too low
    // and ends as UTF-8 below.
    if (digit != std::string::npos && ReadNumber(name, digit, 65001, number) && number >= 437) return number;
  }
  // "iso-8859-" is nine bytes, so the number starts at index 9: "iso-8859-2" gives 28590 + 2 =
  // 28592, and "iso-8859-17" passes 16 and falls to UTF-8.
  if (StartsWithNoCase(name, "iso-8859-") && ReadNumber(name, 9, 16, number) && number >= 1) return 28590 + number;
  return kCodePageUtf8;
}

std::string ConvertCodePageToUtf8(std::string_view bytes, uint32_t codePage) {
  if (bytes.empty()) return {};
  std::string out;
  // A failed or empty conversion gives back the bytes as they came, not an empty text.
  if (!tovrin::CodepageToUtf8Replacing(bytes, codePage, out) || out.empty()) return std::string(bytes);
  return out;
}

std::string DecodeToUtf8(std::string_view bytes, std::string_view charset) {
  // Every charset of the table and every other one iconv knows; mail's
  // UTF-8 and ASCII labels go on below, where text that is not UTF-8 after
  // all is read as Windows-1252.
  if (const std::optional<MailCharset> found = FindMailCharset(charset); found && found->converter != "UTF-8") {
    std::string out;
    // When iconv fails, the code-page path below still runs.
    if (ConvertWithIconv(bytes, found->converter, out)) return out;
  }
  const uint32_t codePage = CodePageFromCharset(charset);
  if (codePage != kCodePageUtf8) return ConvertCodePageToUtf8(bytes, codePage);
  return EnsureUtf8(bytes);
}

namespace {

// A well-formed multi-byte UTF-8 sequence somewhere in the text: then it is
// UTF-8 with a few bad bytes, not text of a single-byte code page.
bool HasUtf8Sequence(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    // Lead bytes 0xC2 to 0xDF, 0xE0 to 0xEF and 0xF0 to 0xF4 announce two, three and four bytes;
    // continuation bytes, 0xC0, 0xC1 and 0xF5 and up start nothing.
    const size_t length = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (length == 0 || bytes.size() - i < length) continue;
    bool whole = true;
    for (size_t k = 1; k < length; ++k) whole = whole && (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    // A lead too near the end is skipped rather than failing; one complete sequence is enough to
    // answer true.
    if (whole) return true;
  }
  return false;
}

}  // namespace

std::string EnsureUtf8(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  // One bad byte in UTF-8 text is replaced alone, not the whole text read
  // as Windows-1252.
  if (HasUtf8Sequence(bytes)) return platform::WideToUtf8(platform::Utf8ToWide(bytes));
  // The table conversion never fails: the five bytes Windows-1252 leaves
  // undefined keep their Latin-1 value, as Windows reads them.
  return tovrin::CodepageToUtf8(bytes, tovrin::kCodepageWindows1252);
}

bool IsValidUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    size_t continuation = 0;
    if (b < 0x80) {
      continuation = 0;
    } else if ((b & 0xE0) == 0xC0) {
      continuation = 1;
    } else if ((b & 0xF0) == 0xE0) {
      continuation = 2;
    } else if ((b & 0xF8) == 0xF0) {
      continuation = 3;
    } else {
      return false;
    }
    // Every announced continuation byte must lie inside the text, so a sequence cut off at the end
    // fails.
    if (bytes.size() - i - 1 < continuation) return false;
    for (size_t k = 1; k <= continuation; ++k) {
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    }
    i += continuation + 1;
  }
  return true;
}

bool IsAsciiText(std::string_view bytes) {
  for (const char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string EncodeRepairWord(std::string_view utf8) { return "=?UTF-8?B?" + EncodeBase64(utf8) + "?="; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (LowerByte(text[i]) != LowerByte(prefix[i])) return false;
  }
  return true;
}

std::string ToLowerCopy(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerByte(c);
  return out;
}

std::string TrimCopy(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsCSpace(text[begin])) ++begin;
  while (end > begin && IsCSpace(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

// Unlike TrimCopy, VT and FF are kept.
std::string TrimBlanks(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string LowerCopy(std::string_view text) { return ToLowerCopy(text); }

}  // namespace emlconv
