/*
 * Tests that turning a parsed mail into an HTML page with an assets folder gives byte-exact pages,
 * picks and orders the shown body texts, rewrites cid references to saved asset files and lists
 * attachments. Most cases go through Render: it parses raw message text with ParseEml, renders it
 * into a fresh TempFolder, and hands back the page, the error and the saved asset names. Checks
 * then compare the page, the fragment Body cuts out, or the bytes of the saved files. The
 * lower-level helpers are also checked on their own, and one test compares saved assets with what
 * munpack extracts from a message Python wrote.
 */
#include "emlconv/message_page.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "emlconv/eml_load.h"
#include "emlconv/tests/message_fixtures.h"
#include "platform/text.h"
#include "platform/tests/test_support.h"

namespace emlconv {
namespace {

namespace fs = std::filesystem;

// Paths are built here as UTF-8 strings, but the render calls take the job folder as a wide
// string.
std::wstring W(const std::string& path) { return platform::Utf8ToWide(path); }

// Renders the message text into a fresh job folder and returns index.html.
struct Rendered {
  // Stays false when parsing fails, so error then holds the parse error and page stays empty.
  bool ok = false;
  std::string page;
  std::string error;
  // Holds only file names, read from the assets folder whether or not rendering succeeded.
  std::set<std::string> assets;
};

// The folder is passed with a trailing slash. index.html is read back only on success, but the
// assets are listed either way, so a test can see files written before a failure.
Rendered Render(const std::string& text, const std::string& folder, PageRenderOptions options = {}) {
  Rendered r;
  MailMessage message;
  if (!ParseEml(text, message, r.error)) return r;
  RenderedPage page;
  r.ok = RenderMessagePage(message, W(folder + "/"), page, r.error, options);
  if (r.ok) r.page = testsupport::ReadFileBytes(folder + "/index.html");
  if (fs::is_directory(folder + "/assets")) {
    for (const auto& entry : fs::directory_iterator(folder + "/assets")) r.assets.insert(entry.path().filename().string());
  }
  return r;
}

// Returns the text after the first body div up to the next closing div; 18 is the length of the
// opening tag. A page with no body div gives an empty string.
std::string Body(const std::string& page) {
  const size_t open = page.find("<div class=\"body\">");
  const size_t close = page.find("</div>", open);
  return open == std::string::npos ? "" : page.substr(open + 18, close - open - 18);
}

// Every built message starts with this sender line, so the page has a From row.
const std::string kFrom = "From: Ann <ann@x.org>\n";

// Parts are given as header lines, a blank line and a body, and each one is preceded by a --b
// line. For example Multipart("mixed", {"X"}) gives kFrom, the Content-Type header, a blank line,
// "--b", "X" and "--b--".
std::string Multipart(const std::string& type, const std::vector<std::string>& parts) {
  std::string text = kFrom + "Content-Type: multipart/" + type + "; boundary=\"b\"\n\n";
  for (const std::string& p : parts) text += "--b\n" + p + "\n";
  return text + "--b--\n";
}

// Pins the whole page. Header cells and the title are HTML-escaped, the single-digit day 5 becomes
// 05, and an address with no display name shows in angle brackets. The plain body goes into a pre
// block with the same escaping, and single quotes are left as they are.
TEST(MessagePage, WholePageIsExact) {
  testsupport::TempFolder dir("page");
  const Rendered r = Render(kFrom + "To: Bob <bob@x.org>\nCc: c@x.org\nSubject: a <b> & \"c\"\n"
                                    "Date: Tue, 5 Mar 2024 14:07:09 -0130\n\nx < y & 'z' \"q\"\n",
                            dir.path());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.page,
            "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>a &lt;b&gt; &amp; &quot;c&quot;</title>"
            "<style>body{font-family:\"Segoe UI\",\"Segoe UI Emoji\",Arial,sans-serif;margin:16px;color:#222;}"
            ".hdr{border-collapse:collapse;margin-bottom:16px;width:100%;}"
            ".hdr td{padding:4px 8px;vertical-align:top;}"
            ".hdr .lbl{font-weight:600;width:72px;color:#555;}"
            ".att{margin-top:24px;font-size:90%;color:#555;}</style></head><body>"
            "<table class=\"hdr\"><tr><td class=\"lbl\">From</td><td>Ann &lt;ann@x.org&gt;</td></tr>"
            "<tr><td class=\"lbl\">Date</td><td>Tue, 05 Mar 2024 14:07:09 -0130</td></tr>"
            "<tr><td class=\"lbl\">To</td><td>Bob &lt;bob@x.org&gt;</td></tr>"
            "<tr><td class=\"lbl\">Cc</td><td>&lt;c@x.org&gt;</td></tr>"
            "<tr><td class=\"lbl\">Subject</td><td>a &lt;b&gt; &amp; &quot;c&quot;</td></tr></table>"
            "<div class=\"body\"><pre style=\"white-space:pre-wrap;font-family:Segoe UI, sans-serif;\">"
            "x &lt; y &amp; 'z' &quot;q&quot;\n</pre></div></body></html>");
  // With no inline parts nothing is saved, yet the assets folder is still created.
  EXPECT_TRUE(r.assets.empty());
  EXPECT_TRUE(fs::is_directory(dir / "assets"));
}

// Inline texts come before and after a picture, followed by a text attachment and an html part. It
// serves both the body rows and the listing check below.
const std::string kShownInOrder =
    Multipart("mixed", {"Content-Type: text/plain\n\nfirst", "Content-Type: image/gif\n\nGIF",
                        "Content-Type: text/plain\n\nafter the picture",
                        "Content-Type: text/plain\nContent-Disposition: attachment; filename=\"a.txt\"\n\nfile",
                        "Content-Type: text/html\n\n<p>last</p>"});

// Each row gives a raw message and the exact fragment expected between the body div tags.
TEST(MessagePage, BodyChoiceAndHeaderRows) {
  struct Row {
    const char* what;
    std::string text;
    std::string body;
  };
  // In a mixed message every inline text is shown in order, separated by hr, with plain parts
  // opened by kPreOpen. An alternative gives just one part, the first html when there is one. A
  // message with no text part shows kNoDisplayableBody.
  const Row rows[] = {
      {"html wins over an earlier plain part; a second html is ignored",
       Multipart("alternative", {"Content-Type: text/plain\n\nplain", "Content-Type: text/html\n\n<p>first</p>",
                                 "Content-Type: text/html\n\n<p>second</p>"}),
       "<p>first</p>"},
      {"no text part", Multipart("mixed", {"Content-Type: image/gif\n\nGIF"}), kNoDisplayableBody},
      {"charsets are converted",
       Multipart("alternative", {"Content-Type: text/html; charset=iso-8859-1\n\n<p>caf\xE9</p>"}),
       "<p>caf\xC3\xA9</p>"},
      {"plain in windows-1251",
       kFrom + "Content-Type: text/plain; charset=windows-1251\nContent-Transfer-Encoding: base64\n\nz/Do4uXy\n",
       std::string(kPreOpen) + "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82</pre>"},
      {"every inline text of a mixed in order, a text after a picture too", kShownInOrder,
       std::string(kPreOpen) + "first</pre><hr>" + kPreOpen + "after the picture</pre><hr><p>last</p>"},
      {"one part of an alternative, and a footer after it",
       kFrom + "Content-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: multipart/alternative; boundary=a\n\n"
               "--a\nContent-Type: text/plain\n\nplain\n--a\nContent-Type: text/html\n\n<p>rich</p>\n--a--\n"
               "--o\nContent-Type: text/plain\n\nfooter\n--o--\n",
       "<p>rich</p><hr>" + std::string(kPreOpen) + "footer</pre>"},
  };
  for (const Row& r : rows) {
    // A fresh folder per row keeps one case's assets out of the next.
    testsupport::TempFolder dir("body");
    const Rendered out = Render(r.text, dir.path());
    ASSERT_TRUE(out.ok) << r.what << out.error;
    EXPECT_EQ(Body(out.page), r.body) << r.what;
  }

  // The texts shown are not listed; the picture and the attached text are.
  MailMessage shown;
  std::string error;
  ASSERT_TRUE(ParseEml(kShownInOrder, shown, error)) << error;
  BodyTexts texts;
  // CollectBodyTexts records which parts were shown and ListedFiles leaves those out, so only the
  // gif and the attached text remain, in message order.
  CollectBodyTexts(shown.Root(), texts);
  std::vector<std::string> listed;
  for (const MailPart* part : ListedFiles(shown, texts)) listed.push_back(part->content.Decoded());
  EXPECT_EQ(listed, (std::vector<std::string>{"GIF", "file"}));

  testsupport::TempFolder dir("rows");
  // An address-only sender at the unknown domain renders an empty From cell. Empty To and Subject
  // rows still appear, and no Date row is written for a message without one.
  const Rendered bare = Render("From: <unknown@sender.invalid>\n\nx", dir.path());
  ASSERT_TRUE(bare.ok);
  EXPECT_NE(bare.page.find("<table class=\"hdr\"><tr><td class=\"lbl\">From</td><td></td></tr>"
                           "<tr><td class=\"lbl\">To</td><td></td></tr>"
                           "<tr><td class=\"lbl\">Subject</td><td></td></tr></table>"),
            std::string::npos);
  // With no attachments the att block is left out entirely.
  EXPECT_EQ(bare.page.find("class=\"att\""), std::string::npos);
}

TEST(MessagePage, InlineAssetsAndCidReferences) {
  // cid:part1 must not match the start of cid:part10 or cid:part1.logo, the type image/PNG still
  // gives .png, and an unknown cid stays as written. Saved files are numbered in part order.
  const std::string text = Multipart(
      "related",
      {"Content-Type: text/html\n\n<img src=\"cid:part1\"><img src=\"cid:part10\"><img src=\"cid:part1.logo\">"
       "<img src=\"cid:unknown\">",
       "Content-Type: image/png\nContent-ID: <part1>\nContent-Transfer-Encoding: base64\n\nT05F",
       "Content-Type: image/PNG\nContent-ID: <part10>\n\nTEN",
       "Content-Type: image/png\nContent-ID: <part1.logo>\nContent-Disposition: inline\n\nLOGO",
       "Content-Type: image/png\nContent-ID: <empty>\n\n",
       "Content-Type: image/svg+xml\nContent-ID: <svg>\n\n<svg/>",
       "Content-Type: image/png\nContent-Disposition: attachment; filename=\"../../evil.png\"\n\nATT",
       "Content-Type: application/pdf\n\nPDF"});
  testsupport::TempFolder dir("assets");
  const Rendered r = Render(text, dir.path());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(Body(r.page),
            "<img src=\"assets/asset_1.png\"><img src=\"assets/asset_2.png\"><img src=\"assets/asset_3.png\">"
            "<img src=\"cid:unknown\">");
  EXPECT_EQ(r.assets, (std::set<std::string>{"asset_1.png", "asset_2.png", "asset_3.png", "asset_4.bin", "asset_5.bin"}));
  // The base64 body of part1 is decoded before it is saved.
  EXPECT_EQ(testsupport::ReadFileBytes(dir / "assets/asset_1.png"), "ONE");
  EXPECT_EQ(testsupport::ReadFileBytes(dir / "assets/asset_5.bin"), "PDF");
  // The attached file's name appears only as escaped list text; no file is written at the path it
  // names.
  EXPECT_NE(r.page.find("<li>../../evil.png</li>"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.path() + "/../../evil.png"));

  testsupport::TempFolder prefixed("prefix");
  // assetPrefix is put before every saved file name.
  PageRenderOptions options;
  options.assetPrefix = "m2_";
  EXPECT_EQ(Render(text, prefixed.path(), options).assets.count("m2_asset_1.png"), 1u);

  testsupport::TempFolder off("off");
  // Reset to defaults so the prefix set above does not carry over.
  options = PageRenderOptions{};
  options.images = false;
  // With images off, every img tag is removed whatever its case or line breaks, and an unclosed
  // img is dropped to the end. A tag like image is kept, and no asset is saved.
  const Rendered stripped = Render(
      Multipart("related", {"Content-Type: text/html\n\na<IMG src=x>b<img\nalt=\"y\">c<image>d<img never closed",
                            "Content-Type: image/png\nContent-ID: <p>\n\nX"}),
      off.path(), options);
  ASSERT_TRUE(stripped.ok);
  EXPECT_EQ(Body(stripped.page), "abc<image>d");
  EXPECT_TRUE(stripped.assets.empty());
}

TEST(MessagePage, CidReplacementTakesTheLongestKeyInOnePass) {
  const AssetMap assets{{"a", "assets/1"}, {"ab", "assets/2"}, {"b", "cid:a"}};
  // At each cid: the longest key wins, so ab beats a and abc still takes ab, leaving c. Replaced
  // text is not scanned again, so b's value cid:a stays, and the unknown x is left alone.
  EXPECT_EQ(ReplaceCidReferences("cid:ab cid:a cid:abc cid:b cid:x", assets),
            "assets/2 assets/1 assets/2c cid:a cid:x");
  // <im> is not an img tag and stays, while a trailing <Img with no close is dropped.
  EXPECT_EQ(StripImageTags("<im>x<Img"), "<im>x");
  // Single quotes are left as they are; the other four characters become entities.
  EXPECT_EQ(EscapeHtml("<'&\">"), "&lt;'&amp;&quot;&gt;");
}

TEST(MessagePage, AttachmentListAndInlineParts) {
  testsupport::TempFolder dir("att");
  const Rendered r = Render(
      Multipart("mixed", {"Content-Type: text/plain\n\nhi",
                          "Content-Type: application/zip\nContent-Disposition: attachment; filename=\"a<1>.zip\"\n\nZ",
                          "Content-Type: text/plain\nContent-Disposition: attachment; filename=\"b&.txt\"\n\nT"}),
      dir.path());
  ASSERT_TRUE(r.ok);
  // Attachment names are escaped in the list that ends the body, and the inline plain part is not
  // listed.
  EXPECT_NE(r.page.find("<div class=\"att\"><strong>Attachments:</strong><ul><li>a&lt;1&gt;.zip</li>"
                        "<li>b&amp;.txt</li></ul></div></body>"),
            std::string::npos);

  MailMessage message;
  std::string error;
  ASSERT_TRUE(ParseEml(Multipart("related", {"Content-Type: image/jpeg\nContent-ID: <a b/c>\n\nJ",
                                             "Content-Type: image/gif; name=n.gif\nContent-ID: <g>\n\nG",
                                             "Content-Type: image/png\nContent-ID: <att>\nContent-Disposition: attachment\n\nP"}),
                       message, error))
      << error;
  std::vector<InlinePart> parts;
  // Only images with a content ID and no attachment disposition are taken. The file name comes
  // from the ID, with space and slash turned into underscores, plus an extension from the type: "a
  // b/c" becomes inline_a_b_c.jpg.
  CollectInlineParts(message.Root(), parts);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].fileName, "inline_a_b_c.jpg");
  EXPECT_EQ(parts[0].mimeType, "image/jpeg");
  EXPECT_EQ(parts[0].contentId, "a b/c");
  EXPECT_EQ(parts[1].content, "G");
}

// The assets of a message Python wrote hold exactly the bytes munpack
// extracts from it.
TEST(MessagePage, AssetsEqualWhatMunpackExtracts) {
  testsupport::TempFolder dir("munpack");
  // Writes related.eml, mixed.eml and mixed.expect into this folder.
  testing::MakePythonMessages(dir.path());
  fs::create_directories(dir / "job");
  fs::create_directories(dir / "unpacked");
  // munpack writes each part into unpacked, and its console output is discarded.
  testing::RunOutput("munpack -q -C " + dir / "unpacked" + " " + dir / "related.eml" + " >/dev/null 2>&1");
  // Multisets compare bytes regardless of file names and order, and keep duplicate contents apart.
  std::multiset<std::string> extracted;
  for (const auto& entry : fs::directory_iterator(dir / "unpacked")) {
    // .desc files are not parts of the message, so they are skipped.
    if (entry.path().extension() != ".desc") extracted.insert(testsupport::ReadFileBytes(entry.path().string()));
  }
  const Rendered r = Render(testsupport::ReadFileBytes(dir / "related.eml"), dir / "job");
  ASSERT_TRUE(r.ok) << r.error;
  std::multiset<std::string> saved;
  for (const std::string& name : r.assets) saved.insert(testsupport::ReadFileBytes(dir / ("job/assets/" + name)));
  EXPECT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved, extracted);
  EXPECT_NE(r.page.find("<img src=\"assets/asset_1.png\"> and <img src=\"assets/asset_2.png\">"), std::string::npos);

  // What Python read from mixed.eml, stored as hex per field, gives the exact body fragment
  // expected.
  auto expect = testing::ReadExpectations(dir / "mixed.expect");
  testsupport::TempFolder job("mixed");
  const Rendered mixed = Render(testsupport::ReadFileBytes(dir / "mixed.eml"), job.path());
  ASSERT_TRUE(mixed.ok);
  EXPECT_EQ(Body(mixed.page), expect["html"]);
}

// Each failing write reports its own error constant: a regular file where the job folder must go,
// a folder where asset_1.png goes, and a folder where index.html goes.
TEST(MessagePage, FailuresNameTheirCause) {
  MailMessage message;
  std::string error;
  ASSERT_TRUE(ParseEml(Multipart("related", {"Content-Type: image/png\nContent-ID: <p>\n\nX"}), message, error));
  testsupport::TempFolder dir("fail");
  testsupport::WriteFileBytes(dir / "file", "");
  std::string fragment;
  // The job path runs through a regular file, so the work folder cannot be created.
  EXPECT_FALSE(RenderMessageBody(message, W(dir / "file/job/"), fragment, error, {}));
  EXPECT_EQ(error, kCannotCreateWorkDir);
  fs::create_directories(dir / "job/assets/asset_1.png");  // a folder where the asset goes
  EXPECT_FALSE(RenderMessageBody(message, W(dir / "job/"), fragment, error, {}));
  EXPECT_EQ(error, kCannotWriteAsset);
  fs::create_directories(dir / "job2/index.html");
  RenderedPage page;
  EXPECT_FALSE(RenderMessagePage(message, W(dir / "job2/"), page, error, {}));
  EXPECT_EQ(error, kCannotWriteIndex);
  // A failed page leaves pagePath empty.
  EXPECT_TRUE(page.pagePath.empty());
}

}  // namespace
}  // namespace emlconv
