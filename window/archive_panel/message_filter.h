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
