/*
 * Rewrites a message's raw text so that a strict parser can read it. NormalizeEml first lets
 * FixBoundaries rename unclean boundary values everywhere they appear. It then splits the lines
 * and walks the header block, unfolding each field with ReadHeaderField and keeping, mending or
 * dropping it by its lower-cased name. Address fields go through RepairAddressHeader, and content
 * fields through ParseContentValue, CombineParamContinuations and FormatContentParam. Body lines
 * are copied with their own terminators, except content-type and content-disposition lines, which
 * are rewritten, and unusable content-id lines, which are dropped. RepairEml and StripEml run it
 * in the two modes.
 */
#include "emlconv/eml_repair.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <map>

#include "emlconv/address_parse.h"
#include "emlconv/mail_chars.h"
#include "emlconv/text_decoders.h"

namespace emlconv {
namespace {

// Byte classes built once; each table answers "is this byte in the set".
using ByteSet = std::array<bool, 256>;

// Starts from an all-false table; `alnum` adds the ASCII digits and letters, then every byte of
// `extra` is set.
ByteSet MakeSet(bool alnum, std::string_view extra) {
  ByteSet set{};
  if (alnum) {
    for (int c = '0'; c <= '9'; ++c) set[static_cast<size_t>(c)] = true;
    for (int c = 'A'; c <= 'Z'; ++c) set[static_cast<size_t>(c)] = true;
    for (int c = 'a'; c <= 'z'; ++c) set[static_cast<size_t>(c)] = true;
  }
  // Indexing through unsigned char puts bytes 0x80-0xFF at 128-255 instead of a negative index.
  for (const char c : extra) set[static_cast<unsigned char>(c)] = true;
  return set;
}

// The ASCII bytes one of the mail character rules takes, with `added` and
// without `removed`.
ByteSet RuleSet(bool (*rule)(char), std::string_view added, std::string_view removed) {
  ByteSet set{};
  // The rule is asked only about bytes below 0x80, so bytes 0x80-0xFF stay false unless `added`
  // names them; `removed` is applied last and wins over both.
  for (int b = 0; b < 0x80; ++b) set[static_cast<size_t>(b)] = rule(static_cast<char>(b));
  for (const char c : added) set[static_cast<unsigned char>(c)] = true;
  for (const char c : removed) set[static_cast<unsigned char>(c)] = false;
  return set;
}

// Same unsigned-char indexing, so any char value is a valid lookup.
bool In(const ByteSet& set, char c) { return set[static_cast<unsigned char>(c)]; }

// Dot-atoms joined by '@': atext with the two bytes that join them. UTF-8
// is not in the set: an address allows it when the whole address is UTF-8,
// a message id not at all.
const ByteSet& AddressChars() {
  // A function-local static, built on the first call and shared afterwards.
  static const ByteSet set = RuleSet(IsAtext, "@.", "");
  return set;
}
const ByteSet& PlainNameChars() {
  static const ByteSet set = MakeSet(true, "!#$%&*+-./_ ");
  return set;
}
// What a parameter name keeps: a name's characters but for the single
// quote, which RFC 2231 gives to the charset and language of a value.
const ByteSet& TokenChars() {
  static const ByteSet set = RuleSet(IsParameterNameChar, "", "'");
  return set;
}
// A media type or disposition: the kept name characters, with the '/'
// between a type and its subtype.
const ByteSet& MainValueChars() {
  // A copy of TokenChars, so the single quote stays excluded while '/' is let in.
  static const ByteSet set = [] {
    ByteSet chars = TokenChars();
    chars['/'] = true;
    return chars;
  }();
  return set;
}

// The C-locale white space set, tested without depending on the locale.
bool IsCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// At least one printable ASCII byte and no ':', so "X Mailer" is refused because of its blank.
bool IsFieldName(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x21 && c <= 0x7E && c != ':'; });
}

// One replacement to make: `length` bytes at `position` become the new name of bad[badIndex].
struct BoundaryEdit {
  size_t position;
  size_t length;
  size_t badIndex;
};

// The delimiter line for `value` at `lineStart`: "--" + value, then "--"
// optionally, then only white space up to the line end.
bool IsDelimiterLine(std::string_view text, size_t lineStart, std::string_view value) {
  // Callers pass a line start inside the text; a shorter remainder compares unequal.
  if (text.compare(lineStart, 2, "--") != 0) return false;
  size_t i = lineStart + 2;
  // The value must fit in what remains, so "ab" does not match the line "--a".
  if (text.size() - i < value.size() || text.compare(i, value.size(), value) != 0) return false;
  i += value.size();
  // An optional closing "--" lets the final delimiter match as well.
  if (text.compare(i, 2, "--") == 0) i += 2;
  // Anything other than blanks, tabs or CR before LF refuses the line, so value "abc" does not
  // match "--abcd".
  while (i < text.size() && text[i] != '\n') {
    if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r') return false;
    ++i;
  }
  return true;
}

// Expects the lower-cased name.
bool NeedsMessageIdCheck(std::string_view lower) {
  return lower == "message-id" || lower == "in-reply-to" || lower == "references";
}

// A Content-ID is kept without the message-id form's "@": Gmail and others
// write ids such as <ii_18e0a1b2c3>, and the page's "cid:" references need
// them. Only a value no reader can match goes: empty, or holding a blank,
// a quote or a further angle bracket.
bool IsUsableContentId(std::string_view value) {
  // One pair of outer angle brackets is removed after trimming, so "<>" becomes empty and is
  // refused.
  std::string id = TrimCopy(value);
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
  if (id.empty()) return false;
  return std::none_of(id.begin(), id.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '"' || c == '<' || c == '>' || c == '\r' || c == '\n';
  });
}

// The lower-cased names NormalizeEml sends to RepairAddressHeader.
bool IsAddressField(std::string_view lower) {
  return lower == "from" || lower == "to" || lower == "cc" || lower == "bcc" || lower == "reply-to" ||
         lower == "sender";
}

}  // namespace

// On empty input, `out` is left untouched.
bool RepairEml(std::string_view text, std::string& out) {
  if (text.empty()) return false;
  out = NormalizeEml(text, RepairMode::kRepair);
  return out != text;
}

bool StripEml(std::string_view text, std::string& out) {
  if (text.empty()) return false;
  out = NormalizeEml(text, RepairMode::kStrip);
  return out != text;
}

std::vector<TextLine> SplitLines(std::string_view text) {
  std::vector<TextLine> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back({text.substr(start), {}});
      break;
    }
    // Only a CR directly before LF joins the terminator; a lone CR stays in the text. Joining
    // every line's text and terminator gives the input back exactly, and empty input gives no
    // lines.
    const bool cr = lf > start && text[lf - 1] == '\r';
    const size_t end = cr ? lf - 1 : lf;
    lines.push_back({text.substr(start, end - start), text.substr(end, lf + 1 - end)});
    start = lf + 1;
  }
  return lines;
}

bool ReadHeaderField(const std::vector<TextLine>& lines, size_t index, HeaderField& field) {
  if (index >= lines.size()) return false;
  const std::string_view line = lines[index].text;
  // A line that begins with a blank or tab continues an earlier field and never starts one.
  if (line.empty() || line[0] == ' ' || line[0] == '\t') return false;
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  // Name and value are trimmed, so "Subject :" gives "Subject"; callers check the name with
  // IsFieldName.
  field.name = TrimCopy(line.substr(0, colon));
  field.value = TrimCopy(line.substr(colon + 1));
  // An empty line ends the continuation, because it ends the header block.
  size_t next = index + 1;
  while (next < lines.size() && !lines[next].text.empty() &&
         (lines[next].text[0] == ' ' || lines[next].text[0] == '\t')) {
    field.value += ' ';
    field.value += TrimCopy(lines[next].text);
    ++next;
  }
  // Always at least 1; callers advance by it to skip a folded field as a whole.
  field.lineCount = next - index;
  return true;
}

// Names outside this list, such as "reply-to" or "message-id", are dropped in strip mode.
bool IsEssentialHeader(std::string_view lowerName) {
  static constexpr std::string_view kEssential[] = {
      "from", "to", "cc", "subject", "date", "mime-version", "content-type", "content-disposition",
      "content-transfer-encoding"};
  return std::find(std::begin(kEssential), std::end(kEssential), lowerName) != std::end(kEssential);
}

// Empty or all-white-space input gives false because `any` is still unset. "<a@b> <c@d>" passes;
// "<a@b>, <c@d>" fails at the comma, and "<a@b@c>" fails the single-'@' count.
bool IsValidMessageIdList(std::string_view value) {
  size_t i = 0;
  bool any = false;
  for (;;) {
    while (i < value.size() && IsCSpace(value[i])) ++i;
    if (i == value.size()) return any;
    if (value[i] != '<') return false;
    const size_t close = value.find('>', i + 1);
    if (close == std::string_view::npos) return false;
    const std::string_view id = value.substr(i + 1, close - i - 1);
    if (id.empty() || std::count(id.begin(), id.end(), '@') != 1) return false;
    // Only address characters may appear inside the brackets, so quoted local parts and 8-bit
    // bytes are refused.
    if (!std::all_of(id.begin(), id.end(), [](char c) { return In(AddressChars(), c); })) return false;
    any = true;
    i = close + 1;
  }
}

bool IsValidAddress(std::string_view address) {
  // Longer than 320 bytes is refused before any byte is scanned.
  if (address.empty() || address.size() > 320) return false;
  // UTF-8 stands in addresses too (RFC 6532), as mail in any script writes
  // them; other 8-bit bytes do not.
  const bool utf8 = IsValidUtf8(address);
  if (!std::all_of(address.begin(), address.end(), [utf8](char c) {
        return In(AddressChars(), c) || (utf8 && static_cast<unsigned char>(c) >= 0x80);
      })) {
    return false;
  }
  const size_t at = address.find('@');
  return at != 0 && at != address.size() - 1 && address.find('@', at + 1) == std::string_view::npos;
}

// An empty value passes, since all_of over no bytes is true.
bool IsCleanParamValue(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    return c == '\t' || (c >= 0x20 && c <= 0x7E && c != '"' && c != '\'' && c != '\\');
  });
}

void FixBoundaries(std::string& text) {
  // Positions found in `lower` are used directly in `text`.
  const std::string lower = ToLowerCopy(text);
  static constexpr std::string_view kKey = "boundary=";
  std::vector<std::string> bad;
  std::vector<BoundaryEdit> edits;
  size_t from = 0;
  for (;;) {
    // Any "boundary=" anywhere in the text is a hit, in a header or in body text alike.
    const size_t hit = lower.find(kKey, from);
    if (hit == std::string::npos) break;
    size_t start = hit + kKey.size();
    size_t end;
    // A quoted value ends at the next quote, with no backslash escapes; an unclosed quote ends the
    // whole scan.
    if (start < text.size() && text[start] == '"') {
      ++start;
      end = start < text.size() ? text.find('"', start) : std::string::npos;
      if (end == std::string::npos) break;
    } else {
      // An unquoted value runs to ';', CR, LF or the end, then is trimmed of white space.
      end = text.find_first_of(";\r\n", start);
      if (end == std::string::npos) end = text.size();
      while (start < end && IsCSpace(text[start])) ++start;
      while (end > start && IsCSpace(text[end - 1])) --end;
    }
    const std::string value = text.substr(start, end - start);
    // Empty and clean values are left as they are.
    if (!value.empty() && !IsCleanParamValue(value)) {
      // Equal bad values share one index and so one replacement. For example, two parts declaring
      // boundary="a'b" both map to index 0.
      auto it = std::find(bad.begin(), bad.end(), value);
      if (it == bad.end()) it = bad.insert(bad.end(), value);
      edits.push_back({start, value.size(), static_cast<size_t>(it - bad.begin())});
    }
    // The next search starts just past this key, so the same hit is not found twice.
    from = hit + kKey.size();
  }
  // With nothing to rename, the text is left unchanged and the line scan is skipped.
  if (bad.empty()) return;

  // Delimiter lines of each bad boundary; of two candidates at one line the
  // longer value wins, so "a'" never cuts into "--a'b".
  for (size_t lineStart = 0; lineStart < text.size();) {
    if (text.compare(lineStart, 2, "--") == 0) {
      size_t best = bad.size();
      for (size_t b = 0; b < bad.size(); ++b) {
        // For example, with bad values "x'" and "x'--", the line "--x'--" matches both, and "x'--"
        // is chosen.
        if (IsDelimiterLine(text, lineStart, bad[b]) && (best == bad.size() || bad[b].size() > bad[best].size())) {
          best = b;
        }
      }
      // The edit starts after the leading dashes, so "--" stays in place.
      if (best != bad.size()) edits.push_back({lineStart + 2, bad[best].size(), best});
    }
    const size_t lf = text.find('\n', lineStart);
    if (lf == std::string::npos) break;
    lineStart = lf + 1;
  }

  std::vector<std::string> replacement;
  for (size_t b = 0; b < bad.size(); ++b) {
    // snprintf never writes past the 64 bytes. The index keeps the replacements of distinct values
    // apart: value 0 of length 3 becomes "VarnelBoundary0_3".
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, kRepairBoundaryFormat, static_cast<unsigned>(b),
                  static_cast<unsigned>(bad[b].size()));
    replacement.emplace_back(buffer);
  }
  // Parameter edits and delimiter edits come from two passes and must be merged by position before
  // copying.
  std::sort(edits.begin(), edits.end(), [](const BoundaryEdit& a, const BoundaryEdit& b) {
    return a.position < b.position;
  });
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (const BoundaryEdit& edit : edits) {
    // An edit that starts inside a span already replaced is dropped.
    if (edit.position < copied) continue;  // overlaps an edit already made
    out.append(text, copied, edit.position - copied);
    out += replacement[edit.badIndex];
    copied = edit.position + edit.length;
  }
  out.append(text, copied, std::string::npos);
  text = std::move(out);
}

// For example, "\"Bob Smith\"" becomes Bob Smith unchanged, while a name with a comma or 8-bit
// bytes becomes one encoded word of its UTF-8. An empty name or "\"\"" gives an empty result.
std::string RepairDisplayName(std::string_view name) {
  std::string n = TrimCopy(name);
  if (n.size() >= 2 && n.front() == '"' && n.back() == '"') n = TrimCopy(std::string_view(n).substr(1, n.size() - 2));
  if (n.empty()) return {};
  if (std::all_of(n.begin(), n.end(), [](char c) { return In(PlainNameChars(), c); })) return n;
  return EncodeRepairWord(EnsureUtf8(n));
}

std::string RepairAddressHeader(std::string_view value, bool& anyValid) {
  anyValid = false;
  std::string out;
  // The members as the reader takes them: quotes, comments and groups
  // understood, so "a@x (Ann)" keeps its address and Ann as the name, a
  // group's name or a comment alone makes no member, and a name is decoded
  // once here (and written again below as a word of its own).
  for (const Mailbox& mailbox : ParseDisplayList(value)) {
    std::string name = mailbox.displayName;
    std::string address = mailbox.address;
    // The prefix is matched in any case, so "SMTP:ann@x" becomes "ann@x".
    if (StartsWithNoCase(address, "smtp:")) address = TrimCopy(std::string_view(address).substr(5));
    if (IsValidAddress(address)) {
      anyValid = true;
    } else {
      // Invalid address text joins the name so it stays visible: name "Ann" with address "ann at
      // x" gives the name "Ann ann at x" and the placeholder address.
      if (!address.empty()) name = name.empty() ? address : TrimCopy(name + " " + address);
      address = kPlaceholderSender;
    }
    if (!out.empty()) out += ", ";
    // A decoded name that reads like an encoded word is written as one, so
    // the reader does not decode it a second time.
    const std::string shown =
        name.find("=?") != std::string::npos ? EncodeRepairWord(EnsureUtf8(name)) : RepairDisplayName(name);
    // Without a name the member is written as a bare "<address>".
    if (shown.empty()) {
      out += "<" + address + ">";
    } else {
      out += shown + " <" + address + ">";
    }
  }
  // An empty result, for a list with no members, makes NormalizeEml drop the field.
  return out;
}

ContentValue ParseContentValue(std::string_view value) {
  ContentValue result;
  const size_t n = value.size();
  size_t i = 0;
  bool quoted = false;
  // The main value ends at the first ';' outside double quotes; quotes toggle with no escape
  // handling.
  for (; i < n; ++i) {
    if (value[i] == '"') quoted = !quoted;
    if (value[i] == ';' && !quoted) break;
  }
  result.main = TrimCopy(value.substr(0, i));
  while (i < n) {
    // At the top of each pass, value[i] is the ';' that ended the previous part.
    ++i;  // the ';'
    while (i < n && IsCSpace(value[i])) ++i;
    // A name runs to '=' or ';', so "; foo; bar=1" gives foo with an empty value, then bar.
    const size_t nameStart = i;
    while (i < n && value[i] != '=' && value[i] != ';') ++i;
    ContentParam param{TrimCopy(value.substr(nameStart, i - nameStart)), {}};
    if (i < n && value[i] == '=') {
      ++i;
      while (i < n && IsCSpace(value[i])) ++i;
      // Inside quotes, a backslash takes the next byte as it is ("a\"b" gives a"b). An unclosed
      // quote runs to the end, and anything between the closing quote and the next ';' is
      // discarded.
      if (i < n && value[i] == '"') {
        ++i;
        while (i < n && value[i] != '"') {
          if (value[i] == '\\' && i + 1 < n) ++i;
          param.value += value[i];
          ++i;
        }
        while (i < n && value[i] != ';') ++i;
      } else {
        // An unquoted value is kept trimmed but otherwise as written, quotes and all.
        const size_t valueStart = i;
        while (i < n && value[i] != ';') ++i;
        param.value = TrimCopy(value.substr(valueStart, i - valueStart));
      }
    }
    // Parts with empty names, as in ";;", are dropped.
    if (!param.name.empty()) result.params.push_back(std::move(param));
  }
  return result;
}

std::vector<ContentParam> CombineParamContinuations(const std::vector<ContentParam>& params) {
  struct Segment {
    std::string value;
    bool extended = false;
  };
  std::vector<ContentParam> result;
  std::map<std::string, std::map<unsigned long, Segment>> bases;
  for (const ContentParam& p : params) {
    // Names without '*' pass through in their order.
    const size_t star = p.name.find('*');
    if (star == std::string::npos) {
      result.push_back(p);
      continue;
    }
    std::string suffix = p.name.substr(star + 1);
    // "name*" is an extended section 0, "name*2*" an extended section 2, and "name*1" a plain
    // section 1.
    bool extended = suffix.empty();
    if (!suffix.empty() && suffix.back() == '*') {
      extended = true;
      suffix.pop_back();
    }
    unsigned long number = 0;
    // Digits are read up to the first non-digit, so a suffix such as "x" gives section 0.
    for (size_t d = 0; d < suffix.size() && suffix[d] >= '0' && suffix[d] <= '9'; ++d) {
      number = number > ULONG_MAX / 10 ? ULONG_MAX : number * 10 + static_cast<unsigned long>(suffix[d] - '0');
    }
    // A repeated base and number keeps the last value. Bases compare case-sensitively, so
    // "Filename*0" and "filename*1" stay apart.
    bases[p.name.substr(0, star)][number] = Segment{p.value, extended};
  }
  for (const auto& [base, segments] : bases) {
    std::string text;
    std::string charset;
    bool first = true;
    // The inner map orders sections by number, for example 0, 1, 10.
    for (const auto& [number, segment] : segments) {
      if (!segment.extended) {
        text += segment.value;
      } else if (first && segment.value.find('\'') != std::string::npos) {
        const size_t q1 = segment.value.find('\'');
        const size_t q2 = segment.value.find('\'', q1 + 1);
        charset = segment.value.substr(0, q1);
        text += DecodePercentEscapes(std::string_view(segment.value).substr((q2 == std::string::npos ? q1 : q2) + 1));
      } else {
        text += DecodePercentEscapes(segment.value);
      }
      first = false;
    }
    // The joined text is converted from the first section's charset. Joined results follow the
    // plain ones, ordered by base name.
    result.push_back({base, DecodeToUtf8(text, charset)});
  }
  return result;
}

// Bytes outside TokenChars are removed, including the single quote and every byte at or above
// 0x80, so "file'name" gives "filename".
std::string KeepTokenChars(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (In(TokenChars(), c)) out += c;
  }
  return out;
}

std::string FormatContentParam(std::string_view name, std::string_view value, bool raw) {
  const std::string reduced = KeepTokenChars(name);
  if (reduced.empty() || value.empty()) return {};
  // The value goes between quotes unchanged when `raw` or clean; otherwise it is made UTF-8 and
  // written as an encoded word.
  const std::string written = raw || IsCleanParamValue(value) ? std::string(value) : EncodeRepairWord(EnsureUtf8(value));
  return "; " + reduced + "=\"" + written + "\"";
}

std::string RepairContentHeader(std::string_view name, std::string_view value, RepairMode mode) {
  // Only Content-Type counts as a type; any other name, Content-Disposition in practice, falls
  // back to "attachment".
  const bool isType = ToLowerCopy(name) == "content-type";
  const ContentValue parsed = ParseContentValue(value);
  std::string main = parsed.main;
  // A type no reader can take is text/plain (RFC 2045 5.2), as the reader
  // takes it: its text is shown, not hidden as a file.
  if (main.empty() || !std::all_of(main.begin(), main.end(), [](char c) { return In(MainValueChars(), c); })) {
    main = isType ? "text/plain" : "attachment";
  }
  std::string line = std::string(name) + ": " + main;
  for (const ContentParam& p : CombineParamContinuations(parsed.params)) {
    const std::string key = ToLowerCopy(KeepTokenChars(p.name));
    const bool clean = IsCleanParamValue(p.value);
    // An unclean charset is dropped in both modes, because a needed parameter is written raw.
    if (key == "charset" && !clean) continue;
    // Boundary and charset are written raw, and they are the only parameters strip mode keeps.
    const bool needed = key == "boundary" || key == "charset";
    if (mode == RepairMode::kStrip && !needed) continue;
    // The original name is passed, so the written name keeps its case and KeepTokenChars runs on
    // it again.
    line += FormatContentParam(p.name, p.value, needed);
  }
  return line;
}

namespace {

// A line of text where a header was due, with no header field after it
// before the blank line: the text itself (a file saved without headers,
// or headers run on into the text), which the body keeps rather than lose.
bool StartsBody(const std::vector<TextLine>& lines, size_t index) {
  const std::string_view first = lines[index].text;
  // Lines with a ':' or a leading blank or tab never start the body.
  if (first.empty() || first[0] == ' ' || first[0] == '\t' || first.find(':') != std::string_view::npos) return false;
  HeaderField field;
  for (size_t k = index + 1; k < lines.size() && !lines[k].text.empty(); ++k) {
    // For example, "Hello there" followed by "Subject: x" is a stray line to skip, not the start
    // of the body.
    if (ReadHeaderField(lines, k, field) && IsFieldName(field.name)) return false;
  }
  return true;
}

}  // namespace

std::string NormalizeEml(std::string_view text, RepairMode mode) {
  // FixBoundaries edits in place. The line views point into `copy`, which must outlive `lines`.
  std::string copy(text);
  FixBoundaries(copy);
  const std::vector<TextLine> lines = SplitLines(copy);
  // Mended lines use the first line's terminator; CRLF is used when there are no lines or only a
  // final line without LF.
  const std::string eol =
      lines.empty() || lines.front().terminator.empty() ? std::string("\r\n") : std::string(lines.front().terminator);

  std::string header;
  std::string body;
  body.reserve(copy.size());
  std::string fallbackFrom;
  bool fromSeen = false;
  bool inHeader = true;
  HeaderField field;
  size_t i = 0;
  while (i < lines.size()) {
    const TextLine& line = lines[i];
    if (inHeader) {
      // The blank line that ends the header is not copied; the result writes a fresh one after the
      // header.
      if (line.text.empty()) {
        inHeader = false;
        ++i;
        continue;
      }
      // When the body starts here, `i` is not advanced, so this line is copied into the body; any
      // other unreadable line is skipped alone.
      if (!ReadHeaderField(lines, i, field) || !IsFieldName(field.name)) {
        if (StartsBody(lines, i)) {
          inHeader = false;
          continue;
        }
        ++i;
        continue;
      }
      // Advancing past the continuations first means a dropped field drops all of its lines.
      i += field.lineCount;
      if (field.value.empty()) continue;
      const std::string lower = ToLowerCopy(field.name);
      if (mode == RepairMode::kStrip && !IsEssentialHeader(lower)) continue;
      if (NeedsMessageIdCheck(lower) && !IsValidMessageIdList(field.value)) continue;
      if (lower == "content-id" && !IsUsableContentId(field.value)) continue;
      if (IsAddressField(lower)) {
        bool anyValid = false;
        const std::string mended = RepairAddressHeader(field.value, anyValid);
        // A From with no members is dropped and does not count as seen.
        if (mended.empty()) continue;
        if (lower == "from") fromSeen = true;
        // The first Sender or Reply-To with a valid member becomes the From to use if none is
        // kept.
        if ((lower == "sender" || lower == "reply-to") && anyValid && fallbackFrom.empty()) fallbackFrom = mended;
        header += field.name + ": " + mended;
      } else if (lower == "content-type" || lower == "content-disposition") {
        header += RepairContentHeader(field.name, field.value, mode);
      } else {
        header += field.name + ": " + (IsAsciiText(field.value) ? field.value : EnsureUtf8(field.value));
      }
      // Each kept field is written unfolded, on a single line.
      header += eol;
      continue;
    }
    // In the body, every line starting with these names is rewritten, whichever part's header it
    // belongs to.
    if (StartsWithNoCase(line.text, "content-type:") || StartsWithNoCase(line.text, "content-disposition:")) {
      if (ReadHeaderField(lines, i, field) && IsFieldName(field.name)) {
        body += RepairContentHeader(field.name, field.value, mode);
        body += eol;
        i += field.lineCount;
        continue;
      }
    }
    // Here the name is not checked with IsFieldName; an unusable id is dropped with its
    // continuation lines.
    if (StartsWithNoCase(line.text, "content-id:") && ReadHeaderField(lines, i, field) &&
        !IsUsableContentId(field.value)) {
      i += field.lineCount;
      continue;
    }
    // Every other line keeps its own terminator.
    body += line.text;
    body += line.terminator;
    ++i;
  }
  // A missing From is put first, using the fallback or else the bare placeholder.
  if (!fromSeen) {
    const std::string from = fallbackFrom.empty() ? "<" + std::string(kPlaceholderSender) + ">" : fallbackFrom;
    header.insert(0, "From: " + from + eol);
  }
  std::string result;
  result.reserve(header.size() + eol.size() + body.size());
  result += header;
  // The blank line between header and body is written even when the input had none.
  result += eol;
  result += body;
  return result;
}

}  // namespace emlconv
