/*
 * Checks the archive panel's message filters. MatchesFilters looks for a text in one chosen field,
 * MatchesDateRange tests whole-day UTC bounds, and DatesForPreset turns a preset into from and to
 * days. Each test runs a table of cases and reports the failing case's input.
 */
#include "window/archive_panel/message_filter.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace window {
namespace {

// Sets only the fields the filters read. A date of 0 means the row has no date, and such a row
// passes every bound.
tovrin::PstMessageInfo Row(const char* subject, const char* name, const char* address, const char* to,
                           uint64_t date = 0) {
  tovrin::PstMessageInfo row;
  row.subject = subject;
  row.senderName = name;
  row.senderEmail = address;
  row.displayTo = to;
  row.date = date;
  return row;
}

TEST(MessageFilter, TextInTheChosenField) {
  const tovrin::PstMessageInfo row = Row("Quarterly Report", "Ann Lee", "ann@corp.example", "Team Alpha");
  struct Case {
    int field;
    const wchar_t* text;
    bool matches;
  } cases[] = {
      {kFilterSubject, L"", true},             // empty: every row
      {kFilterSubject, L"   ", true},          // blanks only: every row
      {kFilterSubject, L"  report ", true},    // trimmed, any case
      {kFilterSubject, L"QUARTERLY", true},
      {kFilterSubject, L"ann", false},
      {kFilterFrom, L"corp.EXAMPLE", true},    // the sender's address
      {kFilterFrom, L"lee", true},             // the sender's name
      {kFilterFrom, L"alpha", false},
      {kFilterTo, L"team a", true},
      {kFilterTo, L"report", false},
      {kFilterBody, L"corp.example", false},   // the address is not searched
      {kFilterBody, L"ann lee", true},
      {kFilterBody, L"alpha", true},
      {kFilterBody, L"report", true},
      {-1, L"alpha", true},                    // no selection: as Body
      {kFilterSubject, L"rep*", false},        // no wildcards
  };
  for (const Case& c : cases) {
    FilterSettings f;
    f.field = c.field;
    f.text = c.text;
    // The message narrows each wide character to a char, which prints only ASCII texts such as
    // these faithfully.
    EXPECT_EQ(MatchesFilters(f, row), c.matches) << c.field << " '" << std::string(c.text, c.text + wcslen(c.text))
                                                 << "'";
  }
}

TEST(MessageFilter, DateRangeBoundsAreWholeUtcDays) {
  const CalendarDate day{2026, 5, 10};
  const uint64_t start = DateToFiletime(day, 0, 0, 0);
  const uint64_t end = DateToFiletime(day, 23, 59, 59);
  EXPECT_EQ(start, 134228448000000000ULL);  // 2026-05-10 00:00:00 UTC
  FilterSettings from;
  from.from = day;
  FilterSettings to;
  to.to = day;
  struct Case {
    const FilterSettings& filter;
    uint64_t date;
    bool matches;
  } cases[] = {
      {from, start, true},       // exactly at the from bound
      {from, start - 1, false},
      {from, 0, true},           // no date: always shown
      {to, end, true},           // up to 23:59:59 of the day
      {to, end + 10000000, false},
      {to, 0, true},
      {FilterSettings{}, 1, true},
  };
  // Only the date matters here, so every text is empty. In the filetime's 100-nanosecond ticks,
  // end + 10000000 is one second past the day's last second.
  for (const Case& c : cases) EXPECT_EQ(MatchesDateRange(c.filter, Row("", "", "", "", c.date)), c.matches) << c.date;
  // The date test comes before the text.
  FilterSettings both = from;
  both.text = L"x";
  // The subject matches the text, yet the row is one tick before the from bound and is rejected,
  // so a text match cannot let an out-of-range date through.
  EXPECT_FALSE(MatchesFilters(both, Row("x", "", "", "", start - 1)));
}

TEST(MessageFilter, PresetsFromTheLocalClock) {
  // With TZ set to UTC the local clock is UTC, so the expected days do not depend on the machine's
  // zone.
  setenv("TZ", "UTC", 1);
  tzset();
  const std::time_t now = 1773576000;  // 2026-03-15 12:00:00 UTC
  struct Case {
    int preset;
    bool change;
    std::optional<CalendarDate> from;
    std::optional<CalendarDate> to;
  } cases[] = {
      {kPresetAll, true, std::nullopt, std::nullopt},
      {kPreset7Days, true, CalendarDate{2026, 3, 9}, CalendarDate{2026, 3, 15}},
      {kPreset30Days, true, CalendarDate{2026, 2, 14}, CalendarDate{2026, 3, 15}},
      {kPresetYear, true, CalendarDate{2026, 1, 1}, CalendarDate{2026, 3, 15}},
      {kPresetCustom, false, std::nullopt, std::nullopt},
      {-1, false, std::nullopt, std::nullopt},
  };
  // Ranges include today. Seven days run from 2026-03-09 through 2026-03-15, and thirty days from
  // 2026-02-14 (15 days in February plus 15 in March).
  for (const Case& c : cases) {
    const PresetDates d = DatesForPreset(c.preset, now);
    EXPECT_EQ(d.change, c.change) << c.preset;
    EXPECT_EQ(d.from, c.from) << c.preset;
    EXPECT_EQ(d.to, c.to) << c.preset;
  }
  // Across a month and a year end.
  EXPECT_EQ(DatesForPreset(kPreset7Days, 1767268800).from, (CalendarDate{2025, 12, 26}));  // 2026-01-01 12:00
  unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace window
