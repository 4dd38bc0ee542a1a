#include "window/preview/html_preview_host_wx.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/tests/test_support.h"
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
