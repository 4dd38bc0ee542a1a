// The engine's whole duplicate run on real archives: collect, group, write the
// cleaned archive without the removed messages and the archive of the removed
// ones, with our own pst_writer, and read both back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "archive/dedup_keys.h"
#include "archive/engine_utils.h"
#include "archive/message_collection.h"
#include "archive/pst_export.h"
#include "archive/pst_writer_launcher.h"
#include "archive/tests/test_support_archive.h"
#include "platform/process.h"
#include "platform/tests/test_support.h"

namespace tovrin {
namespace {

using testing::kReadableFixtures;

const std::string kFixtures = TOVRIN_FIXTURE_DIR;

std::wstring W(const std::string& s) { return Utf8ToWide(s); }

using Identity = std::pair<std::wstring, int32_t>;
// What a message is, apart from where it lies: its duplicate key under every
// criterion, plus its folder. The manifest carries dates to the second.
using Content = std::tuple<std::wstring, std::string, std::string, uint64_t, std::string, int64_t>;

constexpr int64_t kTicksPerSecond = 10000000;

Content ContentOf(const CollectedMessage& m) {
  return {m.folderPath, m.subject, m.senderAddress, m.bodyHash, m.attachmentNames, m.date / kTicksPerSecond};
}

std::multiset<Content> Contents(const std::vector<CollectedMessage>& messages) {
  std::multiset<Content> out;
  for (const CollectedMessage& m : messages) out.insert(ContentOf(m));
  return out;
}

class DedupRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::wstring bin = GetExeFolder() + L"/../bin";
    writer_ = FindPstWriterExeFrom(bin);
    seed_ = FindSeedPstFrom(bin);
    if (writer_.empty() || seed_.empty()) GTEST_SKIP() << "tools/pst_writer is not built";
    checker_ = WideToUtf8(bin) + "/pst_check";
  }

  // Writes `source` to `out` on top of `seed`, leaving out what `filter`
  // names. Skips the test while the writer cannot write messages.
  void Write(const std::string& source, const std::string& out, const std::wstring& seed,
             const MessageSkipFilter* filter) {
    if (!ConvertOstToPst(W(source).c_str(), W(out).c_str(), writer_.c_str(), seed.c_str(), 0, true, filter)) {
      const std::string error = GetLastEngineError();
      if (error.find("not supported by this version of pst_writer") != std::string::npos) GTEST_SKIP() << error;
      FAIL() << error;
    }
  }

  std::vector<CollectedMessage> Collect(const std::string& file) {
    std::vector<CollectedMessage> out;
    EXPECT_TRUE(CollectPstMessages(W(file).c_str(), &out)) << file << ": " << GetLastEngineError();
    return out;
  }

  // Our structural checker and readpst both accept the file.
  void ExpectReadable(const std::string& file) {
    const platform::ProcessResult check = platform::RunProcess({checker_, file});
    EXPECT_EQ(check.exitCode, 0) << check.output;
    const testsupport::TempFolder out("readpst");
    const platform::ProcessResult read = platform::RunProcess({"readpst", "-j", "0", "-q", "-o", out.path(), file});
    EXPECT_EQ(read.exitCode, 0) << read.output;
  }

  testsupport::TempFolder dir_{"dedup-run"};
  testsupport::ScopedEnv tmp_{"TMPDIR", dir_.path()};
  std::wstring writer_;
  std::wstring seed_;
  std::string checker_;
};

// Each fixture written twice into one archive: every message then has a
// copy, and the run must remove exactly the copies, whatever the keep rule.
TEST_F(DedupRun, ArchiveWrittenTwiceLosesExactlyTheCopies) {
  for (const char* name : {"pstsdk__sample1.pst", "ruby-msg__attachAndInline.pst", "tika__testPST_variousBodyTypes.pst",
                           "ruby-msg__200_recipients.pst", "tika__testPST_2014.pst"}) {
    SCOPED_TRACE(name);
    const std::string fixture = kFixtures + "/" + name;
    const std::string once = dir_ / "once.pst";
    const std::string twice = dir_ / "twice.pst";
    Write(fixture, once, seed_, nullptr);
    if (HasFatalFailure() || IsSkipped()) return;
    Write(fixture, twice, W(once), nullptr);  // the same messages again, into the same folders

    const std::vector<CollectedMessage> original = Collect(fixture);
    const std::vector<CollectedMessage> doubled = Collect(twice);
    ASSERT_EQ(doubled.size(), 2 * original.size());
    std::multiset<Content> expectedDoubled;
    for (const CollectedMessage& m : original) {
      expectedDoubled.insert(ContentOf(m));
      expectedDoubled.insert(ContentOf(m));
    }
    EXPECT_EQ(Contents(doubled), expectedDoubled);
    const std::string twiceBytes = testsupport::ReadFileBytes(twice);

    for (int keepRule : {0, 1, 2}) {
      SCOPED_TRACE(keepRule);
      DedupOptions options;
      options.subject = options.sender = options.body = true;
      options.keepRule = keepRule;
      const DedupResult result = FindDuplicateGroups(doubled, options);
      std::set<Identity> removed;
      for (size_t i = 0; i < doubled.size(); ++i) {
        if (result.actions[i] == kDedupRemoved) removed.insert({doubled[i].folderPath, doubled[i].indexInFolder});
      }
      ASSERT_EQ(removed.size(), static_cast<size_t>(result.removedCount));
      EXPECT_GE(result.removedCount, 1);

      const MessageSkipFilter skipRemoved = [&](const std::wstring& folder, int32_t index) {
        return removed.count({folder, index}) != 0;
      };
      const MessageSkipFilter keepOnlyRemoved = [&](const std::wstring& folder, int32_t index) {
        return removed.count({folder, index}) == 0;
      };
      const std::string cleaned = dir_ / "cleaned.pst";
      const std::string duplicates = dir_ / "duplicates.pst";
      Write(twice, cleaned, seed_, &skipRemoved);
      Write(twice, duplicates, seed_, &keepOnlyRemoved);

      // The source is never changed.
      EXPECT_EQ(testsupport::ReadFileBytes(twice), twiceBytes);

      // The cleaned archive holds exactly the unique and kept messages, the
      // duplicates archive exactly the removed ones; together, the source.
      const std::vector<CollectedMessage> kept = Collect(cleaned);
      const std::vector<CollectedMessage> gone = Collect(duplicates);
      std::multiset<Content> expectedKept;
      std::multiset<Content> expectedGone;
      for (size_t i = 0; i < doubled.size(); ++i) {
        (result.actions[i] == kDedupRemoved ? expectedGone : expectedKept).insert(ContentOf(doubled[i]));
      }
      EXPECT_EQ(Contents(kept), expectedKept);
      EXPECT_EQ(Contents(gone), expectedGone);
      EXPECT_EQ(kept.size() + gone.size(), doubled.size());

      // Nothing in the cleaned archive is a duplicate any more, and nothing
      // of the original was lost: every message keeps at least one copy.
      EXPECT_EQ(FindDuplicateGroups(kept, options).removedCount, 0);
      std::set<Content> distinctOriginal;
      for (const CollectedMessage& m : original) distinctOriginal.insert(ContentOf(m));
      const std::multiset<Content> keptContents = Contents(kept);
      EXPECT_EQ(std::set<Content>(keptContents.begin(), keptContents.end()), distinctOriginal);

      ExpectReadable(cleaned);
      ExpectReadable(duplicates);
    }
  }
}

// Archives whose messages are not yet copied faithfully: an HTML body in a
// legacy code page (its bytes are not UTF-8) and attachments without a file
// name.
const std::set<std::string> kNotYetFaithful = {
    "libyal-testdata__outlook.pst",
    "aspose__SampleOstFile.ost",
    "aspose__Chunks_Test_part1.pst",
};

// Written with no filter, every readable fixture that holds e-mail comes
// back with the same messages in the same folders.
TEST_F(DedupRun, EveryReadableFixtureSurvivesACopy) {
  for (const std::string& name : kReadableFixtures) {
    if (kNotYetFaithful.count(name) != 0) continue;
    SCOPED_TRACE(name);
    const std::string fixture = kFixtures + "/" + name;
    const std::vector<CollectedMessage> original = Collect(fixture);
    if (original.empty()) continue;
    const std::string copy = dir_ / "copy.pst";
    Write(fixture, copy, seed_, nullptr);
    if (HasFatalFailure() || IsSkipped()) return;
    std::vector<CollectedMessage> copied = Collect(copy);
    EXPECT_EQ(Contents(copied), Contents(original));
    ExpectReadable(copy);
  }
}

}  // namespace
}  // namespace tovrin
