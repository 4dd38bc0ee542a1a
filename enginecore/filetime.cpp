/*
 * Turns FILETIME values into UTC calendar fields and into the preview header's date text.
 * FormatHeaderDate joins the two 32-bit halves and converts them through FileTimeToCalendar. It
 * formats only when that conversion and its range checks succeed.
 */
#include "enginecore/filetime.h"

#include <cstdio>

#include "platform/signal_safe_time.h"

namespace tovrin {

bool FileTimeToCalendar(uint64_t filetime, CalendarTime& out) {
  // Values from 2^63 up are refused first, so the seconds count below fits the signed cast.
  if (filetime >= (uint64_t{1} << 63)) return false;
  constexpr uint64_t kTicksPerSecond = 10000000ULL;
  constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;
  const platform::CivilTime t =
      platform::CivilFromSeconds(static_cast<int64_t>(filetime / kTicksPerSecond) - kSecondsFrom1601To1970);
  out.year = static_cast<unsigned>(t.year);
  out.month = t.month;
  out.day = t.day;
  // Whole days since 1601, plus one, taken modulo 7. For example, filetime 0 is day 0, and (0+1)%7
  // = 1 gives Monday.
  out.dayOfWeek = static_cast<unsigned>((filetime / (86400 * kTicksPerSecond) + 1) % 7);  // 1601-01-01 was a Monday
  out.hour = t.hour;
  out.minute = t.minute;
  out.second = t.second;
  // The ticks left below one second, counted in 10,000-tick milliseconds. For example, 12345678
  // ticks leave 2345678, which gives 234.
  out.millisecond = static_cast<unsigned>((filetime % kTicksPerSecond) / 10000ULL);
  return true;
}

std::string FormatHeaderDate(uint32_t lowDateTime, uint32_t highDateTime) {
  if (lowDateTime == 0 && highDateTime == 0) return {};
  CalendarTime t;
  const uint64_t ft = (static_cast<uint64_t>(highDateTime) << 32) | lowDateTime;
  // These range checks keep both table lookups inside their arrays.
  if (!FileTimeToCalendar(ft, t) || t.dayOfWeek > 6 || t.month < 1 || t.month > 12) return {};
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04u %02u:%02u:%02u +0000", kDays[t.dayOfWeek], t.day,
                kMonths[t.month - 1], t.year, t.hour, t.minute, t.second);
  return buf;
}

}  // namespace tovrin
