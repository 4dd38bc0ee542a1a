// libpff reading an item from an extract of its nodes against libpff
// reading it in the whole archive: on real fixtures (Unicode, ANSI, encoded,
// 4 KiB pages) and a generated archive, whole and with one block of the item
// damaged in the ways that hand an item to libpff, every fact read must be
// the same.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "archive/source/item_extract_source.h"
#include "archive/source/item_snapshot.h"
#include "archive/source/libpff_source.h"
#include "archive/source/tests/source_dump.h"
#include "archive/source/tests/temp_dir.h"
#include "platform/tests/test_support.h"
#include "platform/known_folders.h"
#include "pstformat/ndb/crc.h"
#include "pstformat/ndb/errors.h"
#include "pstformat/ndb/ndb_reader.h"
#include "pstformat/ndb/node_extract.h"
#include "pstformat/testing/ansi_copy.h"
#include "pstformat/testing/block_trailer.h"
#include "tools/pst_writer/gen/archive_gen.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using sourcetest::FirstDifference;
using sourcetest::FreshTempDir;
using sourcetest::SourceDumper;

// Which block of a message is damaged, and how (bytes of its trailer
// spoiled, by field, since the two trailers order them differently; or a
// byte of its data).
enum class Block { kOwnData, kSubNodeData };
enum class Field { kSize, kSignature, kCrc, kBid, kData };

uint64_t TrailerOffset(const pstformat::Format& format, Field field) {
  switch (field) {
    case Field::kSize:
      return 0;
    case Field::kSignature:
      return 2;
    case Field::kCrc:
      return format.unicode ? 4 : 8;
    case Field::kBid:
      return format.unicode ? 9 : 5;
    case Field::kData:
      break;
  }
  return 0;
}

struct Damage {
  const char* what;
  Block block;
  std::vector<Field> fields;
};

// The messages of an archive and, for each, the blocks a damage may hit:
// its own data block, and the first block of a data tree its sub-nodes name.
struct Target {
  pstformat::Nid nid = 0;
  std::optional<pstformat::BbtEntry> own, subData;
};

std::vector<Target> Targets(const std::string& path, pstformat::Format& format) {
  pstformat::NdbReader ndb;
  pstformat::NdbOpenOptions options;
  options.allowAnsi = true;
  options.bigPagesAllowed = true;
  pstformat::OrThrow(ndb.Open(path, options));
  format = ndb.format();
  std::vector<Target> targets;
  ndb.ForEachNode([&](const pstformat::NbtEntry& e) {
    const uint32_t type = pstformat::NidType(e.nid);
    if (type != pstformat::kNidTypeNormalMessage && type != pstformat::kNidTypeAssocMessage) return;
    Target t;
    t.nid = e.nid;
    if (e.data != 0 && !(e.data & pstformat::kBidInternal)) t.own = ndb.FindBlock(e.data);
    if (e.sub != 0) {
      if (auto subs = ndb.ReadSubnodes(e.sub)) {
        for (const auto& s : *subs) {
          if (s.data == 0) continue;
          pstformat::Bid leaf = s.data;
          if (leaf & pstformat::kBidInternal) {
            auto children = ndb.InternalChildren(leaf);
            if (!children || children->empty()) continue;
            leaf = children->front();
          }
          t.subData = ndb.FindBlock(leaf);
          if (t.subData) break;
        }
      }
    }
    targets.push_back(t);
  });
  return targets;
}

// The transcript of message `nid` in `source`, or why there is none.
std::vector<std::string> Transcript(ArchiveSource* source, uint32_t nid) {
  if (source == nullptr) return {"not opened"};
  SourceItemPtr item;
  const Got got = source->ItemById(nid, item);
  if (got != Got::kValue) return {"not found: " + std::to_string(static_cast<int>(got))};
  std::vector<std::string> lines;
  SourceDumper dumper;
  dumper.DumpMessage(*item, lines);
  uint32_t id = 0;
  lines.push_back("id " + std::to_string(item->Identifier(id) == Got::kValue ? id : 0));
  return lines;
}

std::string GeneratedArchive(const fs::path& dir) {
  pstformat::gen::GenOptions options;
  options.seed = 11;
  options.messages = 60;
  options.chunk = 60;
  options.rawShare = 0.4;
  options.attachmentSize = 20000;
  const auto generated = pstformat::gen::GenerateArchive(options, dir.string());
  const std::string path = (dir / "generated.pst").string();
  const std::string failure = pstformat::gen::BuildWithWriter(PST_WRITER_EXE, PST_SEED_FILE, generated.manifests, path);
  return failure.empty() ? path : std::string();
}

TEST(ItemExtract, DamagedMessagesReadAsFromTheWholeArchive) {
  const fs::path dir = FreshTempDir("item_extract");
  std::vector<std::string> archives = {GeneratedArchive(dir)};
  ASSERT_FALSE(archives.front().empty());
  // The same archive in the ANSI layout: its attachments' data trees and
  // items of every class, which the public ANSI archives lack.
  archives.push_back((dir / "generated-ansi.pst").string());
  ASSERT_TRUE(pstformat::testing::WriteAnsiCopy(archives.front(), archives.back()).ok());
  for (const char* name : {"pstsdk__test_ansi.pst", "ruby-msg__attachAndInline.pst", "tika__testPST_2014.pst",
                           "ruby-msg__msgInMsg.pst", "go-pst__32-bit.pst", "aspose__SampleOstFile.ost"}) {
    archives.push_back(std::string(PST_FIXTURES_DIR) + "/" + name);
  }
  const Damage damages[] = {
      {"none", Block::kOwnData, {}},
      {"signature and block id", Block::kOwnData, {Field::kSignature, Field::kBid}},
      {"size", Block::kOwnData, {Field::kSize}},
      {"signature and CRC", Block::kOwnData, {Field::kSignature, Field::kCrc}},
      {"a byte of data", Block::kOwnData, {Field::kData}},
      {"sub-node data: signature and block id", Block::kSubNodeData, {Field::kSignature, Field::kBid}},
      {"sub-node data: a byte of data", Block::kSubNodeData, {Field::kData}},
  };
  int compared = 0, read = 0;
  for (const auto& archive : archives) {
    pstformat::Format format;
    const std::vector<Target> targets = Targets(archive, format);
    ASSERT_FALSE(targets.empty()) << archive;
    for (const Damage& damage : damages) {
      // A few messages each time, spread over the archive.
      for (size_t k = 0; k < targets.size(); k += std::max<size_t>(1, targets.size() / 4)) {
        const Target& target = targets[k];
        const std::optional<pstformat::BbtEntry>& block = damage.block == Block::kOwnData ? target.own : target.subData;
        if (!damage.fields.empty() && !block) continue;
        const std::string copy = (dir / "damaged.pst").string();
        fs::copy_file(archive, copy, fs::copy_options::overwrite_existing);
        for (const Field field : damage.fields) {
          const uint64_t at = field == Field::kData ? block->ib + block->cb / 2
                                                    : pstformat::testing::BlockTrailerAt(format, *block) +
                                                          TrailerOffset(format, field);
          ASSERT_TRUE(pstformat::testing::FlipByteInFile(copy, at, 0x5A));
        }
        SCOPED_TRACE(archive + ", " + damage.what + ", item " + std::to_string(target.nid));
        std::string error;
        ArchiveSourcePtr whole = OpenLibpffSource(copy, error);
        ASSERT_NE(whole, nullptr) << error;
        ArchiveSourcePtr extract = OpenItemExtract(copy, target.nid, error);
        ASSERT_NE(extract, nullptr) << error;
        const std::vector<std::string> theirs = Transcript(whole.get(), target.nid);
        EXPECT_EQ(FirstDifference(Transcript(extract.get(), target.nid), theirs), "");
        ++compared;
        read += theirs.front().starts_with("type none") || theirs.front().starts_with("not ") ? 0 : 1;
      }
    }
  }
  std::printf("%d items compared, %d of them typed by libpff\n", compared, read);
  EXPECT_GT(read, compared / 2);
  fs::remove_all(dir);
}

// The extract holds only the item's nodes and blocks, the store's few
// nodes and two small B-trees, which our reader finds well-formed. It is
// removed once libpff has it open; a node the archive lacks, or a block
// placed past the archive's end, refuses it.
TEST(ItemExtract, ExtractHoldsOnlyTheItemAndLeavesNoFile) {
  const fs::path dir = FreshTempDir("item_extract_size");
  const std::string archive = GeneratedArchive(dir);
  ASSERT_FALSE(archive.empty());
  pstformat::Format format;
  const std::vector<Target> targets = Targets(archive, format);
  ASSERT_FALSE(targets.empty());
  const std::string extract = (dir / "extract.pst").string();
  { std::ofstream touch(extract); }
  const auto size = pstformat::WriteNodeExtract(archive, {targets.back().nid}, extract);
  ASSERT_TRUE(size.ok()) << size.error().text();
  // The message, its folder chain and their blocks.
  EXPECT_GE(size->nodes, 3u);
  EXPECT_LT(size->blockBytes, fs::file_size(archive) / 10);
  // What our reader finds in it: well-formed B-trees over those nodes.
  pstformat::NdbReader ndb;
  pstformat::OrThrow(ndb.Open(extract));
  EXPECT_TRUE(ndb.faults().empty()) << ndb.faults().front();
  EXPECT_EQ(ndb.nodeCount(), size->nodes);
  EXPECT_EQ(ndb.blockCount(), size->blocks);

  // A temporary folder of the test's own, which nothing else writes to.
  const fs::path temp = dir / "tmp";
  fs::create_directories(temp);
  {
    const testsupport::ScopedEnv ownTemp("TMPDIR", temp.string());
    const fs::path folder = platform::PrivateTempFolder();
    std::string error;
    ArchiveSourcePtr opened = OpenItemExtract(archive, targets.back().nid, error);
    EXPECT_NE(opened, nullptr) << error;
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_EQ(Transcript(opened.get(), targets.back().nid).size() > 2, true);
    EXPECT_EQ(OpenItemExtract(archive, 0x7FFFFFE4, error), nullptr);
    EXPECT_NE(error.find("not in the archive"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_empty(folder));
  }

  // A block whose entry places it past the archive's end (where the extract
  // keeps its B-trees) refuses the extract.
  ASSERT_TRUE(targets.back().own.has_value());
  const pstformat::BbtEntry block = *targets.back().own;
  {
    pstformat::NdbReader whole;
    pstformat::OrThrow(whole.Open(archive));
    bool moved = false;
    for (const pstformat::PageRef& page : whole.pages()) {
      if (page.type != pstformat::kPtypeBbt || page.level != 0) continue;
      pstformat::Bytes bytes = whole.file().ReadAt(page.ib, format.pageSize);
      for (uint32_t i = 0; i < format.Count(bytes.data()) && !moved; ++i) {
        uint8_t* e = &bytes[i * format.bbtLeaf];
        if (pstformat::Get64(e) != block.bid) continue;
        pstformat::Put64(e + 8, fs::file_size(archive) + 4096);
        pstformat::Put32(&bytes[format.pageTrailerAt + 4], pstformat::Crc32(bytes.data(), format.pageTrailerAt));
        std::fstream(archive, std::ios::binary | std::ios::in | std::ios::out)
            .seekp(static_cast<std::streamoff>(page.ib))
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        moved = true;
      }
    }
    ASSERT_TRUE(moved);
  }
  const auto refused = pstformat::WriteNodeExtract(archive, {targets.back().nid}, extract);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().text().find("outside"), std::string::npos) << refused.error().text();
  fs::remove_all(dir);
}

// The extracts of one archive's items are tried in one process, one after
// another, each answer read as it comes: each item reads as a trial of its
// own would have it, from as many trials but one process.
TEST(ItemExtract, ExtractsOfOneArchiveShareOneTrialProcess) {
  const fs::path dir = FreshTempDir("item_extract_trials");
  const std::string archive = GeneratedArchive(dir);
  ASSERT_FALSE(archive.empty());
  pstformat::Format format;
  const std::vector<Target> targets = Targets(archive, format);
  ASSERT_GE(targets.size(), 20u);
  const int processes = LibpffTrialProcesses();
  const int trials = LibpffTrials();
  LibpffTrialProcess shared;
  for (size_t k = 0; k < 20; ++k) {
    std::string error;
    ArchiveSourcePtr alone = OpenItemExtract(archive, targets[k].nid, error);
    ASSERT_NE(alone, nullptr) << error;
    ArchiveSourcePtr together = OpenItemExtract(archive, targets[k].nid, error, kEngineLibpff, &shared);
    ASSERT_NE(together, nullptr) << error;
    EXPECT_EQ(FirstDifference(Transcript(together.get(), targets[k].nid), Transcript(alone.get(), targets[k].nid)),
              "");
  }
  EXPECT_EQ(LibpffTrials(), trials + 40);
  EXPECT_EQ(LibpffTrialProcesses(), processes + 1);
  fs::remove_all(dir);
}

// Asked for an item's snapshot, the trial process reads a message once,
// whole, with the libpff source's item code, on the open it keeps of the
// file, and hands it back: the snapshot answers as libpff's open in this
// process does, from an extract as from the whole file, and nothing is
// opened here. A folder's snapshot is refused: the trial reads it as
// before, and the file is opened here for it.
TEST(ItemExtract, AMessageComesBackWholeFromTheTrialProcess) {
  const fs::path dir = FreshTempDir("item_extract_snapshots");
  const std::string archive = GeneratedArchive(dir);
  ASSERT_FALSE(archive.empty());
  pstformat::Format format;
  const std::vector<Target> targets = Targets(archive, format);
  ASSERT_GE(targets.size(), 4u);
  std::string error;
  ArchiveSourcePtr whole = OpenLibpffSource(archive, error);
  ASSERT_NE(whole, nullptr) << error;
  const LibpffOpenBounds bounds = LibpffOpenBoundsFor(fs::file_size(archive));
  LibpffTrialProcess trials;
  const int opens = LibpffSourceOpens();
  const int kept = LibpffKeptTrials();
  std::vector<std::vector<std::string>> theirs;
  auto transcript = [](SourceItem& message) {
    std::vector<std::string> lines;
    SourceDumper dumper;
    dumper.DumpMessage(message, lines);
    uint32_t id = 0;
    lines.push_back("id " + std::to_string(message.Identifier(id) == Got::kValue ? id : 0));
    return lines;
  };
  for (size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    theirs.push_back(Transcript(whole.get(), targets[k].nid));
    std::string bytes;
    const long long read = LibpffTrialItemsRead();
    const LibpffTrialResult trial = trials.Try(archive, bounds, targets[k].nid, LibpffTrialReads::kFolderTree, &bytes);
    ASSERT_EQ(trial.outcome, LibpffTrial::kOpened) << trial.text;
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(LibpffTrialItemsRead(), read + 1);
    SourceItemPtr message = ParseItemSnapshot(bytes, error);
    ASSERT_NE(message, nullptr) << error;
    EXPECT_EQ(FirstDifference(transcript(*message), theirs.back()), "");
  }
  // The archive was opened once in the process, kept for the next three.
  EXPECT_EQ(LibpffKeptTrials(), kept + 3);
  // From an extract of its nodes, as the fallback source asks for it.
  for (size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    std::string bytes;
    EXPECT_EQ(OpenItemExtract(archive, targets[k].nid, error, kEngineLibpff, &trials, &bytes), nullptr);
    EXPECT_EQ(error, "");
    SourceItemPtr message = ParseItemSnapshot(bytes, error);
    ASSERT_NE(message, nullptr) << error;
    EXPECT_EQ(FirstDifference(transcript(*message), theirs[k]), "");
  }
  EXPECT_EQ(LibpffSourceOpens(), opens);
  std::string bytes = "stale";
  const long long read = LibpffTrialItemsRead();
  const LibpffTrialResult folder =
      trials.Try(archive, bounds, pstformat::kNidRootFolder, LibpffTrialReads::kFolderTree, &bytes);
  EXPECT_EQ(folder.outcome, LibpffTrial::kOpened) << folder.text;
  EXPECT_EQ(bytes, "");
  EXPECT_GT(LibpffTrialItemsRead(), read + 1);
  whole.reset();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tovrin
