/*
 * Builds and recognises the crash dumps' file names. Formatting writes only into the caller's
 * buffer and uses no heap, so signal handlers can call it.
 */
#include "app/crash_dump_name.h"

namespace app {
namespace {

// Appends `value` with exactly `width` digits (leading zeros, high digits
// dropped). Async-signal-safe.
char* PutDigits(char* p, unsigned long long value, int width) {
  // Digits are filled from the right: year 12345 at width 4 gives "2345", and 7 at width 2 gives
  // "07".
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return p + width;
}

// No terminator is written; FormatCrashDumpName adds it at the end.
char* PutText(char* p, const char* text) {
  while (*text != '\0') *p++ = *text++;
  return p;
}

}  // namespace

bool FormatCrashDumpName(const platform::CivilTime& t, char* out, size_t capacity) {
  // "crash-" + 8 digits + "-" + 6 digits + ".dmp" + terminator
  constexpr size_t kLength = sizeof kCrashDumpPrefix - 1 + 8 + 1 + 6 + sizeof kCrashDumpExtension - 1;
  // kLength is 6 + 8 + 1 + 6 + 4 = 25, so the buffer needs at least 26 bytes.
  if (out == nullptr || capacity < kLength + 1) return false;
  char* p = PutText(out, kCrashDumpPrefix);
  p = PutDigits(p, static_cast<unsigned long long>(t.year), 4);
  p = PutDigits(p, t.month, 2);
  p = PutDigits(p, t.day, 2);
  *p++ = '-';
  p = PutDigits(p, t.hour, 2);
  p = PutDigits(p, t.minute, 2);
  p = PutDigits(p, t.second, 2);
  p = PutText(p, kCrashDumpExtension);
  *p = '\0';
  return true;
}

bool IsCrashDumpName(std::string_view name) {
  const std::string_view prefix = kCrashDumpPrefix;
  const std::string_view extension = kCrashDumpExtension;
  // The length check keeps the prefix and the extension from overlapping; "crash-.dmp" itself,
  // with 10 characters, still matches.
  return name.size() >= prefix.size() + extension.size() && name.starts_with(prefix) && name.ends_with(extension);
}

}  // namespace app
