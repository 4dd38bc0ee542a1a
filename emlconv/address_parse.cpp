#include "emlconv/address_parse.h"

#include "emlconv/encoded_words.h"
#include "emlconv/header_format.h"
#include "emlconv/text_decoders.h"

namespace emlconv {
namespace {

bool IsDateSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The decimal value, held at `cap` once it passes it, so thirty digits read
// as out of range instead of wrapping.
uint64_t DigitsValue(std::string_view digits, uint64_t cap = 1000000) {
  uint64_t value = 0;
  for (const char c : digits) {
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > cap) return cap + 1;
  }
  return value;
}

bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1601-01-01 to the given date of the proleptic Gregorian calendar.
int64_t DaysSince1601(int64_t year, int month, int day) {
  const int64_t y = year - 1601;
  int64_t days = y * 365 + y / 4 - y / 100 + y / 400;
  for (int m = 1; m < month; ++m) days += DaysInMonth(year, m);
  return days + day - 1;
}

}  // namespace

std::vector<std::string> SplitAddressList(std::string_view text) {
  std::vector<std::string> members;
  std::string current;
  bool quoted = false;
  size_t commentDepth = 0;
  size_t angleDepth = 0;
  const auto finish = [&] {
    std::string trimmed = TrimBlanks(current);
    if (!trimmed.empty()) members.push_back(std::move(trimmed));
    current.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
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
    if (c == '"') {
      quoted = true;
      current += c;
    } else if (c == '(') {
      commentDepth = 1;
      current += c;
    } else if ((c == ',' || c == ';') && angleDepth == 0) {
      finish();
    } else if (c == ':' && angleDepth == 0) {
      current.clear();
    } else if (c == '<') {
      ++angleDepth;
      current += c;
    } else if (c == '>') {
      current += c;
      if (angleDepth > 0) --angleDepth;
    } else {
      current += c;
    }
  }
  finish();
  return members;
}

std::string UnquoteString(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::string(text);
  const std::string_view inner = text.substr(1, text.size() - 2);
  std::string out;
  out.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
    out += inner[i];
  }
  return out;
}

std::string UnquotePhrase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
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
    } else if (c == '"') {
      quoted = true;
      text += c;
    } else if (c == '(') {
      depth = 1;
    } else {
      text += c;
    }
  }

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
    address = close != std::string::npos ? TrimBlanks(std::string_view(text).substr(open + 1, close - open - 1))
                                         : TrimBlanks(std::string_view(text).substr(open + 1));
  } else {
    std::string t = TrimBlanks(text);
    if (t.find('@') != std::string::npos || IsExchangeDn(t)) {
      address = std::move(t);
    } else {
      name = std::move(t);
    }
  }
  if (address.starts_with('@')) {
    if (const size_t colon = address.find(':'); colon != std::string::npos) address = TrimBlanks(address.substr(colon + 1));
  }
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
  mailbox.displayName = DecodeRawHeaderText(UnquotePhrase(TrimBlanks(name)));
  if (IsExchangeDn(address)) mailbox.addressIsForeign = true;
  mailbox.address = EnsureUtf8(address);
  return mailbox;
}

std::vector<Mailbox> ParseDisplayList(std::string_view text) {
  std::vector<Mailbox> out;
  for (const std::string& member : SplitAddressList(text)) {
    Mailbox mailbox = ParseMailbox(member);
    if (!mailbox.displayName.empty() || !mailbox.address.empty()) out.push_back(std::move(mailbox));
  }
  return out;
}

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
      while (!copy.empty() && IsDateSpace(copy.back())) copy.pop_back();
      copy += c;
      while (i + 1 < text.size() && IsDateSpace(text[i + 1])) ++i;
    } else if (IsDateSpace(c) && !copy.empty() && copy.back() == ':') {
      continue;  // after a comment that followed a colon
    } else {
      copy += c == ',' ? ' ' : c;
    }
  }
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < copy.size()) {
    while (i < copy.size() && IsDateSpace(copy[i])) ++i;
    const size_t start = i;
    while (i < copy.size() && !IsDateSpace(copy[i])) ++i;
    if (i > start) tokens.push_back(copy.substr(start, i - start));
  }
  return tokens;
}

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
  if (text.size() < 3) return 0;
  const std::string lower = LowerCopy(text.substr(0, 3));
  for (int m = 0; m < 12; ++m) {
    if (lower == kMonths[m]) return m + 1;
  }
  return 0;
}

int ZoneOffsetMinutes(std::string_view token) {
  if (token.empty()) return 0;
  if (token.front() == '+' || token.front() == '-') {
    std::string digits;
    for (const char c : token.substr(1)) {
      if (c >= '0' && c <= '9') digits += c;
    }
    if (digits.size() < 3) return 0;
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
    const auto d = [&](size_t k) { return digits[k] - '0'; };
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

bool ParseMailDate(std::string_view text, uint64_t& out, int& zoneMinutes) {
  const std::vector<std::string> tokens = SplitDateTokens(text);
  if (tokens.empty()) return false;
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
  if (yearToken.size() <= 2) {
    year += year < 50 ? 2000 : 1900;
  } else if (yearToken.size() == 3) {
    year += 1900;
  }
  std::vector<std::string_view> pieces;
  std::string_view time = tokens[skip + 3];
  // A zone written onto the time ("10:52:37-0600") is the zone.
  std::string_view zoneToken = tokens.size() > skip + 4 ? std::string_view(tokens[skip + 4]) : std::string_view();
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
  if (pieces.size() < 2 || !IsAllDigits(pieces[0]) || !IsAllDigits(pieces[1])) return false;
  const uint64_t hour = DigitsValue(pieces[0]);
  const uint64_t minute = DigitsValue(pieces[1]);
  uint64_t second = pieces.size() >= 3 && IsAllDigits(pieces[2]) ? DigitsValue(pieces[2]) : 0;
  const int zone = ZoneOffsetMinutes(zoneToken);
  if (day < 1 || day > 31 || year < 1601 || year > 9999 || hour > 23 || minute > 59 || second > 60) return false;
  if (second == 60) second = 59;
  const auto y = static_cast<int64_t>(year);
  if (static_cast<int>(day) > DaysInMonth(y, month)) return false;
  const int64_t days = DaysSince1601(y, month, static_cast<int>(day));
  const uint64_t seconds = static_cast<uint64_t>(days) * 86400 + hour * 3600 + minute * 60 + second;
  const uint64_t filetime = seconds * 10000000ULL;
  const int64_t offset = static_cast<int64_t>(zone) * 600000000LL;
  if (offset > 0 && static_cast<uint64_t>(offset) > filetime) return false;
  out = offset >= 0 ? filetime - static_cast<uint64_t>(offset) : filetime + static_cast<uint64_t>(-offset);
  zoneMinutes = zone;
  return true;
}

}  // namespace emlconv
