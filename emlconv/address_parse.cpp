/*
 * Parses mail address headers and date headers from raw header text. An address list passes
 * through SplitAddressItems, which cuts it into members and group markers, then SplitMember, which
 * separates mailboxes written without a comma, then ParseMailbox, which yields a display name and
 * an address for each piece. ParseAddressList runs these in that order and turns a named group
 * with no members into an entry of its own. Dates pass through SplitDateTokens and then
 * ParseMailDate, which gives 100-nanosecond ticks since 1601-01-01 in UTC. Each scanner tracks
 * quotes, comments and encoded words, so separators inside them stay text.
 */
#include "emlconv/address_parse.h"

#include <algorithm>

#include "emlconv/encoded_words.h"
#include "emlconv/header_format.h"
#include "emlconv/text_decoders.h"

namespace emlconv {
namespace {

// Where the encoded word at `i` ends, or 0: a word is read whole, so a
// quote or a colon inside it ("=?UTF-8?Q?"Peter M=C3=BCller"?=") is text
// of the name, not syntax of the list.
size_t EncodedWordEnd(std::string_view text, size_t i) {
  // The two opening characters are checked first, so ParseEncodedWord runs only where a word can
  // begin; a malformed word gives 0, and the caller then reads its characters one by one.
  if (text[i] != '=' || i + 1 >= text.size() || text[i + 1] != '?') return 0;
  const std::optional<EncodedWord> word = ParseEncodedWord(text, i);
  return word ? word->end : 0;
}

// A blank of a header value: space, tab, or a line break left by unfolding.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The decimal value, held at `cap` once it passes it, so thirty digits read
// as out of range instead of wrapping.
uint64_t DigitsValue(std::string_view digits, uint64_t cap = 1000000) {
  uint64_t value = 0;
  for (const char c : digits) {
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Returning cap + 1 puts the value past every range check the callers make: a day written as
    // 99999999 reads as 1000001 and fails the test against 31. Callers check for digits first;
    // empty text gives 0.
    if (value > cap) return cap + 1;
  }
  return value;
}

bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must be in 1..12; both callers pass either a month already accepted from MonthFromName
  // or the loop counter below it.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1601-01-01 to the given date of the proleptic Gregorian calendar.
int64_t DaysSince1601(int64_t year, int month, int day) {
  const int64_t y = year - 1601;
  // Counts the leap days over the y whole years since 1601 by the 4, 100 and 400 rules; for 1970,
  // y = 369 gives 134685 + 92 - 3 = 134774 days.
  int64_t days = y * 365 + y / 4 - y / 100 + y / 400;
  // Adds the earlier months of the same year with that year's February, so 1601-03-01 is 31 + 28 =
  // 59.
  for (int m = 1; m < month; ++m) days += DaysInMonth(year, m);
  return days + day - 1;
}

}  // namespace

// Cuts a header value at commas and semicolons that lie outside quotes, comments, encoded words
// and angle brackets. For "Team: a@x, b@x;" it yields a group start named Team, the members a@x
// and b@x, and a group end. A group still open at the end gets no end marker; ParseAddressList
// closes it.
std::vector<AddressListItem> SplitAddressItems(std::string_view text) {
  std::vector<AddressListItem> items;
  std::string current;
  bool quoted = false;
  size_t commentDepth = 0;
  size_t angleDepth = 0;
  bool inGroup = false;
  // Blank members, as from ",," or a trailing comma, are dropped.
  const auto finish = [&] {
    std::string trimmed = TrimBlanks(current);
    if (!trimmed.empty()) items.push_back({AddressListItem::kMember, std::move(trimmed)});
    current.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Inside a quote or a comment every character is kept, and a backslash keeps the next one as
    // well, so an escaped quote or parenthesis neither ends nor nests. A quote does not open
    // inside a comment, and a comment does not open inside a quote.
    if (quoted || commentDepth > 0) {
      current += c;
      if (c == '\\' && i + 1 < text.size()) {
        current += text[++i];
      } else if (quoted) {
        if (c == '"') quoted = false;
      } else if (c == '(') {
        ++commentDepth;
      } else if (c == ')') {
        --commentDepth;
      }
      continue;
    }
    // An encoded word is copied whole, so its commas, colons and quotes stay text.
    if (const size_t end = EncodedWordEnd(text, i); end != 0) {
      current.append(text.substr(i, end - i));
      i = end - 1;
    } else if (c == '"') {
      quoted = true;
      current += c;
    } else if (c == '(') {
      commentDepth = 1;
      current += c;
    } else if ((c == ',' || c == ';') && angleDepth == 0) {
      finish();
      if (c == ';' && inGroup) {
        items.push_back({AddressListItem::kGroupEnd, {}});
        inGroup = false;
      }
    } else if (c == ':' && angleDepth == 0) {
      // The group's name, its comments left out, shown as a display name.
      const Mailbox name = ParseMailbox(current);
      // Passing the text so far through ParseMailbox drops its comments. An empty name before the
      // colon gives a group start with empty text, which ParseAddressList never reports as an
      // empty group.
      items.push_back({AddressListItem::kGroupStart, name.displayName.empty() ? name.address : name.displayName});
      inGroup = true;
      current.clear();
    } else if (c == '<') {
      ++angleDepth;
      current += c;
    } else if (c == '>') {
      current += c;
      // A stray '>' is kept as text and cannot push the depth below zero, so later commas still
      // split.
      if (angleDepth > 0) --angleDepth;
    } else {
      current += c;
    }
  }
  // The text after the last separator becomes the final member.
  finish();
  return items;
}

// Group starts and group ends are dropped, so the members of a group come out like any other
// member.
std::vector<std::string> SplitAddressList(std::string_view text) {
  std::vector<std::string> members;
  for (AddressListItem& item : SplitAddressItems(text)) {
    if (item.kind == AddressListItem::kMember) members.push_back(std::move(item.text));
  }
  return members;
}

std::string UnquoteString(std::string_view text) {
  // Only text quoted at both ends is unquoted; anything else, including a lone '"', comes back
  // unchanged.
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::string(text);
  const std::string_view inner = text.substr(1, text.size() - 2);
  std::string out;
  out.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    // A backslash is dropped and the character after it is kept; a backslash that is the last
    // inner character is kept as it is.
    if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
    out += inner[i];
  }
  return out;
}

// Removes every quote mark outside encoded words but keeps the quoted text, so `Jo "the" Doe`
// becomes `Jo the Doe`. A backslash escapes only inside quotes.
std::string UnquotePhrase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (const size_t end = quoted ? 0 : EncodedWordEnd(text, i); end != 0) {
      // Quotes inside an encoded word are text (RFC 2047 5), as Python
      // shows them.
      out.append(text.substr(i, end - i));
      i = end - 1;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (quoted && c == '\\' && i + 1 < text.size()) {
      out += text[++i];
    } else {
      out += c;
    }
  }
  return out;
}

Mailbox ParseMailbox(std::string_view member) {
  std::string text;
  std::string comment;
  bool quoted = false;
  size_t depth = 0;
  for (size_t i = 0; i < member.size(); ++i) {
    const char c = member[i];
    if (depth > 0) {
      if (c == '\\' && i + 1 < member.size()) {
        comment += member[++i];
      } else if (c == '(') {
        ++depth;
        comment += c;
      } else if (c == ')') {
        // The outermost ')' ends the comment and is not kept; nested parentheses stay in the
        // comment text.
        if (--depth > 0) comment += c;
      } else {
        comment += c;
      }
    } else if (quoted) {
      text += c;
      if (c == '\\' && i + 1 < member.size()) {
        text += member[++i];
      } else if (c == '"') {
        quoted = false;
      }
    } else if (const size_t end = EncodedWordEnd(member, i); end != 0) {
      text.append(member.substr(i, end - i));
      i = end - 1;
      comment.clear();
    } else if (c == '"') {
      quoted = true;
      text += c;
      comment.clear();
    } else if (c == '(') {
      depth = 1;
      // A later comment is joined to the earlier one with a single blank.
      if (!comment.empty()) comment += ' ';
    } else {
      text += c;
      // A comment inside the address ("jdoe@machine(comment).example") or
      // before the name is no name; only the comments after it are.
      if (!IsBlank(c)) comment.clear();
    }
  }

  // Finds the first '<' outside quotes and encoded words and the last '>' after it, so a '>'
  // inside the address does not cut it short.
  size_t open = std::string::npos;
  size_t close = std::string::npos;
  quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        quoted = false;
      }
    } else if (const size_t end = EncodedWordEnd(text, i); end != 0) {
      i = end - 1;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '<' && open == std::string::npos) {
      open = i;
    } else if (c == '>' && open != std::string::npos) {
      close = i;
    }
  }

  Mailbox mailbox;
  std::string name;
  std::string address;
  if (open != std::string::npos) {
    name = TrimBlanks(std::string_view(text).substr(0, open));
    // Without a closing '>', the address runs to the end of the text.
    address = close != std::string::npos ? TrimBlanks(std::string_view(text).substr(open + 1, close - open - 1))
                                         : TrimBlanks(std::string_view(text).substr(open + 1));
  } else {
    std::string t = TrimBlanks(text);
    // Without angle brackets, the whole text is the address when it holds '@' or passes
    // IsExchangeDn, and the name otherwise.
    if (t.find('@') != std::string::npos || IsExchangeDn(t)) {
      address = std::move(t);
    } else {
      name = std::move(t);
    }
  }
  address = JoinObsoleteBlanks(address);
  // A leading source route such as "@a,@b:user@x" is dropped up to its first colon.
  if (address.starts_with('@')) {
    if (const size_t colon = address.find(':'); colon != std::string::npos) address = TrimBlanks(address.substr(colon + 1));
  }
  // A quoted local part followed only by '@' and kExchangePlaceholderDomain, compared in lower
  // case, is reduced to the unquoted local part and marked foreign. The scan steps over escaped
  // characters two at a time.
  if (address.size() >= 2 && address.front() == '"') {
    size_t i = 1;
    while (i < address.size() && address[i] != '"') i += address[i] == '\\' ? 2 : 1;
    if (i < address.size()) {
      const std::string rest = LowerCopy(TrimBlanks(std::string_view(address).substr(i + 1)));
      if (rest == std::string("@") + kExchangePlaceholderDomain) {
        address = UnquoteString(std::string_view(address).substr(0, i + 1));
        mailbox.addressIsForeign = true;
      }
    }
  }
  // A comment names an address; alone (as in "Team: (none);") it is no
  // member.
  if (name.empty() && !address.empty()) name = TrimBlanks(comment);
  // The name is trimmed, unquoted and then decoded by DecodeRawHeaderText; the address only passes
  // through EnsureUtf8.
  mailbox.displayName = DecodeRawHeaderText(UnquotePhrase(TrimBlanks(name)));
  if (IsExchangeDn(address)) mailbox.addressIsForeign = true;
  mailbox.address = EnsureUtf8(address);
  return mailbox;
}

// Splits one comma-separated member where mailboxes stand together without a comma: after each
// angle address, and between words that each hold '@'. Anything else comes back as one piece
// starting after the last angle address. A remainder of blanks only gives a blank piece, which
// ParseAddressList skips.
std::vector<std::string> SplitMember(std::string_view member) {
  // The words at the top level (outside quotes, comments and angle
  // brackets), each with the comments after it, and whether any angle
  // address stands there.
  struct Word {
    size_t begin;
    size_t end;  // past the word and its trailing comments
    bool at;     // holds '@'
  };
  std::vector<std::string> out;
  std::vector<Word> words;
  bool quoted = false;
  size_t comment = 0;
  size_t angle = 0;
  size_t start = 0;  // where the current piece began (after an angle address)
  bool inWord = false;
  for (size_t i = 0; i < member.size(); ++i) {
    const char c = member[i];
    if (quoted || comment > 0) {
      if (c == '\\') {
        ++i;
      } else if (quoted && c == '"') {
        quoted = false;
      } else if (!quoted && c == '(') {
        ++comment;
      } else if (!quoted && c == ')') {
        --comment;
      }
      // Quoted text and comments extend the last word, so a word's comments go with it when the
      // member is cut.
      if (!words.empty()) words.back().end = std::min(i + 1, member.size());
      continue;
    }
    if (angle > 0) {
      if (c == '"') quoted = true;
      if (c == '<') ++angle;
      // Nested brackets are counted, so only the '>' matching the first '<' ends the mailbox. The
      // piece runs from start through that '>', name words included, which is why the words are
      // cleared.
      if (c == '>' && --angle == 0) {
        // An angle address ends its mailbox: "Bob <b@x> bobby <c@x>" is two.
        out.emplace_back(member.substr(start, i + 1 - start));
        start = i + 1;
        words.clear();
        inWord = false;
      }
      continue;
    }
    const bool blank = IsBlank(c);
    if (const size_t end = EncodedWordEnd(member, i); end != 0) {
      // An encoded word right after a word joins that word; after a blank it starts a new word.
      if (!inWord) words.push_back({i, end, false});
      words.back().end = end;
      inWord = true;
      i = end - 1;
      continue;
    }
    if (c == '<') {
      angle = 1;
      words.clear();
      inWord = false;
      continue;
    }
    if (c == '(') {
      comment = 1;
      inWord = false;
      // The '(' is taken into the last word, so the comment that follows belongs to that word.
      if (!words.empty()) words.back().end = i + 1;
      continue;
    }
    if (blank) {
      inWord = false;
      continue;
    }
    // Blanks around '.' and '@' are the obsolete forms of one address.
    const bool joins = !words.empty() &&
                       (c == '.' || c == '@' || member[words.back().end - 1] == '.' ||
                        member[words.back().end - 1] == '@');
    // When joins is true, the character goes into the last word even across blanks, so "john . doe
    // @ x" counts as a single word holding '@'.
    if (!inWord && !joins) words.push_back({i, i + 1, false});
    if (c == '"') quoted = true;
    words.back().end = i + 1;
    if (c == '@') words.back().at = true;
    inWord = true;
  }
  // Addresses side by side without a comma ("tim@x concierge@x"): one
  // mailbox each, with the comments after it.
  const bool separate = words.size() >= 2 && std::all_of(words.begin(), words.end(), [](const Word& w) { return w.at; });
  // Splits by words only when every quote, comment and bracket has closed. Each piece runs to the
  // next word's start, so trailing blanks and comments stay with it: "tim@x concierge@x" gives
  // "tim@x " and "concierge@x".
  if (angle == 0 && comment == 0 && !quoted && separate) {
    for (size_t k = 0; k < words.size(); ++k) {
      const size_t end = k + 1 < words.size() ? words[k + 1].begin : member.size();
      out.emplace_back(member.substr(k == 0 ? start : words[k].begin, end - (k == 0 ? start : words[k].begin)));
    }
    return out;
  }
  if (start < member.size()) out.emplace_back(member.substr(start));
  return out;
}

std::string JoinObsoleteBlanks(std::string_view address) {
  std::string out;
  out.reserve(address.size());
  bool quoted = false;
  for (size_t i = 0; i < address.size(); ++i) {
    const char c = address[i];
    if (quoted) {
      out += c;
      if (c == '\\' && i + 1 < address.size()) {
        out += address[++i];
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == '"') quoted = true;
    if (c == ' ' || c == '\t') {
      size_t k = i;
      while (k < address.size() && (address[k] == ' ' || address[k] == '\t')) ++k;
      const bool before = !out.empty() && (out.back() == '.' || out.back() == '@');
      const bool after = k < address.size() && (address[k] == '.' || address[k] == '@');
      if (before || after) {
        i = k - 1;
        continue;
      }
    }
    out += c;
  }
  return out;
}

// Empty groups are left out, so only mailboxes remain.
std::vector<Mailbox> ParseDisplayList(std::string_view text) {
  std::vector<Mailbox> out;
  for (const AddressListEntry& entry : ParseAddressList(text)) {
    if (!entry.emptyGroup) out.push_back(entry.mailbox);
  }
  return out;
}

std::vector<AddressListEntry> ParseAddressList(std::string_view text) {
  return ParseAddressList(SplitAddressItems(text));
}

// Group names are not attached to members. A group start, a group end or the end of the list
// closes the open group. A named group in which no member parsed to a name or an address becomes
// one entry with emptyGroup set and the group name as display name; "Team: (none);" gives such an
// entry.
std::vector<AddressListEntry> ParseAddressList(const std::vector<AddressListItem>& items) {
  std::vector<AddressListEntry> out;
  std::string group;  // the open group's name
  bool inGroup = false;
  size_t members = 0;
  const auto closeGroup = [&] {
    if (inGroup && members == 0 && !group.empty()) {
      AddressListEntry entry;
      entry.emptyGroup = true;
      entry.mailbox.displayName = group;
      out.push_back(std::move(entry));
    }
    inGroup = false;
    group.clear();
  };
  for (const AddressListItem& item : items) {
    if (item.kind == AddressListItem::kGroupStart) {
      closeGroup();
      inGroup = true;
      members = 0;
      group = item.text;
      continue;
    }
    if (item.kind == AddressListItem::kGroupEnd) {
      closeGroup();
      continue;
    }
    for (const std::string& piece : SplitMember(item.text)) {
      Mailbox mailbox = ParseMailbox(piece);
      // Pieces that yield neither a name nor an address, such as a comment alone or blanks, are
      // skipped and not counted as members.
      if (mailbox.displayName.empty() && mailbox.address.empty()) continue;
      ++members;
      out.push_back({std::move(mailbox), false});
    }
  }
  closeGroup();
  return out;
}

// Drops comments, turns commas into blanks and splits at blanks: "Tue, 1 Jul 2003 10 : 52 : 37
// +0200 (CEST)" gives Tue, 1, Jul, 2003, 10:52:37 and +0200.
std::vector<std::string> SplitDateTokens(std::string_view text) {
  std::string copy;
  size_t depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (depth > 0) {
      if (c == '\\') {
        ++i;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        --depth;
      }
    } else if (c == '(') {
      depth = 1;
    } else if (c == ':') {
      // Old mailers wrote the time with blanks around its colons
      // ("10 : 52 : 37"); the time stays one token.
      while (!copy.empty() && IsBlank(copy.back())) copy.pop_back();
      copy += c;
      while (i + 1 < text.size() && IsBlank(text[i + 1])) ++i;
    } else if (IsBlank(c) && !copy.empty() && copy.back() == ':') {
      // After a colon, blanks are skipped only up to a comment; blanks that follow that comment
      // are dropped here.
      continue;  // after a comment that followed a colon
    } else {
      copy += c == ',' ? ' ' : c;
    }
  }
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < copy.size()) {
    while (i < copy.size() && IsBlank(copy[i])) ++i;
    const size_t start = i;
    while (i < copy.size() && !IsBlank(copy[i])) ++i;
    if (i > start) tokens.push_back(copy.substr(start, i - start));
  }
  return tokens;
}

// Empty text does not count as digits, so an empty token fails every digit check.
bool IsAllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int MonthFromName(std::string_view text) {
  static constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                            "jul", "aug", "sep", "oct", "nov", "dec"};
  // Only the first three letters count, in any case, so "Sept" and "September" both give 9.
  if (text.size() < 3) return 0;
  const std::string lower = LowerCopy(text.substr(0, 3));
  for (int m = 0; m < 12; ++m) {
    if (lower == kMonths[m]) return m + 1;
  }
  return 0;
}

// Gives the offset east of UTC in minutes; anything not recognised, including unknown zone names,
// reads as 0.
int ZoneOffsetMinutes(std::string_view token) {
  if (token.empty()) return 0;
  if (token.front() == '+' || token.front() == '-') {
    std::string digits;
    // Non-digits are skipped, so "+02:00" reads as 0200.
    for (const char c : token.substr(1)) {
      if (c >= '0' && c <= '9') digits += c;
    }
    if (digits.size() < 3) return 0;
    // Three digits are padded at the front: "+530" becomes 0530, which is 330 minutes. Digits
    // after the fourth are ignored.
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
    const auto d = [&](size_t k) { return digits[k] - '0'; };
    // Takes hours from the first two digits and minutes from the next two: "-0600" gives -360.
    const int minutes = (10 * d(0) + d(1)) * 60 + 10 * d(2) + d(3);
    return token.front() == '-' ? -minutes : minutes;
  }
  static constexpr std::pair<const char*, int> kZones[] = {
      {"gmt", 0},    {"ut", 0},     {"utc", 0},    {"z", 0},      {"est", -300}, {"edt", -240}, {"cst", -360},
      {"cdt", -300}, {"mst", -420}, {"mdt", -360}, {"pst", -480}, {"pdt", -420},
  };
  const std::string lower = LowerCopy(token);
  for (const auto& [name, minutes] : kZones) {
    if (lower == name) return minutes;
  }
  return 0;
}

bool ParseMailDate(std::string_view text, uint64_t& out) {
  int zone = 0;
  return ParseMailDate(text, out, zone);
}

// Sets `out` to 100-nanosecond ticks since 1601-01-01 UTC and sets zoneMinutes to the zone's
// offset; on failure both are left untouched.
bool ParseMailDate(std::string_view text, uint64_t& out, int& zoneMinutes) {
  const std::vector<std::string> tokens = SplitDateTokens(text);
  if (tokens.empty()) return false;
  // A first token that is neither digits nor a month name is taken as the weekday and skipped
  // without further checks. The next four tokens must be day, month, year and time, in that order.
  const bool weekday = !IsAllDigits(tokens[0]) && MonthFromName(tokens[0]) == 0;
  const size_t skip = weekday ? 1 : 0;
  if (tokens.size() < skip + 4) return false;
  if (!IsAllDigits(tokens[skip])) return false;
  const uint64_t day = DigitsValue(tokens[skip]);
  const int month = MonthFromName(tokens[skip + 1]);
  if (month == 0) return false;
  const std::string& yearToken = tokens[skip + 2];
  if (!IsAllDigits(yearToken)) return false;
  uint64_t year = DigitsValue(yearToken);
  // A year of one or two digits below 50 lands in the 2000s and the rest in the 1900s ("03" is
  // 2003, "97" is 1997); a three-digit year counts from 1900 ("103" is 2003).
  if (yearToken.size() <= 2) {
    year += year < 50 ? 2000 : 1900;
  } else if (yearToken.size() == 3) {
    year += 1900;
  }
  std::vector<std::string_view> pieces;
  std::string_view time = tokens[skip + 3];
  size_t zoneIndex = skip + 4;
  // A 12-hour time: "06:09:22 PM EDT" or "06:09:22pm".
  int meridiem = 0;  // 1 AM, 2 PM
  const auto meridiemOf = [](std::string_view word) {
    const std::string lower = LowerCopy(word);
    if (lower == "am" || lower == "a.m.") return 1;
    if (lower == "pm" || lower == "p.m.") return 2;
    return 0;
  };
  // AM or PM is either the token after the time, which moves the zone one token further on, or the
  // last two letters of the time.
  if (tokens.size() > zoneIndex && (meridiem = meridiemOf(tokens[zoneIndex])) != 0) {
    ++zoneIndex;
  } else if (time.size() > 2 && (meridiem = meridiemOf(time.substr(time.size() - 2))) != 0) {
    time.remove_suffix(2);
  }
  // A zone written onto the time ("10:52:37-0600") is the zone.
  std::string_view zoneToken = tokens.size() > zoneIndex ? std::string_view(tokens[zoneIndex]) : std::string_view();
  // The search starts after the first character, so the time's first character is never taken as a
  // sign.
  if (const size_t sign = time.find_first_of("+-", 1); sign != std::string_view::npos) {
    zoneToken = time.substr(sign);
    time = time.substr(0, sign);
  }
  // Some mailers separate the time's parts with dots.
  const char separator = time.find(':') == std::string_view::npos && time.find('.') != std::string_view::npos ? '.' : ':';
  for (size_t start = 0;;) {
    const size_t colon = time.find(separator, start);
    pieces.push_back(time.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  // Seconds may be missing, but hour and minute may not; an empty piece, as in "10::37", fails.
  if (pieces.size() < 2 || !IsAllDigits(pieces[0]) || !IsAllDigits(pieces[1])) return false;
  uint64_t hour = DigitsValue(pieces[0]);
  if (meridiem != 0) {
    if (hour < 1 || hour > 12) return false;
    // 12 AM becomes 0, 12 PM stays 12, and 6 PM becomes 18.
    hour = hour % 12 + (meridiem == 2 ? 12 : 0);
  }
  const uint64_t minute = DigitsValue(pieces[1]);
  // A third piece that is not digits reads as 0 seconds instead of failing.
  uint64_t second = pieces.size() >= 3 && IsAllDigits(pieces[2]) ? DigitsValue(pieces[2]) : 0;
  const int zone = ZoneOffsetMinutes(zoneToken);
  // Years before 1601 are rejected because DaysSince1601 only counts forward; the cap at 9999
  // keeps the tick count well inside 64 bits.
  if (day < 1 || day > 31 || year < 1601 || year > 9999 || hour > 23 || minute > 59 || second > 60) return false;
  // A leap second is held at second 59 of the same minute.
  if (second == 60) second = 59;
  const auto y = static_cast<int64_t>(year);
  // Rejects dates such as 30 February, and 29 February outside leap years.
  if (static_cast<int>(day) > DaysInMonth(y, month)) return false;
  const int64_t days = DaysSince1601(y, month, static_cast<int>(day));
  const uint64_t seconds = static_cast<uint64_t>(days) * 86400 + hour * 3600 + minute * 60 + second;
  const uint64_t filetime = seconds * 10000000ULL;
  // Converts the zone to the same units, 600,000,000 ticks per minute. Subtracting an eastern
  // offset turns local time into UTC: "Thu, 1 Jan 1970 01:00:00 +0100" gives 116444772000000000 -
  // 36000000000 = 116444736000000000.
  const int64_t offset = static_cast<int64_t>(zone) * 600000000LL;
  // Only a positive offset can take the result below zero, for times close to 1601-01-01, and such
  // a date is rejected.
  if (offset > 0 && static_cast<uint64_t>(offset) > filetime) return false;
  out = offset >= 0 ? filetime - static_cast<uint64_t>(offset) : filetime + static_cast<uint64_t>(-offset);
  zoneMinutes = zone;
  return true;
}

}  // namespace emlconv
