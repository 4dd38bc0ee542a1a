/*
 * Implements the text helpers that the readers share: dropping the subject marker, building a
 * sorted, lower-cased recipients key, ASCII lower-casing, and turning a FILETIME into an ISO date
 * through FileTimeToCalendar.
 */
#include "archive/walk/property_readers.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "enginecore/filetime.h"

namespace tovrin {
namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string StripSubjectMarker(std::string subject) {
  // The size check keeps a lone 0x01 byte as it is; from two bytes up, erase(0, 2) always has both
  // bytes to remove.
  if (subject.size() > 1 && static_cast<unsigned char>(subject[0]) == 0x01) subject.erase(0, 2);
  return subject;
}

std::string RecipientsKeyFromDisplayTo(const std::string& displayTo) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t semi = displayTo.find(';', start);
    // At the last part `semi` is npos, so substr runs to the end. For example, "Bob ; alice;"
    // gives "bob" and "alice", drops the empty trailing part and yields "alice;bob".
    std::string part = displayTo.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
    const size_t first = part.find_first_not_of(" \t\r\n");
    if (first != std::string::npos) {
      const size_t last = part.find_last_not_of(" \t\r\n");
      parts.push_back(ToLowerText(part.substr(first, last - first + 1)));
    }
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  // std::string compares as unsigned bytes (char_traits<char>::lt), a
  // shorter prefix first.
  std::sort(parts.begin(), parts.end());
  std::string key;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) key += ';';
    key += parts[i];
  }
  return key;
}

std::string ToLowerText(std::string text) {
  for (char& c : text) c = LowerAscii(c);
  return text;
}

std::string FormatIsoDate(uint64_t filetime) {
  if (filetime == 0) return {};
  CalendarTime t;
  // A time the conversion rejects gives the same empty text as 0.
  if (!FileTimeToCalendar(filetime, t)) return {};
  // Every message's date passes here: digits are written by hand, each
  // field zero-padded to its width and never cut.
  std::string text;
  // The usual 20-character form fits without regrowing.
  text.reserve(24);
  // Pads on the left with zeros up to `width`, so month 3 becomes "03", and a longer value such as
  // year 12345 is kept whole.
  auto field = [&text](unsigned value, size_t width, char after) {
    char digits[12];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    const auto count = static_cast<size_t>(end - digits);
    if (count < width) text.append(width - count, '0');
    text.append(digits, count);
    text += after;
  };
  field(t.year, 4, '-');
  field(t.month, 2, '-');
  field(t.day, 2, 'T');
  field(t.hour, 2, ':');
  field(t.minute, 2, ':');
  field(t.second, 2, 'Z');
  return text;
}

}  // namespace tovrin
