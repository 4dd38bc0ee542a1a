// The HTML preview of one message row (PstArchive::PreviewMessage, defined in
// message_preview.cpp) and the page builders it uses. Pages are UTF-8 bytes;
// the HTML body comes converted to UTF-8 from its code page.
#pragma once

#include <string>

#include "archive/pst_archive.h"
#include "enginecore/html_escape.h"

namespace tovrin {

// File and folder names of a preview: "<engine temp>/pst_preview/<n>/preview.html".
inline constexpr char kPreviewFolderName[] = "pst_preview";
inline constexpr char kPreviewFileName[] = "preview.html";
inline constexpr char kPlacePreviewBody[] = "preview_body";
inline constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";

// The page for a row and its body: a full HTML document gets the header block
// after its body tag and a UTF-8 byte-order mark in front, which outranks the
// code page its own meta tag may still name; anything else is wrapped in a new UTF-8 page (an HTML
// fragment in a div, plain text escaped in a pre element).
std::string BuildPreviewHtml(const PstMessageInfo& row, const std::string& body);

// The From, Date, To and Subject block, escaped, ending with a rule.
std::string BuildHeaderBlock(const PstMessageInfo& row);

// The document with `block` right after the '>' of its first body tag, else
// the block in front of the document.
std::string InsertHeaderBlock(const std::string& document, const std::string& block);


}  // namespace tovrin
