// Local date and time for code that runs inside signal handlers (crash
// handlers and their log line): localtime_r may take locks and read files, so
// the UTC offset is cached beforehand and the fields are computed by hand.
#pragma once

#include <cstdint>

namespace platform {

struct CivilTime {
  int64_t year;
  unsigned month, day, hour, minute, second;
};

// Caches the current UTC offset of local time. Not for signal handlers; call
// it at start-up (daylight-saving changes after that are not seen).
void RefreshLocalTimeOffset();

// Seconds since 1970-01-01 (already shifted to the wanted zone) as a date and
// time of the proleptic Gregorian calendar. Async-signal-safe.
CivilTime CivilFromSeconds(int64_t seconds);

// time() plus the cached offset, as fields. Async-signal-safe.
CivilTime LocalTimeNowSignalSafe();

}  // namespace platform
