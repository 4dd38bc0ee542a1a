/*
 * Exports chosen messages of an open archive as HTML, text or PDF files. Each message is first
 * turned into an HTML page by the archive's preview, then copied, converted to text, or rendered
 * to PDF by wkhtmltopdf. ConvertPstToPdf opens an archive from a path and builds the message list,
 * either from the caller or from all messages, optionally filtered by selected folders. It hands
 * that list to ConvertArchiveMessages, which checks the inputs and chooses between per-message
 * files and one merged PDF. A merged PDF renders each page separately inside a private work folder
 * and joins the pages with pdfunite. Failures become the thread's last engine error, and the
 * written count stays readable through GetLastExportCount on the same thread.
 */
#include "archive/pdf_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cwctype>
#include <memory>
#include <string_view>
#include <vector>

#include "archive/attachment_extract.h"  // SanitizeFileName, SanitizeFolderPath
#include "archive/message_collection.h"  // the thread's last engine error
#include "emlconv/eml_convert.h"
#include "emlconv/wkhtml_runner.h"
#include "enginecore/engine_log.h"
#include "enginecore/engine_folders.h"
#include "enginecore/whole_files.h"
#include "enginecore/pdf_renderer.h"
#include "enginecore/wide_text.h"
#include "platform/text.h"
#include "platform/file_io.h"
#include "platform/format.h"
#include "platform/process.h"
#include "platform/path_text.h"

namespace tovrin {
namespace {

// Event names passed to LogEvent, each followed by its detail text.
constexpr char kEventStart[] = "convert_start";
constexpr char kEventMessages[] = "messages";
constexpr char kEventFlat[] = "flat_output";
constexpr char kEventWkhtml[] = "wkhtml";
constexpr char kEventPreviewFail[] = "preview_fail";
constexpr char kEventWrite[] = "write";
constexpr char kEventOk[] = "ok";
constexpr char kEventBytes[] = "bytes";
constexpr char kEventWriteFail[] = "write_fail";
constexpr char kEventWriteMerged[] = "write_merged";
constexpr char kEventDone[] = "convert_done";
constexpr char kNoWkhtml[] = "(wkhtml not found)";

// The external program that joins PDFs, given at most kJoinGroup inputs per run.
constexpr char kJoinProgram[] = "pdfunite";

// Files written by the last job on this thread, read by GetLastExportCount. Both entry points
// reset it before failing early.
thread_local int32_t lastExportCount = 0;
// One counter for all work folders of the process, so concurrent jobs try different names.
std::atomic<uint32_t> workFolderSerial{0};

// Adds a separator only when the folder lacks a trailing one; an empty folder yields the name
// alone.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty() || folder.back() == L'/') return folder + name;
  return folder + L"/" + name;
}

std::wstring ToForwardSlashes(std::wstring text) {
  for (wchar_t& c : text) {
    if (c == L'\\') c = L'/';
  }
  return text;
}

// Lower-cases each wide character on its own, for the case-insensitive folder match below.
std::wstring LowerWide(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return text;
}

// Does nothing without a callback; userData is passed through untouched.
void Progress(const PstExportOptions& options, int32_t done, int32_t total) {
  if (options.progress != nullptr) options.progress(options.userData, done, total);
}

// A folder of the job's own below the engine's temporary folder, made fresh
// (never one that was there before), deleted with everything in it when the
// job ends. Jobs of one process never share one.
class WorkFolder {
 public:
  // Only the pointer is kept, so the prefix must outlive the object; callers pass string literals.
  explicit WorkFolder(const char* prefix) : prefix_(prefix) {}
  // The destructor deletes the folder, so every return path of a job cleans up.
  ~WorkFolder() { Remove(); }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  // Creates the folder on first use; false when it cannot be made.
  bool Make() {
    if (!path_.empty()) return true;
    const std::wstring base = GetEngineTempBase();
    if (base.empty()) return false;
    // Up to 1000 names, each with the next serial appended to the base and prefix. mkdir fails
    // with EEXIST on a name that already exists, so an older folder is never taken over. Any other
    // error ends the attempt.
    for (int attempt = 0; attempt < 1000; ++attempt) {
      const std::wstring candidate =
          base + platform::Utf8ToWide(prefix_) + std::to_wstring(workFolderSerial.fetch_add(1)) + L"/";
      if (mkdir(platform::NarrowPath(candidate).c_str(), 0700) == 0) {
        path_ = candidate;
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  // A path in the folder that nothing holds yet.
  std::wstring FreshFile(const char* stem) {
    // Names run stem_000000.pdf, stem_000001.pdf and so on. It is called only after Make
    // succeeded, since with an empty path the name would be relative. A leftover file of that name
    // is removed first.
    const std::wstring path = path_ + platform::Utf8ToWide(platform::FormatText("%s_%06u.pdf", stem, next_++));
    unlink(platform::NarrowPath(path).c_str());
    return path;
  }

  void Remove() {
    if (path_.empty()) return;
    DeleteFolderTree(path_);
    path_.clear();
  }

  const std::wstring& path() const { return path_; }

 private:
  const char* prefix_;
  std::wstring path_;
  unsigned next_ = 0;
};

}  // namespace

// Joins in rounds. If all parts fit in one group, a single run writes output directly. Otherwise
// each group becomes a scratch file, and those files are the next round's parts. Were kJoinGroup
// 100, 250 parts would give three group files, then one run joining them into output. With no
// parts it returns true without running anything.
bool JoinPdfFiles(std::vector<std::wstring> parts, const std::wstring& output, const std::wstring& scratchFolder,
                  std::string& error) {
  // Numbers scratch files across all rounds, so a later round never reuses an earlier name.
  unsigned groups = 0;
  while (true) {
    const bool last = parts.size() <= kJoinGroup;
    std::vector<std::wstring> joined;
    for (size_t start = 0; start < parts.size(); start += kJoinGroup) {
      const size_t end = std::min(parts.size(), start + kJoinGroup);
      const std::wstring target =
          last ? output
               : JoinPath(scratchFolder, platform::Utf8ToWide(platform::FormatText("group_%06u.pdf", groups++)));
      std::vector<std::string> argv{kJoinProgram};
      for (size_t i = start; i < end; ++i) argv.push_back(emlconv::PathArgument(parts[i]));
      argv.push_back(emlconv::PathArgument(target));
      platform::ProcessOptions options;
      // Each run may take kMergedSeconds. Its standard error joins the captured output, capped at
      // 64 KiB, which feeds the failure text.
      options.timeoutMs = static_cast<int>(kMergedSeconds * 1000);
      options.mergeStderr = true;
      options.captureLimit = 64 * 1024;
      const platform::ProcessResult run = platform::RunProcess(argv, options);
      if (!run.started) {
        error = kErrExportJoinStart;
        return false;
      }
      if (run.timedOut) {
        error = kErrExportJoinTimedOut;
        return false;
      }
      if (run.exitCode != 0) {
        error = std::string(kErrExportJoinFailed) + " " + run.output;
        while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
        return false;
      }
      joined.push_back(target);
    }
    if (last) return true;
    parts = std::move(joined);
  }
}

namespace {

// Writes one page as the output kind asks. A PDF is rendered to a fresh file
// of the work folder and copied into place only when the render succeeded.
bool ConvertHtmlForExport(const std::wstring& pagePath, const std::wstring& outputPath, int32_t kind,
                          const std::wstring& wkhtml, WorkFolder& work, std::string& error) {
  // HTML is a plain copy and text goes through the library's converter. Any other kind is rendered
  // to PDF.
  error.clear();
  if (kind == kExportHtml) {
    if (CopyFileOverwrite(pagePath, outputPath)) return true;
    error = kErrExportHtmlCopy;
    return false;
  }
  if (kind == kExportText) return emlconv::ExportHtmlAsText(pagePath, outputPath, error);
  if (wkhtml.empty()) {
    error = kErrExportNoWkhtmltopdf;
    return false;
  }
  if (!work.Make()) {
    error = kErrExportWorkFolder;
    return false;
  }
  // Rendering into a fresh work file means a failed or partial render never reaches outputPath.
  const std::wstring rendered = work.FreshFile("page");
  emlconv::WkhtmlResult result;
  bool ok = emlconv::RunWkhtmltopdf(wkhtml, pagePath, rendered, kPageRenderSeconds, result, error);
  if (ok && !platform::PlaceCopy(platform::NarrowPath(rendered), platform::NarrowPath(outputPath))) {
    error = kErrExportPdfCopy;
    ok = false;
  }
  // The work file is removed whether or not the copy succeeded.
  unlink(platform::NarrowPath(rendered).c_str());
  return ok;
}

bool ValidFolder(const PstArchive& archive, int32_t folderIndex) {
  return folderIndex >= 0 && static_cast<size_t>(folderIndex) < archive.folders.size();
}

// Mirrors the folder path below the output folder unless flat; a sanitized path that comes out
// empty falls back to the root. One name set serves the whole job, so two "Report" subjects give
// Report.pdf and Report_2.pdf even across folders.
std::wstring MakeMessageOutputPath(const PstMessageInfo& row, const PstFolderInfo& folder,
                                   const std::wstring& outputFolder, int32_t kind, ExportNameSet& names, bool flat) {
  std::wstring target = outputFolder;
  if (!flat && !folder.path.empty()) {
    const std::wstring relative = SanitizeFolderPath(folder.path);
    if (!relative.empty()) target = JoinPath(outputFolder, relative);
  }
  // The result of creating the folder is not checked here; a failure surfaces when the file is
  // written.
  EnsureDirectory(target);
  const wchar_t* extension = kind == kExportHtml ? L".html" : kind == kExportText ? L".txt" : L".pdf";
  return JoinPath(target, UniqueOutputName(names, row.subject) + extension);
}

// Fails the job: the text becomes the thread's last error (and is logged).
bool Fail(const std::string& text) {
  SetLastEngineError(text);
  return false;
}

// Writes one file per listed message. Out-of-range indices are skipped without counting as tried,
// while rows with a bad folder count as tried. The job succeeds once at least one file was
// written.
bool ExportEachMessage(PstArchive& archive, const std::wstring& output, const PstExportOptions& options,
                       const std::wstring& wkhtml, int32_t total) {
  ExportNameSet names;
  WorkFolder work("pst_pdf_");
  std::string lastError;
  int32_t done = 0;
  int32_t tried = 0;
  for (const int32_t index : *options.messageList) {
    if (index < 0 || static_cast<size_t>(index) >= archive.messages.size()) continue;
    ++tried;
    Progress(options, done, total);
    const PstMessageInfo& row = archive.messages[static_cast<size_t>(index)];
    if (!ValidFolder(archive, row.folderIndex)) continue;
    std::wstring page;
    std::wstring previewFolder;
    std::string error;
    if (!archive.PreviewMessageAt(index, page, previewFolder, error)) {
      lastError = error.empty() ? std::string(kErrExportPreviewFailed) : error;
      LogEvent(kEventPreviewFail, lastError.c_str());
      // The preview's folder is deleted on failure too, as after a write below.
      DeleteFolderTree(previewFolder);
      continue;
    }
    const std::wstring target =
        MakeMessageOutputPath(row, archive.folders[static_cast<size_t>(row.folderIndex)], output, options.outputKind,
                              names, options.flatOutput);
    LogEvent(kEventWrite, platform::WideToUtf8(target).c_str());
    const bool ok = ConvertHtmlForExport(page, target, options.outputKind, wkhtml, work, error);
    DeleteFolderTree(previewFolder);
    if (!ok) {
      lastError = error;
      LogEvent(kEventWriteFail, error.c_str());
      continue;
    }
    ++done;
    Progress(options, done, total);
    LogEvent(kEventOk, platform::WideToUtf8(target).c_str());
    struct stat info {};
    // The size is logged only when stat succeeds.
    if (stat(platform::NarrowPath(target).c_str(), &info) == 0) {
      LogEvent(kEventBytes, std::to_string(static_cast<long long>(info.st_size)).c_str());
    }
  }
  Progress(options, done, total);
  lastExportCount = done;
  if (done > 0) {
    LogEvent(kEventDone, platform::FormatText("ok=%d tried=%d", done, tried).c_str());
    return true;
  }
  LogEvent(kEventDone, platform::FormatText("ok=0 tried=%d", tried).c_str());
  if (!lastError.empty()) return Fail(lastError);
  // Tried but no error text happens when every tried row had an invalid folder.
  return Fail(tried > 0 ? kErrExportNothingExported : kErrExportNothingToExport);
}

// Every page is rendered on its own, as a single message would be, and the
// PDFs are joined: one page's broken markup stays within that page.
bool ExportMerged(PstArchive& archive, const std::wstring& output, const PstExportOptions& options,
                  const std::wstring& wkhtml, int32_t total) {
  WorkFolder work("pst_merge_");
  std::vector<std::wstring> parts;
  std::string renderError;
  int32_t done = 0;
  int32_t tried = 0;
  for (const int32_t index : *options.messageList) {
    if (index < 0 || static_cast<size_t>(index) >= archive.messages.size()) continue;
    ++tried;
    std::wstring page;
    std::wstring previewFolder;
    std::string error;
    if (archive.PreviewMessageAt(index, page, previewFolder, error)) {
      // Without a work folder no page can be kept, so the whole job fails at once.
      if (!work.Make()) {
        DeleteFolderTree(previewFolder);
        return Fail(kErrExportCombinedHtml);
      }
      const std::wstring part = work.FreshFile("page");
      emlconv::WkhtmlResult result;
      // Renderer failures are logged per page, and the last one is kept for the case where no page
      // rendered.
      if (emlconv::RunWkhtmltopdf(wkhtml, page, part, kPageRenderSeconds, result, error)) {
        parts.push_back(part);
        ++done;
      } else {
        renderError = error;
        LogEvent(kEventWriteFail, error.c_str());
      }
    } else {
      LogEvent(kEventPreviewFail, error.empty() ? kErrExportPreviewFailed : error.c_str());
    }
    DeleteFolderTree(previewFolder);
    Progress(options, done, total);
  }

  if (parts.empty()) {
    // Pages were there but none rendered: the renderer's failure is the job's.
    if (!renderError.empty()) return Fail(renderError);
    // This summary is logged only when nothing rendered and the renderer gave no error.
    LogEvent(kEventDone, platform::FormatText("ok=0 tried=%d merged=1", tried).c_str());
    return Fail(tried > 0 ? kErrExportNothingExported : kErrExportNothingToExport);
  }

  const std::wstring target = JoinPath(output, platform::Utf8ToWide(kCombinedPdfName));
  LogEvent(kEventWriteMerged, platform::WideToUtf8(target).c_str());
  // The joined file is built inside the work folder and only then copied to kCombinedPdfName in
  // the output folder, so a failed join leaves the output untouched.
  const std::wstring combined = work.path() + platform::Utf8ToWide(kCombinedPdfName);
  std::string error;
  if (!JoinPdfFiles(parts, combined, work.path(), error)) return Fail(error);
  if (!platform::PlaceCopy(platform::NarrowPath(combined), platform::NarrowPath(target))) return Fail(kErrExportCombinedCopy);
  // Removed at once rather than waiting for the destructor; the scratch pages are no longer
  // needed.
  work.Remove();
  // Reported as total of total even when some pages failed; lastExportCount holds the real number.
  Progress(options, total, total);
  lastExportCount = done;
  LogEvent(kEventDone, platform::FormatText("ok=%d tried=%d merged=1", done, tried).c_str());
  return true;
}

}  // namespace

// The first use of a sanitized subject gets the bare name, later ones _2, _3 and so on. An empty
// result draws on a per-set counter: email1, email2 and so on. A name already taken by some
// subject, such as "email1", moves the counter on. Both loops return at INT32_MAX even if that
// name is taken.
std::wstring UniqueOutputName(ExportNameSet& names, const std::string& subject) {
  const std::wstring base = SanitizeFileName(platform::Utf8ToWide(subject));
  if (!base.empty()) {
    if (names.used.insert(base).second) return base;
    for (int32_t n = 2;; ++n) {
      std::wstring candidate = base + L"_" + std::to_wstring(n);
      if (names.used.insert(candidate).second || n == INT32_MAX) return candidate;
    }
  }
  while (true) {
    std::wstring candidate = L"email" + std::to_wstring(++names.nameless);
    if (names.used.insert(candidate).second || names.nameless == INT32_MAX) return candidate;
  }
}

// Compares case-insensitively with backslashes read as slashes. It matches the folder itself or
// anything below it at a slash boundary: "Inbox" selects "inbox/2020" but not "Inboxes".
bool FolderIsSelected(const PstFolderInfo& folder, const std::vector<std::wstring>& selected) {
  const std::wstring path = LowerWide(ToForwardSlashes(folder.path));
  for (const std::wstring& entry : selected) {
    const std::wstring wanted = LowerWide(ToForwardSlashes(entry));
    if (path.compare(0, wanted.size(), wanted) != 0) continue;
    if (path.size() == wanted.size() || path[wanted.size()] == L'/') return true;
  }
  return false;
}

bool ConvertArchiveMessages(PstArchive& archive, const wchar_t* outputFolder, const PstExportOptions* options) {
  // Cleared first, so a caller reading the error or count after success sees no stale value.
  SetLastEngineError("");
  lastExportCount = 0;
  if (!archive.isOpen) return Fail(kErrExportArchiveNotOpen);
  if (outputFolder == nullptr || *outputFolder == L'\0') return Fail(kErrExportOutputEmpty);
  if (options == nullptr || options->messageList == nullptr || options->messageList->empty()) {
    return Fail(kErrExportNothingToExport);
  }
  std::wstring wkhtml = ToWString(options->wkhtmltopdfPath);
  // A renderer is looked for even for HTML or text output, but only PDF output needs one.
  if (wkhtml.empty()) wkhtml = FindWkhtmltopdf();
  if (options->outputKind == kExportPdf && wkhtml.empty()) return Fail(kErrExportNoWkhtmltopdf);

  const std::wstring output = outputFolder;
  EnsureDirectory(output);
  // Capped so the count fits the progress callback's type.
  const auto total = static_cast<int32_t>(std::min<size_t>(options->messageList->size(), INT32_MAX));
  LogEvent(kEventStart, platform::WideToUtf8(output).c_str());
  LogEvent(kEventMessages, std::to_string(total).c_str());
  LogEvent(kEventFlat, options->flatOutput ? "1" : "0");
  LogEvent(kEventWkhtml, wkhtml.empty() ? kNoWkhtml : platform::WideToUtf8(wkhtml).c_str());

  // merge applies only to PDF; HTML or text with merge set still writes one file per message.
  if (options->merge && options->outputKind == kExportPdf) return ExportMerged(archive, output, *options, wkhtml, total);
  return ExportEachMessage(archive, output, *options, wkhtml, total);
}

bool ConvertPstToPdf(const wchar_t* pstPath, const wchar_t* outputFolder, const PstExportOptions* options) {
  SetLastEngineError("");
  if (pstPath == nullptr || *pstPath == L'\0') return Fail(kErrExportPathEmpty);
  if (outputFolder == nullptr || *outputFolder == L'\0') return Fail(kErrExportOutputEmpty);
  // Missing options mean defaults. The copy lets the message list be replaced without touching the
  // caller's options.
  const PstExportOptions given = options != nullptr ? *options : PstExportOptions{};
  // Without a renderer a PDF job can do nothing: it fails before the
  // archive (possibly large) is read at all.
  if (given.outputKind == kExportPdf && ToWString(given.wkhtmltopdfPath).empty() && FindWkhtmltopdf().empty()) {
    lastExportCount = 0;
    return Fail(kErrExportNoWkhtmltopdf);
  }

  auto archive = std::make_unique<PstArchive>();
  std::string error;
  if (!archive->Open(pstPath, error, false)) return Fail(error.empty() ? std::string(kErrExportCannotOpen) : error);

  bool ok = false;
  // A caller's list is used as given. Otherwise every loaded message is taken, and rows with an
  // invalid folder are dropped only when folders are filtered.
  if (given.messageList != nullptr && !given.messageList->empty()) {
    ok = ConvertArchiveMessages(*archive, outputFolder, &given);
  } else {
    std::vector<int32_t> list;
    for (size_t i = 0; i < archive->messages.size(); ++i) {
      const int32_t folderIndex = archive->messages[i].folderIndex;
      if (given.selectedFolders != nullptr &&
          (!ValidFolder(*archive, folderIndex) ||
           !FolderIsSelected(archive->folders[static_cast<size_t>(folderIndex)], *given.selectedFolders))) {
        continue;
      }
      list.push_back(static_cast<int32_t>(i));
    }
    if (list.empty()) {
      ok = Fail(given.selectedFolders != nullptr ? kErrExportNoSelectedMessages : kErrExportNoMessages);
    } else {
      PstExportOptions withList = given;
      withList.messageList = &list;
      ok = ConvertArchiveMessages(*archive, outputFolder, &withList);
    }
  }
  // The archive is closed whatever the outcome; ok carries the result of the chosen branch.
  archive->Close();
  return ok;
}

// Reads this thread's count only, so a job run on another thread is not visible here.
int32_t GetLastExportCount() { return lastExportCount; }

}  // namespace tovrin
