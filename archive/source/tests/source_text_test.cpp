// Every text reads the same whichever reader reads it: our reader, libpff
// for a whole file ours refuses, libpff for single messages ours cannot
// read, and the libpff source on its own. Astral characters, a lone
// surrogate and 8-bit text in a message's own code page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/source/fallback_source.h"
#include "archive/source/libpff_source.h"
#include "archive/source/native_source.h"
#include "archive/tests/folder_chain_manifest.h"
#include "pstformat/ndb/errors.h"
#include "pstformat/ndb/format.h"
#include "pstformat/ndb/ndb_reader.h"
#include "pstformat/testing/block_trailer.h"
#include "tools/pst_writer/gen/archive_gen.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

const std::string kRocket = "\xF0\x9F\x9A\x80";  // U+1F680
const std::string kLaunch = "Launch " + kRocket + " today";
const std::string kPrivet = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";  // "Привет"
const std::string kLoneRead = "A\xEF\xBF\xBD" "B";  // a lone surrogate reads as U+FFFD

// A body long enough for a data tree of several blocks in a sub-node, so
// that one block can be damaged without touching the subject.
std::string LongBody(const std::string& head) { return head + " " + std::string(20000, 'x'); }

// A subject as stored may start with a marker (0x01 and the prefix's length).
std::string WithoutMarker(const std::string& subject) {
  return subject.size() >= 2 && subject[0] == '\x01' ? subject.substr(2) : subject;
}

struct Texts {
  std::vector<std::string> folders;
  std::vector<std::string> subjects;  // 0x0037 as a message text
  std::vector<std::string> itemSubjects;  // 0x0037 as an item's string
  std::vector<std::string> bodyHeads;
};

void Walk(SourceItem& folder, Texts& texts) {
  std::string name;
  if (folder.FolderName(name) == Got::kValue) texts.folders.push_back(name);
  int count = 0;
  if (folder.Count(SourceItem::List::kMessages, count) == Got::kValue) {
    for (int i = 0; i < count; ++i) {
      SourceItemPtr message;
      ASSERT_EQ(folder.Child(SourceItem::List::kMessages, i, message), Got::kValue) << folder.error();
      std::string subject, item, body;
      EXPECT_EQ(message->MessageString(0x0037, subject), Got::kValue) << message->error();
      EXPECT_EQ(message->String(0, 0x0037, item), Got::kValue) << message->error();
      EXPECT_EQ(message->PlainBody(body), Got::kValue) << message->error();
      texts.subjects.push_back(WithoutMarker(subject));
      texts.itemSubjects.push_back(WithoutMarker(item));
      texts.bodyHeads.push_back(body.substr(0, body.find(' ', 7)));
    }
  }
  if (folder.Count(SourceItem::List::kSubFolders, count) != Got::kValue) return;
  for (int i = 0; i < count; ++i) {
    SourceItemPtr sub;
    ASSERT_EQ(folder.Child(SourceItem::List::kSubFolders, i, sub), Got::kValue) << folder.error();
    Walk(*sub, texts);
  }
}

Texts Read(ArchiveSource& source) {
  Texts texts;
  SourceItemPtr root;
  EXPECT_EQ(source.RootFolder(root), Got::kValue) << source.error();
  if (root) Walk(*root, texts);
  return texts;
}

TEST(SourceText, EveryTextReadsTheSameWhicheverReaderReadsIt) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("source_text_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::vector<testing::ChainMessage> messages(3);
  messages[0].subject = kLaunch;
  messages[0].plain = LongBody("Rocket " + kRocket);
  messages[1].subject = "lone";
  messages[1].plain = LongBody("lone");
  // The values are views: their texts outlive the manifest.
  static const std::string lone("A\0\x00\xD8" "B\0", 6);  // UTF-16LE "A", U+D800, "B"
  static const std::string cp1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
  static const std::string codepage = std::string("\xE3\x04\x00\x00", 4);  // 1251
  messages[1].props.push_back({0x0037001F, lone, "", "", false, 0, ""});
  // 8-bit text in the message's own code page (Windows-1251), not the file's.
  messages[2].subject = "cp";
  messages[2].plain = LongBody("cp");
  messages[2].props.push_back({0x0037001E, cp1251, "", "", false, 0, ""});
  messages[2].props.push_back({0x3FFD0003, codepage, "", "", false, 0, ""});
  std::ofstream(dir / "m.json") << testing::FolderChainManifest({"Inbox " + kRocket}, messages);
  const std::string source = (dir / "source.pst").string();
  ASSERT_EQ(pstformat::gen::BuildWithWriter(PST_WRITER_EXE, PST_SEED_FILE, {(dir / "m.json").string()}, source), "");

  std::ifstream in(source, std::ios::binary);
  const std::vector<char> original{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  pstformat::NdbReader ndb;
  pstformat::OrThrow(ndb.Open(source, pstformat::NdbOpenOptions{}));
  const pstformat::Format format = ndb.format();
  // Ours refuses the whole file when its node B-tree's root page fails its
  // CRC; libpff reads it all the same.
  std::vector<char> whole = original;
  whole[ndb.header().root.nbt.ib + format.pageTrailerAt + 4] ^= 0x01;
  // A damaged trailer (signature and block id) in the second block of each
  // body's data tree: ours hands that message to libpff and keeps the file.
  std::vector<char> items = original;
  int damaged = 0;
  for (const auto& b : ndb.blocks()) {
    if (!(b.bid & pstformat::kBidInternal)) continue;
    const pstformat::Bytes block = pstformat::OrThrow(ndb.ReadBlock(b.bid));
    if (block.size() < 8 || block[0] != pstformat::kBtypeSLBlock || block[1] != 0) continue;
    for (const auto& sub : pstformat::OrThrow(ndb.ReadSubnodes(b.bid))) {
      if (!(sub.data & pstformat::kBidInternal)) continue;
      const std::vector<pstformat::Bid> leaves = pstformat::OrThrow(ndb.InternalChildren(sub.data));
      if (leaves.size() < 2) continue;
      const uint64_t trailer = pstformat::testing::BlockTrailerAt(format, *ndb.FindBlock(leaves[1]));
      items[trailer + 2] ^= 0x5A;  // its signature
      items[trailer + 9] ^= 0x5A;  // its id
      ++damaged;
    }
  }
  ASSERT_EQ(damaged, 3);
  const std::string wholeCopy = (dir / "whole.pst").string(), itemsCopy = (dir / "items.pst").string();
  std::ofstream(wholeCopy, std::ios::binary).write(whole.data(), static_cast<std::streamsize>(whole.size()));
  std::ofstream(itemsCopy, std::ios::binary).write(items.data(), static_cast<std::streamsize>(items.size()));

  std::string error;
  ArchiveSourcePtr native = OpenNativeSource(source, error);
  ASSERT_NE(native, nullptr) << error;
  const Texts ours = Read(*native);
  EXPECT_NE(std::find(ours.folders.begin(), ours.folders.end(), "Inbox " + kRocket), ours.folders.end());
  EXPECT_EQ(ours.subjects, (std::vector<std::string>{kLaunch, kLoneRead, kPrivet}));
  EXPECT_EQ(ours.itemSubjects[0], kLaunch);
  EXPECT_EQ(ours.bodyHeads[0], "Rocket " + kRocket);

  EXPECT_EQ(OpenNativeSource(wholeCopy, error), nullptr);
  const struct {
    const char* what;
    std::string path;
    bool libpffAlone;
  } paths[] = {{"libpff", source, true}, {"whole file handed over", wholeCopy, false},
               {"messages handed over", itemsCopy, false}};
  for (const auto& p : paths) {
    SCOPED_TRACE(p.what);
    ArchiveSourcePtr other = p.libpffAlone ? OpenLibpffSource(p.path, error) : OpenArchiveSource(p.path, error);
    ASSERT_NE(other, nullptr) << error;
    const Texts theirs = Read(*other);
    EXPECT_EQ(theirs.folders, ours.folders);
    EXPECT_EQ(theirs.subjects, ours.subjects);
    // An item's string is by the file's code page: the 8-bit subject differs
    // from the message text, but alike on every path.
    EXPECT_EQ(theirs.itemSubjects, ours.itemSubjects);
    EXPECT_EQ(theirs.bodyHeads, ours.bodyHeads);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tovrin
