/*
 * Matches message rows against the filter. PreparedFilter lowers the search text and turns the
 * date range into FILETIME bounds once, so a match does no setup; the date and preset helpers feed
 * it.
 */
#include "window/archive_panel/message_filter.h"

#include <locale.h>
#include <wctype.h>

#include "platform/text.h"

namespace window {

namespace {

// Uses the user's LC_CTYPE from the environment, else C.UTF-8, else C; if all three fail it stays
// null and LowerText falls back to towlower.
locale_t UserCtype() {
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (l == static_cast<locale_t>(nullptr)) l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (l == static_cast<locale_t>(nullptr)) l = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    return l;
  }();
  return loc;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Treats March as the first month, so the leap day ends the year. Example 1970-01-01: y=1969,
  // era=4, yoe=369, doy=306, doe=135080, and 4×146097+135080−719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

std::wstring Trim(const std::wstring& text) {
  const auto isSpace = [](wchar_t c) { return iswspace(static_cast<wint_t>(c)) != 0; };
  size_t b = 0;
  size_t e = text.size();
  while (b < e && isSpace(text[b])) ++b;
  while (e > b && isSpace(text[e - 1])) --e;
  return text.substr(b, e - b);
}

CalendarDate FromTm(const std::tm& t) { return CalendarDate{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday}; }

}  // namespace

uint64_t DateToFiletime(const CalendarDate& date, int hour, int minute, int second) {
  const int64_t days = DaysFromCivil(date.year, static_cast<unsigned>(date.month), static_cast<unsigned>(date.day));
  const int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second;
  // 11644473600 is the seconds from 1601-01-01 to 1970-01-01, and a second holds 10,000,000 ticks
  // of 100 ns, so the result is a FILETIME.
  return static_cast<uint64_t>(seconds + 11644473600LL) * 10000000ULL;
}

std::wstring LowerText(const std::wstring& text) {
  std::wstring out = text;
  const locale_t loc = UserCtype();
  for (wchar_t& c : out) {
    c = static_cast<wchar_t>(loc != static_cast<locale_t>(nullptr) ? towlower_l(static_cast<wint_t>(c), loc)
                                                                    : towlower(static_cast<wint_t>(c)));
  }
  return out;
}

bool ContainsFilterText(const std::wstring& needle, const std::string& field) {
  return LowerText(platform::Utf8ToWide(field)).find(needle) != std::wstring::npos;
}

PreparedFilter::PreparedFilter(const FilterSettings& filter) : field_(filter.field) {
  const std::wstring text = Trim(filter.text);
  // Text that is empty or only white space leaves the needle empty, so the text test is off.
  if (!text.empty()) needle_ = LowerText(text);
  if (filter.from) from_ = DateToFiletime(*filter.from, 0, 0, 0);
  // The end date counts up to 23:59:59 of that day.
  if (filter.to) to_ = DateToFiletime(*filter.to, 23, 59, 59);
}

bool PreparedFilter::MatchesDateRange(const tovrin::PstMessageInfo& row) const {
  // A row with no date (0) passes any range.
  if (row.date == 0) return true;
  if (from_ && row.date < *from_) return false;
  if (to_ && row.date > *to_) return false;
  return true;
}

bool PreparedFilter::Matches(const tovrin::PstMessageInfo& row) const {
  if (!MatchesDateRange(row)) return false;
  if (needle_.empty()) return true;
  switch (field_) {
    case kFilterSubject:
      return ContainsFilterText(needle_, row.subject);
    case kFilterFrom:
      return ContainsFilterText(needle_, row.senderName) || ContainsFilterText(needle_, row.senderEmail);
    case kFilterTo:
      return ContainsFilterText(needle_, row.displayTo);
    default:
      // Rows hold no body: the texts a body search can reach.
      return ContainsFilterText(needle_, row.subject) || ContainsFilterText(needle_, row.senderName) ||
             ContainsFilterText(needle_, row.displayTo);
  }
}

// Prepares the whole filter on each call, so loops should use PreparedFilter instead.
bool MatchesDateRange(const FilterSettings& filter, const tovrin::PstMessageInfo& row) {
  return PreparedFilter(filter).MatchesDateRange(row);
}

bool MatchesFilters(const FilterSettings& filter, const tovrin::PstMessageInfo& row) {
  return PreparedFilter(filter).Matches(row);
}

PresetDates DatesForPreset(int preset, std::time_t now) {
  PresetDates out;
  // An unknown or custom preset leaves change false, so the caller keeps its dates.
  if (preset < 0 || preset >= kPresetCustom) return out;
  out.change = true;
  // All sets change with neither bound, which clears the range.
  if (preset == kPresetAll) return out;
  std::tm local{};
  localtime_r(&now, &local);
  out.to = FromTm(local);
  std::tm from = local;
  if (preset == kPresetYear) {
    from.tm_mon = 0;
    from.tm_mday = 1;
  } else {
    // Seven days counts today: the 10th gives the 4th. mktime carries a day below 1 into the month
    // before.
    from.tm_mday -= preset == kPreset7Days ? 6 : 29;
    from.tm_isdst = -1;
    from.tm_hour = 12;  // away from a daylight-saving gap
    mktime(&from);
  }
  out.from = FromTm(from);
  return out;
}

}  // namespace window
