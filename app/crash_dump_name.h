// The crash dumps' file names, "crash-YYYYMMDD-HHMMSS.dmp" in local time, in
// one place for the handlers that write them and the code that finds them.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/signal_safe_time.h"

namespace app {

inline constexpr char kCrashDumpPrefix[] = "crash-";
inline constexpr char kCrashDumpExtension[] = ".dmp";

// Writes the dump name for the time `t`, with its terminator, into `out`.
// False when `capacity` is too small. Async-signal-safe.
bool FormatCrashDumpName(const platform::CivilTime& t, char* out, size_t capacity);

// True for a name of the form "crash-*.dmp" (the time part is not checked,
// so dumps named by other versions are found too).
bool IsCrashDumpName(std::string_view name);

}  // namespace app
