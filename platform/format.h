// The one narrow formatting helper. Wide printf on glibc reads "%s" as narrow
// text, so Windows-style wide format strings are never fed to swprintf: text is
// formatted as UTF-8 here and converted where wide text is needed.
#pragma once

#include <cstdarg>
#include <string>

namespace platform {

// printf-style formatting into a string of any length.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatTextV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

}  // namespace platform
