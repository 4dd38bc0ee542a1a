/*
 * Checks the tolerant reader and page writer. ReadRawMessage parses message text into a RawMessage
 * of header values, a chosen body and attachment names. WriteTolerantHtml turns that into an exact
 * HTML fragment ending in the notice, and RenderTolerantPage writes a whole page to index.html in
 * a given folder. The parameter and body-decoding helpers are pinned on their own.
 */
#include "emlconv/tolerant_page.h"

#include <gtest/gtest.h>

#include <string>

#include "emlconv/text_decoders.h"
#include "platform/text.h"
#include "platform/tests/test_support.h"

namespace emlconv {
namespace {

std::wstring W(const std::string& path) { return platform::Utf8ToWide(path); }

// Expected markup for one header row: the label cell, then the already escaped value.
std::string Row(const char* label, const std::string& value) {
  return "<tr><td class=\"lbl\">" + std::string(label) + "</td><td>" + value + "</td></tr>";
}

// Expected markup for a body shown as preformatted text.
std::string Pre(const std::string& text) { return std::string(kPreOpen) + text + "</pre>"; }

// Every fragment ends with this notice.
const std::string kNotice = "<div class=\"att\"><em>" + std::string(kTolerantNotice) + "</em></div>";

TEST(TolerantPage, FragmentsAreExact) {
  struct Case {
    const char* what;
    std::string text;
    std::string fragment;
  };
  // Headers come out as From, Date, Cc, Subject, whatever their order in the text, and names match
  // without case. The first of repeated headers wins, folded lines join with one space, non-UTF-8
  // values are read as Windows-1252, and values and text bodies are HTML-escaped. The header ends
  // at the first blank line, so "\n\n" wins over a later "\r\n\r\n". A line without a colon starts
  // the body, and header-like lines after it stay body.
  const Case cases[] = {
      {"all headers", "From: a\nSubject: s", "<table class=\"hdr\">" + Row("From", "a") + Row("Subject", "s") +
                                                   "</table><div class=\"body\">" + Pre("") + "</div>" + kNotice},
      {"LF LF before CR LF CR LF", "Subject: s\n\nbody\r\n\r\nmore",
       "<table class=\"hdr\">" + Row("Subject", "s") + "</table><div class=\"body\">" + Pre("body\r\n\r\nmore") +
           "</div>" + kNotice},
      {"folded, repeated and upper-case headers",
       "SUBJECT: one\n\ttwo\nSubject: second\nFrom: x\nCc: c <c@d>\nDate: \xE9t\xE9\n\n<b>",
       "<table class=\"hdr\">" + Row("From", "x") + Row("Date", "\xC3\xA9t\xC3\xA9") + Row("Cc", "c &lt;c@d&gt;") +
           Row("Subject", "one two") + "</table><div class=\"body\">" + Pre("&lt;b&gt;") + "</div>" + kNotice},
      {"a line without colon starts the body",
       "Subject: s\nnot a header\n continued\nCc: c <c@d>\n\n<b>",
       "<table class=\"hdr\">" + Row("Subject", "s") + "</table><div class=\"body\">" +
           Pre("not a header\n continued\nCc: c &lt;c@d&gt;\n\n&lt;b&gt;") + "</div>" + kNotice},
  };
  for (const Case& c : cases) {
    RawMessage message;
    ASSERT_TRUE(ReadRawMessage(c.text, message)) << c.what;
    EXPECT_EQ(WriteTolerantHtml(message), c.fragment) << c.what;
  }
  RawMessage empty;
  // Empty text is refused.
  EXPECT_FALSE(ReadRawMessage("", empty));
}

TEST(TolerantPage, PartsBodiesAndAttachmentNames) {
  struct Case {
    const char* what;
    std::string text;
    std::string body;
    std::vector<std::string> names;
  };
  // The preamble and the plain part are not shown. The first unnamed text/html part becomes the
  // body, with quoted-printable and ISO-8859-1 undone and its cid: image kept. Parts marked as
  // attachments or carrying a name are listed as attachments, "(attachment)" when nameless.
  // Nothing after the closing "--b--" is read.
  const std::string mixed = "Content-Type: multipart/mixed; boundary=b\n\npre\n--b\nContent-Type: text/plain\n\nplain\n"
                            "--b\nContent-Type: text/html; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n"
                            "<p>caf=E9 <img src=\"cid:x\"></p>\n--b\nContent-Disposition: attachment\n\nA\n"
                            "--b\nContent-Type: application/x; name=\"only;type.bin\"\n\nB\n"
                            "--b\nContent-Type: text/html; name=page.html\n\n<p>named</p>\n"
                            "--b\nContent-Disposition: attachment; filename*=utf-8''%E2%82%AC%20x.txt\n\nC\n"
                            "--b--\n--b\nContent-Type: text/html\n\nafter the end\n";
  std::string deep = "Content-Type: multipart/mixed; boundary=b0\n\n";
  // Each level opens a part whose own boundary is one deeper, so the plain text sits under
  // multiparts b0 to b7. The expected body is the top-level body shown raw.
  for (int i = 1; i <= 7; ++i) deep += "--b" + std::to_string(i - 1) + "\nContent-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\n\n";
  deep += "--b7\nContent-Type: text/plain\n\ntoo deep\n";
  // In the report case, the blank line straight after the delimiter ends an empty part header, so
  // "first" is body text rather than a header line.
  const Case cases[] = {
      {"mixed", mixed, "<p>caf\xC3\xA9 <img src=\"cid:x\"></p>",
       {"(attachment)", "only;type.bin", "page.html", "\xE2\x82\xAC x.txt"}},
      {"a part with an empty header keeps its first paragraph",
       "Content-Type: multipart/report; boundary=b\r\n\r\n--b\r\n\r\nfirst\r\n\r\nsecond\r\n\r\n--b--\r\n",
       Pre("first\r\n\r\nsecond\r\n"), {}},
      {"no boundary", "Content-Type: multipart/mixed\n\n--b\nContent-Type: text/html\n\n<p>x</p>\n",
       Pre("--b\nContent-Type: text/html\n\n&lt;p&gt;x&lt;/p&gt;\n"),
       {}},
      {"seven levels down", deep, Pre(deep.substr(deep.find("\n\n") + 2)), {}},
      {"base64 windows-1251",
       "Content-Type: text/plain; charset=windows-1251\nContent-Transfer-Encoding: base64\n\nz/Do4uXy\n",
       Pre("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"), {}},
  };
  for (const Case& c : cases) {
    RawMessage message;
    ASSERT_TRUE(ReadRawMessage(c.text, message));
    EXPECT_EQ(message.body, c.body) << c.what;
    EXPECT_EQ(message.attachmentNames, c.names) << c.what;
  }
  const std::string fragment = [&] {
    RawMessage message;
    ReadRawMessage(mixed, message);
    return WriteTolerantHtml(message);
  }();
  EXPECT_EQ(fragment.substr(fragment.size() - kNotice.size()), kNotice);
  // Attachment names become list items in the order found.
  EXPECT_NE(fragment.find("<li>(attachment)</li><li>only;type.bin</li>"), std::string::npos);
}

TEST(TolerantPage, HeaderParameters) {
  // Parameter names match without case, and a quoted value keeps its ';'.
  EXPECT_EQ(GetHeaderParameter("attachment; FILENAME=\"a;b.txt\"", "filename"), "a;b.txt");
  // The charset-tagged, percent-escaped section is converted from ISO-8859-1 to UTF-8.
  EXPECT_EQ(GetHeaderParameter("x; filename*0*=iso-8859-1'de'%E9t%E9; filename*1=rest", "filename"),
            "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(GetHeaderParameter("x; filename=f.txt", "name"), "f.txt");  // a match inside a longer word counts
  // Blanks around '=' and the value are skipped, and an encoded word in the value is decoded.
  EXPECT_EQ(GetHeaderParameter("x; name =  =?utf-8?q?caf=C3=A9?= ", "name"), "caf\xC3\xA9");
  // "names" is not followed by '=' and the bare "name" has no value, so the result is empty.
  EXPECT_EQ(GetHeaderParameter("x; names; name", "name"), "");
  // Only complete escapes with two hex digits decode; "%zz" and a trailing "%4" stay.
  EXPECT_EQ(DecodePercentEscapes("%41%zz%4"), "A%zz%4");
  // The media type is trimmed and lowercased, and its parameters are dropped.
  EXPECT_EQ(MediaTypeOf(" Text/HTML ; charset=x"), "text/html");
  // The transfer-encoding name is trimmed and compared without case before decoding.
  EXPECT_EQ(DecodeBodyText("caf=E9", " Quoted-Printable ", "iso-8859-1"), "caf\xC3\xA9");
}

TEST(TolerantPage, PageFileAndErrors) {
  testsupport::TempFolder dir("tolerant");
  testsupport::WriteFileBytes(dir / "m.eml", "Subject: <s>\n\n<p>b</p>");
  RenderedPage page;
  std::string error;
  // The output folder is given with a trailing '/', and the page lands in index.html inside it.
  ASSERT_TRUE(RenderTolerantPage(W(dir / "m.eml"), W(dir.path() + "/"), page, error));
  EXPECT_EQ(page.pagePath, W(dir / "index.html"));
  const std::string html = testsupport::ReadFileBytes(dir / "index.html");
  // rfind from position 0 tests for a prefix: the head, the escaped subject as title, the style,
  // then the header table.
  EXPECT_EQ(html.rfind(std::string(kPageHeadOpen) + "&lt;s&gt;</title>" + kPageStyle + "<table class=\"hdr\">", 0), 0u);
  // 14 is the length of "</body></html>".
  EXPECT_EQ(html.substr(html.size() - 14), "</body></html>");

  testsupport::WriteFileBytes(dir / "empty.eml", "");
  EXPECT_FALSE(RenderTolerantPage(W(dir / "empty.eml"), W(dir.path() + "/"), page, error));
  // An empty file is reported as unreadable.
  EXPECT_EQ(error, "Cannot read EML file.");
  std::string fragment;
  // A missing input makes the fragment renderer fail too.
  EXPECT_FALSE(RenderTolerantFragment(W(dir / "missing.eml"), fragment));
  EXPECT_FALSE(RenderTolerantPage(W(dir / "m.eml"), W(dir / "no/such/"), page, error));
  // An output folder that doesn't exist fails at writing the page.
  EXPECT_EQ(error, "Cannot write index.html.");
}

}  // namespace
}  // namespace emlconv
