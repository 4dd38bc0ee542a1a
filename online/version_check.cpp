#include "online/version_check.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cwctype>

#include "app/app_info.h"
#include "app/locale_manager.h"
#include "online/text_fetch.h"

namespace online {

namespace {

// The version page's text is cut to this many characters.
constexpr size_t kMaxVersionChars = 9;

// A locale whose decimal point is ".", so that "1.5" reads as 1.5 also under
// a German user locale.
locale_t ClassicLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

}  // namespace

std::wstring FetchLatestVersion() {
  const std::wstring url = app::GetLocaleManager()->GetString(L"APP_UPDATE_URL");
  return TrimWide(HttpGetText(url)).substr(0, kMaxVersionChars);
}

std::wstring FetchLatestVersionText() { return FetchLatestVersion(); }

double ReadVersionNumber(std::wstring_view text) {
  size_t i = 0;
  while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i]))) ++i;
  // The longest prefix of the accepted form, copied as ASCII for strtod.
  std::string number;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) number += static_cast<char>(text[i++]);
  size_t digits = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i, ++digits) number += static_cast<char>(text[i]);
  if (i < text.size() && text[i] == L'.') {
    number += '.';
    for (++i; i < text.size() && IsDigit(text[i]); ++i, ++digits) number += static_cast<char>(text[i]);
  }
  if (digits == 0) return 0.0;
  if (i < text.size() && (text[i] == L'e' || text[i] == L'E')) {
    size_t j = i + 1;
    std::string exponent = "e";
    if (j < text.size() && (text[j] == L'+' || text[j] == L'-')) exponent += static_cast<char>(text[j++]);
    const size_t firstDigit = j;
    for (; j < text.size() && IsDigit(text[j]); ++j) exponent += static_cast<char>(text[j]);
    if (j > firstDigit) number += exponent;
  }
  return strtod_l(number.c_str(), nullptr, ClassicLocale());
}

double OwnVersionNumber() { return ReadVersionNumber(app::GetAppVersionText()); }

bool IsNewerVersion(double version) { return version > OwnVersionNumber(); }

bool IsMajorVersion(double version) { return std::trunc(version) > std::trunc(OwnVersionNumber()); }

}  // namespace online
