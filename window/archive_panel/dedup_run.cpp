#include "window/archive_panel/dedup_run.h"

#include <cinttypes>
#include <algorithm>
#include <climits>
#include <memory>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/file_exist_prompt.h"
#include "archive/message_collection.h"
#include "archive/pst_export.h"
#include "archive/removed_messages.h"
#include "window/archive_panel/destination_check.h"
#include "window/archive_panel/left_out_report.h"
#include "window/archive_panel/open_failure.h"
#include "enginecore/engine_log.h"
#include "platform/path_text.h"
#include "platform/text.h"
#include "window/archive_panel/run_progress.h"
#include "window/archive_panel/run_texts.h"

namespace window {

const wchar_t* DedupStageTextKey(int stage) {
  switch (stage) {
    case kStageWrite:
      return L"JQD_STAGE_WRITE";
    case kStageDuplicates:
      return L"JQD_STAGE_BACKUP";
    case kStageReport:
      return L"JQD_STAGE_REPORT";
    default:
      return L"JQD_STAGE_SCAN";
  }
}

std::string CsvQuote(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

namespace {

void AppendReportLine(std::string& out, const std::wstring& folderPath, const tovrin::CollectedMessageView& m,
                      const std::string& displayDate, uint64_t hash, tovrin::DedupAction action,
                      const std::string& rootFolderName, const bool* written) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016" PRIx64, hash);
  out += CsvQuote(folderPath.empty() ? rootFolderName : platform::WideToUtf8(folderPath));
  out += ',';
  out += CsvQuote(m.displaySubject);
  out += ',';
  out += CsvQuote(m.displaySender);
  out += ',';
  out += CsvQuote(displayDate);
  out += ',';
  out += hex;
  out += ',';
  out += action == tovrin::kDedupKept ? "kept" : "removed";
  if (written != nullptr) out += *written ? ",yes" : ",no";
  out += "\r\n";
}

constexpr char kReportBom[] = "\xEF\xBB\xBF";
constexpr char kReportHead[] = "folder,subject,from,date,group_key_hash,action";
constexpr char kReportWrittenColumn[] = ",written";

std::string ReportHead(const ReportOptions& options) {
  std::string head = std::string(kReportBom) + kReportHead;
  if (options.written != nullptr) head += kReportWrittenColumn;
  return head + "\r\n";
}

// Calls `line` with each report line in turn.
template <typename Sink>
void ForEachReportLine(const tovrin::CollectedMessages& messages, const tovrin::DedupResult& result,
                       const ReportOptions& options, Sink&& line) {
  const std::string root = platform::WideToUtf8(options.rootFolderName);
  std::string text;
  const size_t n = std::min({messages.size(), result.actions.size(), result.groupHashes.size()});
  for (size_t i = 0; i < n; ++i) {
    const tovrin::DedupAction action = result.actions[i];
    if (action != tovrin::kDedupKept && action != tovrin::kDedupRemoved) continue;
    bool written = false;
    if (options.written != nullptr) written = i < options.written->size() && (*options.written)[i];
    text.clear();
    AppendReportLine(text, messages.FolderPath(i), messages.View(i), messages.DisplayDate(i), result.groupHashes[i],
                     action, root, options.written != nullptr ? &written : nullptr);
    if (!line(text)) return;
  }
}

}  // namespace

void WriteDedupReport(std::string& out, const tovrin::CollectedMessages& messages,
                      const tovrin::DedupResult& result, const ReportOptions& options) {
  out += ReportHead(options);
  ForEachReportLine(messages, result, options, [&out](const std::string& line) {
    out += line;
    return true;
  });
}

bool WriteDedupReportFile(const std::wstring& path, const tovrin::CollectedMessages& messages,
                          const tovrin::DedupResult& result, const ReportOptions& options) {
  std::ofstream file(platform::ToFsPath(path), std::ios::binary | std::ios::trunc);
  if (!file) return false;
  file << ReportHead(options);
  // Streamed a line at a time: the report of a large archive is never held
  // whole.
  ForEachReportLine(messages, result, options, [&file](const std::string& line) {
    file << line;
    return static_cast<bool>(file);
  });
  file.close();
  return !file.fail();
}

bool PathExists(const std::wstring& path) { return app::PathExists(platform::ToFsPath(path)); }

namespace {

// Folder (with its separator), name and extension, as the outputs' names
// are built from them.
struct PathParts {
  std::wstring folder, name, extension;
};

PathParts Split(const std::wstring& path) {
  PathParts parts;
  const size_t slash = path.find_last_of(L'/');
  const size_t nameStart = slash == std::wstring::npos ? 0 : slash + 1;
  parts.folder = path.substr(0, nameStart);
  const std::wstring file = path.substr(nameStart);
  const size_t dot = file.find_last_of(L'.');
  parts.name = dot == std::wstring::npos ? file : file.substr(0, dot);
  parts.extension = dot == std::wstring::npos ? std::wstring() : file.substr(dot);
  return parts;
}

// The folder an output lies in, with its separator.
std::wstring FolderOf(const std::wstring& path) { return Split(path).folder; }

}  // namespace

std::wstring OutputBaseName(const std::wstring& sourcePath) {
  const std::wstring name = Split(sourcePath).name;
  return name.empty() ? L"Deduplicated" : name;
}

std::wstring CleanedArchivePath(const std::wstring& folder, const std::wstring& sourcePath) {
  return folder + OutputBaseName(sourcePath) + L"-dedup.pst";
}

std::wstring DuplicatesArchivePath(const std::wstring& folder, const std::wstring& sourcePath) {
  return folder + OutputBaseName(sourcePath) + L"-duplicates.pst";
}

std::wstring ReportPath(const std::wstring& folder, const std::wstring& sourcePath) {
  return folder + OutputBaseName(sourcePath) + L"-dedup-report.csv";
}

std::wstring MakeUniqueName(const std::wstring& path) {
  return platform::FromFsPath(app::MakeUniqueName(platform::ToFsPath(path)));
}

std::wstring PartialOutputName(const std::wstring& path) {
  const PathParts parts = Split(path);
  const std::wstring partial = parts.folder + parts.name + L"-partial" + parts.extension;
  return PathExists(partial) ? MakeUniqueName(partial) : partial;
}

std::wstring ResolveDestinationFolder(const std::wstring& comboText, const std::wstring& overwriteText,
                                      const std::wstring& sourcePath) {
  std::wstring text = comboText;
  if (text == overwriteText) {
    if (sourcePath.empty()) return std::wstring();
    text = Split(sourcePath).folder;
  }
  if (text.empty()) return text;
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(platform::ToFsPath(text), ec);
  if (!ec) text = platform::FromFsPath(full.lexically_normal());
  if (text.empty() || text.back() != L'/') text += L'/';
  return text;
}

namespace {

// The cleaned archive's filter as the run hands it over: the removed
// messages left out (and, after a stop, everything still to come), while it
// tells how far the write has come. The engine may ask from a thread of its
// own.
class CountingFilter {
 public:
  CountingFilter(tovrin::SkipRemoved inner, int total, const DedupCount& count, std::chrono::milliseconds period)
      : inner_(std::move(inner)),
        progress_(std::make_shared<WriteProgress>(kStageWrite, total, tovrin::kManifestChunkSize, count, period)) {}

  bool operator()(const std::wstring& folderPath, int32_t indexInFolder) const {
    const bool skip = inner_(folderPath, indexInFolder);
    progress_->Asked(folderPath, indexInFolder, skip);
    return skip;
  }

  // The write has ended: its last count goes out.
  void Finish() const { progress_->Finish(); }

 private:
  tovrin::SkipRemoved inner_;
  std::shared_ptr<WriteProgress> progress_;
};

// Per collected message: whether the archive just written holds it. The
// filter let far more through than that after a stop: each chunk's pass
// asks about every message, and only the chunks the writer committed count.
std::vector<bool> HeldByArchive(const tovrin::WrittenMessages& written, const tovrin::CollectedMessages& records) {
  std::vector<bool> held(records.size(), false);
  for (size_t i = 0; i < records.size(); ++i) held[i] = written.Contains(records.FolderPath(i), records.IndexInFolder(i));
  return held;
}

// An output of a run that ended early goes under its partial name; the
// name it lies under afterwards, empty when there is none.
std::wstring RenameAsPartial(const std::wstring& path) {
  if (path.empty() || !PathExists(path)) return std::wstring();
  const std::wstring partial = PartialOutputName(path);
  std::error_code ec;
  std::filesystem::rename(platform::ToFsPath(path), platform::ToFsPath(partial), ec);
  if (ec) {
    tovrin::LogEventW(L"jqd_partial_rename_failed", path.c_str());
    return path;
  }
  return partial;
}

}  // namespace

DedupJobResult RunDedupJob(const DedupJob& job, const std::atomic<bool>& cancel,
                           const std::function<void(int stage)>& stage, const DedupCount& count) {
  auto report = [&](int s) {
    if (stage) stage(s);
  };
  tovrin::LogEventW(L"jqd_worker_start", job.outputPath.c_str());
  DedupJobResult result;
  result.runId = job.runId;
  result.outputPath = job.outputPath;

  report(kStageCollect);
  tovrin::CollectedMessages records;
  // The walk learns the archive's size folder by folder; until it has seen
  // them all, the window's own count of the archive stands for the total.
  CountThrottle collectCount(kStageCollect, count, job.countPeriod);
  const tovrin::CollectProgress collected = [&](int64_t handled, int64_t listed) {
    const int64_t total = std::max<int64_t>(job.expectedMessages, listed);
    collectCount.Tell(static_cast<int>(std::min<int64_t>(handled, INT32_MAX)),
                      static_cast<int>(std::min<int64_t>(total, INT32_MAX)));
  };
  const bool collectedAll = tovrin::CollectPstMessages(job.sourcePath.c_str(), &records, collected);
  collectCount.Flush();
  if (!collectedAll) {
    // The engine's words stay in the log; the user is told what they mean.
    result.ok = false;
    const std::string why = tovrin::GetLastEngineError();
    tovrin::LogEvent("jqd_collect_failed", why.c_str());
    result.error = DescribeCollectFailure(job.sourcePath, why);
    return result;
  }
  const auto treeName = job.folderNames.find(records.MailRootNodeId());
  const std::wstring rootName =
      records.MailRootNodeId() != 0 && treeName != job.folderNames.end() ? treeName->second : job.rootFolderName;
  const tovrin::DedupResult grouping = tovrin::FindDuplicateGroups(records, job.options);
  result.groups = grouping.groupCount;
  result.removed = grouping.removedCount;
  tovrin::LogEvent("jqd_removed", std::to_string(grouping.removedCount).c_str());
  const tovrin::RemovedMessageSet removed(grouping, records);

  if (cancel.load()) {
    result.cancelled = true;
    result.outputPath.clear();  // nothing was written
    tovrin::LogEvent("jqd_worker_done", "cancelled before write");
    return result;
  }

  // After a stop every message still to come is left out: the write ends
  // with what it has.
  // Its count is of the messages the archive is to hold.
  const CountingFilter counting(tovrin::SkipRemoved{removed, &cancel},
                                static_cast<int>(records.size() - removed.Size()), count, job.countPeriod);
  const tovrin::MessageSkipFilter cleanedFilter = counting;
  report(kStageWrite);
  if (!tovrin::ConvertOstToPst(job.sourcePath.c_str(), job.outputPath.c_str(), nullptr, nullptr, 0, job.includeImages,
                               &cleanedFilter)) {
    if (!cancel.load()) {
      // The writer's words stay in the log; the user is told what it means
      // for the destination, where that is the reason.
      result.ok = false;
      const std::string why = tovrin::GetLastEngineError();
      tovrin::LogEvent("jqd_write_failed", why.c_str());
      result.error = DescribeWriteFailure(/*cleaned=*/true, job.outputPath,
                                          RecheckAfterFailedWrite(why, FolderOf(job.outputPath)).problem);
      tovrin::LogEvent("jqd_worker_done", "write failed");
      return result;
    }
    // A stop before the first message leaves the engine nothing to write,
    // which it reports as a failure: the user asked for it, so it is a stop
    // like any other (the report below still says what was found).
    tovrin::LogEvent("jqd_write_stopped", tovrin::GetLastEngineError());
  }
  counting.Finish();
  // Written is what the archive on disk holds: a damaged source's messages
  // left out whole, and after a stop every chunk not committed, are not.
  const std::vector<bool> written = HeldByArchive(tovrin::GetLastWritten(), records);
  result.written = static_cast<int32_t>(std::count(written.begin(), written.end(), true));
  // A damaged source: what the cleaned archive could not hold is said.
  const CollectedIndex recordIndex(records);
  result.warnings += DescribeLeftOut(job.outputPath, tovrin::GetLastLeftOut(), recordIndex, rootName);
  bool backupWritten = false;
  if (cancel.load()) result.cancelled = true;
  if (!result.cancelled && !job.backupPath.empty() && removed.Size() > 0) {
    report(kStageDuplicates);
    // Handed over as it is: the engine recognises this filter type and then
    // writes e-mail only. Its stop flag ends the write early.
    auto progress = std::make_shared<WriteProgress>(kStageDuplicates, static_cast<int>(removed.Size()),
                                                     tovrin::kManifestChunkSize, count, job.countPeriod);
    tovrin::SkipUnlessRemoved onlyRemoved{removed, &cancel};
    onlyRemoved.observe = [progress](const std::wstring& folderPath, int32_t indexInFolder, bool skip) {
      progress->Asked(folderPath, indexInFolder, skip);
    };
    const tovrin::MessageSkipFilter backupFilter = onlyRemoved;
    const bool backupDone = tovrin::ConvertOstToPst(job.sourcePath.c_str(), job.backupPath.c_str(), nullptr,
                                                    nullptr, 0, job.includeImages, &backupFilter);
    progress->Finish();
    if (!backupDone) {
      const std::string why = tovrin::GetLastEngineError();
      if (cancel.load()) {
        tovrin::LogEvent("jqd_backup_stopped", why.c_str());
      } else {
        result.warnings += DescribeWriteFailure(/*cleaned=*/false, job.backupPath,
                                                RecheckAfterFailedWrite(why, FolderOf(job.backupPath)).problem) +
                           L"\n";
        tovrin::LogEvent("jqd_backup_failed", why.c_str());
      }
    } else {
      backupWritten = true;
    }
    result.warnings += DescribeLeftOut(job.backupPath, tovrin::GetLastLeftOut(), recordIndex, rootName);
    if (cancel.load()) result.cancelled = true;
  }
  if (backupWritten || (result.cancelled && !job.backupPath.empty() && PathExists(job.backupPath))) {
    result.backupPath = job.backupPath;
  }
  result.duplicatesNotWritten =
      result.cancelled && !job.backupPath.empty() && result.backupPath.empty() && removed.Size() > 0;

  if (!job.reportPath.empty()) {
    report(kStageReport);
    ReportOptions options;
    options.rootFolderName = rootName;
    // After a stop the report says which messages the partial archive holds,
    // and lies under a partial name from the start.
    if (result.cancelled) options.written = &written;
    const std::wstring reportPath = result.cancelled ? PartialOutputName(job.reportPath) : job.reportPath;
    if (WriteDedupReportFile(reportPath, records, grouping, options)) {
      result.reportPath = reportPath;
      // The run would have replaced an earlier report; left in place, it
      // would pass for the report of this run's partial archive.
      if (result.cancelled) {
        std::error_code ec;
        std::filesystem::remove(platform::ToFsPath(job.reportPath), ec);
      }
    } else {
      result.warnings += FillIn(LocalText(kReportNotWrittenFormat).c_str(), {reportPath}) + L"\n";
      tovrin::LogEventW(L"jqd_report_failed", reportPath.c_str());
    }
  }
  // A run that ended early never leaves its archives under the names of a
  // finished run.
  if (result.cancelled) {
    result.outputPath = RenameAsPartial(job.outputPath);
    result.backupPath = RenameAsPartial(result.backupPath);
  }

  tovrin::LogEventW(L"jqd_worker_dest", result.outputPath.c_str());
  std::string done = "unique=" + std::to_string(result.written) + " removed=" + std::to_string(grouping.removedCount);
  if (result.cancelled) done += " cancelled";
  tovrin::LogEvent("jqd_worker_done", done.c_str());
  return result;
}

}  // namespace window
