// The program's one HTML escaper, for text put into a page: the previews,
// the e-mail library's pages and the window's own pages.
#pragma once

#include <string>
#include <string_view>

namespace tovrin {

// `text` with the four characters that mean something in HTML text and in
// double-quoted attribute values (& < > ") replaced by their entities;
// every other byte, UTF-8 sequences and apostrophes included, stays.
std::string EscapeHtml(std::string_view text);

}  // namespace tovrin
