// Remote references out of CSS. A page that goes to the PDF renderer must
// name no host: every url() (quoted or not, escapes read), @import and
// image-set() of a style sheet or a style attribute is found by a tokenizer
// that follows the CSS syntax rules, and those that could reach the network
// are replaced; everything else stays byte for byte.
#pragma once

#include <string>
#include <string_view>

namespace emlconv {

// What a reference may be in the place it stands: a picture or a font
// (data: addresses are taken) or a document that is loaded as such (a style
// sheet, a frame: only relative addresses).
enum class ReferenceUse { kPicture, kDocument };

// True when a browser would resolve the reference without the network: a
// relative address (not "//host"), or an address of the schemes file,
// about and cid, or (for pictures) data. Blanks and control characters that
// URL parsers drop are dropped first, and a backslash counts as a slash.
bool IsLocalReference(std::string_view url, ReferenceUse use);

// The style sheet without its comments, with each remote url() and
// image-set() replaced by "none" and each @import whose target is not local
// removed as a whole; the result holds nothing a further pass would change
// (pieces that a removal joins are read again). Also right for the
// declarations of a style attribute.
std::string StripRemoteCss(std::string_view css);

}  // namespace emlconv
