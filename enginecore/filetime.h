// FILETIME values of an archive as calendar time and as the preview
// header's date text; no time-zone shift anywhere (the values are UTC).
#pragma once

#include <cstdint>
#include <string>

namespace tovrin {

// A calendar time in UTC, as the FILETIME conversion gives it.
struct CalendarTime {
  unsigned year = 0;
  unsigned month = 0;        // 1 to 12
  unsigned day = 0;          // 1 to 31
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  unsigned millisecond = 0;
  unsigned dayOfWeek = 0;    // 0 Sunday to 6 Saturday
};

// Converts a FILETIME (100 ns units since 1601-01-01 UTC) without any time
// zone shift. False for values of 2^63 and above, which the system's
// conversion refuses too.
bool FileTimeToCalendar(uint64_t filetime, CalendarTime& out);

// "Mon, 01 Jan 2024 00:00:00 +0000" for the FILETIME given as two halves;
// empty when both are 0 or the conversion fails.
std::string FormatHeaderDate(uint32_t lowDateTime, uint32_t highDateTime);

}  // namespace tovrin
