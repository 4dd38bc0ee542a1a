// A promotion's HTML comes from a server, and the window's HTML view lays a
// page out in time and memory that grow with what the page asks for: each
// level of nested lists about doubles the layout time, and a table cell
// spanning 100,000 columns and rows makes it reserve a grid of that size.
// So a page is read here first and passed on only within bounds that keep
// its layout to a few milliseconds and a few megabytes.
#pragma once

#include <cstddef>
#include <string>

namespace online {

// The bounds. Chosen well above what a promotion needs (a heading, a few
// paragraphs, a small table) and well below what slows the view down.
struct PromoHtmlLimits {
  size_t maxChars = 16384;    // of the page read; the rest is dropped
  size_t maxDepth = 12;       // elements open at once
  size_t maxElements = 1000;  // elements in all
  size_t maxTableRows = 64;   // rows of one table
  size_t maxTableColumns = 32;  // columns one row of a table spans
  size_t maxCells = 512;      // table cells in all
  int maxSpan = 16;           // colspan and rowspan
  int maxPixels = 2048;       // width, height and the like, in pixels
  int maxSpacing = 64;        // border, cellpadding, cellspacing, hspace, vspace, size
};

struct BoundedPromoHtml {
  std::wstring html;     // well-formed: every element it opens is closed
  bool exceeded = false; // some of the page was dropped or cut to the bounds
  bool hasText = false;  // some text remains to be shown
};

// Reads `html` as browsers do (tags, attributes in any quoting, comments,
// stray '<', unclosed elements, implied ends of li, p, td, th, tr, option,
// dt and dd) and writes it anew within `limits`: what lies beyond the size
// bound is dropped; an element that would open beyond the depth or element
// bound, a row beyond a table's row bound, and a cell beyond the row's
// column bound or the cell bound are dropped with their tags (their text is
// kept); spans and sizes are cut to their bounds; comments, declarations
// and processing instructions are dropped; style attributes keep only
// colours, font weight and style, text decoration and alignment. Text is
// passed on as it stands, except that a '<' that starts no tag is written
// as "&lt;" and bidirectional controls (IsBidiControl), as characters or as
// numeric references, are dropped.
BoundedPromoHtml BoundPromoHtml(const std::wstring& html, const PromoHtmlLimits& limits = {});

}  // namespace online
