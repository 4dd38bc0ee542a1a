/*
 * Tests the duplicate-removal controller's logic without a window. It covers the order of start
 * checks, the overwrite question and how each answer carries over, and run ids that make older
 * runs stale. It also covers the result box's text, title and icon for each way a run ends, and
 * the progress-bar mapping with its count packing. The overwrite test works in its own folder
 * under the temp directory, named by process id, and removes it at the end.
 */
#include "window/archive_panel/dedup_controller.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/locale_manager.h"
#include "platform/text.h"

namespace window {
namespace {

namespace fs = std::filesystem;

TEST(DedupControllerTest, StartChecksInOrder) {
  const fs::path existing = fs::temp_directory_path();
  const std::wstring dir = platform::Utf8ToWide(existing.string());
  const std::wstring overwrite = L"Overwrite original files";
  struct Case {
    std::wstring destination;
    bool open;
    int selected;
    const wchar_t* error;
  };
  // The empty destination wins over a closed archive and no selection. A folder that does not
  // exist passes. `dir` is the temp directory, which exists. The overwrite entry is passed as the
  // destination text itself and still needs a selection.
  const Case cases[] = {
      {L"", false, 0, L"ERR_NODEST"},                       // destination first, before the archive
      {L"/no/such/folder/here", true, 5, nullptr},          // made when the run starts
      {dir, false, 5, L"ERR_NOFILES"},
      {dir, true, 0, L"ERR_NOFILES"},
      {overwrite, true, 0, L"ERR_NOFILES"},                 // the overwrite entry needs no folder
      {overwrite, true, 1, nullptr},
      {dir, true, 3, nullptr},
  };
  for (const Case& c : cases) {
    // An expected null is compared as a pointer. Otherwise ASSERT_NE stops the case first, so
    // EXPECT_STREQ never gets null.
    const wchar_t* error = CheckStartRequest(c.destination, c.open, c.selected);
    if (c.error == nullptr) {
      EXPECT_EQ(error, nullptr) << platform::WideToUtf8(c.destination);
    } else {
      ASSERT_NE(error, nullptr) << platform::WideToUtf8(c.destination);
      EXPECT_STREQ(error, c.error) << platform::WideToUtf8(c.destination);
    }
  }
}

TEST(DedupControllerTest, OverwriteQuestionOnlyForExistingFilesAndItsChoices) {
  const fs::path dir = fs::temp_directory_path() / ("dedup_confirm_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::wstring target = platform::Utf8ToWide((dir / "box-dedup.pst").string());
  auto make = [&] { std::ofstream(dir / "box-dedup.pst") << "old"; };
  int asked = 0;
  // Builds a prompt that counts its calls in `asked` and always returns `choice`.
  auto answer = [&](int choice) {
    return [&asked, choice](const std::wstring&) {
      ++asked;
      return choice;
    };
  };

  std::wstring path = target;
  {
    // Even a prompt that would refuse (4) is not consulted for a file that does not exist.
    app::FileExistProtocol protocol(FileExistPrompt(answer(4)));
    EXPECT_TRUE(ConfirmOverwrite(path, protocol));  // absent: no question
    EXPECT_EQ(asked, 0);
  }

  struct Case {
    int choice;
    bool allowed;
    bool renamed;
    bool removed;
    bool sticky;
  };
  // Choices 0 and 1 allow and delete the old file. Choices 2 and 3 allow under the renamed path
  // "box-dedup_new(1).pst" and keep the old file. Choices 4 and 5 refuse. The odd choices are
  // sticky: the same protocol answers the next existing file unasked, so `asked` ends at 1 instead
  // of 2. A closed dialog (-1) refuses.
  const Case cases[] = {
      {0, true, false, true, false}, {1, true, false, true, true}, {2, true, true, false, false},
      {3, true, true, false, true},  {4, false, false, false, false}, {5, false, false, false, true},
      {-1, false, false, false, false},  // the dialog closed without a choice
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice);
    // The file is recreated for each case, since choices 0 and 1 delete it.
    make();
    path = target;
    asked = 0;
    app::FileExistProtocol protocol(FileExistPrompt(answer(c.choice)));
    EXPECT_EQ(ConfirmOverwrite(path, protocol), c.allowed);
    EXPECT_EQ(path != target, c.renamed);
    if (c.renamed) {
      EXPECT_EQ(path, platform::Utf8ToWide((dir / "box-dedup_new(1).pst").string()));
    }
    EXPECT_EQ(!fs::exists(dir / "box-dedup.pst"), c.removed);
    // An "all" choice answers the protocol's next existing file unasked.
    make();
    path = target;
    EXPECT_EQ(ConfirmOverwrite(path, protocol), c.allowed);
    EXPECT_EQ(asked, c.sticky ? 1 : 2);
  }
  {
    make();
    path = target;
    // With no prompt at all, an existing file is skipped.
    app::FileExistProtocol protocol(FileExistPrompt(nullptr));
    EXPECT_FALSE(ConfirmOverwrite(path, protocol)) << "no one to ask: skip";
  }
  fs::remove_all(dir);
}

TEST(DedupControllerTest, RunIdMakesStoppedOrOlderRunsStale) {
  // Begin returns the run's id. RequestStop only raises the cancel flag, and the run stays running
  // until Finish with its own id. Stopped ends the run so that its late Finish reports false.
  DedupRunState state;
  EXPECT_FALSE(state.Running());
  const int32_t first = state.Begin();
  EXPECT_TRUE(state.Running());
  EXPECT_FALSE(state.CancelFlag().load());
  state.RequestStop();
  state.RequestStop();  // pressed twice: still one run, one result
  EXPECT_TRUE(state.CancelFlag().load());
  EXPECT_TRUE(state.Running());
  EXPECT_TRUE(state.Finish(first));
  EXPECT_FALSE(state.Running());
  // An id other than the current run's is refused.
  EXPECT_FALSE(state.Finish(first - 1));

  const int32_t second = state.Begin();
  // The flag raised in the first run is cleared by Begin, not by Finish.
  EXPECT_FALSE(state.CancelFlag().load());  // cleared only by the next start
  state.Stopped();
  EXPECT_FALSE(state.Running());
  EXPECT_FALSE(state.Finish(second));  // its result arrives after the stop
  EXPECT_GT(state.Begin(), second);
}

TEST(DedupControllerTest, ResultBoxTexts) {
  // The expected texts are the locale's strings for each outcome.
  TextLookup texts(*app::GetLocaleManager());
  DedupJobResult done;
  done.groups = 2;
  done.written = 10;
  done.removed = 3;
  done.outputPath = L"/out/box-dedup.pst";
  struct Case {
    DedupJobResult result;
    std::wstring text;
    std::wstring title;
    MessageIcon icon;
  };
  DedupJobResult none = done;
  // With no duplicate groups, the written and removed counts are not mentioned.
  none.groups = 0;
  DedupJobResult cancelled = done;
  cancelled.cancelled = true;
  DedupJobResult cancelledEarly = cancelled;
  // A stop before any output was written gives the short text, whatever else is set.
  cancelledEarly.outputPath.clear();
  DedupJobResult cancelledAll = cancelled;
  cancelledAll.outputPath = L"/out/box-dedup-partial.pst";
  cancelledAll.backupPath = L"/out/box-duplicates-partial.pst";
  cancelledAll.reportPath = L"/out/box-dedup-report-partial.csv";
  DedupJobResult cancelledNoDuplicates = cancelledAll;
  cancelledNoDuplicates.backupPath.clear();
  // With the duplicates flag set and no backup path, an explanation takes the backup paragraph's
  // place.
  cancelledNoDuplicates.duplicatesNotWritten = true;
  DedupJobResult cancelledEarlyNoDuplicates = cancelledEarly;
  cancelledEarlyNoDuplicates.duplicatesNotWritten = true;
  DedupJobResult failed = done;
  failed.ok = false;
  failed.error = L"ConvertOstToPst: pst_writer failed";
  DedupJobResult failedSilently = failed;
  // A failure with no error text falls back to a stock text instead of an empty box.
  failedSilently.error.clear();
  DedupJobResult warned = done;
  // The warning follows after a blank line with its trailing newline dropped, and it turns the
  // icon to exclamation though the run succeeded.
  warned.warnings = L"The report was not written: /out/r.csv\n";
  DedupJobResult doneAll = done;
  doneAll.backupPath = L"/out/box-duplicates.pst";
  doneAll.reportPath = L"/out/box-dedup-report.csv";
  DedupJobResult noneReported = none;
  noneReported.reportPath = L"/out/box-dedup-report.csv";
  const Case cases[] = {
      {done,
       L"Deduplication complete.\r\n10 unique emails written to:\r\n/out/box-dedup.pst\r\n3 duplicate(s) removed.",
       L"Tamberlyn", MessageIcon::kInformation},
      {none,
       L"No duplicate emails were found with the selected criteria. A full copy was written to the output folder.",
       L"Tamberlyn", MessageIcon::kInformation},
      {cancelled, L"Stopped. A partial PST was written to:\r\n/out/box-dedup.pst", L"Tamberlyn",
       MessageIcon::kInformation},
      {cancelledEarly, L"Stopped. No archive was written.", L"Tamberlyn", MessageIcon::kInformation},
      {cancelledAll,
       L"Stopped. A partial PST was written to:\r\n/out/box-dedup-partial.pst\r\n\r\n"
       L"A partial PST of removed duplicates was written to:\r\n/out/box-duplicates-partial.pst\r\n\r\n"
       L"The report, whose \"written\" column tells which messages the partial PST holds, was written to:\r\n"
       L"/out/box-dedup-report-partial.csv",
       L"Tamberlyn", MessageIcon::kInformation},
      {cancelledNoDuplicates,
       L"Stopped. A partial PST was written to:\r\n/out/box-dedup-partial.pst\r\n\r\n"
       L"No PST of removed duplicates was written: the run was stopped first. The removed duplicates are all still "
       L"in the source archive, which the run never changes.\r\n\r\n"
       L"The report, whose \"written\" column tells which messages the partial PST holds, was written to:\r\n"
       L"/out/box-dedup-report-partial.csv",
       L"Tamberlyn", MessageIcon::kInformation},
      {cancelledEarlyNoDuplicates, L"Stopped. No archive was written.", L"Tamberlyn", MessageIcon::kInformation},
      {failed, L"ConvertOstToPst: pst_writer failed", L"Waring", MessageIcon::kExclamation},
      {failedSilently, L"Please Add File(s) before start!", L"Waring", MessageIcon::kExclamation},
      {doneAll,
       L"Deduplication complete.\r\n10 unique emails written to:\r\n/out/box-dedup.pst\r\n3 duplicate(s) removed."
       L"\r\n\r\nThe removed duplicates were written to:\r\n/out/box-duplicates.pst"
       L"\r\n\r\nThe report was written to:\r\n/out/box-dedup-report.csv",
       L"Tamberlyn", MessageIcon::kInformation},
      {noneReported,
       L"No duplicate emails were found with the selected criteria. A full copy was written to the output folder."
       L"\r\n\r\nThe report was written to:\r\n/out/box-dedup-report.csv",
       L"Tamberlyn", MessageIcon::kInformation},
      {warned,
       L"Deduplication complete.\r\n10 unique emails written to:\r\n/out/box-dedup.pst\r\n3 duplicate(s) removed."
       L"\r\n\r\nThe report was not written: /out/r.csv",
       L"Tamberlyn", MessageIcon::kExclamation},
  };
  for (const Case& c : cases) {
    const DedupResultBox box = DescribeDedupResult(c.result, texts);
    EXPECT_EQ(box.text, c.text);
    EXPECT_EQ(box.title, c.title);
    EXPECT_EQ(box.icon, c.icon);
  }
}

TEST(DedupControllerTest, ProgressFollowsTheCountsThroughTheStages) {
  struct Case {
    int stage, done, total, position;
  };
  // The bar runs from 0 to 1000. Collecting is 0, and writing maps done/total onto 100..850, so
  // 50/100 gives 100 + 750 × 0.5 = 475. Over-counts clamp to 850, negative counts to 100, and a
  // total of 0 gives 100. Duplicates sit at 850, the report runs from 950 to 1000, and an unknown
  // stage gives 0.
  const Case cases[] = {
      {kStageCollect, 0, 0, 0},        {kStageWrite, 0, 0, 100},       {kStageWrite, 50, 100, 475},
      {kStageWrite, 100, 100, 850},    {kStageWrite, 300, 100, 850},   {kStageWrite, -5, 100, 100},
      {kStageDuplicates, 0, 0, 850},   {kStageReport, 0, 0, 950},      {kStageReport, 1, 1, 1000},
      {99, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DedupProgressPosition(c.stage, c.done, c.total), c.position) << c.stage << " " << c.done;
  }
  // Packing then unpacking returns both counts unchanged, up to the largest int for each.
  for (const auto& [done, total] : {std::pair{0, 0}, std::pair{12345, 300000}, std::pair{2147483647, 2147483647}}) {
    int d = -1;
    int t = -1;
    UnpackDedupCount(PackDedupCount(done, total), d, t);
    EXPECT_EQ(d, done);
    EXPECT_EQ(t, total);
  }
}

}  // namespace
}  // namespace window
