// The text a PDF shows, read with poppler: how the PDF step checks that
// what the renderer wrote is the page it was given (a page that navigated
// elsewhere, or failed to load, shows none of the message's header block).
#pragma once

#include <string>
#include <vector>

namespace emlconv {

// The text of every page, UTF-8, pages one after the other; false when the
// file is not a PDF poppler can read.
bool ReadPdfText(const std::string& path, std::string& text);

// True when each text of `marks` occurs in `text` at least as often as it
// is listed.
bool ShowsEveryMark(const std::string& text, const std::vector<std::string>& marks);

}  // namespace emlconv
