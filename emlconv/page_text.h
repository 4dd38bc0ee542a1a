// The plain text of an HTML page, as the text export writes it: read with
// libxml2's HTML parser, so entities come back as characters and the page's
// charset is honoured; style, script and head contents are left out; block
// elements and table rows end lines; a header-table label cell (class
// "lbl") is followed by ": ", so each header reads "From: ...".
#pragma once

#include <string>
#include <string_view>

namespace emlconv {

// `utf8`: the page is known to be UTF-8 (our own pages, whatever charset a
// message's own markup inside them names); otherwise the page's own
// declaration is read. UTF-8 out, lines ended by LF, runs of blank lines
// kept to one.
std::string HtmlPageText(std::string_view html, bool utf8);

}  // namespace emlconv
