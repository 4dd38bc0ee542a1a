// The ANSI copy the damage tests and benchmarks make of a generated archive
// (our writer writes Unicode only): every reader reads it as it reads the
// Unicode original, and the structural checker accepts it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "archive/message_collection.h"
#include "archive/tests/pff_export_compare.h"
#include "archive/tests/test_support_archive.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "platform/text.h"
#include "pstformat/ndb/errors.h"
#include "pstformat/ndb/ndb_reader.h"
#include "pstformat/ndb/reencode.h"
#include "pstformat/testing/ansi_copy.h"
#include "tools/pst_writer/gen/archive_gen.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

const std::string kFixtures = TOVRIN_FIXTURE_DIR;

using Content = std::tuple<std::wstring, std::string, std::string, uint64_t, std::string, int64_t>;

std::multiset<Content> Contents(const std::vector<CollectedMessage>& messages) {
  std::multiset<Content> out;
  for (const CollectedMessage& m : messages) {
    out.insert({m.folderPath, m.subject, m.senderAddress, m.bodyHash, m.attachmentNames, m.date});
  }
  return out;
}

// Every file readpst wrote below `dir`, by its path there, with its bytes,
// less what differs from run to run: the MIME boundaries it numbers afresh
// and the calendar entries' time of writing.
std::map<std::string, std::string> FilesBelow(const std::string& dir) {
  static const std::regex kBoundary("iamunique-[0-9]+_");
  static const std::regex kStamp("DTSTAMP:[0-9TZ]+");
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string bytes = std::regex_replace(testsupport::ReadFileBytes(e.path().string()), kBoundary, "iamunique-_");
    out[fs::relative(e.path(), dir).string()] = std::regex_replace(bytes, kStamp, "DTSTAMP:");
  }
  return out;
}

// Where two of readpst's outputs first differ: a file's name and a line of
// each; empty when they are alike.
std::string FirstDifference(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  for (auto i = a.begin(), j = b.begin(); i != a.end() || j != b.end(); ++i, ++j) {
    if (i == a.end() || j == b.end() || i->first != j->first) {
      return "files " + (i == a.end() ? std::string("(none)") : i->first) + " and " +
             (j == b.end() ? std::string("(none)") : j->first);
    }
    if (i->second == j->second) continue;
    size_t at = 0;
    while (at < i->second.size() && at < j->second.size() && i->second[at] == j->second[at]) ++at;
    const size_t line = i->second.rfind('\n', at) == std::string::npos ? 0 : i->second.rfind('\n', at) + 1;
    return i->first + ": '" + i->second.substr(line, at - line + 60) + "' against '" +
           j->second.substr(line, at - line + 60) + "'";
  }
  return "";
}

// The lines that open a message in readpst's mbox files.
size_t MboxMessages(const std::map<std::string, std::string>& files) {
  size_t count = 0;
  for (const auto& [path, bytes] : files) {
    for (size_t at = 0; at != std::string::npos; at = bytes.find("\nFrom \"", at + 1)) {
      if (at > 0 || bytes.rfind("From \"", 0) == 0) ++count;
    }
  }
  return count;
}

class AnsiCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    const testing::BuiltWriter built = testing::FindBuiltWriter();
    if (!built.found()) GTEST_SKIP() << testing::kWriterNotBuilt;
    writer_ = platform::WideToUtf8(built.writer);
    seed_ = platform::WideToUtf8(built.seed);
  }

  std::vector<CollectedMessage> Collect(const std::string& file) {
    std::vector<CollectedMessage> out;
    EXPECT_TRUE(CollectPstMessages(platform::WidenPath(file).c_str(), &out)) << file << ": " << GetLastEngineError();
    return out;
  }

  std::map<std::string, std::string> Readpst(const std::string& file, const std::string& out) {
    fs::create_directories(out);
    const platform::ProcessResult read = platform::RunProcess({"readpst", "-D", "-j", "0", "-q", "-o", out, file});
    EXPECT_EQ(read.exitCode, 0) << read.output;
    return FilesBelow(out);
  }

  testing::PffTree Pffexport(const std::string& file, const std::string& work) {
    const std::string exported = testing::RunPffexport(file, work);
    for (const auto& e : fs::directory_iterator(exported)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("Top of ", 0) == 0) return testing::ReadPffExport(exported, name);
    }
    ADD_FAILURE() << "no mail root in " << exported;
    return {};
  }

  // `ansi`, the copy of `unicode`, holds what it holds for every reader.
  void ExpectSameArchive(const std::string& unicode, const std::string& ansi, const pstformat::gen::GenResult& made) {
    pstformat::NdbReader ndb;
    ASSERT_TRUE(ndb.Open(ansi, {.allowAnsi = true}).ok());
    EXPECT_FALSE(ndb.format().unicode);
    EXPECT_TRUE(ndb.faults().empty()) << ndb.faults().front();
    pstformat::NdbReader original;
    ASSERT_TRUE(original.Open(unicode).ok());
    EXPECT_EQ(ndb.nodeCount(), original.nodeCount());
    EXPECT_EQ(ndb.blockCount(), original.blockCount());
    EXPECT_EQ(ndb.header().cryptMethod, original.header().cryptMethod);
    // Every node with its parent, its data and its sub-nodes' data, decoded.
    size_t differing = 0;
    auto same = [&](pstformat::Bid data) {
      const auto want = original.ReadData(data);
      const auto have = ndb.ReadData(data);
      return want.ok() && have.ok() && *want == *have;
    };
    original.ForEachNode([&](const pstformat::NbtEntry& n) {
      const pstformat::NbtEntry* copy = ndb.FindNode(n.nid);
      bool alike = copy != nullptr && copy->parent == n.parent && copy->data == n.data && copy->sub == n.sub &&
                   (n.data == 0 || same(n.data));
      if (alike && n.sub != 0) {
        const auto want = original.ReadSubnodes(n.sub);
        const auto have = ndb.ReadSubnodes(n.sub);
        alike = want.ok() && have.ok() && want->size() == have->size();
        for (size_t k = 0; alike && k < want->size(); ++k) {
          alike = (*want)[k].nid == (*have)[k].nid && (*want)[k].sub == (*have)[k].sub && same((*want)[k].data);
        }
      }
      differing += alike ? 0 : 1;
    });
    EXPECT_EQ(differing, 0u);

    const platform::ProcessResult check =
        platform::RunProcess({platform::WideToUtf8(GetExeFolder() + L"/../bin") + "/pst_check", ansi});
    EXPECT_EQ(check.exitCode, 0) << check.output;

    // Our reader: the mail (the generator's items of other classes are not
    // collected).
    const std::vector<CollectedMessage> ours = Collect(unicode);
    EXPECT_GE(ours.size(), made.messages - made.rawMessages);
    EXPECT_EQ(Contents(Collect(ansi)), Contents(ours));

    // readpst writes the same files, byte for byte: the same mail in each
    // folder's mailbox, the other items in their own.
    const auto readUnicode = Readpst(unicode, dir_ / ("readpst-unicode" + std::to_string(++runs_)));
    const auto readAnsi = Readpst(ansi, dir_ / ("readpst-ansi" + std::to_string(runs_)));
    EXPECT_EQ(MboxMessages(readUnicode), ours.size());
    EXPECT_EQ(FirstDifference(readUnicode, readAnsi), "");

    // pffexport finds every item with every property, both ways.
    const testing::PffTree pffUnicode = Pffexport(unicode, dir_ / ("pff-unicode" + std::to_string(runs_)));
    const testing::PffTree pffAnsi = Pffexport(ansi, dir_ / ("pff-ansi" + std::to_string(runs_)));
    size_t items = 0;
    for (const auto& [path, folder] : pffAnsi) items += folder.items.size();
    EXPECT_GE(items, made.messages);
    EXPECT_EQ(pffAnsi.size(), pffUnicode.size());
    EXPECT_EQ(testing::CompareCopy(pffUnicode, pffAnsi, {}), std::vector<std::string>{});
    EXPECT_EQ(testing::CompareCopy(pffAnsi, pffUnicode, {}), std::vector<std::string>{});
  }

  testing::TmpdirFolder dir_{"ansi-copy"};
  std::string writer_;
  std::string seed_;
  int runs_ = 0;
};

// A generated archive of every kind of item, with attachments in data
// trees and sub-node trees, made in three writer runs.
TEST_F(AnsiCopy, EveryReaderReadsTheSameMessages) {
  pstformat::gen::GenOptions gen;
  gen.seed = 6201;
  gen.messages = 300;
  gen.attachmentShare = 0.4;
  gen.attachmentSize = 12000;  // some attachments take data trees
  gen.folders = 4;
  gen.chunk = 120;  // the writer extends its own output twice
  gen.rawShare = 0.3;
  fs::create_directories(dir_ / "gen");
  const pstformat::gen::GenResult made = pstformat::gen::GenerateArchive(gen, dir_ / "gen");
  const std::string written = dir_ / "written.pst";
  ASSERT_EQ(pstformat::gen::BuildWithWriter(writer_, seed_, made.manifests, written), "");
  // The writer's encoding, and the one whose key is each block's id.
  for (const bool cyclic : {false, true}) {
    SCOPED_TRACE(cyclic ? "cyclic" : "as written");
    const std::string unicode = dir_ / "unicode.pst";
    const std::string ansi = dir_ / "ansi.pst";
    fs::copy_file(written, unicode, fs::copy_options::overwrite_existing);
    if (cyclic) {
      ASSERT_TRUE(pstformat::ReencodeFile(unicode, pstformat::kCryptCyclic).ok());
    }
    ASSERT_TRUE(pstformat::testing::WriteAnsiCopy(unicode, ansi).ok());
    ExpectSameArchive(unicode, ansi, made);
    if (HasFatalFailure()) return;
  }
}

// What the copy cannot take is refused, and no file is written for it.
TEST_F(AnsiCopy, RefusesWhatIsNotAUnicodeArchiveOf32BitIds) {
  const std::string out = dir_ / "out.pst";
  EXPECT_EQ(pstformat::testing::WriteAnsiCopy(kFixtures + "/pstsdk__sample2.pst", out).kind(),
            pstformat::ErrorKind::kBadInput);
  EXPECT_EQ(pstformat::testing::WriteAnsiCopy(dir_ / "missing.pst", out).kind(), pstformat::ErrorKind::kIo);

  // A Unicode archive whose next block id needs more than 32 bits.
  const std::string wide = dir_ / "wide.pst";
  fs::copy_file(kFixtures + "/pstsdk__sample1.pst", wide);
  pstformat::NdbReader reader;
  ASSERT_TRUE(reader.Open(wide).ok());
  pstformat::Header header = reader.header();
  header.nextBlockBid = 0x100000000ull;
  pstformat::SerializeHeader(header);
  std::string bytes = testsupport::ReadFileBytes(wide);
  bytes.replace(0, pstformat::kHeaderSize, reinterpret_cast<const char*>(header.raw), pstformat::kHeaderSize);
  testsupport::WriteFileBytes(wide, bytes);
  const pstformat::Status refused = pstformat::testing::WriteAnsiCopy(wide, out);
  EXPECT_EQ(refused.kind(), pstformat::ErrorKind::kBadInput);
  EXPECT_NE(refused.text().find("32 bits"), std::string::npos) << refused.text();
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace tovrin
