/*
 * Implements the null-tolerant wide-string copy, the above-127 check and the quoting of one
 * command argument for logs.
 */
#include "enginecore/wide_text.h"

#include <cstdint>

namespace tovrin {

std::wstring ToWString(const wchar_t* text) { return text == nullptr ? std::wstring() : std::wstring(text); }

bool HasNonAscii(const wchar_t* text) {
  if (text == nullptr) return false;
  for (; *text != L'\0'; ++text) {
    // The cast to unsigned makes a negative wchar_t value count as above 127 as well.
    if (static_cast<uint32_t>(*text) > 127) return true;
  }
  return false;
}

std::wstring QuoteCommandArg(const std::wstring& argument) {
  if (argument.empty() || argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  for (wchar_t c : argument) {
    if (c == L'"') out += L'\\';
    out += c;
  }
  out += L'"';
  return out;
}

}  // namespace tovrin
