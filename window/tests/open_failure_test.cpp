#include "window/archive_panel/open_failure.h"

#include <gtest/gtest.h>

#include "archive/pst_archive.h"

namespace window {
namespace {

// The engine's texts (libpff's own among them) become words a user can act
// on; each says the file was not changed and keeps the engine's text below.
TEST(OpenFailureTest, SaysWhatIsWrongAndThatTheFileWasNotChanged) {
  const struct {
    std::string engine;
    const KeyedText& what;
  } cases[] = {
      {"libpff_file_open: unable to open file: /data/box.pst.", kOpenFailedUnreadable},
      {tovrin::kErrCannotOpen, kOpenFailedUnreadable},
      {tovrin::kErrFileNotFound, kOpenFailedNotFound},
      {tovrin::kErrBadSignature, kOpenFailedNotArchive},
  };
  for (const auto& c : cases) {
    const std::wstring text = DescribeOpenFailure(L"/data/box.pst", c.engine);
    EXPECT_EQ(text.rfind(L"/data/box.pst\r\n\r\n", 0), 0u) << c.engine;
    EXPECT_NE(text.find(c.what.english), std::wstring::npos) << c.engine;
    EXPECT_NE(text.find(kOpenFailedUnchanged.english), std::wstring::npos) << c.engine;
    EXPECT_NE(text.find(L"Details: " + std::wstring(c.engine.begin(), c.engine.end())), std::wstring::npos);
  }
  EXPECT_EQ(DescribeOpenFailure(L"", ""),
            std::wstring(kOpenFailedUnreadable.english) + L"\r\n" + kOpenFailedUnchanged.english);
}

}  // namespace
}  // namespace window
