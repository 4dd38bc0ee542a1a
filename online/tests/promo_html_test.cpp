// A promotion page is bounded before the window's HTML view sees it.
#include <gtest/gtest.h>

#include <string>

#include "online/promo_html.h"
#include "online/server_text.h"

namespace online {
namespace {

std::wstring Repeat(const std::wstring& piece, size_t count) {
  std::wstring out;
  for (size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// The deepest nesting of elements in well-formed markup.
size_t Depth(const std::wstring& html) {
  size_t depth = 0, most = 0;
  for (size_t at = html.find(L'<'); at != std::wstring::npos; at = html.find(L'<', at + 1)) {
    if (html.compare(at, 2, L"</") == 0) {
      --depth;
    } else if (html.compare(at, 3, L"<br") != 0 && html.compare(at, 4, L"<img") != 0) {
      most = std::max(most, ++depth);
    }
  }
  EXPECT_EQ(depth, 0u) << "every element is closed";
  return most;
}

size_t Count(const std::wstring& html, const std::wstring& piece) {
  size_t n = 0;
  for (size_t at = html.find(piece); at != std::wstring::npos; at = html.find(piece, at + 1)) ++n;
  return n;
}

TEST(PromoHtml, OrdinaryPagesPassUnchanged) {
  const struct {
    std::wstring in, out;
  } rows[] = {
      {L"<p><b>Hello</b> from the promotion.</p>", L"<p><b>Hello</b> from the promotion.</p>"},
      {L"We recommend!<br>Click", L"We recommend!<br>Click"},
      {L"<table border=1><tr><td colspan='2'>a</td></tr></table>",
       L"<table border=\"1\"><tr><td colspan=\"2\">a</td></tr></table>"},
      {L"<font size=+2 color=#7ab500>x</font>", L"<font size=\"+2\" color=\"#7ab500\">x</font>"},
      {L"<ul><li>one<li>two</ul>", L"<ul><li>one</li><li>two</li></ul>"},  // implied end of li
      {L"<p>a<p>b", L"<p>a</p><p>b</p>"},
      {L"<b>unclosed <i>tags", L"<b>unclosed <i>tags</i></b>"},
      {L"a < b and </stray> c", L"a &lt; b and  c"},
      {L"x<!-- <table> -->y<!doctype html><?php ?>", L"xy"},
      {L"<span style='color: red; font-size: 900px; width:1e9px'>s</span>", L"<span style=\"color: red;\">s</span>"},
      {L"<a href=\"x\" onclick=\"go()\">l</a>", L"<a href=\"x\">l</a>"},
      {L"<img src=a.png width=100000 height=50%>", L"<img src=\"a.png\" width=\"2048\" height=\"50%\">"},
      {L"<b>cut <i", L"<b>cut </b>"},
  };
  for (const auto& row : rows) {
    const BoundedPromoHtml b = BoundPromoHtml(row.in);
    EXPECT_EQ(b.html, row.out) << std::string(row.in.begin(), row.in.end());
  }
  EXPECT_FALSE(BoundPromoHtml(L"<p>Hi</p>").exceeded);
  EXPECT_TRUE(BoundPromoHtml(L"<p>Hi</p>").hasText);
  EXPECT_FALSE(BoundPromoHtml(L"<table><tr><td> </td></tr></table><br>").hasText);
}

TEST(PromoHtml, HostilePagesAreCutToTheBounds) {
  const PromoHtmlLimits limits;
  // Nested lists: each level would double the layout time.
  const BoundedPromoHtml lists = BoundPromoHtml(Repeat(L"<ul><li>", 40) + L"deep");
  EXPECT_TRUE(lists.exceeded);
  EXPECT_LE(Depth(lists.html), limits.maxDepth);
  EXPECT_NE(lists.html.find(L"deep"), std::wstring::npos);  // the text stays

  // Spans of 100,000 columns and rows.
  const BoundedPromoHtml spans = BoundPromoHtml(L"<table><tr><td colspan=100000 rowspan=100000>x</td></tr></table>");
  EXPECT_NE(spans.html.find(L"colspan=\"16\" rowspan=\"16\""), std::wstring::npos) << std::string(spans.html.begin(), spans.html.end());

  // Rows, columns and cells.
  const BoundedPromoHtml rows = BoundPromoHtml(L"<table>" + Repeat(L"<tr><td>r", 100) + L"</table>");
  EXPECT_EQ(Count(rows.html, L"<tr>"), limits.maxTableRows);
  const BoundedPromoHtml columns = BoundPromoHtml(L"<table><tr>" + Repeat(L"<td colspan=5>c", 10) + L"</table>");
  EXPECT_EQ(Count(columns.html, L"<td"), limits.maxTableColumns / 5);
  const BoundedPromoHtml cells = BoundPromoHtml(Repeat(L"<table>" + Repeat(L"<tr><td>a<td>b", 16) + L"</table>", 20));
  EXPECT_EQ(Count(cells.html, L"<td>"), limits.maxCells);
  EXPECT_TRUE(cells.exceeded);

  // Size and element count.
  const BoundedPromoHtml big = BoundPromoHtml(Repeat(L"<b>x</b>", 5000));
  EXPECT_TRUE(big.exceeded);
  EXPECT_LE(big.html.size(), limits.maxChars + 16);
  EXPECT_LE(Count(big.html, L"<b>"), limits.maxElements);

  // Unclosed inline tags by the thousand stay within the depth.
  EXPECT_LE(Depth(BoundPromoHtml(Repeat(L"<b><i><u>", 1000) + L"<table><tr><td>Deep text<p><div>").html),
            limits.maxDepth);
}

// Bidirectional controls would turn the page's words around; they go,
// whether written as characters or as references, and nothing else does.
TEST(PromoHtml, BidirectionalControlsAreDropped) {
  const struct {
    std::wstring in, out;
  } rows[] = {
      {L"<p>Sale\u202E!won yub</p>", L"<p>Sale!won yub</p>"},
      {L"a&#8238;b&#x202e;c&#X2067;d&#x2069;e", L"abcde"},
      {L"\u2066\u2067\u2068\u2069\u202A\u202B\u202C\u202D", L""},
      {L"a&#x000000000202E;b&#0008238c", L"abc"},
      // Marks and other references stay.
      {L"\u05E9\u05DC\u05D5\u05DD\u200F &#8206; &amp; &#x41; &#x10FFFF; &#1114111",
       L"\u05E9\u05DC\u05D5\u05DD\u200F &#8206; &amp; &#x41; &#x10FFFF; &#1114111"},
      // A reference beyond U+10FFFF names no character (the view would read
      // it modulo 2^32, these two as U+202E): the replacement character.
      {L"ABC &#x10000202E;DEF123 GHI", L"ABC \uFFFDDEF123 GHI"},
      {L"ABC &#4294975534;DEF &#99999999999999999999999999 GHI", L"ABC \uFFFDDEF \uFFFD GHI"},
      {L"&#x110000", L"\uFFFD"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.in));
    EXPECT_EQ(BoundPromoHtml(row.in).html, row.out);
  }
  EXPECT_FALSE(BoundPromoHtml(L"\u202E\u202C").hasText);
}

TEST(ServerText, IsolatedWithoutItsOwnControls) {
  EXPECT_EQ(IsolateServerText(L"1.5"), L"\u20681.5\u2069");
  EXPECT_EQ(IsolateServerText(L"\u202E1.5\u2066"), L"\u20681.5\u2069");
  EXPECT_EQ(IsolateServerText(L"\u05D2\u05E8\u05E1\u05D4 2"), L"\u2068\u05D2\u05E8\u05E1\u05D4 2\u2069");
  EXPECT_EQ(IsolateServerText(L""), L"");
  EXPECT_EQ(DropBidiControls(L"Get\u202E it\u200F"), L"Get it\u200F");
  // A break would start a paragraph that takes its direction from the
  // server's text: each is a space.
  const std::wstring breaks = L"2.0\u2029\u05D0\u05D1\n3\u00854\u20285\r6\t7\u001C8\u000B9\u000C";
  EXPECT_EQ(IsolateServerText(breaks), L"\u20682.0 \u05D0\u05D1 3 4 5 6 7 8 9 \u2069");
}

// Each line of one of our sentences starts in the sentence's direction,
// which its own words give, and a line break never leaves an isolate open.
TEST(ServerText, SentencesKeepTheirOwnDirectionOnEveryLine) {
  EXPECT_EQ(SentenceDirectionMark(L"A new version (%s) of the program"), L'\u200E');
  EXPECT_EQ(SentenceDirectionMark(L"(%s) \u05D2\u05E8\u05E1\u05D4 \u05D7\u05D3\u05E9\u05D4"), L'\u200F');
  EXPECT_EQ(SentenceDirectionMark(L"\u0646\u0633\u062E\u0629 (%s)"), L'\u200F');
  EXPECT_EQ(SentenceDirectionMark(L"\u041D\u043E\u0432\u0430\u044F \u0432\u0435\u0440\u0441\u0438\u044F (%s)"), L'\u200E');
  EXPECT_EQ(SentenceDirectionMark(L"\u65B0\u7248\u672C (%s)"), L'\u200E');
  EXPECT_EQ(SentenceDirectionMark(L"1.5 - %s"), L'\u200E');  // no letter: left to right

  const std::wstring v = IsolateServerText(L"2.0 \u05D0\u05D1");
  EXPECT_EQ(DirectLines(L"upgrade to " + v + L" at 50%\nnew prices.", L'\u200E'),
            L"\u200Eupgrade to " + v + L" at 50%\n\u200Enew prices.");
  // Broken inside the isolate: closed on the first line, opened on the next.
  EXPECT_EQ(DirectLines(L"upgrade to \u20682.0\n\u05D0\u05D1\u2069 at 50%", L'\u200E'),
            L"\u200Eupgrade to \u20682.0\u2069\n\u200E\u2068\u05D0\u05D1\u2069 at 50%");
  EXPECT_EQ(DirectLines(L"\n\n", L'\u200F'), L"\u200F\n\u200F\n\u200F");
}

}  // namespace
}  // namespace online
