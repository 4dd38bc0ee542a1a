/*
 * Escapes the four HTML-significant characters in one copying pass over the bytes.
 */
#include "enginecore/html_escape.h"

namespace tovrin {

std::string EscapeHtml(std::string_view text) {
  std::string out;
  // Sixteen extra bytes leave room for a few entities before the string must grow.
  out.reserve(text.size() + 16);
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace tovrin
