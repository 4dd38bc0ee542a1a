// The newest version number, as the maker's version page gives it, and how
// it compares with this program's.
#pragma once

#include <string>
#include <string_view>

namespace online {

// The text of the version page (the address of the text key
// "APP_UPDATE_URL"), fetched with HttpGetText and cut to its first 9
// characters; empty when the fetch failed. Throws NetworkUnavailable when no
// HTTP client can be had.
std::wstring FetchLatestVersion();

// The same fetch; the check command calls this one, the update thread the
// first.
std::wstring FetchLatestVersionText();

// Reads the start of `text` as a decimal number: white space, a sign, digits
// with at most one decimal point, an exponent; reading stops at the first
// other character, and a text that starts with none of these reads as 0. The
// decimal point is "." whatever the locale. A number too large for a double
// reads as infinity.
double ReadVersionNumber(std::wstring_view text);

// This program's own version as a number (1.4).
double OwnVersionNumber();

// True when `version` is higher than this program's.
bool IsNewerVersion(double version);

// True when the whole-number part of `version` is greater than that of this
// program's version (2 or more for 1.4).
bool IsMajorVersion(double version);

}  // namespace online
