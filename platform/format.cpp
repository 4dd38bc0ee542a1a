/*
 * Formats printf-style text into a std::string, trying a 256-byte stack buffer first and
 * formatting again into an exact-size heap buffer only when the text is longer.
 */
#include "platform/format.h"

#include <cstdio>
#include <vector>

namespace platform {

std::string FormatTextV(const char* format, va_list args) {
  if (format == nullptr) return {};
  va_list copy;
  // The first vsnprintf consumes the list it reads, and args is still needed for the second pass.
  va_copy(copy, args);
  char small[256];
  const int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::vector<char> big(static_cast<size_t>(n) + 1);
  std::vsnprintf(big.data(), big.size(), format, args);
  return std::string(big.data(), static_cast<size_t>(n));
}

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = FormatTextV(format, args);
  va_end(args);
  return s;
}

}  // namespace platform
