/*
 * Strips HTML tags in a single pass over the bytes, tracking only whether it is inside a tag.
 */
#include "enginecore/html_to_text.h"

#include <string_view>

namespace tovrin {

std::string HtmlToPlainText(const std::string& html) {
  std::string out;
  out.reserve(html.size());
  bool inTag = false;
  for (size_t i = 0; i < html.size(); ++i) {
    const char c = html[i];
    if (c == '<') {
      const std::string_view rest(html.data() + i, html.size() - i);
      // Only these four exact spellings are looked ahead for; any other tag is skipped without
      // output.
      if (rest.starts_with("<br>") || rest.starts_with("<BR>") || rest.starts_with("<p>") ||
          rest.starts_with("<P>")) {
        out += '\n';
      }
      inTag = true;
    } else if (c == '>') {
      // Every '>' ends tag mode and is itself never copied.
      inTag = false;
    } else if (!inTag) {
      out += c;
    }
  }
  return out;
}

}  // namespace tovrin
