// The duplicate-removal run without its window: the output names, the CSV
// report and the worker's stages, from collecting the archive to writing the
// cleaned archive, the archive of removed duplicates and the report. The
// window starts it on a worker thread and shows its result.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/collected_messages.h"
#include "archive/dedup_keys.h"
#include "window/archive_panel/run_progress.h"

namespace window {

// Stages a run reports, in order, and the key of each one's text.
enum DedupStage : int { kStageCollect = 0, kStageWrite = 1, kStageDuplicates = 2, kStageReport = 3 };
const wchar_t* DedupStageTextKey(int stage);

struct DedupJob {
  std::wstring sourcePath;
  std::wstring outputPath;  // the cleaned archive
  std::wstring backupPath;  // the removed duplicates; empty: none
  std::wstring reportPath;  // the CSV report; empty: none
  tovrin::DedupOptions options;
  bool includeImages = true;
  int32_t runId = 0;
  // The messages the window counted in the archive, 0 when it does not
  // know: the collection's total until the walk has seen every folder.
  int64_t expectedMessages = 0;
  // The folder tree's names of the archive's folders, by node identifier:
  // the report and the result name the messages of the mail root (whose
  // folder path is empty) after the folder the collection took for it, as
  // the tree shows it.
  std::unordered_map<uint32_t, std::wstring> folderNames;
  // Their name when the collection's mail root is not among them.
  std::wstring rootFolderName;
  // How often the counts of a stage are told at most; zero tells every
  // count, as each message is reached (for a caller that must act at a
  // given point of a write whatever the machine's speed).
  std::chrono::milliseconds countPeriod = CountThrottle::kPeriod;
};

struct DedupJobResult {
  int32_t runId = 0;
  bool ok = true;  // false when collection or the main write failed
  bool cancelled = false;
  int32_t groups = 0;
  int32_t removed = 0;
  int32_t written = 0;
  // The outputs as they lie on disk at the end: a run that ended early
  // renames what it wrote to a "-partial" name; empty for an output that
  // was not written.
  std::wstring outputPath;
  std::wstring backupPath;
  std::wstring reportPath;
  // A run that ended early and was to save the removed duplicates too, but
  // wrote none of them (backupPath is then empty).
  bool duplicatesNotWritten = false;
  std::wstring error;  // the engine's text when not ok
  // Outputs the user asked for that are missing although the run succeeded
  // (the duplicates archive or the report could not be written); one line
  // each, empty when all were written.
  std::wstring warnings;
};

// Text as one CSV field: quoted, with inner quotes doubled, only when it
// holds a comma, a double quote, CR or LF. Bytes pass through unchanged.
std::string CsvQuote(std::string_view text);

// What a report says beyond the grouping.
struct ReportOptions {
  // The folder column of a message of the mail root (its path is empty).
  std::wstring rootFolderName;
  // After a run that ended early: per collected message, whether it went
  // into the cleaned archive. The report then has a seventh column,
  // "written" ("yes" or "no"). Null for a run that finished.
  const std::vector<bool>* written = nullptr;
};

// The report as the worker streams it: byte-order mark, header line, then
// one line per kept or removed message in collection order.
void WriteDedupReport(std::string& out, const tovrin::CollectedMessages& messages,
                      const tovrin::DedupResult& result, const ReportOptions& options = {});
// The same into a file, created or truncated; false when it cannot be
// written.
bool WriteDedupReportFile(const std::wstring& path, const tovrin::CollectedMessages& messages,
                          const tovrin::DedupResult& result, const ReportOptions& options = {});

// The name an output of a run that ended early is given: "-partial" before
// the extension ("a-dedup.pst" -> "a-dedup-partial.pst"), made unique when
// that name is taken.
std::wstring PartialOutputName(const std::wstring& path);

// Whether anything exists at the path (app::PathExists, the program's one
// test). An existing file that cannot be read still exists: it must never be
// taken for a free name and overwritten.
bool PathExists(const std::wstring& path);

// The outputs' base name: the source's file name without folder and
// extension, or "Deduplicated" when that is empty.
std::wstring OutputBaseName(const std::wstring& sourcePath);

// The outputs of a run in `folder` (which ends in a separator).
std::wstring CleanedArchivePath(const std::wstring& folder, const std::wstring& sourcePath);
std::wstring DuplicatesArchivePath(const std::wstring& folder, const std::wstring& sourcePath);
std::wstring ReportPath(const std::wstring& folder, const std::wstring& sourcePath);

// The first free name "<name>_new(n)<ext>" beside `path`, n = 1, 2, ...
// (app::MakeUniqueName).
std::wstring MakeUniqueName(const std::wstring& path);

// The folder a run writes to: the combo's text, or the source archive's own
// folder when the text is the "overwrite" entry's; made absolute and ended
// with a separator. Empty when there is none.
std::wstring ResolveDestinationFolder(const std::wstring& comboText, const std::wstring& overwriteText,
                                      const std::wstring& sourcePath);

// The worker's body, on the calling thread. `cancel` is read between stages
// and on every message the writes are asked about; `stage` is told each
// stage as it begins, `count` how many messages of the collection and of
// each write have passed (a few times a second, from the engine's threads
// too).
// A run that ends early leaves its outputs under "-partial" names.
DedupJobResult RunDedupJob(const DedupJob& job, const std::atomic<bool>& cancel,
                           const std::function<void(int stage)>& stage, const DedupCount& count = nullptr);

}  // namespace window
