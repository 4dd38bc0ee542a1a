// A promotion's picture as the server left it on disk: only a picture whose
// header declares a size the dialog may show is ever decoded.
#include "window/online/promo_picture_wx.h"

#include <gtest/gtest.h>
#include <wx/mstream.h>

#include <string>

#include "platform/tests/test_support.h"

namespace window {
namespace {

std::string Png(int w, int h) {
  EnsureImageHandlers();
  wxImage image(w, h);
  wxMemoryOutputStream out;
  EXPECT_TRUE(image.SaveFile(out, wxBITMAP_TYPE_PNG));
  std::string bytes(out.GetSize(), '\0');
  out.CopyTo(bytes.data(), bytes.size());
  return bytes;
}

TEST(PromoPicture, OnlyPicturesOfAShowableSizeAreDecoded) {
  testsupport::TempFolder dir("promo");
  auto file = [&](const std::string& name, const std::string& bytes) {
    const std::string path = dir.path() + "/" + name;
    testsupport::WriteFileBytes(path, bytes);
    return std::wstring(path.begin(), path.end());
  };
  PromoPictureSource source;
  ASSERT_TRUE(CheckPromoPicture(file("small.png", Png(430, 100)), source));
  EXPECT_EQ(source.laidOut, (Size{860, 200}));
  const wxImage image = DecodePromoPicture(source);
  ASSERT_TRUE(image.IsOk());
  EXPECT_EQ(image.GetWidth(), 430);

  // A valid header declaring 100,000 x 100,000 pixels: never decoded.
  std::string huge = Png(2, 2);
  const unsigned char side[4] = {0x00, 0x01, 0x86, 0xA0};
  huge.replace(16, 4, reinterpret_cast<const char*>(side), 4);
  huge.replace(20, 4, reinterpret_cast<const char*>(side), 4);
  const std::string whole = Png(300, 200);
  // Refused by the check, so never decoded; a picture cut short passes the
  // check on its header and fails to decode.
  const struct {
    const char* name;
    std::string bytes;
    bool checked;
  } refused[] = {
      {"huge.png", huge, false},
      {"truncated.png", whole.substr(0, whole.size() / 2), true},
      {"empty.png", Png(1, 1).substr(0, 0), false},
      {"text.png", "this is no picture at all", false},
      {"zero.gif", std::string("GIF89a\0\0\0\0", 10), false},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    PromoPictureSource refusedSource;
    EXPECT_EQ(CheckPromoPicture(file(c.name, c.bytes), refusedSource), c.checked);
    if (c.checked) {
      EXPECT_FALSE(DecodePromoPicture(refusedSource).IsOk());
    }
  }
  PromoPictureSource none;
  EXPECT_FALSE(CheckPromoPicture(L"", none));
  EXPECT_FALSE(CheckPromoPicture(file("missing", "").substr(0, 1) + L"/no/such/file.png", none));
}

}  // namespace
}  // namespace window
