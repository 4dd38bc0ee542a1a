#include "window/frame/received_paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "platform/tests/test_support.h"
#include "platform/text.h"

namespace window {
namespace {

TEST(ReceivedPaths, DecodesUtf16AndDropsATerminator) {
  EXPECT_EQ(DecodeHandoverMessage(platform::WideToUtf16Le(L"/mail/b\u00f6x.pst")), L"/mail/b\u00f6x.pst");
  EXPECT_EQ(DecodeHandoverMessage(std::string("/\0a\0\0\0", 6)), L"/a");
}

TEST(ReceivedPaths, ArchiveFilesAndFolders) {
  const testsupport::TempFolder folder("rp");
  const std::string& dir = folder.path();
  for (const char* name : {"b.PST", "a.ost", "notes.txt", "c.pst"}) std::ofstream(dir + "/" + name) << "x";
  const std::wstring wdir = platform::Utf8ToWide(dir);

  EXPECT_EQ(ArchivesForReceivedPath(wdir),
            (std::vector<std::wstring>{wdir + L"/a.ost", wdir + L"/b.PST", wdir + L"/c.pst"}));
  EXPECT_EQ(ArchivesForReceivedPath(wdir + L"/b.PST"), std::vector<std::wstring>{wdir + L"/b.PST"});
  EXPECT_TRUE(ArchivesForReceivedPath(wdir + L"/notes.txt").empty());
  EXPECT_TRUE(ArchivesForReceivedPath(wdir + L"/missing.pst").empty());
  EXPECT_TRUE(ArchivesForReceivedPath(L"").empty());
  EXPECT_FALSE(IsArchivePath(L"/x.pst/inner"));
}

}  // namespace
}  // namespace window
