// Every text the engine reads is the same whichever library read it: our
// reader, Debian's libpff for a whole file our reader refuses, or Debian's
// libpff for one message our reader cannot read. Collection, the message
// rows, the preview and the written archive all see the same subjects and
// bodies: astral characters, lone surrogates and 8-bit text in a message's
// own code page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/message_collection.h"
#include "archive/pst_archive.h"
#include "archive/source/fallback_source.h"
#include "archive/pst_export.h"
#include "archive/pstwrite/pst_writer_launcher.h"
#include "archive/tests/folder_chain_manifest.h"
#include "archive/tests/test_support_archive.h"
#include "platform/text.h"
#include "platform/tests/test_support.h"
#include "tools/pst_writer/gen/archive_gen.h"
#include "pstformat/ndb/format.h"
#include "pstformat/ndb/ndb_reader.h"
#include "pstformat/testing/block_trailer.h"
#include "pstformat/testing/subnode_leaves.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

std::wstring W(const std::string& s) { return platform::Utf8ToWide(s); }

const std::string kRocket = "\xF0\x9F\x9A\x80";  // U+1F680
const std::string kLaunch = "Launch " + kRocket + " today";
const std::string kPrivet = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";  // "Привет"
// A body long enough for a data tree of several blocks in a sub-node, so
// that one of its blocks can be damaged without touching the subject.
std::string LongBody(const std::string& head) { return head + " " + std::string(20000, 'x'); }

struct Reading {
  std::vector<std::string> subjects;  // collection's, in order
  std::vector<uint64_t> bodyHashes;
  std::vector<std::string> rowSubjects;
  std::vector<std::string> previews;
  std::vector<std::string> writtenSubjects;  // collection's, from the written archive
  size_t handovers = 0;      // whole files and single items
  size_t fileHandovers = 0;  // whole files
};

class TextPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    const testing::BuiltWriter built = testing::FindBuiltWriter();
    if (!built.found()) GTEST_SKIP() << testing::kWriterNotBuilt;
    writer_ = built.writer;
    seed_ = built.seed;
    log_.Install();
  }

  Reading Read(const std::string& file) {
    Reading r;
    log_.Clear();
    std::vector<CollectedMessage> collected;
    EXPECT_TRUE(CollectPstMessages(W(file).c_str(), &collected)) << GetLastEngineError();
    for (const CollectedMessage& m : collected) {
      r.subjects.push_back(m.subject);
      r.bodyHashes.push_back(m.bodyHash);
    }
    PstArchive archive;
    std::string error;
    EXPECT_TRUE(archive.Open(W(file).c_str(), error, true)) << error;
    for (const PstFolderInfo& f : archive.folders) EXPECT_TRUE(archive.LoadAllFolderMessages(f.index, error)) << error;
    for (size_t i = 0; i < archive.messages.size(); ++i) {
      r.rowSubjects.push_back(archive.messages[i].subject);
      std::wstring page, folder;
      EXPECT_TRUE(archive.PreviewMessageAt(static_cast<int32_t>(i), page, folder, error)) << error;
      std::ifstream in(platform::WideToUtf8(page), std::ios::binary);
      r.previews.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    archive.Close();
    r.handovers = log_.LinesWith(std::string(kSourceHandoverEvent)).size();
    r.fileHandovers = log_.LinesWith(std::string(kSourceHandoverEvent) + " | " + kFileHandoverDetail).size();
    const std::string out = file + ".written.pst";
    fs::remove(out);
    EXPECT_TRUE(ConvertOstToPst(W(file).c_str(), W(out).c_str(), writer_.c_str(), seed_.c_str(), 0, true, nullptr))
        << GetLastEngineError();
    collected.clear();
    EXPECT_TRUE(CollectPstMessages(W(out).c_str(), &collected)) << GetLastEngineError();
    for (const CollectedMessage& m : collected) r.writtenSubjects.push_back(m.subject);
    return r;
  }

  std::wstring writer_, seed_;
  testing::CapturedLog log_;
};

TEST_F(TextPaths, EveryTextReadsTheSameWhicheverLibraryReadsIt) {
  testsupport::TempFolder sandbox("textpaths");
  const std::string dir = sandbox.path();
  std::vector<testing::ChainMessage> messages(3);
  messages[0].subject = kLaunch;
  messages[0].plain = LongBody("Rocket " + kRocket);
  // A lone high surrogate, as damaged or cut text holds it.
  static const std::string lone("A\0\x00\xD8" "B\0", 6);  // UTF-16LE "A", U+D800, "B"
  messages[1].subject = "lone";
  messages[1].plain = LongBody("lone");
  messages[1].props.push_back({0x0037001F, lone, "", "", false, 0, ""});
  // 8-bit text in the message's own code page (Windows-1251), not the file's.
  static const std::string cp1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
  static const std::string codepage = std::string("\xE3\x04\x00\x00", 4);  // 1251
  messages[2].subject = "cp";
  messages[2].plain = LongBody("cp");
  messages[2].props.push_back({0x0037001E, cp1251, "", "", false, 0, ""});
  messages[2].props.push_back({0x3FFD0003, codepage, "", "", false, 0, ""});
  testsupport::WriteFileBytes(dir + "/m.json", testing::FolderChainManifest({"Inbox " + kRocket}, messages));
  const std::string source = dir + "/source.pst";
  ASSERT_EQ(
      pstformat::gen::BuildWithWriter(platform::WideToUtf8(writer_), platform::WideToUtf8(seed_), {dir + "/m.json"}, source),
      "");

  std::ifstream in(source, std::ios::binary);
  const std::vector<char> original{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_GT(original.size(), 0x4400u);
  pstformat::NdbReader ndb;
  ASSERT_TRUE(ndb.Open(source).ok());
  const pstformat::Format format = ndb.format();
  // Our reader refuses the whole file when its node B-tree's root page fails
  // its CRC; Debian's libpff reads it all the same.
  std::vector<char> whole = original;
  whole[ndb.header().root.nbt.ib + format.pageTrailerAt + 4] ^= 0x01;
  // A damaged trailer (signature and block id) in the second block of each
  // body's data tree: our reader gives that message to Debian's libpff and
  // keeps the file.
  std::vector<char> items = original;
  int damagedBodies = 0;
  for (const auto& leaves : pstformat::testing::SubnodeDataTreeLeaves(ndb)) {
    if (leaves.size() < 2) continue;
    const uint64_t trailer = pstformat::testing::BlockTrailerAt(format, leaves[1]);
    items[trailer + 2] ^= 0x5A;  // its signature
    items[trailer + 9] ^= 0x5A;  // its id
    ++damagedBodies;
  }
  ASSERT_EQ(damagedBodies, 3);
  const std::string wholeCopy = dir + "/whole.pst", itemsCopy = dir + "/items.pst";
  std::ofstream(wholeCopy, std::ios::binary).write(whole.data(), static_cast<std::streamsize>(whole.size()));
  std::ofstream(itemsCopy, std::ios::binary).write(items.data(), static_cast<std::streamsize>(items.size()));

  const Reading ours = Read(source);
  EXPECT_EQ(ours.handovers, 0u);
  ASSERT_EQ(ours.subjects.size(), 3u);
  EXPECT_EQ(ours.subjects[0], kLaunch);
  EXPECT_EQ(ours.subjects[1], "A\xEF\xBF\xBD" "B");  // the lone surrogate as U+FFFD
  EXPECT_EQ(ours.subjects[2], kPrivet);
  EXPECT_EQ(ours.rowSubjects, ours.subjects);
  EXPECT_EQ(ours.writtenSubjects, ours.subjects);
  ASSERT_EQ(ours.previews.size(), 3u);
  EXPECT_NE(ours.previews[0].find(kLaunch), std::string::npos);
  EXPECT_NE(ours.previews[0].find("Rocket " + kRocket), std::string::npos);
  EXPECT_NE(ours.previews[2].find(kPrivet), std::string::npos);

  for (const std::string& copy : {wholeCopy, itemsCopy}) {
    SCOPED_TRACE(copy);
    const Reading theirs = Read(copy);
    // The whole copy goes to libpff whole; the other only its damaged items.
    EXPECT_GT(theirs.handovers, 0u);
    EXPECT_EQ(theirs.fileHandovers > 0, copy == wholeCopy);
    EXPECT_EQ(theirs.subjects, ours.subjects);
    EXPECT_EQ(theirs.rowSubjects, ours.rowSubjects);
    EXPECT_EQ(theirs.bodyHashes, ours.bodyHashes);
    EXPECT_TRUE(theirs.previews == ours.previews) << "the previews differ";
    EXPECT_EQ(theirs.writtenSubjects, ours.subjects);
  }
}

}  // namespace
}  // namespace tovrin
