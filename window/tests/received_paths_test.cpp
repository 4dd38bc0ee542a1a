/*
 * Tests how the window turns what it receives into archive paths: the UTF-16LE bytes a second
 * start hands over, a dropped URI list, and a path that names an archive file or a folder of them.
 * Each decoded name must come back byte for byte as it was sent.
 */
#include "window/frame/received_paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "platform/tests/test_support.h"
#include "platform/path_text.h"
#include "platform/text.h"

namespace window {
namespace {

TEST(ReceivedPaths, DecodesUtf16AndDropsATerminator) {
  EXPECT_EQ(DecodeHandoverMessage(platform::WideToUtf16Le(L"/mail/b\u00f6x.pst")), L"/mail/b\u00f6x.pst");
  // The six bytes are '/', 0, 'a', 0, 0, 0: UTF-16LE "/a" and then a zero code unit, which is
  // dropped rather than kept as a character.
  EXPECT_EQ(DecodeHandoverMessage(std::string("/\0a\0\0\0", 6)), L"/a");
}

// A second start hands over any name: every script, and bytes that are not
// UTF-8, which come back as they were.
TEST(ReceivedPaths, HandOverCarriesAnyName) {
  for (const std::string name : {"/m/Postfach 2024 \xE2\x9C\x93 \xE6\x94\xB6\xE4\xBB\xB6\xE7\xAE\xB1.pst",
                                 "/m/\xF0\x9F\x93\xA7 \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7.pst",
                                 "/m/\xE9t\xE9 \xFF.pst"}) {
    const std::wstring path = platform::WidenPath(name);
    // Widening, encoding to UTF-16LE, decoding and narrowing again must give back the original
    // bytes, including the third name's bytes that are not valid UTF-8.
    EXPECT_EQ(platform::NarrowPath(DecodeHandoverMessage(platform::PathToUtf16Le(path))), name);
  }
}

// Only file URIs with no host or "localhost" count. The scheme matches in any case, and %2f
// decodes to a slash. A trailing NUL is ignored. Other hosts, other schemes, bad escapes, an
// escaped NUL and bare names are all dropped.
TEST(ReceivedPaths, DroppedUriListsNameLocalFiles) {
  struct Case {
    std::string list;
    std::vector<std::string> names;
  } cases[] = {
      {"file:///home/a/Postfach%202024%20%E2%9C%93%20%E6%94%B6%E4%BB%B6%E7%AE%B1.pst\r\n",
       {"/home/a/Postfach 2024 \xE2\x9C\x93 \xE6\x94\xB6\xE4\xBB\xB6\xE7\xAE\xB1.pst"}},
      {"file:///a/%E9t%E9.pst\r\nfile://localhost/b%20c.ost\r\n", {"/a/\xE9t\xE9.pst", "/b c.ost"}},
      {"# a comment\r\nfile:///x.pst", {"/x.pst"}},  // no line end after the last
      {"FILE:///%41%2f.pst\n", {"/A/.pst"}},
      {"file://elsewhere/x.pst\r\nhttp://h/x.pst\r\nfile:///bad%zz.pst\r\nfile:///nul%00.pst\r\nx.pst\r\n", {}},
      {std::string("file:///y.pst\r\n\0", 16), {"/y.pst"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    std::vector<std::string> got;
    for (const std::wstring& path : PathsFromUriList(c.list)) got.push_back(platform::NarrowPath(path));
    EXPECT_EQ(got, c.names);
  }
}

TEST(ReceivedPaths, ArchiveFilesAndFolders) {
  const testsupport::TempFolder folder("rp");
  const std::string& dir = folder.path();
  for (const char* name : {"b.PST", "a.ost", "notes.txt", "c.pst"}) std::ofstream(dir + "/" + name) << "x";
  const std::wstring wdir = platform::Utf8ToWide(dir);

  // A folder yields its .pst and .ost files in name order, whatever the extension's case, and
  // skips other files.
  EXPECT_EQ(ArchivesForReceivedPath(wdir),
            (std::vector<std::wstring>{wdir + L"/a.ost", wdir + L"/b.PST", wdir + L"/c.pst"}));
  EXPECT_EQ(ArchivesForReceivedPath(wdir + L"/b.PST"), std::vector<std::wstring>{wdir + L"/b.PST"});
  EXPECT_TRUE(ArchivesForReceivedPath(wdir + L"/notes.txt").empty());
  EXPECT_TRUE(ArchivesForReceivedPath(wdir + L"/missing.pst").empty());
  EXPECT_TRUE(ArchivesForReceivedPath(L"").empty());
  // A .pst name earlier in the path does not make the path an archive.
  EXPECT_FALSE(IsArchivePath(L"/x.pst/inner"));
}

}  // namespace
}  // namespace window
