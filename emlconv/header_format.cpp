#include "emlconv/header_format.h"

#include <algorithm>
#include <cstdio>

#include "emlconv/mail_chars.h"
#include "emlconv/text_decoders.h"
#include "enginecore/filetime.h"
#include "platform/signal_safe_time.h"

namespace emlconv {
namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr size_t kMaxEncodedWord = 75;  // RFC 2047's limit for one encoded word

bool IsEncodedWordShape(std::string_view word) {
  return word.size() >= 5 && word.size() <= kMaxEncodedWord && word.starts_with("=?") && word.ends_with("?=");
}

void Fold(std::string& line, size_t& column) {
  line += "\r\n ";
  column = 1;
}

bool ContainsAny(std::string_view text, std::string_view set) { return text.find_first_of(set) != std::string_view::npos; }

}  // namespace

std::string LineBreaksToSpaces(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

bool NeedsEncoding(std::string_view text) {
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b >= 0x7F) return true;
  }
  return text.find("=?") != std::string_view::npos || text.find("?=") != std::string_view::npos;
}

namespace {

// Room kept for the field name and its blank when a word of text must fit
// on a line.
constexpr size_t kLongestNameRoom = 30;
constexpr size_t kMaxTextToEncodeForLength = 16 << 10;

// The bytes a UTF-8 sequence takes, by its lead byte (one for a stray byte).
size_t LeadByteLength(char lead) {
  const auto b = static_cast<unsigned char>(lead);
  return b >= 0xC0 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF7 ? 4 : 1;
}

}  // namespace

size_t Utf8ChunkEnd(std::string_view text, size_t start, size_t limit) {
  size_t pos = start;
  while (pos < text.size()) {
    const size_t length = LeadByteLength(text[pos]);
    if (length > text.size() - pos || pos + length - start > limit) break;
    pos += length;
  }
  return pos;
}

namespace {

// A word no line can hold: it would have to be cut, and a cut comes back
// with a blank in it. Encoded words can be cut without that. Past 16 KiB of
// text the tens of thousands of words would cost readers more than the
// text is worth (Python's parser takes quadratic time), so such a text is
// cut as before.
bool HasOverlongWord(std::string_view text) {
  if (text.size() > kMaxTextToEncodeForLength) return false;
  for (const FoldToken& token : SplitFoldTokens(text)) {
    if (token.word.size() > kMaxLineLength - kLongestNameRoom) return true;
  }
  return false;
}

}  // namespace

std::string EncodeHeaderText(std::string_view text) {
  if (text.empty()) return {};
  const std::string t = LineBreaksToSpaces(text);
  if (!NeedsEncoding(t) && !HasOverlongWord(t)) return t;
  std::string out;
  size_t start = 0;
  while (start < t.size()) {
    size_t end = Utf8ChunkEnd(t, start, kEncodedChunkBytes);
    if (end == start) end = std::min(start + kEncodedChunkBytes, t.size());
    // A word before the last carries a multiple of three bytes where a
    // character boundary allows: GMime drops the rest of a header after a
    // word ending in '=' padding.
    if (end < t.size()) {
      for (size_t length = (end - start) / 3 * 3; length >= 3; length -= 3) {
        if (Utf8ChunkEnd(t, start, length) == start + length) {
          end = start + length;
          break;
        }
      }
    }
    if (!out.empty()) out += ' ';
    out += "=?UTF-8?B?" + EncodeBase64(std::string_view(t).substr(start, end - start)) + "?=";
    start = end;
  }
  return out;
}

std::string QuoteString(std::string_view value) {
  std::string out = "\"";
  for (const char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string PercentEncodeValue(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : value) {
    const auto b = static_cast<unsigned char>(ch);
    const bool kept = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                      std::string_view("!#$&+-.^_`|~").find(ch) != std::string_view::npos;
    if (kept) {
      out += ch;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

namespace {

// The bytes of the UTF-8 sequence at `pos` (one for a stray or cut byte).
size_t SequenceLength(std::string_view text, size_t pos) {
  const size_t length = LeadByteLength(text[pos]);
  return length > text.size() - pos ? 1 : length;
}

// RFC 2231 sections of a value no line holds whole: each section, with the
// blank of a folded line before it and the ';' after it, fits one line, so
// the folder never has to cut one. A section never ends inside a character
// (Python decodes each section on its own) nor inside an escape.
std::string EncodeParameterSections(const std::string& name, const std::string& value, bool printable) {
  std::string out;
  size_t pos = 0;
  for (size_t number = 0; pos < value.size() || number == 0; ++number) {
    std::string head = name + "*" + std::to_string(number) + (printable ? "=" : "*=");
    if (!printable && number == 0) head += "UTF-8''";
    std::string section;
    while (pos < value.size()) {
      const size_t length = SequenceLength(value, pos);
      const std::string_view piece = std::string_view(value).substr(pos, length);
      // Inside quotes, a '"' or '\\' takes its backslash along.
      const std::string written = !printable                         ? PercentEncodeValue(piece)
                                  : piece == "\"" || piece == "\\" ? "\\" + std::string(piece)
                                                                    : std::string(piece);
      const size_t quotes = printable ? 2 : 0;
      if (!section.empty() && head.size() + section.size() + written.size() + quotes > kParameterSectionLength) break;
      section += written;
      pos += length;
    }
    if (!out.empty()) out += "; ";
    out += head + (printable ? "\"" + section + "\"" : section);
  }
  return out;
}

}  // namespace

std::string EncodeParameterValue(std::string_view name, std::string_view value) {
  const std::string n = TrimBlanks(LineBreaksToSpaces(name));
  const std::string v = LineBreaksToSpaces(value);
  bool printable = true;
  for (const char ch : v) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b > 0x7E) printable = false;
  }
  // A quoted "=?...?=" is decoded by readers as an encoded word (against
  // RFC 2047, but Python and GMime both do), so such a name goes in the
  // RFC 2231 form, which no reader decodes twice.
  if (v.find("=?") != std::string::npos) printable = false;
  std::string whole = printable ? n + "=" + QuoteString(v) : n + "*=UTF-8''" + PercentEncodeValue(v);
  if (whole.size() <= kParameterSectionLength) return whole;
  return EncodeParameterSections(n, v, printable);
}

// Where the quoted string opened at `open` ends (just past its closing
// quote), or npos when it is never closed.
size_t QuotedStringEnd(std::string_view value, size_t open) {
  for (size_t i = open + 1; i < value.size(); ++i) {
    if (value[i] == '\\') {
      ++i;
    } else if (value[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

std::vector<FoldToken> SplitFoldTokens(std::string_view value) {
  // A quoted string is one word: readers (GMime among them) keep a line
  // break folded into a quoted display name or file name.
  std::vector<FoldToken> tokens;
  size_t pos = 0;
  while (pos < value.size()) {
    const size_t wordStart = std::min(value.find_first_not_of(" \t", pos), value.size());
    if (wordStart == value.size()) break;
    size_t wordEnd = wordStart;
    while (wordEnd < value.size() && value[wordEnd] != ' ' && value[wordEnd] != '\t') {
      if (value[wordEnd] == '"') {
        const size_t close = QuotedStringEnd(value, wordEnd);
        if (close != std::string_view::npos) {
          wordEnd = close;
          continue;
        }
      }
      ++wordEnd;
    }
    tokens.push_back({std::string(value.substr(pos, wordStart - pos)), std::string(value.substr(wordStart, wordEnd - wordStart))});
    pos = wordEnd;
  }
  return tokens;
}

void AppendHeaderWord(std::string& line, size_t& column, std::string_view word) {
  // A longer "encoded word" is no encoded word to any reader and would make a
  // line of any length, so only RFC 2047's sizes are kept whole.
  if (IsEncodedWordShape(word) || column + word.size() <= kMaxLineLength) {
    line += word;
    column += word.size();
    return;
  }
  size_t pos = 0;
  while (pos < word.size()) {
    const size_t limit = column + 1 < kMaxLineLength ? kMaxLineLength - 1 - column : 0;
    if (limit == 0) {
      Fold(line, column);
      continue;
    }
    size_t end = Utf8ChunkEnd(word, pos, limit);
    if (end == pos) {
      if (column > 1) {
        Fold(line, column);
        continue;
      }
      end = std::min(pos + limit, word.size());  // the word ends inside an incomplete sequence
    }
    line += word.substr(pos, end - pos);
    column += end - pos;
    pos = end;
    if (pos < word.size()) Fold(line, column);
  }
}

std::string FormatHeaderLine(std::string_view name, std::string_view value) {
  std::string line = TrimBlanks(LineBreaksToSpaces(name)) + ":";
  size_t column = line.size();
  const std::vector<FoldToken> tokens = SplitFoldTokens(LineBreaksToSpaces(value));
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string& word = tokens[i].word;
    const std::string separator = tokens[i].whitespace.empty() ? " " : tokens[i].whitespace;
    // Never before the first word: the blank a fold leaves would start the
    // value, and readers keep it (Python reads " word" for a lone long word).
    if (i > 0 && column + separator.size() + word.size() > kFoldColumn && column > 1) {
      // The blanks stay after the line break, so unfolding (taking out the
      // CR LF only) gives the value back with every blank of a run; a run
      // no line could hold becomes one blank.
      const std::string_view kept = separator.size() < kFoldColumn ? std::string_view(separator) : " ";
      line += "\r\n";
      line += kept;
      column = kept.size();
    } else if (i == 0 && separator.size() >= kFoldColumn) {
      // Leading blanks no line could hold: readers drop them anyway.
      line += ' ';
      column += 1;
    } else {
      line += separator;
      column += separator.size();
    }
    AppendHeaderWord(line, column, word);
  }
  return line;
}

bool IsExchangeDn(std::string_view address) {
  if (address.empty()) return false;
  if (address.front() == '/' || address.front() == '=') return true;
  if (address.find('@') != std::string_view::npos) return false;
  const std::string lower = LowerCopy(address);
  return lower.find("/o=") != std::string::npos || lower.find("/cn=") != std::string::npos ||
         lower.find("/ou=") != std::string::npos;
}

namespace {

// The longest display name or address written as one token: it and the
// field name stay within a line, so it is never folded or cut. Readers keep
// a line break folded into a name (GMime keeps the CR LF, even between two
// words of an unquoted name), collapse blank runs of an unquoted name
// (Python), and disagree on a name made of several encoded words (Python
// keeps the blank between them, GMime drops what follows a word ending in
// '=' padding); so a name is one token where a line holds it, and a longer
// one is folded only where both GMime and Python read it back whole.
constexpr size_t kMaxMailboxToken = kMaxLineLength - kLongestNameRoom;

bool IsControl(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7F;
}

// The text cut at a character boundary so that `wrapped(text)` stays within
// `limit` bytes; `wrapped` only ever grows with the text.
template <class Wrap>
std::string CutToFit(const std::string& text, size_t limit, Wrap wrapped) {
  if (wrapped(text).size() <= limit) return text;
  size_t low = 0;  // a prefix of this many bytes fits
  size_t high = text.size();
  while (low + 1 < high) {
    const size_t mid = low + (high - low) / 2;
    if (wrapped(text.substr(0, mid)).size() <= limit) {
      low = mid;
    } else {
      high = mid;
    }
  }
  return text.substr(0, Utf8ChunkEnd(text, 0, low));
}

std::string EncodedWordOf(const std::string& text) { return "=?UTF-8?B?" + EncodeBase64(text) + "?="; }

bool IsDotAtom(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.' || text.find("..") != std::string_view::npos) {
    return false;
  }
  for (const char c : text) {
    if (c != '.' && !IsAtext(c)) return false;
  }
  return true;
}

// A quoted local part as written: quotes around, every '"' and '\\' inside
// escaped, no control.
bool IsQuotedLocalPart(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    if (IsControl(text[i])) return false;
    if (text[i] == '\\') {
      if (++i + 1 >= text.size()) return false;
    } else if (text[i] == '"') {
      return false;
    }
  }
  return true;
}

bool IsDomain(std::string_view domain) {
  if (domain.size() >= 2 && domain.front() == '[' && domain.back() == ']') {
    for (const char c : domain.substr(1, domain.size() - 2)) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 33 || b == '[' || b == ']' || b == '\\' || b == 0x7F) return false;
    }
    return true;
  }
  return IsDotAtom(domain);
}

// A value that is no address a reader could take as written, kept whole as
// the quoted local part of an address at the placeholder domain: one
// recipient, whatever the value holds. Controls become blanks.
std::string ForeignAddress(std::string_view address) {
  std::string text(address);
  for (char& c : text) {
    if (IsControl(c)) c = ' ';
  }
  const std::string suffix = std::string("@") + kExchangePlaceholderDomain + ">,";
  text = CutToFit(text, kMaxMailboxToken, [&](const std::string& t) { return "<" + QuoteString(t) + suffix; });
  return QuoteString(text) + "@" + kExchangePlaceholderDomain;
}

// The address as an addr-spec every reader takes as this one address:
// written as it is when it is one; a local part that is no dot-atom is
// quoted; anything else (no '@', a domain that is no domain, a local part
// holding '@', a bracket or a list separator, a control, a line feed that
// would make two addresses of one) is a foreign address.
std::string AddressSpec(std::string_view address, bool foreign) {
  if (foreign || IsExchangeDn(address)) return ForeignAddress(address);
  const bool hasControl = std::any_of(address.begin(), address.end(), IsControl);
  const size_t at = address.rfind('@');
  if (hasControl || at == std::string_view::npos || at == 0 || at + 1 == address.size() ||
      address.size() + 4 > kMaxMailboxToken || !IsDomain(address.substr(at + 1))) {
    return ForeignAddress(address);
  }
  const std::string_view local = address.substr(0, at);
  if (IsDotAtom(local) || IsQuotedLocalPart(local)) return std::string(address);
  // A second '@', a bracket or a list separator: two addresses run
  // together, not one with an unusual local part.
  if (ContainsAny(local, "@<>,;")) return ForeignAddress(address);
  const std::string quoted = QuoteString(local) + std::string(address.substr(at));
  return quoted.size() + 4 > kMaxMailboxToken ? ForeignAddress(address) : quoted;
}

}  // namespace

// A display name as one token: an encoded word when it needs encoding,
// quoted when it holds a blank or a special, else as it is.
std::string NameToken(const std::string& name) {
  if (NeedsEncoding(name)) return EncodedWordOf(name);
  if (ContainsAny(name, " \"(),:;<>@[\\]")) return QuoteString(name);
  return name;
}

// Encoded words of at most 36 bytes each for the text, side by side: a
// reader joins words that no white space separates (RFC 2047 readers join
// those that white space separates too). Every twelfth word is followed by
// a blank, where the line may fold.
std::string EncodedRun(std::string_view text) {
  std::string out;
  size_t start = 0;
  size_t words = 0;
  while (start < text.size()) {
    size_t end = Utf8ChunkEnd(text, start, kEncodedChunkBytes);
    if (end == start) end = std::min(start + kEncodedChunkBytes, text.size());
    if (end < text.size()) {
      // No '=' padding before the last word (GMime drops what follows).
      for (size_t length = (end - start) / 3 * 3; length >= 3; length -= 3) {
        if (Utf8ChunkEnd(text, start, length) == start + length) {
          end = start + length;
          break;
        }
      }
    }
    if (words > 0 && words % 12 == 0) out += ' ';
    out += EncodedWordOf(std::string(text.substr(start, end - start)));
    ++words;
    start = end;
  }
  return out;
}

// A display name no line holds, as words the line may fold between: each
// blank-separated word of the name a token of its own (a plain atom, a
// quoted string, or encoded words; blanks past the first of a run go into
// the next word's quotes or encoding), neighbouring words that need
// encoding joined into one run, so that GMime and Python both read the
// name back whole. A word too long for a line is encoded words too. Past
// 16 KiB the name is cut: readers' time grows faster than the text.
std::string FoldableName(const std::string& whole) {
  const std::string name = TrimBlanks(std::string_view(whole).substr(0, Utf8ChunkEnd(whole, 0, kMaxTextToEncodeForLength)));
  constexpr size_t kLongestWord = kMaxMailboxToken - 32;
  struct Piece {
    std::string text;
    bool encoded;
  };
  std::vector<Piece> pieces;
  // The name is trimmed: it starts and ends with a word, and every word
  // after the first follows one separating blank.
  size_t pos = 0;
  while (pos < name.size()) {
    const size_t start = pos == 0 ? 0 : pos + 1;
    size_t end = start;
    while (end < name.size() && name[end] == ' ') ++end;
    while (end < name.size() && name[end] != ' ') ++end;
    const std::string text = name.substr(start, end - start);
    pos = end;
    const bool encoded = NeedsEncoding(text) || NameToken(text).size() > kLongestWord;
    if (encoded && !pieces.empty() && pieces.back().encoded) {
      pieces.back().text += ' ' + text;
    } else {
      pieces.push_back({text, encoded});
    }
  }
  std::string out;
  for (const Piece& piece : pieces) {
    if (!out.empty()) out += ' ';
    // A word that needs no encoding has its blanks in front alone: quoted
    // for them or for a special, as a whole name would be.
    out += piece.encoded ? EncodedRun(piece.text) : NameToken(piece.text);
  }
  return out;
}

std::string FormatMailbox(const Mailbox& mailbox) {
  // Line breaks in a name are blanks; in an address they are part of the
  // value, which is then no address (a line feed must never split one
  // value into two recipients).
  const std::string name = TrimBlanks(LineBreaksToSpaces(mailbox.displayName));
  const std::string address = TrimBlanks(mailbox.address);
  if (name.empty() && address.empty()) return {};
  const std::string addressPart = address.empty() ? std::string() : AddressSpec(address, mailbox.addressIsForeign);
  std::string displayPart;
  if (!name.empty()) {
    displayPart = NameToken(name);
    if (displayPart.size() > kMaxMailboxToken) displayPart = FoldableName(name);
  }
  if (addressPart.empty()) return displayPart + " <>";
  if (displayPart.empty()) return "<" + addressPart + ">";
  return displayPart + " <" + addressPart + ">";
}

std::string FormatMailboxList(const std::vector<Mailbox>& list) {
  std::string out;
  for (const Mailbox& mailbox : list) {
    const std::string formatted = FormatMailbox(mailbox);
    if (formatted.empty()) continue;
    if (!out.empty()) out += ", ";
    out += formatted;
  }
  return out;
}

std::string FormatRfc2822DateUtc(uint64_t filetime) {
  if (filetime == 0) return {};
  tovrin::CalendarTime t;
  if (!tovrin::FileTimeToCalendar(filetime, t) || t.month < 1 || t.month > 12 || t.dayOfWeek > 6) return {};
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s, %u %s %u %02u:%02u:%02u +0000", kDays[t.dayOfWeek], t.day,
                kMonths[t.month - 1], t.year, t.hour, t.minute, t.second);
  return buffer;
}

std::string FormatMboxFromDate(uint64_t filetime) {
  constexpr uint64_t kTicksPerSecond = 10000000ULL;
  constexpr uint64_t kTicksPerDay = 864000000000ULL;
  constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;
  const uint64_t time = filetime == 0 ? 116444736000000000ULL : filetime;
  const platform::CivilTime t =
      platform::CivilFromSeconds(static_cast<int64_t>(time / kTicksPerSecond) - kSecondsFrom1601To1970);
  const uint64_t weekday = (time / kTicksPerDay + 1) % 7;  // 1601-01-01 was a Monday
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s %s %2u %02u:%02u:%02u %lld", kDays[weekday], kMonths[t.month - 1], t.day,
                t.hour, t.minute, t.second, static_cast<long long>(t.year));
  return buffer;
}

}  // namespace emlconv
