#include "window/preview/html_preview_host_wx.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/tests/test_support.h"
#include "platform/path_text.h"
#include "platform/text.h"

namespace window {
namespace {

// The page's address is percent-encoded, so a folder or file name with
// spaces, '#' or '%' still names that file; nothing is made for a page that
// is not there.
TEST(HtmlPreviewHost, FileAddressIsEncodedAndOnlyForExistingPages) {
  testsupport::TempFolder dir("preview url");
  const std::string page = dir / "a #1 100%.html";
  std::ofstream(page) << "<p>x</p>";
  wxString url;
  ASSERT_TRUE(MakeFileUrl(platform::Utf8ToWide(page), url));
  EXPECT_TRUE(url.StartsWith("file:///")) << url;
  EXPECT_TRUE(url.EndsWith("/a%20%231%20100%25.html")) << url;
  EXPECT_EQ(url.Find(' '), wxNOT_FOUND) << url;
  // Any script, and a name that is not UTF-8, by its bytes.
  const std::string named = dir / "\xE2\x9C\x93 \xE5\x87\xBA\xE5\x8A\x9B \xE9.html";
  std::ofstream(named) << "<p>x</p>";
  ASSERT_TRUE(MakeFileUrl(platform::WidenPath(named), url));
  EXPECT_TRUE(url.EndsWith("/%E2%9C%93%20%E5%87%BA%E5%8A%9B%20%E9.html")) << url;
  EXPECT_FALSE(MakeFileUrl(platform::Utf8ToWide(dir / "gone.html"), url));
  EXPECT_FALSE(MakeFileUrl(L"", url));
}

TEST(HtmlPreviewHost, CreationWithoutParentFailsWithItsText) {
  CHtmlPreviewHost host;
  EXPECT_FALSE(host.Create(nullptr, Rect{0, 0, 300, 200}, 1151));
  EXPECT_EQ(host.LastError(), L"No parent window.");
  EXPECT_FALSE(host.Exists());
  host.Navigate(L"/tmp/x.html");  // without a browser: nothing, no crash
  host.NavigateBlank();
}

}  // namespace
}  // namespace window
