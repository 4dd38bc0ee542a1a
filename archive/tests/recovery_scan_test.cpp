/*
 * Tests how PstArchive recovers messages that the folder index no longer reaches. Orphan items are
 * placed below a synthetic "Recovered Items" folder by walking their parent identifiers, and the
 * libpff recovery scan adds recovered items at open. The RecoveryFake fixture installs a
 * FakeLibpff double through StandInArchive, arranges orphans, lost folders and scan results, then
 * opens the archive and checks placed rows, counters and log lines captured in gLog.
 * RecoveryFixtures runs real fixture archives and compares the placed recovered e-mails with what
 * pffexport logs. A last test checks that damaged files still fail to open when scanning is on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archive/pst_archive.h"
#include "archive/source/seh_guard.h"
#include "archive/tests/fake_libpff.h"
#include "archive/tests/stand_in_archive.h"
#include "archive/tests/test_support_archive.h"
#include "enginecore/engine_log.h"
#include "platform/fault_guard.h"
#include "platform/process.h"
#include "platform/tests/test_support.h"
#include "platform/text.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using testing::FakeCall;
using testing::FakeItem;
using testing::FakeLibpff;
using testing::FakeMode;

// Folder of the archive fixtures, fixed at build time by the TOVRIN_FIXTURE_DIR macro.
const std::string kFixtures = TOVRIN_FIXTURE_DIR;

std::string U8(const std::wstring& s) { return platform::WideToUtf8(s); }
std::wstring W(const std::string& s) { return platform::Utf8ToWide(s); }

// Shared by both fixtures: each SetUp clears and installs it, and TearDown removes the log sink;
// tests search it by substring with LinesWith.
testing::CapturedLog gLog;

class RecoveryFake : public ::testing::Test {
 public:
  void SetUp() override {
    // Lets the fake's FakeMode::Fault turn into a counted structured exception that the archive
    // skips, instead of ending the test process.
    platform::InstallFaultGuardHandler();
    gLog.Clear();
    gLog.Install();
    // Binds the archive's source access to the current fake; Reset re-emplaces it after fake_ has
    // been replaced.
    standIn_.emplace(*fake_, "recover");
    // The root's identifier is 0x122, so an orphan whose parent is 0x122 counts as a child of the
    // root and goes straight into Recovered Items.
    fake_->Root().identifier = 0x122;
  }
  // A fresh double and archive for the next case of a table.
  void Reset() {
    TearDown();
    archive_.scanAtOpen = false;
    archive_.buildRecoveredItems = false;
    archive_.progress = nullptr;
    fake_ = std::make_unique<FakeLibpff>();
    SetUp();
  }
  void TearDown() override {
    archive_.Close();
    SetLogSink(nullptr);
    SetEngineSourceOpener({});
  }
  bool Open() {
    fake_->Install();
    error_.clear();
    // Install runs right before opening so that everything a test arranged after SetUp is visible
    // to the open.
    return archive_.Open(fake_->path.c_str(), error_, true);
  }
  // An orphan e-mail that the index does not reach any more.
  FakeItem& Orphan(const std::string& subject, uint32_t parent, const std::string& messageClass = "IPM.Note") {
    FakeItem& m = fake_->NewItem(kSourceTypeEmail);
    // An empty subject or class leaves that property out, so a row can lack it; the default class
    // is "IPM.Note".
    if (!subject.empty()) m.props.texts[0x0037] = subject;
    if (!messageClass.empty()) m.props.texts[0x001A] = messageClass;
    m.parentIdentifier = parent;
    fake_->AddOrphan(m);
    return m;
  }
  // A folder found among the out-of-tree items.
  FakeItem& LostFolder(const std::string& name, uint32_t id, uint32_t parent) {
    FakeItem& f = fake_->NewItem(kSourceTypeFolder);
    f.name = name;
    f.identifier = id;
    f.parentIdentifier = parent;
    fake_->AddOrphan(f);
    return f;
  }
  // The folder path of each placed row, in placing order.
  std::vector<std::string> PlacedPaths() const {
    std::vector<std::string> out;
    for (const PstMessageInfo& row : archive_.messages) {
      // folderIndex indexes archive_.folders, so this yields each row's folder path in the order
      // of archive_.messages.
      out.push_back(U8(archive_.folders[static_cast<size_t>(row.folderIndex)].path));
    }
    return out;
  }
  // Every synthetic folder keeps its count equal to its rows.
  void ExpectConsistentFolders() const {
    for (const PstFolderInfo& f : archive_.folders) {
      if (!f.synthetic) continue;
      EXPECT_TRUE(f.complete) << U8(f.path);
      // Both counts must equal the number of indexed rows, and each indexed row must point back at
      // this folder.
      EXPECT_EQ(f.messageCount, static_cast<int32_t>(f.messageIndices.size())) << U8(f.path);
      EXPECT_EQ(f.loadedCount, static_cast<int32_t>(f.messageIndices.size())) << U8(f.path);
      for (int32_t i : f.messageIndices) EXPECT_EQ(archive_.messages[static_cast<size_t>(i)].folderIndex, f.index);
    }
  }

  // Optional so Reset can destroy and re-emplace it against a new fake.
  std::optional<testing::StandInArchive> standIn_;
  // Held by pointer so Reset can swap in a fresh double for the next table case.
  std::unique_ptr<FakeLibpff> fake_ = std::make_unique<FakeLibpff>();
  PstArchive archive_;
  std::string error_;
};

// --- placing out-of-tree messages ------------------------------------------

TEST_F(RecoveryFake, PlacesOutOfTreeMessagesByTheirParentChains) {
  struct Case {
    const char* what;
    std::function<void(RecoveryFake&, FakeLibpff&)> arrange;
    std::vector<std::string> paths;  // of the placed rows
    int rejected;
    // Each listed substring must match exactly one log line.
    std::vector<std::string> logged;  // lines expected once each
  };
  const Case cases[] = {
      {"parent 0x122 goes straight to Recovered Items",
       [](RecoveryFake& t, FakeLibpff&) { t.Orphan("a", 0x122); },
       {"Recovered Items"},
       0,
       {"recover | orphans=1 scanned=0 mail=1 rejected=0 folders=0 lost_found=no ms="}},
      {"a folder still in the tree is copied with its path; a second message reuses it",
       [](RecoveryFake& t, FakeLibpff& f) {
         // Root → Top (0x8062) → Inbox (0x8082); both orphans name Inbox as parent, and the path
         // is rebuilt with backslashes below Recovered Items.
         FakeItem& top = f.AddFolder(f.Root(), "Top");
         top.identifier = 0x8062;
         f.AddFolder(top, "Inbox").identifier = 0x8082;
         t.Orphan("a", 0x8082);
         t.Orphan("b", 0x8082);
       },
       {"Recovered Items\\Top\\Inbox", "Recovered Items\\Top\\Inbox"},
       0,
       {"folders=2 lost_found=no"}},
      {"two folders naming each other: the loop breaks into Lost&Found",
       [](RecoveryFake& t, FakeLibpff&) {
         // A's parent is B and B's parent is A. Walking up from A reaches B and then A again, so
         // the loop is reported at 0x9001 and the path is laid out outermost first:
         // Lost&Found\B\A.
         t.LostFolder("A", 0x9001, 0x9002);
         t.LostFolder("B", 0x9002, 0x9001);
         t.Orphan("in A", 0x9001);
       },
       {"Recovered Items\\Lost&Found\\B\\A"},
       0,
       {"recover_tree | parent chain loops at nid=0x00009001 - placed in Lost&Found"}},
      {"a parent without a recorded parent goes below Lost&Found",
       [](RecoveryFake& t, FakeLibpff&) { t.Orphan("lost", 0x7777); },
       {"Recovered Items\\Lost&Found\\noname_00007777"},
       0,
       {"lost_found=yes"}},
      {"a nameless out-of-tree 0x8042 is Deleted Items",
       [](RecoveryFake& t, FakeLibpff&) {
         // A folder 0x8042 with an empty name, whose parent is the root; its rows land in a folder
         // named Deleted Items.
         t.LostFolder("", 0x8042, 0x122);
         t.Orphan("deleted", 0x8042);
       },
       {"Recovered Items\\Deleted Items"},
       0,
       {}},
      {"message classes: IPM.Note, IPM, none, IPC., REPORT. pass; ipm.note and Report.IPM do not",
       [](RecoveryFake& t, FakeLibpff&) {
         // Eight orphans, all with parent 0. IPM.Note, IPM, no class, IPC.x and
         // REPORT.IPM.Note.NDR give five placed rows. ipm.note and Report.IPM show the match is
         // case-sensitive, and IPMX shows "IPM" must end there or be followed by a dot: three
         // rejected.
         for (const char* c : {"IPM.Note", "IPM", "", "IPC.x", "REPORT.IPM.Note.NDR", "ipm.note", "Report.IPM",
                               "IPMX"}) {
           t.Orphan(std::string("class ") + c, 0, c);
         }
       },
       std::vector<std::string>(5, "Recovered Items"),
       3,
       {}},
      {"an empty row is rejected, one with only the attachment flag is kept",
       [](RecoveryFake& t, FakeLibpff&) {
         // Both rows keep the default class but have no subject; the first is rejected, while the
         // second survives because property 0x0E07 is set to 0x10.
         t.Orphan("", 0);
         t.Orphan("", 0).props.values32[0x0E07] = 0x10;
       },
       {"Recovered Items"},
       1,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset closes again via TearDown; this earlier Close covers the first pass, before Reset has
    // run.
    archive_.Close();
    Reset();
    archive_.buildRecoveredItems = true;
    c.arrange(*this, *fake_);
    ASSERT_TRUE(Open());
    EXPECT_EQ(PlacedPaths(), c.paths);
    EXPECT_EQ(archive_.rejectedItemCount, c.rejected);
    EXPECT_EQ(archive_.recoveredMailCount, static_cast<int32_t>(c.paths.size()));
    for (const std::string& line : c.logged) EXPECT_EQ(gLog.LinesWith(line).size(), 1u) << line;
    for (const PstMessageInfo& row : archive_.messages) {
      EXPECT_EQ(row.sourceKind, kSourceOrphan);
      EXPECT_TRUE(row.inSyntheticFolder);
      EXPECT_NE(row.flags & kRowFlagRecovered, 0u);
    }
    ExpectConsistentFolders();
    // After opening, the fake holds no item handles the archive left unreleased.
    EXPECT_EQ(fake_->LiveItems(), 0u);
  }
}

TEST_F(RecoveryFake, AChainOfSeventyFoldersBuildsTheNearestSixtyFour) {
  archive_.buildRecoveredItems = true;
  // F1 to F70 with identifiers 0x10001 to 0x10046, each naming the next as parent; F70's parent
  // 0x10047 is not among them.
  for (uint32_t k = 1; k <= 70; ++k) LostFolder("F" + std::to_string(k), 0x10000 + k, 0x10000 + k + 1);
  Orphan("deep", 0x10001);
  ASSERT_TRUE(Open());
  // Walking up from F1, the 65th folder is F65 = 0x10000 + 65 = 0x10041, where the chain is cut.
  EXPECT_EQ(gLog.LinesWith("parent chain longer than 64 at nid=0x00010041 - placed in Lost&Found").size(), 1u);
  std::string expected = "Recovered Items\\Lost&Found";
  // Only F64 down to F1 are built, outermost first, below Lost&Found.
  for (int k = 64; k >= 1; --k) expected += "\\F" + std::to_string(k);
  EXPECT_EQ(PlacedPaths(), std::vector<std::string>{expected});
  EXPECT_EQ(archive_.recoveredFolderByNodeId.size(), 64u);
  ExpectConsistentFolders();
}

TEST_F(RecoveryFake, NothingPlacedRemovesRecoveredItemsAgain) {
  archive_.buildRecoveredItems = true;
  fake_->AddFolder(fake_->Root(), "Inbox");
  FakeItem& inTree = fake_->AddMessage(fake_->Root(), "still here");
  inTree.identifier = 0x200024;
  FakeItem& copy = fake_->NewItem(kSourceTypeEmail);  // the same message, found again
  copy.props.texts[0x0037] = "still here";
  fake_->AddOrphan(copy);
  // The copy carries the in-tree message's identifier, so the orphan pass counts it as in_tree and
  // does not place it; the item of type 7 is not mail.
  copy.identifier = 0x200024;
  fake_->AddOrphan(fake_->NewItem(7));  // a contact
  ASSERT_TRUE(Open());
  // With nothing placed, Recovered Items is removed again (-1), leaving only the two tree folders.
  EXPECT_EQ(archive_.recoveredItemsFolder, -1);
  EXPECT_EQ(archive_.folders.size(), 2u);
  EXPECT_TRUE(archive_.messages.empty());
  EXPECT_EQ(gLog.LinesWith("out_of_tree | orphans: items=2 mail=0 in_tree=1").size(), 1u);
}

TEST_F(RecoveryFake, AFaultingItemIsSkippedWithOneSehLine) {
  archive_.buildRecoveredItems = true;
  // Reading the string size of "bad" raises a fault; the item is skipped and "good" is still
  // placed.
  FakeLibpff::Set(Orphan("bad", 0), FakeCall::MessageGetStringSize, FakeMode::Fault);
  Orphan("good", 0);
  const uint32_t before = GetStructuredExceptionCount();
  ASSERT_TRUE(Open());
  ASSERT_EQ(archive_.messages.size(), 1u);
  EXPECT_EQ(archive_.messages[0].subject, "good");
  EXPECT_GE(GetStructuredExceptionCount(), before + 1);
  // At most one matching line, since the "seh" line is written once per process.
  EXPECT_LE(gLog.LinesWith("in out_of_tree_item").size(), 1u);
}

// --- the scan ---------------------------------------------------------------

TEST_F(RecoveryFake, ScanFindsRecoveredItemsAndLogsItsFigures) {
  archive_.scanAtOpen = true;
  FakeItem& r = fake_->NewItem(kSourceTypeEmail);
  r.props.texts[0x0037] = "found again";
  r.plainBody = "recovered body";
  fake_->AddRecovered(r);
  fake_->AddRecovered(fake_->NewItem(kSourceTypeFolder));
  // Progress the fake reports for the scan; it comes back in the log as scanned=40/50.
  fake_->scanned = 40;
  fake_->total = 50;
  ASSERT_TRUE(Open());
  // With scanAtOpen on and no flags set, the scan is called with flags 1.
  EXPECT_EQ(fake_->recoverFlags, 1);
  // Both recovered items are counted, but only the e-mail becomes a row; the folder item does not.
  EXPECT_EQ(archive_.recoveredItemCount, 2);
  EXPECT_EQ(gLog.LinesWith("recover_scan | flags=0x01 items=2 ms=").size(), 1u);
  EXPECT_EQ(gLog.LinesWith(" scanned=40/50").size(), 1u);
  ASSERT_EQ(archive_.messages.size(), 1u);
  EXPECT_EQ(archive_.messages[0].sourceKind, kSourceRecovered);
  // indexInFolder holds the item's position in the recovered list, used to reopen it.
  EXPECT_EQ(archive_.messages[0].indexInFolder, 0);
  // The row is reopened from the recovered list, like any other row.
  std::wstring page;
  std::wstring folder;
  ASSERT_TRUE(archive_.PreviewMessageAt(0, page, folder, error_)) << error_;
  std::ifstream in(U8(page));
  // The preview is written to the file named in `page`; finding the body there shows the row was
  // read back from the recovered list.
  const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(html.find("recovered body"), std::string::npos);
}

TEST_F(RecoveryFake, ScanFailuresAreLoggedAndTheOpenGoesOn) {
  struct Case {
    const char* what;
    std::function<void(FakeLibpff&)> arrange;
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {"libpff refuses", [](FakeLibpff& f) { f.Set(FakeCall::FileRecoverItems, FakeMode::Fail); },
       {"recover_scan | the recovery scan returned -1: fake failure"}},
      {"libpff refuses without a text",
       [](FakeLibpff& f) { f.Set(FakeCall::FileRecoverItems, FakeMode::Nothing); },
       {"recover_scan | the recovery scan returned 0: no message from libpff"}},
      {"libpff faults",
       [](FakeLibpff& f) { f.Set(FakeCall::FileRecoverItems, FakeMode::Fault); },
       {"the recovery scan returned 0",
        "recover | the recovery scan hit a structural exception - nothing recovered"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    archive_.Close();
    Reset();
    archive_.scanAtOpen = true;
    // A recovered e-mail is offered, yet with every failure here the only row is the orphan, so no
    // recovered item reaches the archive.
    fake_->AddRecovered(fake_->NewItem(kSourceTypeEmail));
    // An orphan is still placed when the scan gives nothing.
    Orphan("orphan", 0);
    c.arrange(*fake_);
    const uint32_t faultsBefore = GetStructuredExceptionCount();
    ASSERT_TRUE(Open());
    EXPECT_EQ(archive_.recoveredItemCount, 0);
    // The fault is counted; its "seh" line is written once per process.
    const bool faults = std::string(c.what) == "libpff faults";
    // Only the fault case adds to the structured-exception count, by exactly one.
    EXPECT_EQ(GetStructuredExceptionCount(), faultsBefore + (faults ? 1 : 0));
    EXPECT_LE(gLog.LinesWith("in recover_scan").size(), 1u);
    for (const std::string& line : c.logged) EXPECT_EQ(gLog.LinesWith(line).size(), 1u) << line;
    ASSERT_EQ(archive_.messages.size(), 1u);
    EXPECT_EQ(archive_.messages[0].subject, "orphan");
  }
}

TEST_F(RecoveryFake, AProgressCallbackThatSaysStopAbortsTheScan) {
  archive_.scanAtOpen = true;
  // The fake's scan would run for 20 s unless stopped; recoveryCutShort shows it ended early.
  fake_->recoverRunsMs = 20000;
  fake_->scanned = 1;
  fake_->total = 100;
  std::vector<std::string> stages;
  archive_.progress = [&](const char* stage, uint64_t, uint64_t) {
    stages.emplace_back(stage);
    // Returning false asks for a stop; exactly one abort signal must reach the scan, and the
    // archive ends up marked cancelled.
    return false;
  };
  Open();
  EXPECT_TRUE(fake_->recoveryCutShort.load()) << "the scan ran its course: the abort did not end it";
  EXPECT_EQ(fake_->abortSignals, 1);
  EXPECT_TRUE(archive_.cancelled.load());
  ASSERT_FALSE(stages.empty());
  EXPECT_EQ(stages[0], "scan");
}

// A source that cannot tell the scan's progress (Debian's libpff cannot):
// the poller still aborts a scan that PstArchive::Abort cancels from another
// thread.
TEST_F(RecoveryFake, AbortFromAnotherThreadReachesTheScan) {
  archive_.scanAtOpen = true;
  fake_->recoverRunsMs = 20000;
  // With progress unavailable, the log shows scanned=0/0, and only the poller's check of the
  // cancel flag can stop the scan.
  fake_->Set(FakeCall::FileGetRecoveryScanProgress, FakeMode::Fail);
  std::thread stopper([&] {
    while (!fake_->recoveryRunning.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    archive_.Abort();
  });
  Open();
  stopper.join();
  EXPECT_TRUE(fake_->recoveryCutShort.load()) << "the scan ran its course: the abort did not end it";
  EXPECT_TRUE(fake_->abortSignalled.load());
  EXPECT_EQ(gLog.LinesWith("scanned=0/0").size(), 1u);
}

// --- real archives against pffexport ------------------------------------------

// What pffexport reports in its log: the number of recovered items ("item N
// out of M") and each e-mail it exported, with its position in libpff's list
// and its identifier. In mode "recovered" these are the recovered items; in
// mode "debug" every allocated item, also those outside the folder tree.
struct PffRecovered {
  // The highest M seen in any "out of M" text.
  int items = 0;
  std::map<int, uint32_t> emails;  // position -> identifier
  std::set<uint32_t> identifiers;  // of every item processed
};

// Runs pffexport with log file and target folder under `work`, then parses the log followed by the
// tool's stdout and stderr in one stream.
PffRecovered RunPffexportLog(const std::string& archive, const std::string& work, const std::string& mode) {
  fs::create_directories(work);
  const std::string log = work + "/" + mode + ".log";
  const platform::ProcessResult run =
      platform::RunProcess({"pffexport", "-m", mode, "-l", log, "-t", work + "/" + mode, archive});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  PffRecovered out;
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf() << run.output << run.errorOutput;
  const std::regex total("out of ([0-9]+)");
  // Only e-mails exported below a ".recovered/" path count. For "Processing email: 3 (identifier:
  // 4100) in path: x.recovered/y", emails[3] = 4100.
  const std::regex email("Processing email: ([0-9]+) \\(identifier: ([0-9]+)\\) in path: .*\\.recovered/");
  // This also matches e-mail lines, since "email" fits [a-z ]+, so identifiers holds 4100 from the
  // example as well.
  const std::regex item("Processing [a-z ]+: [0-9]+ \\(identifier: ([0-9]+)\\)");
  std::string line;
  while (std::getline(text, line)) {
    std::smatch m;
    if (std::regex_search(line, m, total)) out.items = std::max(out.items, std::stoi(m[1]));
    if (std::regex_search(line, m, email)) out.emails[std::stoi(m[1])] = static_cast<uint32_t>(std::stoul(m[2]));
    if (std::regex_search(line, m, item)) out.identifiers.insert(static_cast<uint32_t>(std::stoul(m[1])));
  }
  return out;
}

class RecoveryFixtures : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    gLog.Clear();
    gLog.Install();
  }
  void TearDown() override { SetLogSink(nullptr); }
};

TEST_P(RecoveryFixtures, RecoveredMessagesMatchPffexport) {
  const std::string fixture = kFixtures + "/" + GetParam();
  const std::string work = testsupport::MakeTempFolder("recfix");
  const PffRecovered reference = RunPffexportLog(fixture, work, "recovered");
  ASSERT_GT(reference.items, 0);
  // Still allocated, so still reachable through the index: not placed.
  const std::set<uint32_t> inTree = RunPffexportLog(fixture, work, "debug").identifiers;

  std::string error;
  PstArchive archive;
  archive.scanAtOpen = true;
  // pffexport scans with no flags, which leaves out the allocated areas.
  archive.recoveryFlags = 0;
  ASSERT_TRUE(archive.Open(W(fixture).c_str(), error, true)) << error;
  EXPECT_EQ(archive.recoveredItemCount, reference.items);

  std::set<int> expected;
  for (const auto& [position, identifier] : reference.emails) {
    // Expected positions: recovered e-mails whose identifier the debug export did not reach.
    if (inTree.count(identifier) == 0) expected.insert(position);
  }
  std::set<int> placed;
  for (int32_t i = 0; i < static_cast<int32_t>(archive.messages.size()); ++i) {
    const PstMessageInfo& row = archive.messages[static_cast<size_t>(i)];
    if (row.sourceKind != kSourceRecovered) continue;
    // Positions in the recovered list of the rows PstArchive placed, to compare with the expected
    // set.
    placed.insert(row.indexInFolder);
    // Debian's libpff gives no parent identifiers: all land in Recovered Items.
    EXPECT_EQ(row.folderIndex, archive.recoveredItemsFolder);
    std::wstring page;
    std::wstring folder;
    EXPECT_TRUE(archive.PreviewMessageAt(i, page, folder, error)) << row.subject << ": " << error;
    // Each preview writes a folder of its own; it is removed so the fixture run leaves nothing
    // behind.
    if (!folder.empty()) fs::remove_all(U8(folder));
  }
  EXPECT_EQ(placed, expected);
  // The scan logs its progress as 0/0 exactly once for these archives.
  EXPECT_EQ(gLog.LinesWith("scanned=0/0").size(), 1u);
  fs::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(Archives, RecoveryFixtures,
                         ::testing::Values("aspose__SampleOstFile.ost", "tika__testPST_2014.pst"));

TEST(RecoveryDamaged, DamagedFilesFailWithTheirTextAlsoWhenScanning) {
  for (const char* name : {"aspose__AddingBulkMessagesWithImprovedPerformance.pst", "pstreader__truncated-in-header.bin"}) {
    SCOPED_TRACE(name);
    PstArchive archive;
    archive.scanAtOpen = true;
    std::string error;
    // The open must fail with a non-empty text and leave isOpen false, even with the recovery scan
    // on.
    EXPECT_FALSE(archive.Open(W(kFixtures + "/" + name).c_str(), error, true));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(archive.isOpen);
  }
}

}  // namespace
}  // namespace tovrin
