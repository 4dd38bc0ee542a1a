/*
 * Checks that CivilFromSeconds turns seconds since the Unix epoch into calendar date and time with
 * no zone offset, covering the epoch, a negative count, both century leap-year rules and an
 * ordinary date.
 */
#include "platform/signal_safe_time.h"

#include <gtest/gtest.h>

namespace {

TEST(SignalSafeTime, CivilFromSeconds) {
  // Negative counts must round down into the previous day, so -1 is the last second of 1969.
  struct Case {
    int64_t seconds;
    int64_t year;
    unsigned month, day, hour, minute, second;
  } cases[] = {
      {0, 1970, 1, 1, 0, 0, 0},
      {-1, 1969, 12, 31, 23, 59, 59},
      {951782400, 2000, 2, 29, 0, 0, 0},      // leap day of a year divisible by 400
      {1709802302, 2024, 3, 7, 9, 5, 2},
      {4107542400, 2100, 3, 1, 0, 0, 0},      // 2100 is no leap year
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    const platform::CivilTime t = platform::CivilFromSeconds(c.seconds);
    EXPECT_EQ(t.year, c.year);
    EXPECT_EQ(t.month, c.month);
    EXPECT_EQ(t.day, c.day);
    EXPECT_EQ(t.hour, c.hour);
    EXPECT_EQ(t.minute, c.minute);
    EXPECT_EQ(t.second, c.second);
  }
}

}  // namespace
