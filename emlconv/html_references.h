// What a message's HTML may make the renderer do beyond drawing it. Bodies
// are read with libxml2's HTML parser (not by searching the text), so a
// reference is found however the markup is written, and written back from
// the parsed tree, so what the renderer reads is what was checked.
#pragma once

#include <string>
#include <string_view>

namespace emlconv {

// The body fragment without what would take the page away from itself:
// meta refresh (and meta "Link" headers) and base elements, which would
// navigate to another address or resolve the page's own assets elsewhere.
// A fragment holding neither a meta nor a base tag comes back unchanged.
std::string DropPageNavigation(std::string_view fragment);

// A whole document for the PDF renderer, naming no remote host: scripts,
// comments, processing instructions, base, meta refresh and every link
// element that is not local go; every remote address of src, srcset,
// background, poster, data, href (links excepted: they are not fetched and
// keep their text), style attributes and style elements (url(), @import,
// image-set()) is removed. `baseUrl`, when not empty, becomes the
// document's base (a file: address of the folder of an HTML file that is
// rendered from a copy).
std::string IsolateHtmlDocument(std::string_view html, std::string_view baseUrl);

// "file://" and the absolute path, percent-encoded where a URL needs it,
// ending with '/'.
std::string FolderFileUrl(std::string_view absoluteFolder);

}  // namespace emlconv
