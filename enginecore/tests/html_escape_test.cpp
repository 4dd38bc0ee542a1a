/*
 * Checks that EscapeHtml replaces the double quote, ampersand and angle brackets while leaving the
 * apostrophe and UTF-8 bytes as they are; an existing entity is escaped again and a NUL byte is
 * kept.
 */
#include "enginecore/html_escape.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(HtmlEscape, ReplacesFourCharactersOnly) {
  EXPECT_EQ(EscapeHtml("a\"b&c<d>e'f \xC3\xA9"), "a&quot;b&amp;c&lt;d&gt;e'f \xC3\xA9");
  EXPECT_EQ(EscapeHtml("&amp;"), "&amp;amp;");
  EXPECT_EQ(EscapeHtml(std::string_view("a\0<", 3)), std::string("a\0&lt;", 6));
  EXPECT_EQ(EscapeHtml(""), "");
}

}  // namespace
}  // namespace tovrin
