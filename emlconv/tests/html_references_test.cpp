/*
 * Checks the HTML and CSS sanitising helpers: which addresses count as local for a picture or a
 * document, how StripRemoteCss removes remote url(), image-set() and @import forms while keeping
 * local ones, that an isolated fixture page names no tracking host yet keeps its text and local
 * content, that a folder becomes a percent-encoded file base, and that DropPageNavigation takes
 * out only what moves the page elsewhere.
 */
#include "emlconv/html_references.h"

#include <gtest/gtest.h>

#include <string>

#include "emlconv/css_references.h"
#include "platform/tests/test_support.h"

namespace emlconv {
namespace {

// Reads a page from emlconv/tests/pages under TAMBERLYN_SOURCE_DIR, or under the working folder
// when the variable is unset.
std::string Fixture(const std::string& name) {
  const char* source = std::getenv("TAMBERLYN_SOURCE_DIR");
  return testsupport::ReadFileBytes(std::string(source != nullptr ? source : ".") + "/emlconv/tests/pages/" + name);
}

TEST(HtmlReferences, LocalAndRemoteAddresses) {
  struct Case {
    const char* url;
    ReferenceUse use;
    bool local;
  };
  // Surrounding blanks are trimmed, schemes match in any case, and a tab or leading control does
  // not hide a remote address; data: is local for a picture but not as a document, file: only
  // without a host.
  const Case cases[] = {
      {"assets/asset_1.png", ReferenceUse::kPicture, true},
      {"  assets/a.png\t", ReferenceUse::kPicture, true},
      {"#top", ReferenceUse::kDocument, true},
      {"data:image/png;base64,AAAA", ReferenceUse::kPicture, true},
      {"data:text/html,<img src=http://x>", ReferenceUse::kDocument, false},
      {"cid:logo", ReferenceUse::kPicture, true},
      {"file:///tmp/a.png", ReferenceUse::kPicture, true},
      {"file://host/share/a.png", ReferenceUse::kPicture, false},
      {"http://a.test/x", ReferenceUse::kPicture, false},
      {"HTTPS://a.test/x", ReferenceUse::kPicture, false},
      {"//a.test/x", ReferenceUse::kPicture, false},
      {"\\\\a.test\\x", ReferenceUse::kPicture, false},
      {"/\\a.test/x", ReferenceUse::kPicture, false},
      {"ht\ttp://a.test/x", ReferenceUse::kPicture, false},
      {"\x01 http://a.test/x", ReferenceUse::kPicture, false},
      {"ftp://a.test/x", ReferenceUse::kPicture, false},
      {"javascript:alert(1)", ReferenceUse::kPicture, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsLocalReference(c.url, c.use), c.local) << c.url;
}

TEST(HtmlReferences, CssKeepsAllButRemoteAddresses) {
  // Remote url() and image-set(), escaped or split by comments, become none; a remote @import goes
  // with its media list and semicolon, a data @import goes too, while a data url() and a local
  // import stay.
  const std::pair<const char*, const char*> cases[] = {
      {"a{color:red}", "a{color:red}"},
      {"a{background:url(http://h.test/a.png) red}", "a{background:none red}"},
      {"a{background:url( 'https://h.test/a.png' ) red}", "a{background:none red}"},
      {"a{background:u\\72l(http://h.test/a.png)}", "a{background:none}"},
      {"a{background:url(http\\3a //h.test/a.png)}", "a{background:none}"},
      {"a{background:url(assets/a.png)}", "a{background:url(assets/a.png)}"},
      {"a{background:url(data:image/png;base64,AA)}", "a{background:url(data:image/png;base64,AA)}"},
      {"@import 'http://h.test/a.css'; a{x:y}", " a{x:y}"},
      {"@import url(//h.test/a.css) screen;a{}", "a{}"},
      {"@import url(data:text/css,a);a{}", "a{}"},
      {"@import 'local.css';", "@import 'local.css';"},
      {"a{b:image-set('http://h.test/1.png' 1x)}", "a{b:none}"},
      {"a{b:-webkit-image-set(url(assets/a.png) 1x)}", "a{b:-webkit-image-set(url(assets/a.png) 1x)}"},
      {"/* url(http://h.test/) */a{}", "a{}"},
      {"a{background:url/**/(http://h.test/a.png)}", "a{background:none}"},
      {"a{background:u/* x */rl(http://h.test/a.png)}", "a{background:none}"},
      {"a{b:image-/**/set('http://h.test/1.png' 1x)}", "a{b:none}"},
      {"@im/**/port 'http://h.test/a.css';a{}", "a{}"},
      {"a{b:ur@import 'http://h.test/a.css';l(http://h.test/b.png)}", "a{b:none}"},
      {"a{}//**/*url(http://h.test/)*/", "a{}"},
      {"a{content:'url(http://h.test/)'}", "a{content:'url(http://h.test/)'}"},
      {"a{background:url(http://h.test/a b)}", "a{background:none}"},
      {"a{background:url(http://h.test/a", "a{background:none"},
  };
  for (const auto& [css, expected] : cases) EXPECT_EQ(StripRemoteCss(css), expected) << css;
}

// Every way a page can name a host (the fixture holds 57 of them, four in
// iframe srcdoc documents, one nested in another): none is left, while the
// text (a srcdoc document's too), local pictures, data pictures and links
// stay.
TEST(HtmlReferences, IsolatedDocumentNamesNoHost) {
  // The host is searched in both cases; an empty base leaves relative picture paths as the fixture
  // wrote them.
  const std::string page = IsolateHtmlDocument(Fixture("remote_everywhere.html"), "");
  EXPECT_EQ(page.find("trk-a.test"), std::string::npos) << page;
  EXPECT_EQ(page.find("TRK-A.TEST"), std::string::npos) << page;
  for (const char* kept : {"Visible text stays.", "src=\"assets/asset_1.png\"", "srcset=\"assets/asset_1.png 2x\"",
                           "url(assets/asset_1.png); color: red;", "src=\"data:image/gif;base64,",
                           "href=\"https://link-kept.example.org/read\">Read online</a>", "Srcdoc text stays.", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">"}) {
    EXPECT_NE(page.find(kept), std::string::npos) << kept << "\n" << page;
  }
}

TEST(HtmlReferences, ForeignPageKeepsItsFolderAsBase) {
  // The blank becomes %20, each UTF-8 byte of the last folder name %XX, and a closing slash makes
  // the folder itself the base.
  const std::string page = IsolateHtmlDocument("<p>x</p>", FolderFileUrl("/tmp/my pages/ü"));
  EXPECT_NE(page.find("<base href=\"file:///tmp/my%20pages/%C3%BC/\">"), std::string::npos) << page;
}

TEST(HtmlReferences, BodyLosesOnlyWhatNavigates) {
  // Refresh tags go in any case or quoting, as do base elements and the html, head and body
  // wrappers; a charset meta and the bytes after it stay even when they disagree.
  const std::pair<const char*, const char*> cases[] = {
      {"<p>plain &amp; <b>bold</b></p>", "<p>plain &amp; <b>bold</b></p>"},
      {"<meta http-equiv=\"refresh\" content=\"0; url=http://h.test/\"><p>text</p>", "<p>text</p>"},
      {"<html><head><META HTTP-EQUIV=Refresh CONTENT=1></head><body><p>a</p></body></html>", "<p>a</p>"},
      {"<base href=\"http://h.test/\"><img src=\"assets/asset_1.png\">", "<img src=\"assets/asset_1.png\">"},
      {"<meta charset=\"koi8-r\"><p>\xC3\xA9t\xC3\xA9</p>", "<meta charset=\"koi8-r\"><p>\xC3\xA9t\xC3\xA9</p>"},
  };
  for (const auto& [fragment, expected] : cases) EXPECT_EQ(DropPageNavigation(fragment), expected) << fragment;
}

}  // namespace
}  // namespace emlconv
