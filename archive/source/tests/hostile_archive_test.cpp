// An archive made to send a reader round in circles: a copy our writer
// made, whose name-to-id map was then replaced by a B-tree-on-heap of eight
// levels whose 296 records all name its root. Debian's libpff, opening it,
// takes memory without end. Our reader refuses it at once and the engine
// does not hand it on; libpff made to open it (here, or behind a file our
// reader refuses for other damage) is stopped by the bounds of its trial.
// Either way the open ends soon, small, with a plain text. A message whose
// own values loop so is not handed on either.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "archive/source/fallback_source.h"
#include "archive/source/libpff_source.h"
#include "archive/source/native_source.h"
#include "archive/source/reader_refusal.h"
#include "archive/source/tests/engine_log_lines.h"
#include "archive/source/tests/peak_resident.h"
#include "archive/source/tests/temp_dir.h"
#include "enginecore/engine_log.h"
#include "pstformat/ndb/bytes.h"
#include "pstformat/ndb/errors.h"
#include "pstformat/ndb/format.h"
#include "pstformat/ndb/ndb_reader.h"
#include "pstformat/ndb/ndb_writer.h"
#include "pstformat/testing/block_trailer.h"
#include "tools/pst_writer/gen/archive_gen.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMiB = 1024 * 1024;
// What either path may take at most, far above what they need.
constexpr size_t kMemoryCeiling = 200 * kMiB;

using sourcetest::ListenToLog;
size_t LinesWith(const std::string& part) { return sourcetest::LoggedLinesWith(part); }

using sourcetest::ForgetPeak;
using sourcetest::PeakResident;

// A property context's heap of one block whose B-tree-on-heap has `levels`
// index levels under a root of `records` records that all name the root.
pstformat::Bytes LoopingHeap(uint8_t levels, uint16_t records) {
  constexpr uint32_t kHeader = 0x20, kRoot = 0x40;
  pstformat::Bytes allocations = {0xB5, 2, 6, levels};
  pstformat::Append32(allocations, kRoot);
  for (uint16_t k = 0; k < records; ++k) {
    pstformat::Append16(allocations, k);
    pstformat::Append32(allocations, kRoot);
  }
  pstformat::Bytes heap = {0, 0, 0xEC, 0xBC};
  pstformat::Append32(heap, kHeader);
  pstformat::Append32(heap, 0);
  const auto start = static_cast<uint16_t>(heap.size());
  heap.insert(heap.end(), allocations.begin(), allocations.end());
  const auto map = static_cast<uint16_t>(heap.size());
  heap[0] = static_cast<uint8_t>(map);
  heap[1] = static_cast<uint8_t>(map >> 8);
  pstformat::Append16(heap, 2);  // allocations
  pstformat::Append16(heap, 0);
  for (const uint16_t at : {start, static_cast<uint16_t>(start + 8), map}) pstformat::Append16(heap, at);
  return heap;
}

class HostileArchive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(sourcetest::FreshTempDir("hostile_archive"));
    pstformat::gen::GenOptions options;
    options.seed = 11;
    options.messages = 20;
    options.rawShare = 0.5;  // named properties, so that the map has entries
    const auto generated = pstformat::gen::GenerateArchive(options, (*dir_ / "manifests").string());
    looping_ = (*dir_ / "looping map.pst").string();
    ASSERT_EQ(pstformat::gen::BuildWithWriter(PST_WRITER_EXE, PST_SEED_FILE, generated.manifests, looping_), "");
    loopingItem_ = (*dir_ / "looping message.pst").string();
    fs::copy_file(looping_, loopingItem_);
    EditNodes(looping_, [](const pstformat::NdbReader&) { return pstformat::kNidNameToIdMap; });
    EditNodes(loopingItem_, [](const pstformat::NdbReader& reader) {
      for (const pstformat::NbtEntry& node : reader.nodes()) {
        if (pstformat::NidType(node.nid) == pstformat::kNidTypeNormalMessage) {
          loopingMessage_ = node.nid;
          return node.nid;
        }
      }
      return pstformat::Nid{0};
    });
    ASSERT_NE(loopingMessage_, 0u);
    // The same, with one CRC bit of the node B-tree's root flipped: our
    // reader refuses it for that first, which libpff reads past.
    behindOther_ = (*dir_ / "looping map, damaged index.pst").string();
    fs::copy_file(looping_, behindOther_);
    pstformat::NdbReader ndb;
    pstformat::OrThrow(ndb.Open(behindOther_, pstformat::NdbOpenOptions{}));
    const uint64_t crc = ndb.header().root.nbt.ib + ndb.format().pageTrailerAt + 4;
    ASSERT_TRUE(pstformat::testing::FlipByteInFile(behindOther_, crc, 0x01));
  }
  // Gives the node `choose` picks the looping heap for its data.
  static void EditNodes(const std::string& path, const std::function<pstformat::Nid(const pstformat::NdbReader&)>& choose) {
    pstformat::NdbReader reader;
    pstformat::OrThrow(reader.Open(path, {.writable = true}));
    const pstformat::Nid nid = choose(reader);
    const pstformat::NbtEntry* node = reader.FindNode(nid);
    ASSERT_NE(node, nullptr);
    const pstformat::Nid parent = node->parent;
    pstformat::NdbWriter writer;
    pstformat::OrThrow(writer.Continue(reader));
    const pstformat::Bytes heap = LoopingHeap(8, 296);
    const pstformat::Bid block = pstformat::OrThrow(writer.WriteBlock(heap.data(), heap.size(), false));
    pstformat::OrThrow(writer.SetNode(nid, block, 0, parent));
    pstformat::OrThrow(writer.Finish());
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }
  void SetUp() override {
    ASSERT_FALSE(looping_.empty());
    SetLogSink(ListenToLog);
  }
  void TearDown() override { SetLogSink(nullptr); }

  static fs::path* dir_;
  static std::string looping_;
  static std::string behindOther_;
  static std::string loopingItem_;
  static pstformat::Nid loopingMessage_;
};

fs::path* HostileArchive::dir_ = nullptr;
std::string HostileArchive::looping_;
std::string HostileArchive::behindOther_;
std::string HostileArchive::loopingItem_;
pstformat::Nid HostileArchive::loopingMessage_ = 0;

TEST_F(HostileArchive, OurReaderRefusesTheLoopAndTheEngineKeepsItFromLibpff) {
  const int trials = LibpffTrials();
  ForgetPeak();
  const size_t before = PeakResident();
  std::string error;
  EXPECT_EQ(OpenArchiveSource(looping_, error), nullptr);
  EXPECT_LT(PeakResident(), before + kMemoryCeiling);
  EXPECT_EQ(error, "The archive's map of named properties is damaged (B-tree-on-heap node 0x40 is reached twice).");
  EXPECT_EQ(LibpffTrials(), trials);
  EXPECT_EQ(LinesWith(std::string(kSourceWithheldEvent) + " | " + kWithheldDetail), 1u);
}

TEST_F(HostileArchive, LibpffMadeToOpenItIsStoppedByItsBounds) {
  const LibpffOpenBounds bounds = LibpffOpenBoundsFor(fs::file_size(looping_));
  ASSERT_LT(bounds.memoryBytes, kMemoryCeiling);
  // A few seconds of work: what a small file's open may take at most.
  ASSERT_LE(bounds.cpuSeconds, 10u);
  ForgetPeak();
  const size_t before = PeakResident();
  const LibpffTrialResult trial = TryLibpffOpen(looping_, kEngineLibpff, bounds);
  // Ended by a bound, not by libpff: the memory one unless the machine is
  // too busy to let it grow so far before the wait ends.
  ASSERT_TRUE(trial.outcome == LibpffTrial::kMemory || trial.outcome == LibpffTrial::kTime) << trial.text;
  EXPECT_LT(trial.grownBytes, kMemoryCeiling);
  EXPECT_LT(PeakResident(), before + kMemoryCeiling);
  char text[160];
  if (trial.outcome == LibpffTrial::kMemory) {
    std::snprintf(text, sizeof text, kLibpffTrialMemory, bounds.memoryBytes / kMiB);
  } else {
    std::snprintf(text, sizeof text, kLibpffTrialTime, bounds.cpuSeconds);
  }
  EXPECT_EQ(trial.text, text);
}

// The bounds stay small whatever the file's size, and a large hostile file
// (the looping one, grown to 3 GiB by a hole at its end) is stopped within
// them, in a trial process of its own; that process, ended by the bound,
// gives way to a new one for the next trials. A trial reads what the
// program will read, so a file whose reads loop is not opened here.
TEST_F(HostileArchive, ALargeHostileFileEndsWithinFixedBounds) {
  constexpr uint64_t kGiB = 1024ull * kMiB;
  for (const uint64_t size : {uint64_t{0}, 3 * kGiB, 1024 * kGiB, ~uint64_t{0}}) {
    const LibpffOpenBounds bounds = LibpffOpenBoundsFor(size);
    EXPECT_LE(bounds.memoryBytes, 384 * kMiB) << size;
    EXPECT_LE(bounds.cpuSeconds, 60u) << size;
    EXPECT_LE(bounds.waitMs, 245000) << size;
    // A source's trial processes together stay within 512 MiB.
    const int processes = LibpffTrialProcessesFor(size);
    EXPECT_GE(processes, 1) << size;
    EXPECT_LE(static_cast<uint64_t>(processes) * bounds.memoryBytes, 512 * kMiB) << size;
  }
  EXPECT_EQ(LibpffTrialProcessesFor(0), 3);
  EXPECT_EQ(LibpffTrialProcessesFor(100 * kMiB), 3);
  EXPECT_EQ(LibpffTrialProcessesFor(3 * kGiB), 1);
  const std::string large = (*dir_ / "looping map, large.pst").string();
  fs::copy_file(looping_, large, fs::copy_options::overwrite_existing);
  fs::resize_file(large, 3 * kGiB);
  const LibpffOpenBounds bounds = LibpffOpenBoundsFor(fs::file_size(large));
  const int processes = LibpffTrialProcesses();
  LibpffTrialProcess trials;
  ForgetPeak();
  const size_t before = PeakResident();
  const LibpffTrialResult trial = trials.Try(large, bounds);
  ASSERT_TRUE(trial.outcome == LibpffTrial::kMemory || trial.outcome == LibpffTrial::kTime) << trial.text;
  // Stopped within a sampling's growth past its bound.
  EXPECT_LT(trial.grownBytes, bounds.memoryBytes + 64 * kMiB);
  EXPECT_LT(PeakResident(), before + kMemoryCeiling);
  fs::remove(large);
  // In the file whose message loops, the message store reads; the message
  // does not, nor the whole file, whose trial reads every item: libpff
  // never opens it in this process, where its reads would have no bound.
  const LibpffOpenBounds small = LibpffOpenBoundsFor(fs::file_size(loopingItem_));
  const LibpffTrialResult store = trials.Try(loopingItem_, small, pstformat::kNidMessageStore);
  EXPECT_EQ(store.outcome, LibpffTrial::kOpened) << store.text;
  // The message is tried on the open the process kept of the file.
  const int kept = LibpffKeptTrials();
  const LibpffTrialResult message = trials.Try(loopingItem_, small, loopingMessage_);
  EXPECT_TRUE(message.outcome == LibpffTrial::kMemory || message.outcome == LibpffTrial::kTime) << message.text;
  EXPECT_EQ(LibpffKeptTrials(), kept + 1);
  // Nor when it is asked for whole, as the fallback source asks for it:
  // the snapshot's reads are the trial's, stopped by the same bounds.
  std::string bytes;
  const LibpffTrialResult whole =
      trials.Try(loopingItem_, small, loopingMessage_, LibpffTrialReads::kFolderTree, &bytes);
  EXPECT_TRUE(whole.outcome == LibpffTrial::kMemory || whole.outcome == LibpffTrial::kTime) << whole.text;
  EXPECT_EQ(bytes, "");
  EXPECT_EQ(LibpffTrialProcesses(), processes + 3);
  const int opens = LibpffSourceOpens();
  std::string error;
  EXPECT_EQ(OpenLibpffSource(loopingItem_, error), nullptr);
  EXPECT_EQ(error.rfind("the system's libpff was stopped: reading the file took more than ", 0), 0u) << error;
  EXPECT_EQ(LibpffSourceOpens(), opens);
}

// Behind damage our reader refuses the file for, the engine hands it to
// libpff, whose trial is stopped: the caller is told what our reader
// found, the log what became of libpff.
TEST_F(HostileArchive, BehindOtherDamageTheEngineSaysWhatOurReaderFound) {
  std::string nativeError;
  bool loop = true;
  ASSERT_EQ(OpenNativeSource(behindOther_, nativeError, nullptr, &loop), nullptr);
  ASSERT_FALSE(loop) << nativeError;
  const int trials = LibpffTrials();
  std::string error;
  EXPECT_EQ(OpenArchiveSource(behindOther_, error), nullptr);
  EXPECT_EQ(LibpffTrials(), trials + 1);
  EXPECT_EQ(error, RefusalText(nativeError));
  EXPECT_EQ(error.rfind("The archive's node index is damaged (node B-tree: ", 0), 0u) << error;
  EXPECT_EQ(LinesWith(std::string(kSourceRefusedEvent) + " | " + kRefusedDetail + "the system's libpff was stopped"),
            1u);
}

// A message whose values loop fails its reads; it is neither extracted
// for libpff nor looked for in libpff's open of the whole file.
TEST_F(HostileArchive, AMessageWhoseValuesLoopIsNotHandedToLibpff) {
  std::string error;
  ArchiveSourcePtr source = OpenArchiveSource(loopingItem_, error);
  ASSERT_NE(source, nullptr) << error;
  const int trials = LibpffTrials();
  SourceItemPtr message;
  ASSERT_EQ(source->ItemById(loopingMessage_, message), Got::kValue) << source->error();
  uint8_t type = 0;
  EXPECT_EQ(message->Type(type), Got::kFailed);
  EXPECT_NE(message->error().find("reached twice"), std::string::npos) << message->error();
  std::string subject;
  EXPECT_EQ(message->String(0, 0x0037, subject), Got::kFailed);
  EXPECT_EQ(LibpffTrials(), trials);
  EXPECT_EQ(LinesWith(std::string(kSourceWithheldEvent) + " | " + kItemHandoverDetail), 1u);
}

}  // namespace
}  // namespace tovrin
