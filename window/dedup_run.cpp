/*
 * Runs a deduplication job and provides the helpers around it. The job collects an archive's
 * messages and groups the duplicates. It then writes a cleaned archive without the removed
 * messages, and optionally an archive holding only the removed ones plus a CSV report. A shared
 * cancel flag is read between stages and passed into the write filters. Its stage callback lets
 * the caller show progress with DedupStagePosition and DedupStageTextKey. The other helpers name
 * the outputs after the source file and turn the destination box's text into a folder path ending
 * in '/'.
 */
#include "window/dedup_run.h"

#include <cinttypes>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/file_exist_prompt.h"
#include "archive/message_collection.h"
#include "archive/pst_export.h"
#include "archive/removed_messages.h"
#include "enginecore/engine_log.h"
#include "platform/text.h"

namespace window {

// Progress positions in stage order: collecting 5, writing 30, duplicates 75, report 95. Any stage
// not listed, kStageCollect included, counts as the start.
int DedupStagePosition(int stage) {
  switch (stage) {
    case kStageWrite:
      return 30;
    case kStageDuplicates:
      return 75;
    case kStageReport:
      return 95;
    default:
      return 5;
  }
}

// Like the positions, every stage not listed falls back to the scan text.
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

// A field is quoted only when it holds a comma, quote, CR or LF, and inner quotes are doubled. For
// example, He said "hi", ok becomes "He said ""hi"", ok".
std::string CsvQuote(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

namespace {

void AppendReportLine(std::string& out, const tovrin::CollectedMessage& m, uint64_t hash, tovrin::DedupAction action) {
  char hex[17];
  // Sixteen zero-padded lowercase hex digits, plus the terminator in hex[17]. For example, hash
  // 0x2a prints as 000000000000002a.
  std::snprintf(hex, sizeof hex, "%016" PRIx64, hash);
  out += CsvQuote(platform::WideToUtf8(m.folderPath));
  out += ',';
  out += CsvQuote(m.displaySubject);
  out += ',';
  out += CsvQuote(m.displaySender);
  out += ',';
  out += CsvQuote(m.displayDate);
  out += ',';
  out += hex;
  out += ',';
  out += action == tovrin::kDedupKept ? "kept" : "removed";
  out += "\r\n";
}

// The header's column names match the order in which AppendReportLine writes the fields.
constexpr char kReportHead[] = "\xEF\xBB\xBF" "folder,subject,from,date,group_key_hash,action\r\n";

}  // namespace

void WriteDedupReport(std::string& out, const std::vector<tovrin::CollectedMessage>& messages,
                      const tovrin::DedupResult& result) {
  out += kReportHead;
  // Taking the shortest of the three vectors keeps every index in range. Only kept and removed
  // messages are listed; any other action is left out.
  const size_t n = std::min({messages.size(), result.actions.size(), result.groupHashes.size()});
  for (size_t i = 0; i < n; ++i) {
    const tovrin::DedupAction action = result.actions[i];
    if (action == tovrin::kDedupKept || action == tovrin::kDedupRemoved) {
      AppendReportLine(out, messages[i], result.groupHashes[i], action);
    }
  }
}

bool WriteDedupReportFile(const std::wstring& path, const std::vector<tovrin::CollectedMessage>& messages,
                          const tovrin::DedupResult& result) {
  // Binary mode writes "\r\n" as is. trunc replaces an existing file.
  std::ofstream file(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
  if (!file) return false;
  file << kReportHead;
  // Streamed a line at a time: the report of a large archive is never held
  // whole.
  std::string line;
  const size_t n = std::min({messages.size(), result.actions.size(), result.groupHashes.size()});
  // The loop stops at the first stream failure.
  for (size_t i = 0; i < n && file; ++i) {
    const tovrin::DedupAction action = result.actions[i];
    if (action != tovrin::kDedupKept && action != tovrin::kDedupRemoved) continue;
    line.clear();
    AppendReportLine(line, messages[i], result.groupHashes[i], action);
    file << line;
  }
  file.close();
  // close flushes the stream, so fail() here also catches a write error in the last buffered
  // lines.
  return !file.fail();
}

bool PathExists(const std::wstring& path) { return app::PathExists(platform::WideToUtf8(path)); }

namespace {

// Folder (with its separator), name and extension, as the outputs' names
// are built from them.
struct PathParts {
  std::wstring folder, name, extension;
};

PathParts Split(const std::wstring& path) {
  PathParts parts;
  // Only '/' separates folders. For example, "/a/b/mail.backup.pst" gives folder "/a/b/", name
  // "mail.backup" and extension ".pst".
  const size_t slash = path.find_last_of(L'/');
  const size_t nameStart = slash == std::wstring::npos ? 0 : slash + 1;
  parts.folder = path.substr(0, nameStart);
  const std::wstring file = path.substr(nameStart);
  const size_t dot = file.find_last_of(L'.');
  parts.name = dot == std::wstring::npos ? file : file.substr(0, dot);
  parts.extension = dot == std::wstring::npos ? std::wstring() : file.substr(dot);
  return parts;
}

}  // namespace

std::wstring OutputBaseName(const std::wstring& sourcePath) {
  const std::wstring name = Split(sourcePath).name;
  // A source such as ".pst" or an empty path has no name, so the outputs are called
  // "Deduplicated…".
  return name.empty() ? L"Deduplicated" : name;
}

std::wstring CleanedArchivePath(const std::wstring& folder, const std::wstring& sourcePath) {
  // `folder` must already end with '/', as ResolveDestinationFolder makes it. For example, "/out/"
  // and "/a/mail.pst" give "/out/mail-dedup.pst".
  return folder + OutputBaseName(sourcePath) + L"-dedup.pst";
}

std::wstring DuplicatesArchivePath(const std::wstring& folder, const std::wstring& sourcePath) {
  return folder + OutputBaseName(sourcePath) + L"-duplicates.pst";
}

std::wstring ReportPath(const std::wstring& folder, const std::wstring& sourcePath) {
  return folder + OutputBaseName(sourcePath) + L"-dedup-report.csv";
}

std::wstring MakeUniqueName(const std::wstring& path) {
  return platform::Utf8ToWide(app::MakeUniqueName(platform::WideToUtf8(path)).string());
}

std::wstring ResolveDestinationFolder(const std::wstring& comboText, const std::wstring& overwriteText,
                                      const std::wstring& sourcePath) {
  std::wstring text = comboText;
  // The overwrite entry means the source's own folder. Without a source there is none, and the
  // result is empty.
  if (text == overwriteText) {
    if (sourcePath.empty()) return std::wstring();
    text = Split(sourcePath).folder;
  }
  if (text.empty()) return text;
  std::error_code ec;
  // The error_code form does not throw. When the path cannot be made absolute, the text stays as
  // typed.
  const std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(text), ec);
  if (!ec) text = full.lexically_normal().wstring();
  // For example, "out" with working folder /home/u becomes "/home/u/out/", and the source
  // "/a/b/mail.pst" under the overwrite entry gives "/a/b/".
  if (text.empty() || text.back() != L'/') text += L'/';
  return text;
}

DedupJobResult RunDedupJob(const DedupJob& job, const std::atomic<bool>& cancel,
                           const std::function<void(int stage)>& stage) {
  // The callback is optional; an empty std::function is skipped.
  auto report = [&](int s) {
    if (stage) stage(s);
  };
  tovrin::LogEventW(L"jqd_worker_start", job.outputPath.c_str());
  DedupJobResult result;
  result.runId = job.runId;
  result.outputPath = job.outputPath;

  report(kStageCollect);
  std::vector<tovrin::CollectedMessage> records;
  // A collect failure ends the job at once, with the engine's last error and nothing written.
  if (!tovrin::CollectPstMessages(job.sourcePath.c_str(), &records)) {
    result.ok = false;
    result.error = platform::Utf8ToWide(tovrin::GetLastEngineError());
    return result;
  }
  const tovrin::DedupResult grouping = tovrin::FindDuplicateGroups(records, job.options);
  result.groups = grouping.groupCount;
  result.removed = grouping.removedCount;
  tovrin::LogEvent("jqd_removed", std::to_string(grouping.removedCount).c_str());
  // Built from the grouping and records, and shared by both write filters below.
  const tovrin::RemovedMessageSet removed(grouping, records);

  // A stop noticed here returns the group and removed counts with nothing written.
  if (cancel.load()) {
    result.cancelled = true;
    tovrin::LogEvent("jqd_worker_done", "cancelled before write");
    return result;
  }

  // After a stop every message still to come is left out: the write ends
  // with what it has.
  const tovrin::MessageSkipFilter cleanedFilter = tovrin::SkipRemoved{removed, &cancel};
  report(kStageWrite);
  if (!tovrin::ConvertOstToPst(job.sourcePath.c_str(), job.outputPath.c_str(), nullptr, nullptr, 0, job.includeImages,
                               &cleanedFilter)) {
    if (!cancel.load()) {
      result.ok = false;
      result.error = platform::Utf8ToWide(tovrin::GetLastEngineError());
      tovrin::LogEvent("jqd_worker_done", "write failed");
      return result;
    }
    // A stop before the first message leaves the engine nothing to write,
    // which it reports as a failure: the user asked for it, so it is a stop
    // like any other (the report below still says what was found).
    tovrin::LogEvent("jqd_write_stopped", tovrin::GetLastEngineError());
  } else {
    // Set only when the write succeeded. For example, 100 messages with 12 removed gives 88; a
    // stopped write leaves the count as it was.
    result.written = grouping.messageCount - grouping.removedCount;
  }
  if (cancel.load()) {
    result.cancelled = true;
  } else if (!job.backupPath.empty() && removed.Size() > 0) {
    report(kStageDuplicates);
    // Handed over as it is: the engine recognises this filter type and then
    // writes e-mail only. Its stop flag ends the write early.
    const tovrin::MessageSkipFilter backupFilter = tovrin::SkipUnlessRemoved{removed, &cancel};
    if (!tovrin::ConvertOstToPst(job.sourcePath.c_str(), job.backupPath.c_str(), nullptr, nullptr, 0,
                                 job.includeImages, &backupFilter)) {
      const std::wstring why = platform::Utf8ToWide(tovrin::GetLastEngineError());
      if (cancel.load()) {
        tovrin::LogEventW(L"jqd_backup_stopped", why.c_str());
      } else {
        // A failed duplicates write becomes a warning; it does not turn the job into an error.
        result.warnings += L"The duplicates archive was not written: " + job.backupPath + L" (" + why + L")\n";
        tovrin::LogEventW(L"jqd_backup_failed", why.c_str());
      }
    }
    if (cancel.load()) result.cancelled = true;
  }

  // The report is written even after a stop, from the full records and grouping, so it lists
  // everything that was found.
  if (!job.reportPath.empty()) {
    report(kStageReport);
    if (!WriteDedupReportFile(job.reportPath, records, grouping)) {
      result.warnings += L"The report was not written: " + job.reportPath + L"\n";
      tovrin::LogEventW(L"jqd_report_failed", job.reportPath.c_str());
    }
  }

  tovrin::LogEventW(L"jqd_worker_dest", job.outputPath.c_str());
  std::string done = "unique=" + std::to_string(result.written) + " removed=" + std::to_string(grouping.removedCount);
  if (result.cancelled) done += " cancelled";
  tovrin::LogEvent("jqd_worker_done", done.c_str());
  return result;
}

}  // namespace window
