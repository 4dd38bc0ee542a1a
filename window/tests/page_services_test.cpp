/*
 * Checks the picture page helpers and the shell commands against fixed numbers. It covers target
 * sizes taken from the resize page's chosen unit, which formats can be written, export extensions
 * and types, whether a file exists, and the feedback mailto address built from locale texts and
 * percent-encoded as UTF-8.
 */
#include "window/picture/page_services.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/locale_manager.h"
#include "platform/tests/test_support.h"
#include "platform/text.h"
#include "window/frame/shell_commands.h"

namespace window {
namespace {

TEST(PageServices, TargetSizesByUnit) {
  StandInResizePage page;
  page.WidthUnits().entries = {L"%", L"Pixel", L"KB"};
  page.HeightUnits().entries = {L"%", L"Pixel", L"KB"};
  page.SetWidth(50);
  page.SetHeight(25);
  page.WidthUnits().Select(0);
  page.HeightUnits().Select(0);
  // With no picture a width of 1280 is assumed, so 50 percent gives 640 and 25 percent of 1024
  // gives 256. With 801 the result is 400.5, which is truncated to 400.
  EXPECT_EQ(GetTargetWidthPixels(page, 0), 640);  // half of 1280: no picture shown
  EXPECT_EQ(GetTargetHeightPixels(page, 0), 256);
  EXPECT_EQ(GetTargetWidthPixels(page, 801), 400);
  page.WidthUnits().Select(1);
  page.HeightUnits().Select(-1);  // none chosen: the value as it is
  EXPECT_EQ(GetTargetWidthPixels(page, 801), 50);
  EXPECT_EQ(GetTargetHeightPixels(page, 600), 25);
  EXPECT_EQ(GetPreviewPictureWidth(0), 1280);
  EXPECT_EQ(GetPreviewPictureHeight(0), 1024);
}

TEST(PageServices, FormatsExtensionsAndFiles) {
  for (int id : {1, 2, 3, 4, 6, 7, 8, 21}) EXPECT_TRUE(IsWritableFormat(id)) << id;
  for (int id : {0, 5, 9, 20, 22}) EXPECT_FALSE(IsWritableFormat(id)) << id;
  EXPECT_EQ(GetExportExtension(1), L".html");
  EXPECT_EQ(GetExportExtension(2), L".txt");
  EXPECT_EQ(GetExportExtension(7), L".pdf");
  EXPECT_EQ(NormalizeExportType(2), 2);
  EXPECT_EQ(NormalizeExportType(3), 0);
  const testsupport::TempFolder folder("svc");
  std::ofstream(folder / "a.txt") << "x";
  EXPECT_TRUE(FileExists(platform::Utf8ToWide(folder / "a.txt")));
  EXPECT_FALSE(FileExists(platform::Utf8ToWide(folder / "b.txt")));
}

TEST(ShellCommands, FeedbackAddressIsCutAndEncoded) {
  TextLookup texts(*app::GetLocaleManager());
  const std::wstring address = BuildFeedbackAddress(texts);
  EXPECT_EQ(address.rfind(L"mailto:", 0), 0u);
  EXPECT_NE(address.find(L"?Subject=\"Tamberlyn - support request\""), std::wstring::npos);
  // However long the localised texts are, the whole address is kept to 255 characters.
  EXPECT_LE(address.size(), 255u);
  // Quotes become %22 and the space %20, and the umlaut is written as its two UTF-8 bytes.
  EXPECT_EQ(EncodeMailtoAddress(L"mailto:a@b.example?Subject=\"T \u00e4\""),
            "mailto:a@b.example?Subject=%22T%20%C3%A4%22");
}

}  // namespace
}  // namespace window
