#include "app/format_check.h"

namespace app {

namespace {

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Skips a run of digits; returns the position after it.
size_t SkipDigits(std::wstring_view s, size_t i) {
  while (i < s.size() && IsDigit(s[i])) ++i;
  return i;
}

// A width or precision: digits, "*", or "*N$". Returns the position after it.
size_t SkipCount(std::wstring_view s, size_t i) {
  if (i < s.size() && s[i] == L'*') {
    const size_t digits = SkipDigits(s, i + 1);
    return (digits > i + 1 && digits < s.size() && s[digits] == L'$') ? digits + 1 : i + 1;
  }
  return SkipDigits(s, i);
}

// Parses the placeholder that starts with the '%' at `start`; returns the
// position after its conversion letter, or npos when it is incomplete.
size_t ParseOne(std::wstring_view s, size_t start) {
  size_t i = start + 1;
  if (i < s.size() && s[i] == L'%') return i + 1;
  // A positional "N$" is kept as written, so it only matches the same.
  const size_t digits = SkipDigits(s, i);
  if (digits > i && digits < s.size() && s[digits] == L'$') i = digits + 1;
  while (i < s.size() && std::wstring_view(L"-+ #0'I").find(s[i]) != std::wstring_view::npos) ++i;
  i = SkipCount(s, i);
  if (i < s.size() && s[i] == L'.') i = SkipCount(s, i + 1);
  // Length modifiers, the doubled ones first.
  if (s.substr(i, 2) == L"hh" || s.substr(i, 2) == L"ll") {
    i += 2;
  } else if (i < s.size() && std::wstring_view(L"hlLqjzZt").find(s[i]) != std::wstring_view::npos) {
    ++i;
  }
  if (i >= s.size() || std::wstring_view(L"diouxXeEfFgGaAcCsSpnm").find(s[i]) == std::wstring_view::npos) {
    return std::wstring_view::npos;
  }
  return i + 1;
}

}  // namespace

std::optional<std::vector<std::wstring>> ParseFormatPlaceholders(std::wstring_view format) {
  std::vector<std::wstring> specs;
  for (size_t i = format.find(L'%'); i != std::wstring_view::npos; i = format.find(L'%', i)) {
    const size_t end = ParseOne(format, i);
    if (end == std::wstring_view::npos) return std::nullopt;
    specs.emplace_back(format.substr(i, end - i));
    i = end;
  }
  return specs;
}

bool FormatPlaceholdersMatch(std::wstring_view reference, std::wstring_view candidate) {
  const auto expected = ParseFormatPlaceholders(reference);
  const auto actual = ParseFormatPlaceholders(candidate);
  return expected && actual && *expected == *actual;
}

}  // namespace app
