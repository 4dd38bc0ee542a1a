/*
 * Reads the text of a PDF with poppler's C++ interface and counts how often given marks occur in
 * it. Poppler's error reports go to a no-op function, which is installed once per process.
 */
#include "emlconv/pdf_text.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <map>
#include <memory>
#include <mutex>

namespace emlconv {
namespace {

// poppler reports damage on standard error; here a damaged file is simply
// one that fails the check.
void Quiet(const std::string&, void*) {}

}  // namespace

// The text is cleared first, so it stays empty when loading fails. A locked document counts as
// unreadable, a page poppler cannot create is skipped, and every page's text ends with LF.
bool ReadPdfText(const std::string& path, std::string& text) {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function(Quiet, nullptr); });
  text.clear();
  std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path));
  if (!document || document->is_locked()) return false;
  for (int i = 0; i < document->pages(); ++i) {
    std::unique_ptr<poppler::page> page(document->create_page(i));
    if (!page) continue;
    const std::vector<char> utf8 = page->text().to_utf8();
    text.append(utf8.begin(), utf8.end());
    text += '\n';
  }
  return true;
}

// Grouping the marks means a duplicated mark must occur that many times. Occurrences do not
// overlap: "aa" listed twice against "aaa" is found once, so the result is false.
bool ShowsEveryMark(const std::string& text, const std::vector<std::string>& marks) {
  std::map<std::string, size_t> wanted;
  for (const std::string& mark : marks) ++wanted[mark];
  for (const auto& [mark, count] : wanted) {
    size_t found = 0;
    for (size_t at = text.find(mark); at != std::string::npos && found < count; at = text.find(mark, at + mark.size())) {
      ++found;
    }
    if (found < count) return false;
  }
  return true;
}

}  // namespace emlconv
