/*
 * Turns the current time into local calendar fields without locale or file access:
 * RefreshLocalTimeOffset stores the UTC offset in an atomic, and LocalTimeNowSignalSafe adds it to
 * time() before CivilFromSeconds splits the sum. Until a refresh has run, results are UTC.
 */
#include "platform/signal_safe_time.h"

#include <atomic>
#include <ctime>

namespace platform {
namespace {
// Zero until a refresh succeeds; a failed localtime_r keeps the last stored offset.
std::atomic<long> g_utcOffsetSeconds{0};
}

void RefreshLocalTimeOffset() {
  const time_t now = time(nullptr);
  struct tm local {};
  if (localtime_r(&now, &local) != nullptr) g_utcOffsetSeconds.store(local.tm_gmtoff, std::memory_order_relaxed);
}

CivilTime CivilFromSeconds(int64_t secondsSinceEpoch) {
  int64_t days = secondsSinceEpoch / 86400;
  int64_t seconds = secondsSinceEpoch % 86400;
  // Division truncates toward zero, so -1 gives days 0 and seconds -1; this step turns that into
  // 23:59:59 of the day before.
  if (seconds < 0) {
    seconds += 86400;
    --days;
  }
  // Days since 1970-01-01 to a date, counted in 400-year eras that start on
  // 1 March (Howard Hinnant's civil_from_days).
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  CivilTime t{};
  t.day = static_cast<unsigned>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
  // The era's year starts in March, so month 0 is March; January and February (10 and 11) belong
  // to the next calendar year, hence the added year below.
  t.month = static_cast<unsigned>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
  t.year = yearOfEra + era * 400 + (t.month <= 2 ? 1 : 0);
  t.hour = static_cast<unsigned>(seconds / 3600);
  t.minute = static_cast<unsigned>(seconds / 60 % 60);
  t.second = static_cast<unsigned>(seconds % 60);
  return t;
}

CivilTime LocalTimeNowSignalSafe() {
  return CivilFromSeconds(static_cast<int64_t>(time(nullptr)) + g_utcOffsetSeconds.load(std::memory_order_relaxed));
}

}  // namespace platform
