// Checks that a printf-style format text can stand in for another. A text
// from a language file is handed to printf with the values its English text
// expects; a translation with other placeholders ("%s" where the English text
// has "%d", or a "%n") would read the wrong values and could crash, so such a
// translation is not used as a format.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// The placeholders of `format` in order, each exactly as written
// with its flags, width, precision and length ("%d", "%-5.2f", "%%", "%lld").
// nullopt when a '%' does not begin a complete placeholder (an unknown
// conversion letter, or the text ends first).
std::optional<std::vector<std::wstring>> ParseFormatPlaceholders(std::wstring_view format);

// True when both texts parse and hold the same placeholders in the same
// order, so the values a caller passes for `reference` fit `candidate` too.
bool FormatPlaceholdersMatch(std::wstring_view reference, std::wstring_view candidate);

}  // namespace app
