// The filter row's test of a message row: a date range and a search text in
// one chosen field. Plain values in, so it is tested without the controls.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "archive/pst_archive.h"

namespace window {

struct CalendarDate {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  bool operator==(const CalendarDate&) const = default;
};

enum FilterField : int { kFilterSubject = 0, kFilterFrom = 1, kFilterTo = 2, kFilterBody = 3 };

// What the filter row holds when a row is tested.
struct FilterSettings {
  int field = kFilterSubject;  // -1: no selection (searched as Body)
  std::wstring text;
  std::optional<CalendarDate> from;
  std::optional<CalendarDate> to;
};

// The date at the given time of day, taken as UTC, as a FILETIME.
uint64_t DateToFiletime(const CalendarDate& date, int hour, int minute, int second);

// Lower-cases by the user's LC_CTYPE (the same routine for text and fields).
std::wstring LowerText(const std::wstring& text);

// `needle` (already lower-cased) is a plain substring of the UTF-8 field.
bool ContainsFilterText(const std::wstring& needle, const std::string& field);

// The filter row made ready for testing many rows: its text trimmed and
// lower-cased and its dates turned into bounds once, not for every row.
class PreparedFilter {
 public:
  PreparedFilter() = default;  // every row passes
  explicit PreparedFilter(const FilterSettings& filter);

  // A row without a date passes any range.
  bool MatchesDateRange(const tovrin::PstMessageInfo& row) const;
  // The date range first, then the text in the chosen field.
  bool Matches(const tovrin::PstMessageInfo& row) const;

 private:
  int field_ = kFilterSubject;
  std::wstring needle_;           // lower-cased; empty: any text
  std::optional<uint64_t> from_;  // the from day's first second
  std::optional<uint64_t> to_;    // the to day's last second
};

// One row against the filter row as it is (prepared for this row alone).
bool MatchesDateRange(const FilterSettings& filter, const tovrin::PstMessageInfo& row);
bool MatchesFilters(const FilterSettings& filter, const tovrin::PstMessageInfo& row);

enum DatePreset : int { kPresetAll = 0, kPreset7Days, kPreset30Days, kPresetYear, kPresetCustom };

// What a preset writes into the pickers.
struct PresetDates {
  bool change = false;  // false: the pickers keep their dates, no refilter
  std::optional<CalendarDate> from;
  std::optional<CalendarDate> to;
};
// The dates of a preset at the local time `now`.
PresetDates DatesForPreset(int preset, std::time_t now);

}  // namespace window
