// The engine's archive source (our reader, with libpff behind it) against
// the libpff source on every fixture, on damaged copies and on an archive
// with damaged messages: through the same interface both must tell the same
// folders, items, types, record entries, texts, bodies, recipients,
// attachments and attached messages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archive/source/fallback_source.h"
#include "archive/source/libpff_source.h"
#include "archive/source/native_source.h"
#include "archive/source/tests/engine_log_lines.h"
#include "archive/source/tests/source_dump.h"
#include "archive/source/tests/temp_dir.h"
#include "platform/tests/test_support.h"
#include "enginecore/engine_log.h"
#include "pstformat/ndb/errors.h"
#include "pstformat/ndb/format.h"
#include "pstformat/ndb/ndb_reader.h"
#include "pstformat/ndb/reencode.h"
#include "pstformat/testing/block_trailer.h"
#include "pstformat/testing/subnode_leaves.h"
#include "tools/pst_writer/gen/archive_gen.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using sourcetest::FirstDifference;
using sourcetest::FreshTempDir;
using sourcetest::MissingFromOurs;
using sourcetest::SourceDumper;

// The engine log's lines while a test listens.
using sourcetest::ListenToLog;
using sourcetest::LoggedLines;
size_t LinesWith(const char* event) { return sourcetest::LoggedLinesWith(event); }
size_t HandoverLines() { return LinesWith(kSourceHandoverEvent); }
size_t PastDamageLines() { return LinesWith(kSourcePastDamageEvent); }

struct Reading {
  bool opened = false;
  bool handedOver = false;
};

// Reads `path` through the engine's source (or with `nativeAlone` our
// reader's alone) and through libpff's, and expects the same transcript, or
// with `atLeast` the engine's to read at least what libpff reads. With
// `theirsPath` libpff reads that file instead (the same archive in another
// form).
Reading Compare(const std::string& path, bool atLeast = false, bool nativeAlone = false,
                const std::string& theirsPath = {}) {
  Reading r;
  std::vector<std::string> ours, theirs;
  // Items libpff cannot type (it then reads nothing of them) may read
  // better with ours: both write them as one line.
  std::set<uint32_t> unreadable;
  std::string error;
  SourceDumper system;
  system.ShareUnreadable(&unreadable);
  ArchiveSourcePtr libpff = OpenLibpffSource(theirsPath.empty() ? path : theirsPath, error);
  if (libpff) system.Dump(*libpff, theirs);
  SourceDumper engine;
  engine.ShareUnreadable(&unreadable);
  engine.Unlisted() = system.Unlisted();
  ArchiveSourcePtr source = nativeAlone ? OpenNativeSource(path, error) : OpenArchiveSource(path, error);
  r.opened = source != nullptr;
  if (source) {
    r.handedOver = !nativeAlone && HandedOverWhole(*source);
    engine.Dump(*source, ours);
  }
  if (atLeast) {
    EXPECT_TRUE(r.opened || !libpff) << path;
    EXPECT_EQ(MissingFromOurs(ours, theirs), "") << path;
  } else {
    EXPECT_EQ(r.opened, libpff != nullptr) << path;
    EXPECT_EQ(FirstDifference(ours, theirs), "") << path;
  }
  return r;
}

class SourceCompare : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(fs::is_directory(PST_FIXTURES_DIR)) << PST_FIXTURES_DIR;
    // Any fixture shows whether the system's libpff loads.
    const std::string probe = std::string(PST_FIXTURES_DIR) + "/pstsdk__submessage.pst";
    ASSERT_NE(OpenLibpffSource(probe, error), nullptr) << "the system's libpff is needed: " << error;
    SetLogSink(ListenToLog);
  }
  void TearDown() override { SetLogSink(nullptr); }
};

// Every data attachment's bytes below `folder`, in walk order, each read in
// pieces whose sizes take turns through `pieces`, until a read gives none.
void ReadAttachments(SourceItem& folder, const std::vector<size_t>& pieces, std::vector<std::string>& out) {
  int messages = 0;
  if (folder.Count(SourceItem::List::kMessages, messages) != Got::kValue) messages = 0;
  for (int m = 0; m < messages; ++m) {
    SourceItemPtr message;
    if (folder.Child(SourceItem::List::kMessages, m, message) != Got::kValue || !message) continue;
    int attachments = 0;
    if (message->AttachmentCount(attachments) != Got::kValue) attachments = 0;
    for (int a = 0; a < attachments; ++a) {
      SourceItemPtr attachment;
      if (message->Attachment(a, attachment) != Got::kValue) continue;
      uint64_t size = 0;
      if (!attachment || attachment->DataSize(size) != Got::kValue) continue;
      std::string data;
      // Every read but the last gives at least a byte: a reader that stops
      // moving ends the loop all the same.
      for (size_t turn = 0; turn <= size + 1; ++turn) {
        std::string piece(pieces[turn % pieces.size()], '\0');
        const ssize_t n = attachment->ReadData(reinterpret_cast<uint8_t*>(piece.data()), piece.size());
        if (n <= 0) break;
        data.append(piece, 0, static_cast<size_t>(n));
      }
      EXPECT_EQ(data.size(), size);
      out.push_back(std::move(data));
    }
  }
  int folders = 0;
  if (folder.Count(SourceItem::List::kSubFolders, folders) != Got::kValue) folders = 0;
  for (int i = 0; i < folders; ++i) {
    SourceItemPtr sub;
    if (folder.Child(SourceItem::List::kSubFolders, i, sub) == Got::kValue && sub) ReadAttachments(*sub, pieces, out);
  }
}

// Our reader keeps an attachment's data as the blocks it is stored in: read
// in pieces of any size across those blocks, each attachment is the data
// libpff reads whole, nothing skipped, repeated or carried over from the
// attachment read before.
TEST_F(SourceCompare, AttachmentDataReadInPiecesIsTheDataLibpffReads) {
  const fs::path dir = FreshTempDir("source_compare_pieces");
  pstformat::gen::GenOptions options;
  options.seed = 11;
  options.messages = 40;
  options.chunk = 0;
  options.attachmentShare = 1.0;
  options.attachmentSize = 40000;
  const auto generated = pstformat::gen::GenerateArchive(options, dir.string());
  const std::string path = (dir / "generated.pst").string();
  ASSERT_EQ(pstformat::gen::BuildWithWriter(PST_WRITER_EXE, PST_SEED_FILE, generated.manifests, path), "");

  std::string error;
  std::vector<std::string> theirs, ours;
  {
    ArchiveSourcePtr libpff = OpenLibpffSource(path, error);
    ASSERT_NE(libpff, nullptr) << error;
    SourceItemPtr root;
    ASSERT_EQ(libpff->RootFolder(root), Got::kValue);
    ReadAttachments(*root, {size_t{1} << 20}, theirs);
  }
  ArchiveSourcePtr native = OpenNativeSource(path, error);
  ASSERT_NE(native, nullptr) << error;
  SourceItemPtr root;
  ASSERT_EQ(native->RootFolder(root), Got::kValue);
  ReadAttachments(*root, {1, 4093, 8192, 12345, 3}, ours);

  const auto multiBlock =
      std::count_if(theirs.begin(), theirs.end(), [](const std::string& d) { return d.size() > 16384; });
  EXPECT_GE(multiBlock, 10);
  ASSERT_EQ(ours.size(), theirs.size());
  for (size_t i = 0; i < ours.size(); ++i) EXPECT_TRUE(ours[i] == theirs[i]) << "attachment " << i;
  fs::remove_all(dir);
}

TEST_F(SourceCompare, EveryFixtureReadsAsLibpffReadsIt) {
  std::vector<std::string> handedOver;
  int compared = 0;
  for (const auto& entry : fs::directory_iterator(PST_FIXTURES_DIR)) {
    if (entry.path().extension() == ".md") continue;
    const std::string path = entry.path().string();
    SCOPED_TRACE(path);
    const Reading r = Compare(path);
    ++compared;
    if (r.opened && r.handedOver) handedOver.push_back(entry.path().filename().string());
    // What our reader opens it reads alone as libpff reads it.
    if (r.opened && !r.handedOver) {
      const size_t handovers = HandoverLines();
      Compare(path, false, true);
      EXPECT_EQ(HandoverLines(), handovers);
    }
  }
  EXPECT_GT(compared, 10);
  for (const auto& name : handedOver) std::printf("handed over to libpff: %s\n", name.c_str());
}

// Byte-flipped copies of fixtures: where our reader meets a structure it
// cannot read, libpff reads it instead (the whole file, or the one item),
// so each copy reads as libpff reads it, or better.
TEST_F(SourceCompare, DamagedCopiesReadAtLeastAsLibpffReadsThem) {
  const fs::path dir = FreshTempDir("source_compare_damaged");
  std::mt19937 random(4242);
  int handedOver = 0, compared = 0;
  for (const char* name : {"ruby-msg__attachAndInline.pst", "pstsdk__submessage.pst", "tika__testPST_2014.pst",
                           "ruby-msg__200_recipients.pst", "libyal-testdata__outlook.pst"}) {
    const std::string fixture = std::string(PST_FIXTURES_DIR) + "/" + name;
    std::ifstream in(fixture, std::ios::binary);
    const std::vector<char> original{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GT(original.size(), 0x4400u) << fixture << " is missing or too short";
    std::uniform_int_distribution<size_t> where(0x4400, original.size() - 1);
    for (int i = 0; i < 40; ++i) {
      std::vector<char> bytes = original;
      const size_t at = where(random);
      bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
      const std::string copy = (dir / (std::string(name) + "." + std::to_string(at))).string();
      std::ofstream(copy, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      SCOPED_TRACE(copy);
      const Reading r = Compare(copy, true);
      ++compared;
      if (r.handedOver) ++handedOver;
      fs::remove(copy);
    }
  }
  std::printf("%d damaged copies compared, %d handed over whole\n", compared, handedOver);
  fs::remove_all(dir);
}

// A whole file our reader refuses (one CRC bit of the node B-tree's root
// flipped) is read by libpff, logged once, and reads as libpff reads it.
TEST_F(SourceCompare, AFileOurReaderRefusesIsHandedOverWholeAndLogged) {
  const fs::path dir = FreshTempDir("source_compare_whole");
  const std::string copy = (dir / "submessage.pst").string();
  fs::copy_file(std::string(PST_FIXTURES_DIR) + "/pstsdk__submessage.pst", copy);
  std::string error;
  ArchiveSourcePtr native = OpenNativeSource(copy, error);
  ASSERT_NE(native, nullptr) << error;
  native.reset();
  {
    pstformat::NdbReader ndb;
    pstformat::OrThrow(ndb.Open(copy, pstformat::NdbOpenOptions{}));
    // The CRC in the page trailer of the node B-tree's root.
    const uint64_t at = ndb.header().root.nbt.ib + ndb.format().pageTrailerAt + 4;
    ASSERT_TRUE(pstformat::testing::FlipByteInFile(copy, at, 0x01));
  }
  EXPECT_EQ(OpenNativeSource(copy, error), nullptr);
  // Without libpff such a file does not open, and the error says why.
  EXPECT_EQ(OpenArchiveSource(copy, error, "libpff-that-is-not-there.so"), nullptr);
  EXPECT_EQ(error, kNeedsLibpff);
  const size_t before = HandoverLines();
  const Reading r = Compare(copy);
  EXPECT_TRUE(r.opened);
  EXPECT_TRUE(r.handedOver);
  EXPECT_EQ(HandoverLines(), before + 1);
  fs::remove_all(dir);
}

// Damage the open itself reads past (the name-to-id map's block with a
// wrong signature) is logged once, for the file, and the file reads as
// libpff reads it, by our reader.
TEST_F(SourceCompare, DamageTheOpenReadsPastIsLoggedOnceForTheFile) {
  const fs::path dir = FreshTempDir("source_compare_open_damage");
  const std::string copy = (dir / "submessage.pst").string();
  fs::copy_file(std::string(PST_FIXTURES_DIR) + "/pstsdk__submessage.pst", copy);
  {
    pstformat::NdbReader ndb;
    pstformat::OrThrow(ndb.Open(copy, pstformat::NdbOpenOptions{}));
    const pstformat::NbtEntry* map = ndb.FindNode(pstformat::kNidNameToIdMap);
    ASSERT_NE(map, nullptr);
    ASSERT_FALSE(map->data & pstformat::kBidInternal);
    ASSERT_TRUE(pstformat::testing::FlipBlockSignature(copy, ndb.format(), *ndb.FindBlock(map->data)));
  }
  const size_t handovers = HandoverLines(), pastDamage = PastDamageLines();
  const Reading r = Compare(copy);
  EXPECT_TRUE(r.opened);
  EXPECT_FALSE(r.handedOver);
  EXPECT_EQ(HandoverLines(), handovers);
  ASSERT_EQ(PastDamageLines(), pastDamage + 1);
  const std::vector<std::string> log = LoggedLines();
  const std::string line = *std::find_if(log.rbegin(), log.rend(), [](const std::string& l) {
    return l.find(kSourcePastDamageEvent) != std::string::npos;
  });
  EXPECT_EQ(line.find(kItemHandoverDetail), std::string::npos) << line;
  EXPECT_NE(line.find("block signature mismatch"), std::string::npos) << line;
  fs::remove_all(dir);
}

// A generated archive whose messages' attachment data trees each have a
// damaged block: our reader hands those messages to libpff one by one.
// libpff reads each from an extract of its nodes; where no extract can be
// made (no temporary folder), from its open of the whole file, made once,
// not once per message, and shared by two sources of the file open at once
// (the window's and a run's). Either way each handover is logged with the
// way it went, and every message reads as libpff reads it in the file.
TEST_F(SourceCompare, DamagedMessagesOpenLibpffOnce) {
  const fs::path dir = FreshTempDir("source_compare_items");
  pstformat::gen::GenOptions options;
  options.seed = 7;
  options.messages = 200;
  options.chunk = 150;
  options.rawShare = 0.4;
  options.attachmentSize = 20000;
  const auto generated = pstformat::gen::GenerateArchive(options, dir.string());
  const std::string path = (dir / "generated.pst").string();
  ASSERT_EQ(pstformat::gen::BuildWithWriter(PST_WRITER_EXE, PST_SEED_FILE, generated.manifests, path), "");

  // The first leaf block of every attachment's data tree (an internal block
  // its sub-nodes name) in the first few messages, until one of them has
  // two.
  std::vector<pstformat::BbtEntry> leaves;
  size_t messages = 0;
  bool twoInOne = false;
  pstformat::Format format;
  {
    pstformat::NdbReader ndb;
    pstformat::OrThrow(ndb.Open(path, pstformat::NdbOpenOptions{}));
    format = ndb.format();
    std::set<pstformat::Bid> seen;
    for (const pstformat::NbtEntry& node : ndb.nodes()) {
      if (node.sub == 0 || (messages >= 3 && twoInOne)) continue;
      size_t parts = 0;
      for (const auto& attachment : pstformat::OrThrow(ndb.ReadSubnodes(node.sub))) {
        if (attachment.sub == 0) continue;
        for (const auto& sub : pstformat::OrThrow(ndb.ReadSubnodes(attachment.sub))) {
          if (!(sub.data & pstformat::kBidInternal) || !seen.insert(sub.data).second) continue;
          leaves.push_back(*ndb.FindBlock(pstformat::OrThrow(ndb.InternalChildren(sub.data)).at(1)));
          ++parts;
          break;
        }
      }
      messages += parts > 0 ? 1 : 0;
      twoInOne = twoInOne || parts >= 2;
    }
  }
  ASSERT_GE(messages, 3u);
  ASSERT_TRUE(twoInOne);
  // The block's signature and the block id in its trailer: with two fields
  // wrong nothing proves the block the one named, and our reader leaves it to
  // libpff, which reads it.
  for (const auto& leaf : leaves) ASSERT_TRUE(pstformat::testing::FlipTrailerBytes(path, format, leaf, {2, 9}));
  std::string error;
  ArchiveSourcePtr libpff = OpenLibpffSource(path, error);
  ASSERT_NE(libpff, nullptr) << error;
  std::vector<std::string> theirs;
  SourceDumper system;
  system.Dump(*libpff, theirs);
  libpff.reset();

  // A temporary folder that cannot be made: a file stands where it would be.
  const std::string noFolder = (dir / "not-a-folder").string();
  std::ofstream(noFolder) << "x";
  for (const bool extracts : {true, false}) {
    SCOPED_TRACE(extracts ? "from extracts" : "from the whole file");
    std::optional<testsupport::ScopedEnv> noTemp;
    if (!extracts) noTemp.emplace("TMPDIR", noFolder);
    const int opensBefore = LibpffSourceOpens(), trialsBefore = LibpffTrials();
    const size_t linesBefore = HandoverLines(), extractLinesBefore = LinesWith(kExtractHandoverDetail);
    const size_t logBefore = LoggedLines().size();
    std::vector<std::string> first, second;
    std::vector<ArchiveSourcePtr> sources;
    for (auto* transcript : {&first, &second}) {
      sources.push_back(OpenArchiveSource(path, error));
      ASSERT_NE(sources.back(), nullptr) << error;
      EXPECT_FALSE(HandedOverWhole(*sources.back()));
      SourceDumper dumper;
      dumper.Dump(*sources.back(), *transcript);
    }
    sources.clear();
    // Each source logs each message it handed over once (a message with
    // two damaged attachments too), and which way.
    std::set<std::string> items;
    const std::vector<std::string> log = LoggedLines();
    for (size_t i = logBefore; i < log.size(); ++i) {
      const size_t at = log[i].find(kItemHandoverDetail);
      if (log[i].find(kSourceHandoverEvent) != std::string::npos && at != std::string::npos) {
        items.insert(log[i].substr(at, log[i].find(' ', at + std::strlen(kItemHandoverDetail)) - at));
      }
    }
    const size_t handovers = HandoverLines() - linesBefore;
    const size_t fromExtracts = LinesWith(kExtractHandoverDetail) - extractLinesBefore;
    EXPECT_GE(items.size(), 2u);
    EXPECT_EQ(handovers, 2 * items.size());
    EXPECT_EQ(fromExtracts, extracts ? handovers : 0u);
    // One extract for each message with damaged attachments, however many
    // it has, or one open of the whole file, each source's in its trial
    // process: libpff reads each such message there and hands it back
    // whole, and opens nothing in this process.
    EXPECT_EQ(LibpffTrials() - trialsBefore, extracts ? static_cast<int>(2 * messages) : 2);
    EXPECT_EQ(LibpffSourceOpens() - opensBefore, 0);
    EXPECT_EQ(FirstDifference(first, second), "");
    // And every message reads as libpff reads it.
    EXPECT_EQ(FirstDifference(first, theirs), "");
  }
  fs::remove_all(dir);
}

// A generated archive in a folder of its own, written by our writer onto
// `seed` (the empty seed, or a copy of it in another encoding); the folder
// lasts until the process ends.
std::string Generate(const std::string& name, const std::function<std::string(const fs::path& dir)>& seed,
                     size_t attachmentSize = 3000) {
  const fs::path dir = sourcetest::SharedTempDir("source_compare_" + name);
  pstformat::gen::GenOptions options;
  options.seed = 7;
  options.messages = 400;
  options.chunk = 150;
  options.rawShare = 0.4;
  options.attachmentSize = attachmentSize;
  const auto result = pstformat::gen::GenerateArchive(options, dir.string());
  const std::string out = (dir / "generated.pst").string();
  const std::string failure = pstformat::gen::BuildWithWriter(PST_WRITER_EXE, seed(dir), result.manifests, out);
  return failure.empty() ? out : std::string();
}

const std::string& GeneratedArchive() {
  static const std::string path = Generate("gen", [](const fs::path&) { return std::string(PST_SEED_FILE); });
  return path;
}

TEST_F(SourceCompare, GeneratedArchiveReadsAsLibpffReadsIt) {
  ASSERT_FALSE(GeneratedArchive().empty());
  const Reading r = Compare(GeneratedArchive());
  EXPECT_TRUE(r.opened);
  EXPECT_FALSE(r.handedOver) << "our reader should read what our writer writes";
}

// The cyclic encoding: our writer writes onto a cyclic seed, and fixtures
// of both kinds (Unicode and ANSI) are re-encoded; ours reads each as
// libpff does, without handing it over.
// Past the first extracts, the damaged messages of an archive are read in
// libpff's open of the whole file, whose trial reads no message: each is
// tried alone on the open the trial process keeps of the file. The trials
// read the damaged messages and a few items beside them, not every message
// of the archive (which, in a large one, ran past the trial's bound and
// lost them all), and every message reads as libpff reads it.
TEST_F(SourceCompare, AFewDamagedMessagesAreTriedAloneNotWithTheWholeArchive) {
  ASSERT_FALSE(GeneratedArchive().empty());
  const fs::path dir = FreshTempDir("source_compare_scattered");
  const std::string path = (dir / "scattered.pst").string();
  fs::copy_file(GeneratedArchive(), path);
  constexpr size_t kDamaged = 12;
  ASSERT_EQ(pstformat::testing::SpoilMessageTrailers(path, kDamaged), kDamaged);
  std::string error;
  std::vector<std::string> ours, theirs;
  {
    ArchiveSourcePtr libpff = OpenLibpffSource(path, error);
    ASSERT_NE(libpff, nullptr) << error;
    SourceDumper system;
    system.Dump(*libpff, theirs);
  }
  const long long itemsBefore = LibpffTrialItemsRead();
  const int trialsBefore = LibpffTrials(), keptBefore = LibpffKeptTrials(), opensBefore = LibpffSourceOpens();
  const size_t wholeBefore = LinesWith(kFileHandoverDetail);
  {
    ArchiveSourcePtr source = OpenArchiveSource(path, error);
    ASSERT_NE(source, nullptr) << error;
    SourceDumper engine;
    engine.Dump(*source, ours);
  }
  EXPECT_EQ(FirstDifference(ours, theirs), "");
  // The dump reads each message twice: the first eight reads of a damaged
  // message take extracts, the others the whole file, opened once in the
  // trial process, on which each of those messages is read whole, once per
  // read, and handed back: libpff opens nothing in this process.
  std::set<std::string> fromWhole;
  for (const std::string& line : LoggedLines()) {
    const size_t at = line.find(kItemHandoverDetail);
    if (line.find(kFileHandoverDetail + path) != std::string::npos && at != std::string::npos) {
      fromWhole.insert(line.substr(at, line.find(' ', at + std::strlen(kItemHandoverDetail)) - at));
    }
  }
  EXPECT_EQ(LinesWith(kFileHandoverDetail) - wholeBefore, fromWhole.size());
  EXPECT_GE(fromWhole.size(), kDamaged - 8);
  EXPECT_EQ(LibpffTrials() - trialsBefore, 9);
  EXPECT_GE(LibpffKeptTrials() - keptBefore, static_cast<int>(fromWhole.size()));
  EXPECT_LE(LibpffKeptTrials() - keptBefore, static_cast<int>(2 * fromWhole.size()));
  EXPECT_EQ(LibpffSourceOpens(), opensBefore);
  // Each damaged message (or, read whole, counted once), its recipients
  // and attachments, the message store and the root folder: far fewer
  // items than the archive's 400 messages.
  const long long read = LibpffTrialItemsRead() - itemsBefore;
  EXPECT_GE(read, static_cast<long long>(kDamaged));
  EXPECT_LT(read, 100) << read;
  // Read whole once for each trial of a message (eight extracts and the
  // trials on the kept open), and the store and root folder.
  EXPECT_EQ(read, 8 + (LibpffKeptTrials() - keptBefore) + 2);
  fs::remove_all(dir);
}

// Readers on several threads whose messages are all handed over read them
// at once in a few trial processes (one each, at most three), each message
// as libpff reads it, with no libpff open in this process.
TEST_F(SourceCompare, ReadersOnSeveralThreadsShareAFewTrialProcesses) {
  ASSERT_FALSE(GeneratedArchive().empty());
  const fs::path dir = FreshTempDir("source_compare_threads");
  const std::string path = (dir / "every.pst").string();
  fs::copy_file(GeneratedArchive(), path);
  ASSERT_GT(pstformat::testing::SpoilEveryMessageTrailer(path), 100u);
  std::vector<uint32_t> nids;
  {
    pstformat::NdbReader ndb;
    pstformat::OrThrow(ndb.Open(path, pstformat::NdbOpenOptions{}));
    ndb.ForEachNode([&](const pstformat::NbtEntry& e) {
      if (pstformat::NidType(e.nid) == pstformat::kNidTypeNormalMessage) nids.push_back(e.nid);
    });
  }
  std::string error;
  std::vector<std::vector<std::string>> theirs(nids.size()), ours(nids.size());
  {
    ArchiveSourcePtr libpff = OpenLibpffSource(path, error);
    ASSERT_NE(libpff, nullptr) << error;
    for (size_t i = 0; i < nids.size(); ++i) {
      SourceItemPtr message;
      ASSERT_EQ(libpff->ItemById(nids[i], message), Got::kValue);
      SourceDumper dumper;
      dumper.DumpMessage(*message, theirs[i]);
    }
  }
  const int processes = LibpffTrialProcesses(), opens = LibpffSourceOpens();
  {
    ArchiveSourcePtr source = OpenArchiveSource(path, error);
    ASSERT_NE(source, nullptr) << error;
    constexpr size_t kReaders = 4;
    std::vector<std::thread> readers;
    for (size_t t = 0; t < kReaders; ++t) {
      readers.emplace_back([&, t] {
        for (size_t i = t; i < nids.size(); i += kReaders) {
          SourceItemPtr message;
          if (source->ItemById(nids[i], message) != Got::kValue) continue;
          SourceDumper dumper;
          dumper.DumpMessage(*message, ours[i]);
        }
      });
    }
    for (std::thread& reader : readers) reader.join();
  }
  for (size_t i = 0; i < nids.size(); ++i) EXPECT_EQ(FirstDifference(ours[i], theirs[i]), "") << nids[i];
  EXPECT_GE(LibpffTrialProcesses() - processes, 1);
  EXPECT_LE(LibpffTrialProcesses() - processes, 3);
  EXPECT_EQ(LibpffSourceOpens(), opens);
  fs::remove_all(dir);
}

TEST_F(SourceCompare, CyclicEncodedArchivesReadAsLibpffReadsThem) {
  const std::string generated = Generate("cyclic", [](const fs::path& dir) {
    const std::string seed = (dir / "seed_cyclic.pst").string();
    fs::copy_file(PST_SEED_FILE, seed);
    pstformat::OrThrow(pstformat::ReencodeFile(seed, pstformat::kCryptCyclic));
    return seed;
  });
  ASSERT_FALSE(generated.empty());
  std::vector<std::string> files = {generated};
  const fs::path dir = fs::path(generated).parent_path();
  for (const char* name : {"ruby-msg__attachAndInline.pst", "pstsdk__submessage.pst", "tika__testPST_2014.pst",
                           "ruby-msg__msgInMsg.pst", "pstsdk__test_ansi.pst", "go-pst__32-bit.pst"}) {
    const std::string copy = (dir / name).string();
    fs::copy_file(std::string(PST_FIXTURES_DIR) + "/" + name, copy);
    pstformat::OrThrow(pstformat::ReencodeFile(copy, pstformat::kCryptCyclic));
    files.push_back(copy);
  }
  for (const auto& path : files) {
    SCOPED_TRACE(path);
    std::ifstream in(path, std::ios::binary);
    std::string head(600, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    const bool ansi = head[10] == 14 || head[10] == 15;
    ASSERT_EQ(head[ansi ? 461 : 513], pstformat::kCryptCyclic);
    const Reading r = Compare(path);
    EXPECT_TRUE(r.opened);
    EXPECT_FALSE(r.handedOver);
  }
}

// The 4 KiB-page layout, with blocks stored plainly and zlib-compressed:
// copies of our writer's archive and of fixtures. Ours reads each copy as
// libpff reads the original; Debian's libpff reads the copies too, with
// gaps (a value here and there, the copy of the OST not at all): ours reads
// at least what it reads of each.
TEST_F(SourceCompare, FourKibPageCopiesReadAsLibpffReadsThem) {
  ASSERT_FALSE(GeneratedArchive().empty());
  const fs::path dir = FreshTempDir("source_compare_4k");
  std::vector<std::string> sources = {GeneratedArchive()};
  for (const char* name : {"ruby-msg__attachAndInline.pst", "pstsdk__submessage.pst", "tika__testPST_2014.pst",
                           "ruby-msg__msgInMsg.pst", "aspose__SampleOstFile.ost"}) {
    sources.push_back(std::string(PST_FIXTURES_DIR) + "/" + name);
  }
  for (const auto& source : sources) {
    for (const bool compress : {false, true}) {
      const std::string copy =
          (dir / (fs::path(source).filename().string() + (compress ? ".zlib" : ".plain"))).string();
      pstformat::OrThrow(pstformat::WriteBigPageCopy(source, copy, compress));
      SCOPED_TRACE(copy);
      const Reading r = Compare(copy, false, false, source);
      EXPECT_TRUE(r.opened);
      EXPECT_FALSE(r.handedOver);
      Compare(copy, true);
    }
  }
  fs::remove_all(dir);
}

// Large values kept in sub-nodes are read only when asked for; one whose
// blocks are damaged must still fail its item when the item is first read,
// so that the item goes to libpff whole and reads as libpff reads it, not
// with a hole found late. Damage to the trailer of a block of attachment
// data: where one field is wrong and the CRC proves the data, our reader
// reads the item itself, past the damage, and says so once; where more is
// wrong, the item is libpff's.
TEST_F(SourceCompare, DamagedValueInASubNodeReadsAsLibpffReadsIt) {
  const std::string generated =
      Generate("subnode_values", [](const fs::path&) { return std::string(PST_SEED_FILE); }, 20000);
  ASSERT_FALSE(generated.empty());
  std::vector<std::vector<pstformat::BbtEntry>> trees;
  pstformat::Format format;
  {
    pstformat::NdbReader ndb;
    pstformat::OrThrow(ndb.Open(generated, pstformat::NdbOpenOptions{}));
    format = ndb.format();
    for (auto& leaves : pstformat::testing::SubnodeDataTreeLeaves(ndb)) {
      if (leaves.size() >= 2) trees.push_back(std::move(leaves));
    }
  }
  std::ifstream in(generated, std::ios::binary);
  const std::vector<char> original{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  struct Damage {
    const char* what;
    std::vector<size_t> offsets;  // in the Unicode trailer, each byte xor-ed
    bool handedOver;
  };
  const Damage damages[] = {
      {"size", {0}, true},
      {"signature", {2}, false},
      {"bid", {9}, false},
      {"signature and bid", {2, 9}, true},
      {"signature and CRC", {2, 4}, true},
  };
  ASSERT_GE(trees.size(), std::size(damages));
  for (size_t d = 0; d < std::size(damages); ++d) {
    // A block after the first of its tree.
    const pstformat::BbtEntry& leaf = trees[d][1];
    std::vector<char> bytes = original;
    const uint64_t trailer = pstformat::testing::BlockTrailerAt(format, leaf);
    for (const size_t offset : damages[d].offsets) {
      bytes[trailer + offset] = static_cast<char>(bytes[trailer + offset] ^ 0x5A);
    }
    const std::string copy = generated + "." + std::to_string(d);
    std::ofstream(copy, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    SCOPED_TRACE(damages[d].what);
    const size_t handovers = HandoverLines(), pastDamage = PastDamageLines();
    const Reading r = Compare(copy);
    EXPECT_TRUE(r.opened);
    EXPECT_FALSE(r.handedOver) << "only the item is libpff's to read";
    EXPECT_EQ(HandoverLines() > handovers, damages[d].handedOver);
    EXPECT_EQ(PastDamageLines() - pastDamage, damages[d].handedOver ? 0u : 1u);
  }
  fs::remove_all(fs::path(generated).parent_path());
}

}  // namespace
}  // namespace tovrin
