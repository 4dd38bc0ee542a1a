#include "window/archive_panel/dedup_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <tuple>

#include "archive/message_collection.h"
#include "archive/tests/built_nodes.h"
#include "archive/tests/node_swap.h"
#include "archive/pst_export.h"
#include "platform/path_text.h"
#include "platform/text.h"
#include "platform/process.h"
#include "tools/pst_writer/gen/archive_gen.h"
#include "window/archive_panel/dedup_controller.h"
#include "window/archive_panel/open_failure.h"
#include "window/common/ids.h"

namespace window {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class TempDir {
 public:
  explicit TempDir(const std::string& tag)
      : path_(fs::temp_directory_path() / (tag + "_" + std::to_string(::getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  std::wstring Folder() const { return platform::Utf8ToWide(path_.string() + "/"); }

 private:
  fs::path path_;
};

TEST(DedupRunTest, CsvQuoteQuotesOnlyWhatNeedsIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain subject", "plain subject"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"cr\rhere", "\"cr\rhere\""},
      {"caf\xC3\xA9; 'x'", "caf\xC3\xA9; 'x'"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CsvQuote(in), out) << in;
}

TEST(DedupRunTest, ReportListsGroupedMessagesInOrderByteForByte) {
  std::vector<tovrin::CollectedMessage> messages(3);
  messages[0].folderPath = L"Inbox\\Caf\u00e9";
  messages[0].displaySubject = "Hello, world";
  messages[0].displaySender = "a@example.com";
  messages[0].displayDate = "2024-01-02T03:04:05Z";
  messages[1].folderPath = L"Inbox";
  messages[1].displaySubject = "alone";
  messages[2].folderPath = L"Sent";
  messages[2].displaySubject = "Hello, world";
  messages[2].displaySender = "say \"b\"";
  tovrin::DedupResult result;
  result.actions = {tovrin::kDedupKept, tovrin::kDedupUnique, tovrin::kDedupRemoved};
  result.groupHashes = {0x00ab, 0, 0x00ab};
  result.messageCount = 3;
  result.groupCount = 1;
  result.keptCount = 1;
  result.removedCount = 1;

  const std::string expected =
      "\xEF\xBB\xBF"
      "folder,subject,from,date,group_key_hash,action\r\n"
      "Inbox\\Caf\xC3\xA9,\"Hello, world\",a@example.com,2024-01-02T03:04:05Z,00000000000000ab,kept\r\n"
      "Sent,\"Hello, world\",\"say \"\"b\"\"\",,00000000000000ab,removed\r\n";
  std::string text;
  WriteDedupReport(text, messages, result);
  EXPECT_EQ(text, expected);

  TempDir dir("dedup_report");
  const std::wstring path = dir.Folder() + L"r.csv";
  std::ofstream(dir.path() / "r.csv") << "an older, longer report that must not survive";
  ASSERT_TRUE(WriteDedupReportFile(path, messages, result));
  EXPECT_EQ(ReadAll(dir.path() / "r.csv"), expected);
  EXPECT_FALSE(WriteDedupReportFile(dir.Folder() + L"missing/r.csv", messages, result));
}

// The mail root's own messages carry an empty folder path: the report names
// them after the root. After a stop a seventh column tells which messages
// went into the partial archive.
TEST(DedupRunTest, ReportNamesTheRootAndAfterAStopWhatWasWritten) {
  std::vector<tovrin::CollectedMessage> messages(3);
  messages[0].displaySubject = "in the root";
  messages[1].folderPath = L"Inbox";
  messages[1].displaySubject = "in the root";
  messages[2].folderPath = L"Inbox";
  messages[2].displaySubject = "other";
  tovrin::DedupResult result;
  result.actions = {tovrin::kDedupKept, tovrin::kDedupRemoved, tovrin::kDedupKept};
  result.groupHashes = {1, 1, 2};
  ReportOptions options;
  options.rootFolderName = L"Top of Personal Folders";
  std::string text;
  WriteDedupReport(text, messages, result, options);
  EXPECT_EQ(text,
            "\xEF\xBB\xBF"
            "folder,subject,from,date,group_key_hash,action\r\n"
            "Top of Personal Folders,in the root,,,0000000000000001,kept\r\n"
            "Inbox,in the root,,,0000000000000001,removed\r\n"
            "Inbox,other,,,0000000000000002,kept\r\n");
  const std::vector<bool> written = {true, false, false};
  options.written = &written;
  text.clear();
  WriteDedupReport(text, messages, result, options);
  EXPECT_EQ(text,
            "\xEF\xBB\xBF"
            "folder,subject,from,date,group_key_hash,action,written\r\n"
            "Top of Personal Folders,in the root,,,0000000000000001,kept,yes\r\n"
            "Inbox,in the root,,,0000000000000001,removed,no\r\n"
            "Inbox,other,,,0000000000000002,kept,no\r\n");
}

TEST(DedupRunTest, PartialNamesEndInPartialAndTakeNoExistingFile) {
  TempDir dir("dedup_partial");
  EXPECT_EQ(PartialOutputName(dir.Folder() + L"box-dedup.pst"), dir.Folder() + L"box-dedup-partial.pst");
  EXPECT_EQ(PartialOutputName(dir.Folder() + L"box-dedup_new(1).pst"), dir.Folder() + L"box-dedup_new(1)-partial.pst");
  EXPECT_EQ(PartialOutputName(dir.Folder() + L"r.csv"), dir.Folder() + L"r-partial.csv");
  std::ofstream(dir.path() / "box-dedup-partial.pst") << "an earlier stopped run's";
  EXPECT_EQ(PartialOutputName(dir.Folder() + L"box-dedup.pst"), dir.Folder() + L"box-dedup-partial_new(1).pst");
}

TEST(DedupRunTest, OutputNamesFollowTheSourceName) {
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"/data/mail/box.pst", L"box"},
      {L"/data/mail/my.archive.ost", L"my.archive"},
      {L"/data/mail/.pst", L"Deduplicated"},
      {L"/data/mail/", L"Deduplicated"},
      {L"", L"Deduplicated"},
  };
  for (const auto& [source, base] : cases) EXPECT_EQ(OutputBaseName(source), base) << source;
  EXPECT_EQ(CleanedArchivePath(L"/out/", L"/in/box.pst"), L"/out/box-dedup.pst");
  EXPECT_EQ(DuplicatesArchivePath(L"/out/", L"/in/box.pst"), L"/out/box-duplicates.pst");
  EXPECT_EQ(ReportPath(L"/out/", L"/in/box.pst"), L"/out/box-dedup-report.csv");
}

TEST(DedupRunTest, UniqueNameSkipsEveryExistingFileEvenAnUnreadableOne) {
  TempDir dir("dedup_unique");
  const std::wstring path = dir.Folder() + L"box-dedup.pst";
  EXPECT_EQ(MakeUniqueName(path), dir.Folder() + L"box-dedup_new(1).pst");
  std::ofstream(dir.path() / "box-dedup_new(1).pst") << "x";
  EXPECT_EQ(MakeUniqueName(path), dir.Folder() + L"box-dedup_new(2).pst");
  // Unreadable for its owner, and a folder of that name: both are taken.
  std::ofstream(dir.path() / "box-dedup_new(2).pst") << "x";
  ::chmod((dir.path() / "box-dedup_new(2).pst").c_str(), 0);
  fs::create_directory(dir.path() / "box-dedup_new(3).pst");
  EXPECT_EQ(MakeUniqueName(path), dir.Folder() + L"box-dedup_new(4).pst");
  EXPECT_TRUE(PathExists(dir.Folder() + L"box-dedup_new(2).pst"));
  EXPECT_FALSE(PathExists(L""));
}

TEST(DedupRunTest, DestinationIsTheComboFolderOrTheSourcesOwn) {
  const std::wstring overwrite = L"Overwrite original files";
  EXPECT_EQ(ResolveDestinationFolder(overwrite, overwrite, L"/data/mail/box.pst"), L"/data/mail/");
  EXPECT_EQ(ResolveDestinationFolder(overwrite, overwrite, L""), L"");
  EXPECT_EQ(ResolveDestinationFolder(L"", overwrite, L"/data/mail/box.pst"), L"");
  EXPECT_EQ(ResolveDestinationFolder(L"/out", overwrite, L"/data/box.pst"), L"/out/");
  EXPECT_EQ(ResolveDestinationFolder(L"/out/sub/../x/", overwrite, L"/data/box.pst"), L"/out/x/");
  const std::wstring cwd = platform::Utf8ToWide(fs::current_path().string());
  EXPECT_EQ(ResolveDestinationFolder(L"rel", overwrite, L"/data/box.pst"), cwd + L"/rel/");
}

TEST(DedupRunTest, StagesHaveTheirTexts) {
  const std::pair<int, const wchar_t*> cases[] = {
      {kStageCollect, L"JQD_STAGE_SCAN"},      {kStageWrite, L"JQD_STAGE_WRITE"},
      {kStageDuplicates, L"JQD_STAGE_BACKUP"}, {kStageReport, L"JQD_STAGE_REPORT"},
      {7, L"JQD_STAGE_SCAN"},
  };
  for (const auto& [stage, key] : cases) EXPECT_STREQ(DedupStageTextKey(stage), key) << stage;
}

// A generated archive with known duplicates, written once per test run.
class DedupJobTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv(tovrin::kPstWriterExeEnv, PST_WRITER_EXE, 1);
    setenv(tovrin::kPstWriterSeedEnv, PST_SEED_FILE, 1);
    dir_ = new TempDir("dedup_job");
    fs::create_directories(dir_->path() / "manifests");
    pstformat::gen::GenOptions options;
    options.seed = 7;
    options.messages = 60;
    options.exactDuplicates = 0.25;
    options.nearDuplicates = 0;
    options.attachmentShare = 0;
    options.folders = 2;
    const pstformat::gen::GenResult generated = pstformat::gen::GenerateArchive(options, (dir_->path() / "manifests").string());
    exactDuplicates_ = generated.exactDuplicates;
    const fs::path out = dir_->path() / "source.pst";
    const std::string error =
        pstformat::gen::BuildWithWriter(PST_WRITER_EXE, PST_SEED_FILE, generated.manifests, out.string());
    if (error.empty()) source_ = platform::Utf8ToWide(out.string());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(source_.empty());
    out_ = std::make_unique<TempDir>("dedup_job_out");
  }

  DedupJob Job() const {
    DedupJob job;
    job.sourcePath = source_;
    job.outputPath = CleanedArchivePath(out_->Folder(), source_);
    job.backupPath = DuplicatesArchivePath(out_->Folder(), source_);
    job.reportPath = ReportPath(out_->Folder(), source_);
    job.options.subject = job.options.sender = job.options.body = job.options.stripPrefixes = true;
    job.runId = 4;
    return job;
  }

  static size_t Count(const std::wstring& pst) {
    std::vector<tovrin::CollectedMessage> records;
    return tovrin::CollectPstMessages(pst.c_str(), &records) ? records.size() : static_cast<size_t>(-1);
  }

  // readpst and pffexport read both archives a run wrote.
  void ExpectReadersRead(const DedupJob& job) const {
    for (const std::wstring& written : {job.outputPath, job.backupPath}) {
      const std::string path = platform::WideToUtf8(written);
      const fs::path readpst = out_->path() / "readpst";
      fs::remove_all(readpst);
      fs::create_directories(readpst);
      const platform::ProcessResult read = platform::RunProcess({"readpst", "-q", "-o", readpst.string(), path});
      EXPECT_EQ(read.exitCode, 0) << path << ": " << read.output;
      // pffexport writes below the target's name with ".export" added.
      const fs::path pff = out_->path() / "pff";
      fs::remove_all(out_->path() / "pff.export");
      const platform::ProcessResult exported = platform::RunProcess({"pffexport", "-q", "-t", pff.string(), path});
      EXPECT_EQ(exported.exitCode, 0) << path << ": " << exported.output;
    }
  }

  // A run of the damaged archive `source` into both archives (no report):
  // it names exactly `leftOut` (the lines after the warning's heading),
  // removes one duplicate, and the archives hold the `collected` messages
  // collection reads of the source; readpst and pffexport read both.
  void ExpectDamagedRun(const fs::path& source, const std::string& leftOut, size_t collected) {
    DedupJob job = Job();
    job.sourcePath = platform::Utf8ToWide(source.string());
    job.outputPath = out_->Folder() + L"swapped-dedup.pst";
    job.backupPath = out_->Folder() + L"swapped-duplicates.pst";
    job.reportPath.clear();
    job.rootFolderName = L"Top";
    std::error_code ignored;
    fs::remove(platform::WideToUtf8(job.outputPath), ignored);
    fs::remove(platform::WideToUtf8(job.backupPath), ignored);
    std::atomic<bool> cancel{false};
    const DedupJobResult r = RunDedupJob(job, cancel, nullptr);
    ASSERT_TRUE(r.ok) << platform::WideToUtf8(r.error);
    EXPECT_EQ(platform::WideToUtf8(r.warnings), "Left out of " + platform::WideToUtf8(job.outputPath) +
                                                    ", where the source archive is damaged:\n" + leftOut);
    EXPECT_EQ(r.removed, 1);
    EXPECT_EQ(Count(job.sourcePath), collected);
    EXPECT_EQ(Count(job.outputPath), static_cast<size_t>(r.written));
    EXPECT_EQ(Count(job.outputPath) + Count(job.backupPath), collected);
    ExpectReadersRead(job);
  }

  static size_t Lines(const std::wstring& path) {
    const std::string text = ReadAll(platform::WideToUtf8(path));
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  static TempDir* dir_;
  static std::wstring source_;
  static size_t exactDuplicates_;
  std::unique_ptr<TempDir> out_;
};

TempDir* DedupJobTest::dir_ = nullptr;
std::wstring DedupJobTest::source_;
size_t DedupJobTest::exactDuplicates_ = 0;

TEST_F(DedupJobTest, WritesCleanedArchiveDuplicatesAndReport) {
  DedupJob job = Job();
  // The window's count of the archive stands for the collection's total;
  // the duplicates archive counts the removed messages.
  job.expectedMessages = 1000;
  std::vector<int> stages;
  std::map<int, std::pair<int, int>> lastCount;
  std::set<int> collectTotals;
  std::atomic<bool> cancel{false};
  const DedupJobResult r = RunDedupJob(job, cancel, [&](int s) { stages.push_back(s); },
                                       [&](int stage, int done, int total) {
                                         if (stage == kStageCollect) collectTotals.insert(total);
                                         lastCount[stage] = {done, total};
                                       });
  EXPECT_EQ(collectTotals, std::set<int>{1000});
  EXPECT_EQ(lastCount[kStageDuplicates], std::make_pair(r.removed, r.removed));
  EXPECT_EQ(lastCount[kStageWrite], std::make_pair(r.written, r.written));
  ASSERT_TRUE(r.ok) << platform::WideToUtf8(r.error);
  EXPECT_FALSE(r.cancelled);
  EXPECT_EQ(r.runId, 4);
  EXPECT_EQ(r.outputPath, job.outputPath);
  EXPECT_TRUE(r.warnings.empty()) << platform::WideToUtf8(r.warnings);
  EXPECT_EQ(stages, (std::vector<int>{0, 1, 2, 3}));
  ASSERT_GT(r.removed, 0);
  EXPECT_GE(static_cast<size_t>(r.removed), exactDuplicates_);
  const size_t total = Count(source_);
  EXPECT_EQ(static_cast<size_t>(r.written), total - static_cast<size_t>(r.removed));
  EXPECT_EQ(Count(job.outputPath), static_cast<size_t>(r.written));
  EXPECT_EQ(Count(job.backupPath), static_cast<size_t>(r.removed));
  // Header, then one line per kept and removed message.
  std::vector<tovrin::CollectedMessage> records;
  ASSERT_TRUE(tovrin::CollectPstMessages(source_.c_str(), &records));
  const tovrin::DedupResult grouping = tovrin::FindDuplicateGroups(records, job.options);
  std::string expected;
  WriteDedupReport(expected, records, grouping);
  EXPECT_EQ(ReadAll(platform::WideToUtf8(job.reportPath)), expected);
  EXPECT_EQ(Lines(job.reportPath), 1u + static_cast<size_t>(grouping.keptCount + grouping.removedCount));
}

TEST_F(DedupJobTest, StopBeforeTheWriteWritesNothing) {
  const DedupJob job = Job();
  std::atomic<bool> cancel{false};
  const DedupJobResult r = RunDedupJob(job, cancel, [&](int s) {
    if (s == kStageCollect) cancel = true;
  });
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.cancelled);
  EXPECT_GT(r.groups, 0);
  EXPECT_TRUE(r.outputPath.empty());
  EXPECT_FALSE(PathExists(job.outputPath));
  EXPECT_FALSE(PathExists(job.backupPath));
  EXPECT_FALSE(PathExists(job.reportPath));
}

TEST_F(DedupJobTest, StopDuringTheWriteLeavesTheRestOut) {
  const DedupJob job = Job();
  std::atomic<bool> cancel{false};
  std::vector<int> stages;
  const DedupJobResult r = RunDedupJob(job, cancel, [&](int s) {
    stages.push_back(s);
    if (s == kStageWrite) cancel = true;
  });
  // Every message came after the stop, so none is written and there is no
  // duplicates archive. The engine then has nothing to write; that is still
  // a stop, not a failed write, and the report is written.
  EXPECT_EQ(stages, (std::vector<int>{kStageCollect, kStageWrite, kStageReport}));
  EXPECT_TRUE(r.ok) << platform::WideToUtf8(r.error);
  EXPECT_TRUE(r.cancelled);
  EXPECT_TRUE(r.warnings.empty()) << platform::WideToUtf8(r.warnings);
  EXPECT_FALSE(PathExists(job.backupPath));
  EXPECT_FALSE(PathExists(job.outputPath));
  if (!r.outputPath.empty()) {
    EXPECT_EQ(Count(r.outputPath), 0u);
  }
  EXPECT_EQ(r.written, 0);
  EXPECT_TRUE(r.duplicatesNotWritten);
  EXPECT_GT(Lines(r.reportPath), 1u);
  EXPECT_EQ(ReadAll(platform::WideToUtf8(r.reportPath)).find(",yes\r\n"), std::string::npos);
}

// A stop in the middle of the main write: the archive holds what passed
// before it, and every output lies under a partial name, the report saying
// which of its messages the archive holds.
TEST_F(DedupJobTest, StopInTheMiddleOfTheWriteLeavesPartialOutputsThatSayWhatTheyHold) {
  const DedupJob job = Job();
  std::atomic<bool> cancel{false};
  std::vector<std::pair<int, int>> counts;
  std::vector<std::pair<int, int>> collected;
  const DedupJobResult r = RunDedupJob(job, cancel, nullptr, [&](int stage, int done, int total) {
    EXPECT_LE(done, total);
    if (stage == kStageCollect) collected.emplace_back(done, total);
    if (stage == kStageWrite) counts.emplace_back(done, total);
  });
  ASSERT_TRUE(r.ok);
  ASSERT_FALSE(r.cancelled);
  ASSERT_FALSE(counts.empty());
  EXPECT_EQ(counts.back().first, counts.back().second);  // the last count is the whole write
  EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
  // The collection counts every message of the source, with no total known
  // beforehand.
  ASSERT_FALSE(collected.empty());
  EXPECT_TRUE(std::is_sorted(collected.begin(), collected.end()));
  EXPECT_EQ(collected.back(), std::make_pair(static_cast<int>(Count(source_)), static_cast<int>(Count(source_))));

  const std::unique_ptr<TempDir> out = std::make_unique<TempDir>("dedup_job_stopped");
  DedupJob stopped = Job();
  stopped.outputPath = CleanedArchivePath(out->Folder(), source_);
  stopped.backupPath = DuplicatesArchivePath(out->Folder(), source_);
  stopped.reportPath = ReportPath(out->Folder(), source_);
  // Every count is told: the stop falls at the first message written,
  // whatever the order of the kept and removed ones, however fast the write.
  stopped.countPeriod = std::chrono::milliseconds(0);
  std::atomic<bool> stop{false};
  const DedupJobResult s = RunDedupJob(stopped, stop, nullptr, [&](int stage, int done, int total) {
    if (stage == kStageWrite && done >= 1 && total > 1) stop = true;
  });
  ASSERT_TRUE(s.ok) << platform::WideToUtf8(s.error);
  ASSERT_TRUE(s.cancelled);
  EXPECT_FALSE(PathExists(stopped.outputPath));
  EXPECT_FALSE(PathExists(stopped.backupPath));
  EXPECT_FALSE(PathExists(stopped.reportPath));
  EXPECT_EQ(s.outputPath, out->Folder() + OutputBaseName(source_) + L"-dedup-partial.pst");
  EXPECT_EQ(s.reportPath, out->Folder() + OutputBaseName(source_) + L"-dedup-report-partial.csv");
  EXPECT_TRUE(s.backupPath.empty());
  ASSERT_GT(s.written, 0);
  EXPECT_LT(s.written, r.written);
  EXPECT_EQ(Count(s.outputPath), static_cast<size_t>(s.written));
  const std::string report = ReadAll(platform::WideToUtf8(s.reportPath));
  EXPECT_NE(report.find("group_key_hash,action,written\r\n"), std::string::npos);
  // Every kept message the archive holds is a "yes" row; the grouped ones
  // are a subset of those written, so at most that many.
  size_t yes = 0;
  for (size_t at = 0; (at = report.find(",kept,yes\r\n", at)) != std::string::npos; ++at) ++yes;
  EXPECT_NE(report.find(",kept,no\r\n"), std::string::npos);
  EXPECT_LE(yes, static_cast<size_t>(s.written));
}

// What identifies a message's content, wherever it lies: the grouping's
// own criteria make every message of one key a member of one group, so the
// report lists them all.
using ContentKey = std::tuple<std::string, std::string, uint64_t>;
ContentKey KeyOf(const tovrin::CollectedMessages& records, size_t i) {
  const tovrin::CollectedMessageView m = records.View(i);
  return {std::string(m.subject), std::string(m.senderAddress), m.bodyHash};
}

// A stop in the middle of a write of several chunks: the report calls
// written exactly the messages the partial archive holds, read back by our
// reader, and no other. (Each chunk's pass lets every kept message through
// the filter, but only the chunks the writer committed reach the archive.)
TEST(DedupJobStop, TheReportCallsWrittenExactlyWhatThePartialArchiveHolds) {
  setenv(tovrin::kPstWriterExeEnv, PST_WRITER_EXE, 1);
  setenv(tovrin::kPstWriterSeedEnv, PST_SEED_FILE, 1);
  const TempDir dir("dedup_job_chunks");
  pstformat::gen::GenOptions options;
  options.seed = 23;
  options.messages = 6000;
  options.exactDuplicates = 0.2;
  options.nearDuplicates = 0;
  options.attachmentShare = 0;
  options.folders = 5;
  fs::create_directories(dir.path() / "manifests");
  const pstformat::gen::GenResult generated = pstformat::gen::GenerateArchive(options, (dir.path() / "manifests").string());
  const std::string source = (dir.path() / "source.pst").string();
  ASSERT_EQ(pstformat::gen::BuildWithWriter(PST_WRITER_EXE, PST_SEED_FILE, generated.manifests, source), "");

  DedupJob job;
  job.sourcePath = platform::Utf8ToWide(source);
  job.outputPath = CleanedArchivePath(dir.Folder(), job.sourcePath);
  job.reportPath = ReportPath(dir.Folder(), job.sourcePath);
  job.options.subject = job.options.sender = job.options.body = true;
  // Every count is told, as the filter answers: the stop falls past the
  // first chunk however fast the write runs.
  job.countPeriod = std::chrono::milliseconds(0);
  std::atomic<bool> stop{false};
  // Stopped once the write is past its first chunk.
  const DedupJobResult r = RunDedupJob(job, stop, nullptr, [&](int stage, int done, int) {
    if (stage == kStageWrite && done > tovrin::kManifestChunkSize) stop = true;
  });
  ASSERT_TRUE(r.ok) << platform::WideToUtf8(r.error);
  ASSERT_TRUE(r.cancelled);

  tovrin::CollectedMessages sourceRecords;
  ASSERT_TRUE(tovrin::CollectPstMessages(job.sourcePath.c_str(), &sourceRecords));
  const tovrin::DedupResult grouping = tovrin::FindDuplicateGroups(sourceRecords, job.options);
  tovrin::CollectedMessages held;
  ASSERT_TRUE(tovrin::CollectPstMessages(r.outputPath.c_str(), &held));
  EXPECT_EQ(held.size(), static_cast<size_t>(r.written));
  ASSERT_GE(held.size(), static_cast<size_t>(tovrin::kManifestChunkSize));
  ASSERT_LT(held.size(), sourceRecords.size() - static_cast<size_t>(grouping.removedCount));
  std::map<ContentKey, int> inArchive;
  for (size_t i = 0; i < held.size(); ++i) ++inArchive[KeyOf(held, i)];

  // The report's rows in order are the grouped messages in collection order.
  const std::string report = ReadAll(platform::WideToUtf8(r.reportPath));
  std::vector<bool> saysWritten;
  for (size_t at = report.find("\r\n") + 2; at < report.size();) {
    const size_t end = report.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = report.substr(at, end - at);
    ASSERT_TRUE(line.ends_with(",yes") || line.ends_with(",no")) << line;
    saysWritten.push_back(line.ends_with(",yes"));
    at = end + 2;
  }
  std::map<ContentKey, int> calledWritten;
  std::set<ContentKey> grouped;
  size_t row = 0;
  size_t keptNo = 0;
  for (size_t i = 0; i < sourceRecords.size(); ++i) {
    if (grouping.actions[i] == tovrin::kDedupUnique) continue;
    ASSERT_LT(row, saysWritten.size());
    const ContentKey key = KeyOf(sourceRecords, i);
    grouped.insert(key);
    if (saysWritten[row]) ++calledWritten[key];
    if (grouping.actions[i] == tovrin::kDedupKept && !saysWritten[row]) ++keptNo;
    EXPECT_FALSE(grouping.actions[i] == tovrin::kDedupRemoved && saysWritten[row]);
    ++row;
  }
  EXPECT_EQ(row, saysWritten.size());
  // Kept messages of the chunks never written are there, and say so.
  EXPECT_GT(keptNo, 0u);
  for (const ContentKey& key : grouped) {
    const int heldCount = inArchive.count(key) != 0 ? inArchive[key] : 0;
    const int called = calledWritten.count(key) != 0 ? calledWritten[key] : 0;
    EXPECT_EQ(called, heldCount) << std::get<0>(key);
  }
}

TEST_F(DedupJobTest, StopDuringTheDuplicatesWriteLeavesTheRestOut) {
  const DedupJob job = Job();
  std::atomic<bool> cancel{false};
  std::vector<int> stages;
  const DedupJobResult r = RunDedupJob(job, cancel, [&](int s) {
    stages.push_back(s);
    if (s == kStageDuplicates) cancel = true;
  });
  EXPECT_EQ(stages, (std::vector<int>{kStageCollect, kStageWrite, kStageDuplicates, kStageReport}));
  ASSERT_TRUE(r.ok) << platform::WideToUtf8(r.error);
  EXPECT_TRUE(r.cancelled);
  EXPECT_TRUE(r.warnings.empty()) << platform::WideToUtf8(r.warnings);
  // The whole cleaned archive was written, but the run as a whole ended
  // early: nothing keeps a finished run's name.
  EXPECT_FALSE(PathExists(job.outputPath));
  EXPECT_FALSE(PathExists(job.backupPath));
  EXPECT_FALSE(PathExists(job.reportPath));
  EXPECT_EQ(Count(r.outputPath), static_cast<size_t>(r.written));
  // The write noticed the stop at its first message: none of the removed
  // ones went in.
  if (!r.backupPath.empty()) {
    EXPECT_EQ(Count(r.backupPath), 0u);
  }
  EXPECT_EQ(r.duplicatesNotWritten, r.backupPath.empty());
  EXPECT_GT(Lines(r.reportPath), 1u);
}

// A destination whose drive fills while the cleaned archive is written:
// the box says the drive is full, from the writer's own error (the file it
// wrote is gone by then, and the drive has room again), and nothing of the
// write stays there. The drive is a small tmpfs in a mount table of the
// test's own, where the run goes on in a fresh process of this program.
constexpr char kFullDriveEnv[] = "TAMBERLYN_TEST_FULL_DRIVE";
TEST(DedupJobFullDrive, AWriteThatFillsTheDriveSaysTheDriveIsFull) {
  setenv(tovrin::kPstWriterExeEnv, PST_WRITER_EXE, 1);
  setenv(tovrin::kPstWriterSeedEnv, PST_SEED_FILE, 1);
  if (const char* drive = std::getenv(kFullDriveEnv)) {
    // Inside: the tmpfs lies at `drive`.
    const std::wstring folder = platform::WidenPath(drive) + L"/";
    const std::wstring source = platform::Utf8ToWide(std::string(WINDOW_FIXTURE_DIR) + "/aspose__SampleOstFile.ost");
    DedupJob job;
    job.sourcePath = source;
    job.outputPath = CleanedArchivePath(folder, source);
    job.options.subject = job.options.sender = job.options.body = true;
    std::atomic<bool> cancel{false};
    const DedupJobResult r = RunDedupJob(job, cancel, nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, L"The cleaned archive could not be written:\r\n" + job.outputPath +
                           L"\r\n\r\nThe folder's drive is full.");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(drive)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"filler"}) << "the write left files behind";
    return;
  }
  const TempDir dir("dedup_job_full_drive");
  const fs::path drive = dir.path() / "drive";
  fs::create_directories(drive);
  // Room for the destination's trial file (1 MiB) before a run, not for the
  // cleaned archive (1.5 MiB).
  const std::string command =
      "unshare -m --propagation private true >/dev/null 2>&1 || exit 97; "
      "unshare -m --propagation private sh -c 'mount -t tmpfs -o size=2m tmpfs \"$1\" || exit 97; "
      "head -c 786432 /dev/zero > \"$1/filler\"; "
      "exec env " + std::string(kFullDriveEnv) + "=\"$1\" \"$2\" --gtest_filter=DedupJobFullDrive.* "
      ">\"$3\" 2>&1' sh '" + drive.string() + "' /proc/" + std::to_string(::getpid()) + "/exe '" +
      (dir.path() / "inner.log").string() + "'";
  const int status = std::system(command.c_str());
  const std::string log = ReadAll((dir.path() / "inner.log").string());
  if (WIFEXITED(status) && WEXITSTATUS(status) == 97) GTEST_SKIP() << "cannot mount a small tmpfs here: " << log;
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
  EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
}

TEST_F(DedupJobTest, NoDuplicatesGivesAFullCopyAndAHeaderOnlyReport) {
  DedupJob job = Job();
  job.sourcePath = platform::Utf8ToWide(std::string(WINDOW_FIXTURE_DIR) + "/pstsdk__sample1.pst");
  std::vector<tovrin::CollectedMessage> records;
  ASSERT_TRUE(tovrin::CollectPstMessages(job.sourcePath.c_str(), &records));
  ASSERT_EQ(tovrin::FindDuplicateGroups(records, job.options).groupCount, 0);
  std::atomic<bool> cancel{false};
  const DedupJobResult r = RunDedupJob(job, cancel, nullptr);
  ASSERT_TRUE(r.ok) << platform::WideToUtf8(r.error);
  EXPECT_EQ(r.groups, 0);
  EXPECT_EQ(r.removed, 0);
  EXPECT_EQ(Count(job.outputPath), records.size());
  EXPECT_FALSE(PathExists(job.backupPath));
  EXPECT_EQ(ReadAll(platform::WideToUtf8(job.reportPath)),
            "\xEF\xBB\xBF" "folder,subject,from,date,group_key_hash,action\r\n");
}

TEST_F(DedupJobTest, FailuresCarryTheEnginesTextOrAreNamedAsWarnings) {
  DedupJob missing = Job();
  missing.sourcePath = out_->Folder() + L"absent.pst";
  std::atomic<bool> cancel{false};
  const DedupJobResult collect = RunDedupJob(missing, cancel, nullptr);
  EXPECT_FALSE(collect.ok);
  // In words, as when the archive does not open; the engine's text is the log's.
  EXPECT_EQ(collect.error, DescribeCollectFailure(missing.sourcePath, tovrin::kCollectCannotOpen));
  EXPECT_EQ(collect.error.find(L"CollectPstMessages"), std::wstring::npos);
  EXPECT_NE(collect.error.find(kOpenFailedNotFound.english), std::wstring::npos);

  // A plain file where a folder should be: nothing can be created below it.
  std::ofstream(out_->path() / "file") << "x";
  DedupJob unwritable = Job();
  unwritable.outputPath = out_->Folder() + L"file/x.pst";
  const DedupJobResult write = RunDedupJob(unwritable, cancel, nullptr);
  EXPECT_FALSE(write.ok);
  // In the user's words: the writer's own text is for the log.
  EXPECT_EQ(write.error, L"The cleaned archive could not be written:\r\n" + unwritable.outputPath +
                             L"\r\n\r\nA file of that name is there, not a folder.");
  EXPECT_FALSE(PathExists(unwritable.reportPath));

  // The main archive is written; the duplicates archive and the report
  // cannot be, and the result says so instead of passing for complete.
  DedupJob partial = Job();
  partial.backupPath = out_->Folder() + L"file/d.pst";
  partial.reportPath = out_->Folder() + L"file/r.csv";
  const DedupJobResult warned = RunDedupJob(partial, cancel, nullptr);
  ASSERT_TRUE(warned.ok) << platform::WideToUtf8(warned.error);
  EXPECT_NE(warned.warnings.find(partial.backupPath), std::wstring::npos);
  EXPECT_NE(warned.warnings.find(partial.reportPath), std::wstring::npos);
  EXPECT_EQ(warned.warnings.find(L"pst_writer"), std::wstring::npos) << platform::WideToUtf8(warned.warnings);
  EXPECT_EQ(warned.warnings.find(L"ConvertOstToPst"), std::wstring::npos) << platform::WideToUtf8(warned.warnings);
}

// A damaged source still gives a cleaned archive of every message it has,
// and the result says what the damage cost (one attachment here).
TEST_F(DedupJobTest, ADamagedSourceIsWrittenWholeButForItsDamageWhichTheResultNames) {
  std::ifstream in(std::string(WINDOW_FIXTURE_DIR) + "/aspose__Chunks_Test_part1.pst", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 0xA0A1u);
  bytes[0xA0A1] = static_cast<char>(bytes[0xA0A1] ^ 0xFF);
  const fs::path source = out_->path() / "damaged.pst";
  std::ofstream(source, std::ios::binary) << bytes;
  DedupJob job = Job();
  job.sourcePath = platform::Utf8ToWide(source.string());
  job.outputPath = out_->Folder() + L"damaged-dedup.pst";
  job.backupPath.clear();
  std::atomic<bool> cancel{false};
  const DedupJobResult r = RunDedupJob(job, cancel, nullptr);
  ASSERT_TRUE(r.ok) << platform::WideToUtf8(r.error);
  // The damage first; then what the archive's name-to-id map leaves
  // unnamed (its intact copy lacks those names too), the rest counted.
  const std::string warnings = platform::WideToUtf8(r.warnings);
  const std::string head = "Left out of " + platform::WideToUtf8(job.outputPath) +
                           ", where the source archive is damaged:\n"
                           "  Sent Items, item 1 \"Multiple attachments\": attachment 3: neither its data nor its "
                           "properties could be read\n";
  ASSERT_EQ(warnings.substr(0, head.size()), head);
  std::istringstream rest(warnings.substr(head.size()));
  for (std::string line; std::getline(rest, line);) {
    EXPECT_TRUE(line.find("whose ids the source's name-to-id map does not name") != std::string::npos ||
                line.rfind("  ... and ", 0) == 0)
        << line;
  }
  EXPECT_EQ(Count(job.outputPath), Count(job.sourcePath) - static_cast<size_t>(r.removed));
  EXPECT_EQ(static_cast<size_t>(r.written), Count(job.outputPath));
}

// A message whose data block is another node's cannot be read: neither the
// collection nor the cleaned archive has it, the result names it, and the
// cleaned archive and the duplicates' hold what the collection read.
TEST_F(DedupJobTest, AnUnreadableMessageIsLeftOutOfBothArchivesAndNamed) {
  const fs::path source = out_->path() / "swapped.pst";
  fs::copy_file(std::string(WINDOW_FIXTURE_DIR) + "/tika__testPST_2014.pst", source);
  // Its second message's data and a sub-folder's contents table's.
  ASSERT_TRUE(tovrin::testing::SwapNodeData(source.string(), 0x200044, 0x806E));
  DedupJob job = Job();
  job.sourcePath = platform::Utf8ToWide(source.string());
  job.outputPath = out_->Folder() + L"swapped-dedup.pst";
  job.backupPath = out_->Folder() + L"swapped-duplicates.pst";
  // By subject alone: a reply and its original count as one.
  job.options.sender = job.options.body = false;
  job.rootFolderName = L"Top";
  std::atomic<bool> cancel{false};
  const DedupJobResult r = RunDedupJob(job, cancel, nullptr);
  ASSERT_TRUE(r.ok) << platform::WideToUtf8(r.error);
  EXPECT_EQ(platform::WideToUtf8(r.warnings), "Left out of " + platform::WideToUtf8(job.outputPath) +
                                                  ", where the source archive is damaged:\n"
                                                  "  Top, item 2: the item could not be read\n");
  const size_t collected = Count(job.sourcePath);
  EXPECT_EQ(collected, 5u);
  ASSERT_GT(r.removed, 0);
  EXPECT_EQ(Count(job.outputPath), static_cast<size_t>(r.written));
  EXPECT_EQ(Count(job.outputPath) + Count(job.backupPath), collected);
}

// The same in an archive our writer built, with a duplicate, whose second
// message's data is swapped with a node of another kind: a folder whose own
// properties carry a message class, the folder's associated contents
// table, a hidden item. The run names the lost message and writes no item
// of the other node's values; the two archives hold what it collected, and
// readpst and pffexport read both.
TEST_F(DedupJobTest, AMessageWhoseDataIsAnotherKindOfNodesIsLeftOutOfBothArchivesAndNamed) {
  const fs::path built = out_->path() / "built.pst";
  const fs::path manifest = out_->path() / "built.json";
  // The folder's class "IPM" and container class "IPF.Note", UTF-16 in base64.
  std::ofstream(manifest) << "{\"root\":{\"folders\":[{\"name\":\"Inbox\",\"messages\":["
                             "{\"subject\":\"first\"},{\"subject\":\"second\"},{\"subject\":\"third\"},"
                             "{\"subject\":\"first\"}],\"associated\":[{\"subject\":\"view\"}]},"
                             "{\"name\":\"Post\",\"props\":[{\"tag\":1703967,\"data\":\"SQBQAE0A\"},"
                             "{\"tag\":907214879,\"data\":\"SQBQAEYALgBOAG8AdABlAA==\"}],"
                             "\"messages\":[{\"subject\":\"fifth\"}]}]}}";
  ASSERT_EQ(pstformat::gen::BuildWithWriter(PST_WRITER_EXE, PST_SEED_FILE, {manifest.string()}, built.string()), "");
  const tovrin::testing::BuiltFolder inbox = tovrin::testing::FolderOfCount(built.string(), 4);
  const tovrin::testing::BuiltFolder post = tovrin::testing::FolderOfCount(built.string(), 1);
  ASSERT_EQ(inbox.associated.size(), 1u);
  const pstformat::Nid others[] = {
      post.folder, pstformat::MakeNid(pstformat::kNidTypeAssocContentsTable, pstformat::NidIndex(inbox.folder)),
      inbox.associated[0]};
  for (const pstformat::Nid other : others) {
    SCOPED_TRACE(other);
    const fs::path source = out_->path() / "swapped.pst";
    fs::copy_file(built, source, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(tovrin::testing::SwapNodeData(source.string(), inbox.messages[1], other));
    ExpectDamagedRun(source, "  Inbox, item 2: the item could not be read\n", 4);
  }
}

// Two messages of other classes in other folders (a mail and a contact),
// their data block ids swapped: each shows the other's data, and the class
// its folder's contents table keeps for it tells so. The run names both and
// writes neither in the other's place; the two archives hold what it
// collected, and readpst and pffexport read both.
TEST_F(DedupJobTest, MessagesWhoseDataBlocksAreSwappedAcrossClassesAreLeftOutAndNamed) {
  const fs::path built = out_->path() / "built.pst";
  const fs::path manifest = out_->path() / "built.json";
  // The class "IPM.Contact", UTF-16 in base64.
  const std::string contact = "\"props\":[{\"tag\":1703967,\"data\":\"SQBQAE0ALgBDAG8AbgB0AGEAYwB0AA==\"}]";
  std::ofstream(manifest) << "{\"root\":{\"folders\":[{\"name\":\"Inbox\",\"messages\":["
                             "{\"subject\":\"first\"},{\"subject\":\"second\"},{\"subject\":\"third\"},"
                             "{\"subject\":\"first\"}]},"
                             "{\"name\":\"Contacts\",\"messages\":[{\"subject\":\"Anna\"," + contact +
                                 "},{\"subject\":\"Bert\"," + contact + "}]}]}}";
  ASSERT_EQ(pstformat::gen::BuildWithWriter(PST_WRITER_EXE, PST_SEED_FILE, {manifest.string()}, built.string()), "");
  const tovrin::testing::BuiltFolder inbox = tovrin::testing::FolderOfCount(built.string(), 4);
  const tovrin::testing::BuiltFolder contacts = tovrin::testing::FolderOfCount(built.string(), 2);
  ASSERT_NE(contacts.folder, 0u);
  const fs::path source = out_->path() / "swapped.pst";
  fs::copy_file(built, source);
  ASSERT_TRUE(tovrin::testing::SwapNodeData(source.string(), inbox.messages[1], contacts.messages[0]));
  ExpectDamagedRun(source,
                   "  Inbox, item 2: the item could not be read\n"
                   "  Contacts, item 1: the item could not be read\n",
                   3);
}

// The worker thread posts each stage and then the result, which the window
// receives as its record; a second run's result carries its own id.
TEST_F(DedupJobTest, WorkerThreadPostsStagesThenTheResult) {
  std::mutex mutex;
  std::vector<std::unique_ptr<PostedMessage>> posted;
  MessageChannel channel([&](std::unique_ptr<PostedMessage> m) {
    std::lock_guard<std::mutex> lock(mutex);
    posted.push_back(std::move(m));
  });
  DedupRunState state;
  DedupJob job = Job();
  job.runId = state.Begin();
  DedupWorkerThread worker;
  ASSERT_TRUE(worker.Start(job, state.CancelFlag(), channel));
  worker.Join();
  // Each stage's counts come after its stage and before the next; the
  // collection, the write and the duplicates archive each have some.
  std::set<uint64_t> counted;
  uint64_t stageNow = 0;
  for (auto it = posted.begin(); it != posted.end();) {
    if ((*it)->message == static_cast<uint32_t>(kMsgDedupProgress)) stageNow = (*it)->wParam;
    if ((*it)->message == static_cast<uint32_t>(kMsgDedupCount)) {
      EXPECT_EQ((*it)->wParam, stageNow);
      counted.insert((*it)->wParam);
      it = posted.erase(it);
    } else {
      ++it;
    }
  }
  EXPECT_EQ(counted, (std::set<uint64_t>{kStageCollect, kStageWrite, kStageDuplicates}));
  ASSERT_EQ(posted.size(), 5u);
  for (uint64_t stage = 0; stage < 4; ++stage) {
    EXPECT_EQ(posted[stage]->message, static_cast<uint32_t>(kMsgDedupProgress));
    EXPECT_EQ(posted[stage]->wParam, stage);
  }
  EXPECT_EQ(posted[4]->message, static_cast<uint32_t>(kMsgDedupDone));
  auto* record = dynamic_cast<DedupResultRecord*>(posted[4]->record.get());
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(record->result.ok);
  EXPECT_TRUE(state.Finish(record->result.runId));
  channel.Close();
}

}  // namespace
}  // namespace window
