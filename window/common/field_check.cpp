/*
 * Turns an edit field's text into a long or double within bounds, returning a FieldError with the
 * control and message, or nullopt after storing the value; FormatDoubleField gives the text such a
 * field shows.
 */
#include "window/common/field_check.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <cwchar>
#include <cwctype>

namespace window {

namespace {

bool OnlyBlanksFrom(const wchar_t* p) {
  while (*p != 0 && std::iswspace(static_cast<wint_t>(*p))) ++p;
  // True for an empty rest, so trailing blanks after the number pass.
  return *p == 0;
}

std::wstring Number(double v) { return FormatDoubleField(v); }

}  // namespace

std::optional<FieldError> ReadIntField(int control, const std::wstring& text, long min, long max, long& value) {
  const std::wstring range = L"Please enter an integer between " + std::to_wstring(min) + L" and " +
                             std::to_wstring(max) + L".";
  const wchar_t* begin = text.c_str();
  wchar_t* end = nullptr;
  // Cleared so that ERANGE can only come from this parse.
  errno = 0;
  const long long parsed = std::wcstoll(begin, &end, 10);
  // No digits at all gives the plain message; digits followed by other text, as in 12abc or 3.5,
  // give the range message.
  if (end == begin || !OnlyBlanksFrom(end)) {
    if (end == begin) return FieldError{control, L"Please enter an integer."};
    return FieldError{control, range};
  }
  if (errno == ERANGE || parsed < min || parsed > max) return FieldError{control, range};
  value = static_cast<long>(parsed);
  return std::nullopt;
}

std::optional<FieldError> ReadDoubleField(int control, const std::wstring& text, double min, double max,
                                          double& value) {
  const wchar_t* begin = text.c_str();
  wchar_t* end = nullptr;
  const double parsed = std::wcstod(begin, &end);
  if (end == begin || !OnlyBlanksFrom(end)) return FieldError{control, L"Please enter a number."};
  // An infinity or NaN, which wcstod accepts, fails isfinite; NaN would pass both comparisons.
  if (!std::isfinite(parsed) || parsed < min || parsed > max)
    return FieldError{control, L"Please enter a number between " + Number(min) + L" and " + Number(max) + L"."};
  value = parsed;
  return std::nullopt;
}

std::wstring FormatDoubleField(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  // 0.1 prints as 0.1 and reads back equal; 0.1 + 0.2 prints as 0.3 at 15 digits, which differs,
  // so it becomes 0.30000000000000004 at 17.
  if (std::strtod(buffer, nullptr) != value) std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return std::wstring(buffer, buffer + std::char_traits<char>::length(buffer));
}

}  // namespace window
