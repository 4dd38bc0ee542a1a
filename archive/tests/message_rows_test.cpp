#include "archive/pst_archive.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "enginecore/engine_log.h"
#include "archive/source/seh_guard.h"
#include "archive/tests/fake_libpff.h"
#include "archive/tests/stand_in_archive.h"
#include "archive/tests/test_support_archive.h"
#include "platform/fault_guard.h"
#include "platform/tests/test_support.h"
#include "platform/text.h"
#include "platform/thread_start.h"

namespace tovrin {
namespace {

using testing::FakeCall;
using testing::FakeItem;
using testing::FakeLibpff;
using testing::FakeMode;

// One captured log for the whole file; SetUp clears it before each test, so line counts such as
// "logged once" only see what the current test wrote.
testing::CapturedLog gLog;

class MessageRows : public ::testing::Test {
 protected:
  void SetUp() override {
    // The guard handler goes in first so that the faults the fake raises inside libpff calls are
    // caught and counted rather than ending the process.
    platform::InstallFaultGuardHandler();
    gLog.Clear();
    gLog.Install();
    standIn_.emplace(fake_, "rows");
    inbox_ = &fake_.AddFolder(fake_.Root(), "Inbox");
    // Installed after the Inbox is added, so the folder tree already holds folder 1 when the
    // archive is opened.
    fake_.Install();
  }
  void TearDown() override {
    // Close frees the cached folder item and every other item; the sink and opener are reset after
    // it so nothing it logs lands in a removed sink.
    archive_.Close();
    SetLogSink(nullptr);
    SetEngineSourceOpener({});
  }
  void OpenLazy() {
    std::string error;
    // The last argument true opens lazily: folder counts stay unknown (-1) until asked for and no
    // messages are read during Open, unlike the eager open with false.
    ASSERT_TRUE(archive_.Open(fake_.path.c_str(), error, true)) << error;
  }
  // One batch of folder 1 (Inbox).
  std::vector<PstMessageInfo> Batch(int32_t start, int32_t maximum, int32_t& next, bool cache = true) {
    // Reads up to `maximum` positions from `start`; `next` receives the position after the last
    // one read. With `cache` the folder item stays open for the next batch. EXPECT rather than
    // ASSERT lets the helper return the rows.
    std::vector<PstMessageInfo> rows;
    std::string error;
    EXPECT_TRUE(archive_.ListFolderMessages(1, start, maximum, next, rows, error, cache)) << error;
    return rows;
  }

  std::optional<testing::StandInArchive> standIn_;
  FakeLibpff fake_;
  FakeItem* inbox_ = nullptr;
  PstArchive archive_;
};

TEST_F(MessageRows, FieldsComeFromTheirProperties) {
  // The two leading bytes are dropped from the listed subject ("Re: hello"), while the next
  // message's lone "\x01" subject is kept as it is.
  FakeItem& m = fake_.AddMessage(*inbox_, "\x01\x05Re: hello");
  m.identifier = 0x200024;
  m.parentIdentifier = 0x8082;
  m.props.texts[0x0C1A] = "Ann";
  m.props.texts[0x0C1F] = "ann@example.org";
  m.props.texts[0x0E04] = "Bob; Carl";
  m.props.values32[0x0E08] = 1234;
  m.props.values32[0x0E07] = 0x11;
  m.props.filetimes[0x0E06] = 0;  // delivery time 0: the submit time counts
  m.props.filetimes[0x0039] = 130000000000000000ULL;
  // Only a delivery time is set here, so this row's date is 5.
  FakeItem& single = fake_.AddMessage(*inbox_, "\x01");
  single.props.filetimes[0x0E06] = 5;
  // A message with no properties at all is still listed, flagged as empty, keeping its item type
  // and a zero date.
  FakeItem& empty = fake_.AddMessage(*inbox_, "");
  empty.type = kSourceTypeEmailSmime;
  OpenLazy();
  int32_t next = 0;
  const std::vector<PstMessageInfo> rows = Batch(0, 100, next);
  ASSERT_EQ(rows.size(), 3u);
  const PstMessageInfo& r = rows[0];
  EXPECT_EQ(r.subject, "Re: hello");
  EXPECT_EQ(r.senderName, "Ann");
  EXPECT_EQ(r.senderEmail, "ann@example.org");
  EXPECT_EQ(r.displayTo, "Bob; Carl");
  EXPECT_EQ(r.size, 1234u);
  EXPECT_EQ(r.date, 130000000000000000ULL);
  // Taken from the flags value 0x11 set above, without opening the attachments.
  EXPECT_TRUE(r.hasAttachments);
  EXPECT_EQ(r.attachmentCount, -1);  // not counted at listing time
  EXPECT_EQ(r.itemId, 0x200024u);
  EXPECT_EQ(r.parentItemId, 0x8082u);
  EXPECT_EQ(r.itemType, kSourceTypeEmail);
  EXPECT_EQ(r.folderIndex, 1);
  EXPECT_EQ(r.indexInFolder, 0);
  EXPECT_EQ(r.sourceKind, kSourceSubMessage);
  EXPECT_EQ(r.flags, 0u);
  EXPECT_EQ(rows[1].subject, "\x01");
  EXPECT_EQ(rows[1].date, 5u);
  EXPECT_EQ(rows[2].flags, kRowFlagEmpty);
  EXPECT_EQ(rows[2].itemType, kSourceTypeEmailSmime);
  EXPECT_EQ(rows[2].date, 0u);
}

TEST_F(MessageRows, AttachmentsAreCountedOnlyWhenAsked) {
  FakeItem& m = fake_.AddMessage(*inbox_, "with");
  // The flags value alone would give hasAttachments; with countAttachments set the listing also
  // opens each message's attachments to count them.
  m.props.values32[0x0E07] = 0x10;
  fake_.AddAttachment(m, "a.txt", "a");
  fake_.AddAttachment(m, "b.txt", "b");
  fake_.AddMessage(*inbox_, "without");
  archive_.countAttachments = true;
  OpenLazy();
  int32_t next = 0;
  const auto rows = Batch(0, 100, next);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].attachmentCount, 2);
  // A counted message without attachments reports 0 rather than the uncounted -1.
  EXPECT_EQ(rows[1].attachmentCount, 0);
}

TEST_F(MessageRows, BatchesCountPositionsNotRows) {
  // The five appointments (type 2) take positions 0 to 4 but give no rows, so the folder has 250
  // positions and 245 rows.
  for (int i = 0; i < 5; ++i) fake_.AddMessage(*inbox_, "appointment", 2);
  for (int i = 0; i < 245; ++i) fake_.AddMessage(*inbox_, "m" + std::to_string(i));
  OpenLazy();
  ASSERT_EQ(archive_.GetFolderMessageCount(1), 250);
  int32_t next = 0;
  EXPECT_TRUE(Batch(0, 5, next).empty());  // only appointments: no rows, positions used
  EXPECT_EQ(next, 5);
  // An empty batch still records progress: the loaded count becomes 5, so the loop below starts at
  // position 5.
  archive_.AppendFolderMessages(1, {}, next);
  std::vector<size_t> sizes;
  while (!archive_.IsFolderComplete(1)) {
    // Worked through: positions 5-104, 105-204 and 205-249 give 100, 100 and 45 rows, and the last
    // batch reaches 250 and completes the folder.
    const auto rows = Batch(archive_.GetFolderLoadedCount(1), 100, next);
    sizes.push_back(rows.size());
    archive_.AppendFolderMessages(1, rows, next);
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{100, 100, 45}));
  const auto indices = archive_.GetFolderMessageIndices(1);
  ASSERT_EQ(indices.size(), 245u);
  EXPECT_EQ(archive_.messages[static_cast<size_t>(indices[244])].subject, "m244");
  // The first stored row keeps its folder position 5, after the skipped appointments, not its row
  // number.
  EXPECT_EQ(archive_.messages[static_cast<size_t>(indices[0])].indexInFolder, 5);
  // At or past the end, and with no positions to read: nothing, next = start.
  EXPECT_TRUE(Batch(250, 100, next).empty());
  EXPECT_EQ(next, 250);
  EXPECT_TRUE(Batch(300, 100, next).empty());
  EXPECT_EQ(next, 300);
  EXPECT_TRUE(Batch(3, 0, next).empty());
  EXPECT_EQ(next, 3);
  // The folder item was opened once for all these cached batches.
  archive_.ReleaseCachedFolder();
  // Releasing the cache frees the one folder item, leaving no live items.
  EXPECT_EQ(archive_.cachedFolderItem, nullptr);
  EXPECT_EQ(fake_.LiveItems(), 0u);
}

// The window appends a counted folder in batches, one batch an event: no
// batch may move the rows appended before it.
TEST_F(MessageRows, ACountedFolderGetsRoomForAllItsRowsAtItsFirstBatch) {
  // The first pointers are taken right after the first append; if later appends reallocated, the
  // two vectors' data pointers would change.
  for (int i = 0; i < 250; ++i) fake_.AddMessage(*inbox_, "m" + std::to_string(i));
  OpenLazy();
  ASSERT_EQ(archive_.GetFolderMessageCount(1), 250);
  int32_t next = 0;
  const auto first = Batch(0, 100, next);
  archive_.AppendFolderMessages(1, first, next);
  const PstMessageInfo* rows = archive_.messages.data();
  const int32_t* indices = archive_.folders[1].messageIndices.data();
  while (!archive_.IsFolderComplete(1)) {
    const auto batch = Batch(archive_.GetFolderLoadedCount(1), 100, next);
    archive_.AppendFolderMessages(1, batch, next);
  }
  EXPECT_EQ(archive_.messages.size(), 250u);
  // Both the row vector and the folder's index list kept their storage across all three later
  // batches.
  EXPECT_EQ(archive_.messages.data(), rows);
  EXPECT_EQ(archive_.folders[1].messageIndices.data(), indices);
  EXPECT_EQ(archive_.messages[249].subject, "m249");
}

TEST_F(MessageRows, TheCachedFolderItemFollowsTheFolder) {
  fake_.AddMessage(*inbox_, "in inbox");
  FakeItem& sent = fake_.AddFolder(fake_.Root(), "Sent");
  fake_.AddMessage(sent, "in sent");
  OpenLazy();
  int32_t next = 0;
  // A cached read keeps one live item, the Inbox folder item.
  Batch(0, 100, next);
  EXPECT_EQ(archive_.cachedFolderIndex, 1);
  EXPECT_EQ(fake_.LiveItems(), 1u);
  std::vector<PstMessageInfo> rows;
  std::string error;
  ASSERT_TRUE(archive_.ListFolderMessages(2, 0, 100, next, rows, error, true));
  EXPECT_EQ(archive_.cachedFolderIndex, 2);
  // Caching folder 2 frees folder 1's item first, so at most one folder item is ever held by the
  // cache.
  EXPECT_EQ(fake_.LiveItems(), 1u);  // Inbox's item was freed
  ASSERT_TRUE(archive_.ListFolderMessages(1, 0, 100, next, rows, error, false));
  EXPECT_EQ(archive_.cachedFolderIndex, 2);  // an uncached read leaves the cache alone
  EXPECT_EQ(fake_.LiveItems(), 1u);
  archive_.Close();
  EXPECT_EQ(fake_.LiveItems(), 0u);
}

// `next` starts at -7 so the test sees it overwritten with `start` (4) even when a call fails.
TEST_F(MessageRows, FailuresSayWhy) {
  OpenLazy();
  std::vector<PstMessageInfo> rows;
  std::string error;
  int32_t next = -7;
  // Only folders 0 (root) and 1 (Inbox) exist, so -1 and 2 are out of range for both listing and
  // full loading.
  for (int32_t index : {-1, 2}) {
    EXPECT_FALSE(archive_.ListFolderMessages(index, 4, 100, next, rows, error, true));
    EXPECT_EQ(error, kErrInvalidFolderIndex);
    EXPECT_EQ(next, 4);
    EXPECT_FALSE(archive_.LoadAllFolderMessages(index, error));
    EXPECT_EQ(error, kErrInvalidFolderIndex);
  }
  // With the root folder unreadable the folder item cannot be opened, and the error names that
  // rather than a bad index.
  fake_.Set(FakeCall::FileGetRootFolder, FakeMode::Fail);
  EXPECT_FALSE(archive_.ListFolderMessages(1, 4, 100, next, rows, error, true));
  EXPECT_EQ(error, kErrFolderItemUnavailable);
  EXPECT_EQ(next, 4);
  fake_.Set(FakeCall::FileGetRootFolder, FakeMode::Normal);
  archive_.Close();
  // After Close the folder list is empty, so folder 1 is invalid and every accessor below answers
  // with its empty default.
  EXPECT_FALSE(archive_.ListFolderMessages(1, 0, 100, next, rows, error, true));
  EXPECT_EQ(error, kErrInvalidFolderIndex);
  EXPECT_TRUE(archive_.IsFolderComplete(-1));
  EXPECT_EQ(archive_.GetFolderLoadedCount(-1), 0);
  EXPECT_TRUE(archive_.GetFolderMessageIndices(5).empty());
  // Appending to a missing folder stores nothing and returns 0.
  EXPECT_EQ(archive_.AppendFolderMessages(3, {PstMessageInfo{}}, 1), 0);
  EXPECT_TRUE(archive_.messages.empty());
  EXPECT_TRUE(rows.empty());
}

// LoadAllFolderMessages reads batches until nothing more comes; the count need not be known first.
TEST_F(MessageRows, LoadAllReadsUntilNothingMoreComes) {
  for (int i = 0; i < 3; ++i) fake_.AddMessage(*inbox_, "m");
  OpenLazy();
  std::string error;
  ASSERT_EQ(archive_.folders[1].messageCount, -1);  // count not known yet
  ASSERT_TRUE(archive_.LoadAllFolderMessages(1, error)) << error;
  EXPECT_TRUE(archive_.IsFolderComplete(1));
  EXPECT_EQ(archive_.GetFolderMessageIndices(1).size(), 3u);
  // The fake's call count proves the second load of a complete folder reads no message.
  const int before = fake_.Calls(FakeCall::FolderGetSubMessage);
  ASSERT_TRUE(archive_.LoadAllFolderMessages(1, error));
  EXPECT_EQ(fake_.Calls(FakeCall::FolderGetSubMessage), before);  // complete: nothing read
  EXPECT_EQ(archive_.messages.size(), 3u);
}

TEST_F(MessageRows, AnEmptyBatchAtTheEndCompletesTheFolder) {
  fake_.AddMessage(*inbox_, "m");
  OpenLazy();
  ASSERT_EQ(archive_.GetFolderMessageCount(1), 1);
  // Next 0 is short of the count 1, so the folder stays incomplete.
  archive_.AppendFolderMessages(1, {}, 0);
  EXPECT_FALSE(archive_.IsFolderComplete(1));
  // Next 1 reaches the count 1, so this empty batch completes the folder and the loaded count
  // becomes 1.
  EXPECT_EQ(archive_.AppendFolderMessages(1, {}, 1), 0);
  EXPECT_TRUE(archive_.IsFolderComplete(1));
  EXPECT_EQ(archive_.GetFolderLoadedCount(1), 1);
  // AppendMessageRows leaves the progress alone.
  archive_.folders[1].complete = false;
  // Two rows are stored and indexed as rows 0 and 1, while loaded count and completion stay as
  // they were.
  EXPECT_EQ(archive_.AppendMessageRows(1, {PstMessageInfo{}, PstMessageInfo{}}), 0);
  EXPECT_EQ(archive_.GetFolderLoadedCount(1), 1);
  EXPECT_FALSE(archive_.IsFolderComplete(1));
  EXPECT_EQ(archive_.GetFolderMessageIndices(1), (std::vector<int32_t>{0, 1}));
}

// A synthetic folder has no folder item: it answers from its index list, here 3 entries.
TEST_F(MessageRows, SyntheticFoldersAnswerFromTheirIndexList) {
  OpenLazy();
  PstFolderInfo synthetic;
  synthetic.index = 2;
  synthetic.synthetic = true;
  synthetic.messageIndices = {0, 1, 2};
  archive_.folders.push_back(synthetic);
  // Set so that a read needing the archive would block; the synthetic listing returning at all
  // shows it does not wait.
  archive_.previewsRunning = 1;  // would make a real read wait
  int32_t next = 0;
  std::vector<PstMessageInfo> rows;
  std::string error;
  // No rows come back, but `next` moves to the list's size, 3.
  EXPECT_TRUE(archive_.ListFolderMessages(2, 0, 100, next, rows, error, true));
  EXPECT_EQ(next, 3);
  EXPECT_TRUE(rows.empty());
  archive_.previewsRunning = 0;
  SourceItemPtr item;
  // True with a null item: the call succeeds, there is simply no item to open.
  EXPECT_TRUE(archive_.OpenFolderItem(2, item));
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(archive_.CountFolderMessages(nullptr, 2), 3);
}

TEST_F(MessageRows, ProgressStopsForGoodOnceRefused) {
  int calls = 0;
  // The first call returns false and later ones true, so the test can show that a later call is
  // never made.
  archive_.progress = [&](const char*, uint64_t, uint64_t) { return ++calls > 1 ? true : false; };
  EXPECT_FALSE(archive_.ReportProgress("messages", 1, 2));
  EXPECT_FALSE(archive_.ReportProgress("messages", 2, 2));
  // One call only: after the refusal cancelled is set and ReportProgress answers false without
  // calling back.
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(archive_.cancelled.load());
  PstArchive quiet;
  // With no callback set, progress always goes on.
  EXPECT_TRUE(quiet.ReportProgress("tree", 1, 0));
}

// 130 messages give reports at 64 and 128 only; the last 2 give no report since 130 is no multiple
// of 64.
TEST_F(MessageRows, EagerLoadReportsEvery64Messages) {
  for (int i = 0; i < 130; ++i) fake_.AddMessage(*inbox_, "m");
  std::vector<uint64_t> seen;
  archive_.progress = [&](const char* stage, uint64_t done, uint64_t) {
    if (std::string(stage) == "messages") seen.push_back(done);
    return true;
  };
  std::string error;
  ASSERT_TRUE(archive_.Open(fake_.path.c_str(), error, false));
  EXPECT_EQ(seen, (std::vector<uint64_t>{64, 128}));
}

// Abort signals libpff once right away, and the listing sees the cancel after its first row.
TEST_F(MessageRows, AbortStopsAListingAndSignalsLibpff) {
  for (int i = 0; i < 10; ++i) fake_.AddMessage(*inbox_, "m");
  OpenLazy();
  archive_.Abort();
  EXPECT_EQ(fake_.abortSignals, 1);
  int32_t next = 0;
  // The row already read is kept and `next` is 1, so a later batch can go on from there.
  EXPECT_EQ(Batch(0, 100, next).size(), 1u);  // the row in hand is kept, then it stops
  EXPECT_EQ(next, 1);
}

// A damaged item faults inside libpff: that row alone is skipped. Five faults
// at one place count five times and are logged once.
TEST_F(MessageRows, FaultingItemsAreSkippedCountedAndLoggedOnce) {
  // Messages m0, m2, m4, m6 and m7 fault on the subject read, five faults in all; m1, m3 and m5
  // give the rows.
  fake_.faultSignal = SIGILL;  // a code no other test faults with at this place
  for (int i = 0; i < 8; ++i) {
    FakeItem& m = fake_.AddMessage(*inbox_, "m" + std::to_string(i));
    if (i % 2 == 0 || i == 7) FakeLibpff::Set(m, FakeCall::MessageGetStringSize, FakeMode::Fault);
  }
  OpenLazy();
  const uint32_t before = GetStructuredExceptionCount();
  int32_t next = 0;
  const auto rows = Batch(0, 100, next);
  // Each fault counts once, five in all, though the log keeps one line for the place.
  EXPECT_EQ(GetStructuredExceptionCount(), before + 5);
  EXPECT_EQ(gLog.LinesWith("survived a structural exception 0xc000001d in message_row").size(), 1u);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].subject, "m1");
  EXPECT_EQ(rows[2].subject, "m5");
  // Faulting positions are still used, so `next` reaches 8.
  EXPECT_EQ(next, 8);
  archive_.ReleaseCachedFolder();
  // The same faults while the tree is read eagerly count as unreadable.
  archive_.Close();
  std::string error;
  ASSERT_TRUE(archive_.Open(fake_.path.c_str(), error, false));
  // An eager open counts the same five messages as unreadable, and no new log line appears since
  // that place and code were already logged.
  EXPECT_EQ(archive_.folders[1].unreadableMessages, 5);
  EXPECT_EQ(archive_.folders[1].messageIndices.size(), 3u);
  EXPECT_EQ(gLog.LinesWith("in message_row").size(), 1u);
}

// Listing and counting hold back while a preview is running, and a preview
// that waits for the lock is already announced.
TEST_F(MessageRows, ListingAndCountingWaitForRunningPreviews) {
  // With previewsRunning at 1, both calls below must wait before they take the archive's lock.
  fake_.AddMessage(*inbox_, "m");
  OpenLazy();
  archive_.previewsRunning = 1;
  std::atomic<int> finished{0};
  // OnThreadStart runs first on each new thread so that thread is set up like any other the
  // program starts.
  std::thread lister([&] {
    platform::OnThreadStart();
    int32_t next = 0;
    std::vector<PstMessageInfo> rows;
    std::string error;
    archive_.ListFolderMessages(1, 0, 100, next, rows, error, false);
    ++finished;
  });
  std::thread counter([&] {
    platform::OnThreadStart();
    archive_.GetFolderMessageCount(1);
    ++finished;
  });
  // After 50 ms neither thread has finished, and the lock is still free: the wait happens before
  // locking.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(finished.load(), 0);
  EXPECT_TRUE(archive_.mutex.try_lock());  // neither has taken the lock
  archive_.mutex.unlock();
  // Dropping the count lets both threads go on; joining then waits for each.
  archive_.previewsRunning = 0;
  lister.join();
  counter.join();
  EXPECT_EQ(finished.load(), 2);
  // The counter's result is stored in the folder, 1 message.
  EXPECT_EQ(archive_.folders[1].messageCount, 1);
}

}  // namespace
}  // namespace tovrin
