/*
 * Saves the attachments of chosen archive messages as files below an output folder and can write a
 * CSV report of every attachment seen. ExtractAttachments checks its inputs and hands off to an
 * ExtractRun, whose Run walks each selected folder through PstArchive::ForEachFolderAttachment.
 * Filter decides per message whether to go on, skip or stop, and opens that message's target
 * folder. Sink then filters, names and writes each attachment through that folder handle.
 * Counters, the duplicate hashes and the report text live in the run object and span all folders.
 * Each file and folder is created with *at calls relative to folder handles, with O_NOFOLLOW.
 */
#include "archive/attachment_extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>
#include <cwctype>

#include "archive/message_collection.h"
#include "enginecore/engine_log.h"
#include "enginecore/engine_folders.h"
#include "enginecore/filetime.h"
#include "platform/text.h"
#include "platform/file_io.h"
#include "platform/format.h"
#include "platform/path_text.h"

namespace tovrin {
namespace {

// Event names passed to LogEvent at the run's milestones, with the detail text built beside each
// call.
constexpr char kEventStart[] = "tov_start";
constexpr char kEventFolders[] = "folders";
constexpr char kEventFolderStart[] = "tov_folder_start";
constexpr char kEventFolderFail[] = "tov_folder_fail";
constexpr char kEventCancel[] = "tov_cancel";
constexpr char kEventCsv[] = "tov_csv";
constexpr char kEventCsvFail[] = "tov_csv_fail";
constexpr char kEventDone[] = "tov_done";

// The column order here matches the field order AppendAttachmentReportRow writes.
constexpr char kReportHeader[] = "Folder,Subject,Date,Attachment,Size,Status,Output\r\n";
constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

// The 64-bit FNV-1a offset basis and prime used by Fnv1a to fingerprint attachment data.
constexpr uint64_t kFnvOffset = 0xCBF29CE484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001B3ULL;

// An extension longer than this is not worth keeping when a name is cut: the
// stem would be left with next to nothing.
constexpr size_t kMaxKeptExtension = 16;

// The bytes a file gets created with (less the umask).
constexpr mode_t kFileMode = 0666;
// Mode for folders made by OpenFolderBelow, likewise less the umask.
constexpr mode_t kFolderMode = 0777;

// Bytes one character takes in UTF-8, treating each wchar_t as a whole code point; e.g. L'a' is 1
// and U+00E9 is 2.
size_t Utf8Length(wchar_t c) {
  const auto u = static_cast<uint32_t>(c);
  if (u < 0x80) return 1;
  if (u < 0x800) return 2;
  if (u < 0x10000) return 3;
  return 4;
}

// The longest head of `text` within `characters` and `bytes` of UTF-8.
std::wstring HeadWithin(const std::wstring& text, size_t characters, size_t bytes) {
  size_t used = 0;
  size_t n = 0;
  while (n < text.size() && n < characters && used + Utf8Length(text[n]) <= bytes) used += Utf8Length(text[n++]);
  return text.substr(0, n);
}

// UTF-8 byte count of the whole text, checked against kMaxNameBytes.
size_t Utf8Size(const std::wstring& text) {
  size_t bytes = 0;
  for (wchar_t c : text) bytes += Utf8Length(c);
  return bytes;
}

// A folder opened without following links, closed when the handle goes.
class FolderHandle {
 public:
  FolderHandle() = default;
  explicit FolderHandle(int fd) : fd_(fd) {}
  ~FolderHandle() {
    if (fd_ >= 0) close(fd_);
  }
  FolderHandle(FolderHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // Closes the fd it already holds before taking the other's, so a move-assign never leaks a
  // descriptor.
  FolderHandle& operator=(FolderHandle&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Opens (creating it when missing) the folder `relative` (components joined
// by '/', each already sanitised) below `base`, one component at a time and
// never through a link, so the result lies below `base` whatever the output
// folder held before. Invalid when a component is a link or no folder.
FolderHandle OpenFolderBelow(int base, const std::wstring& relative) {
  // Works on a duplicate so the result owns its own descriptor; an empty `relative` returns a
  // handle to `base` itself.
  FolderHandle current(dup(base));
  size_t start = 0;
  while (current.valid() && start < relative.size()) {
    size_t slash = relative.find(L'/', start);
    if (slash == std::wstring::npos) slash = relative.size();
    const std::string component = platform::NarrowPath(relative.substr(start, slash - start));
    start = slash + 1;
    // An empty component (from "a//b") is refused just like "." and "..".
    if (component.empty() || component == "." || component == "..") return {};
    // An existing entry is fine here; whether it is a real folder is settled by the open below.
    if (mkdirat(current.get(), component.c_str(), kFolderMode) != 0 && errno != EEXIST) return {};
    // O_NOFOLLOW with O_DIRECTORY makes the open fail on a link or a non-folder, which leaves the
    // handle invalid and ends the loop.
    current = FolderHandle(openat(current.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return current;
}

// Splits a name into stem and extension (from its last dot; a name that
// starts with its only dot has none).
void SplitName(const std::wstring& name, std::wstring& stem, std::wstring& extension) {
  // E.g. "a.tar.gz" gives "a.tar" and ".gz"; ".profile" keeps all as stem.
  const size_t dot = name.rfind(L'.');
  if (dot == std::wstring::npos || dot == 0) {
    stem = name;
    extension.clear();
  } else {
    stem = name.substr(0, dot);
    extension = name.substr(dot);
  }
}

std::wstring NumberedName(const std::wstring& stem, const std::wstring& extension, unsigned n) {
  // E.g. stem "a" and ".txt" with 3 give "a_3.txt".
  return stem + L"_" + std::to_wstring(n) + extension;
}

bool PathTaken(const std::wstring& path) {
  struct stat info {};
  // lstat: a dangling link counts as taken. A state that cannot be told
  // counts as free, as the numbered search would loop on it otherwise.
  return lstat(platform::NarrowPath(path).c_str(), &info) == 0;
}

// Creates `name` in `folder` (a handle from OpenFolderBelow) and writes the
// data. Without `overwrite` a name already there (a link or anything else,
// also one taken between the look and the creation) moves on to stem_N.ext;
// with it, an existing file is replaced but a link or a non-file never
// written through. `leaf` gets the name used.
bool WriteAttachmentFile(int folder, const std::wstring& name, bool overwrite, const std::string& data,
                         std::wstring& leaf, bool& renamed) {
  renamed = false;
  leaf = name;
  int fd = -1;
  if (overwrite) {
    // O_NONBLOCK keeps the open from hanging on a FIFO, which the regular-file check below then
    // rejects.
    fd = openat(folder, platform::NarrowPath(name).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kFileMode);
  } else {
    std::wstring stem;
    std::wstring extension;
    SplitName(name, stem, extension);
    for (unsigned n = 0;; ++n) {
      const std::wstring candidate = n == 0 ? name : NumberedName(stem, extension, n);
      // O_CREAT with O_EXCL fails with EEXIST for anything already there, a link included, so the
      // name is tested and claimed in one step; e.g. with "a.txt" taken the next try is "a_1.txt".
      fd = openat(folder, platform::NarrowPath(candidate).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  kFileMode);
      // Stops on success, on any error other than a name in use, or when the counter runs out;
      // `leaf` is set on failure too so the report can show the name tried.
      if (fd >= 0 || errno != EEXIST || n == UINT_MAX) {
        leaf = candidate;
        renamed = n != 0;
        break;
      }
    }
  }
  if (fd < 0) return false;
  struct stat info {};
  // Truncation waits for this check, so an existing non-regular file is never cut.
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (ok && overwrite) ok = ftruncate(fd, 0) == 0;
  if (ok) ok = platform::WriteAll(fd, data);
  // A failing close also marks the write as failed.
  if (close(fd) != 0) ok = false;
  return ok;
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
  // An empty folder gives the bare name.
  if (folder.empty() || folder.back() == L'/') return folder + name;
  return folder + L"/" + name;
}

// Fallback name for an attachment that has none or whose name sanitises to nothing; e.g. 7 gives
// "attachment_007.bin".
std::wstring Generated(int n) {
  char text[32];
  std::snprintf(text, sizeof text, "attachment_%03d.bin", n);
  return platform::Utf8ToWide(text);
}

std::string DateText(uint64_t filetime) {
  CalendarTime time;
  // A zero time or one that will not convert gives "nodate" as the date prefix and report column.
  if (filetime == 0 || !FileTimeToCalendar(filetime, time)) return "nodate";
  return platform::FormatText("%04u-%02u-%02u", time.year, time.month, time.day);
}

uint64_t Fnv1a(const std::string& data) {
  uint64_t hash = kFnvOffset;
  for (const unsigned char c : data) {
    hash ^= c;
    hash *= kFnvPrime;
  }
  return hash;
}

// One run of the job.
class ExtractRun {
 public:
  ExtractRun(PstArchive& archive, std::wstring output, const AttachmentExtractOptions& options, int32_t* written)
      : archive_(archive), output_(std::move(output)), options_(options), writtenOut_(written) {}

  bool Run(const std::vector<FolderSelection>& selection);

 private:
  // A null flag means the run can only stop at its limit; the flag is re-read on every call.
  bool CancelRequested() const { return options_.cancelFlag != nullptr && options_.cancelFlag->load() != 0; }
  // E.g. maxFiles 3 stops the run once the third file is written; 0 or less never stops it.
  bool LimitReached() const { return options_.maxFiles > 0 && written_ >= options_.maxFiles; }
  // Before each attachment: a cancelled run or one at its limit reads no more.
  bool StopRequested() {
    if (CancelRequested()) cancelled_ = true;
    if (LimitReached()) limitReached_ = true;
    return cancelled_ || limitReached_;
  }
  TovMsgAction Filter(const PstMessageInfo& row);
  void Sink(const TovAttachment& attachment);
  void AppendAttachmentReportRow(const std::wstring& name, size_t size, const char* status, const std::wstring& path);
  void WriteReport();

  PstArchive& archive_;
  const std::wstring output_;
  const AttachmentExtractOptions& options_;
  int32_t* writtenOut_;
  FolderHandle outputFolder_;

  // Progress denominator, fixed in Run and never below 1 once a folder is walked.
  int32_t total_ = 0;
  // Messages that passed Filter so far, the progress numerator.
  int32_t done_ = 0;
  int32_t written_ = 0;
  int32_t foldersHandled_ = 0;
  bool cancelled_ = false;
  bool limitReached_ = false;
  // Data hashes of attachments that passed the other filters, kept across all folders so a copy in
  // a later folder is also skipped.
  std::unordered_set<uint64_t> seen_;
  // The CSV text gathered in memory and written once, by WriteReport at the end.
  std::string report_;
  // The most recent folder error, reported as the run's error when nothing was written.
  std::string lastFolderError_;

  // The folder being walked.
  std::string folderPathText_;
  // indexInFolder values chosen for the current folder; empty means every message.
  std::set<int32_t> selected_;
  // The message being read.
  std::wstring targetFolder_;
  // Handle to that folder; every file of the message is created through it.
  FolderHandle target_;
  std::string dateText_;
  std::wstring subjectPart_;
  std::string subjectText_;
  // Attachments seen so far in the current message, counting skipped ones, which numbers the
  // generated names.
  int handled_ = 0;
};

bool ExtractRun::Run(const std::vector<FolderSelection>& selection) {
  // When the folder cannot be opened afterwards, outputFolder_ stays invalid, every attachment
  // ends as write-failed and no report is written.
  EnsureDirectory(output_);
  outputFolder_ = FolderHandle(open(platform::NarrowPath(output_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

  int64_t total = 0;
  for (const FolderSelection& entry : selection) {
    // Listed positions are counted as given; e.g. {3,5} in one folder plus a second folder of 10
    // messages makes 12.
    if (!entry.positions.empty()) {
      total += static_cast<int64_t>(entry.positions.size());
    } else if (entry.folderIndex >= 0 && static_cast<size_t>(entry.folderIndex) < archive_.folders.size()) {
      total += std::max<int32_t>(archive_.folders[static_cast<size_t>(entry.folderIndex)].messageCount, 0);
    }
  }
  total_ = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
  // The fallback keeps the denominator non-zero when the folders report no messages.
  if (total_ < 1) total_ = static_cast<int32_t>(selection.size());

  LogEvent(kEventStart, platform::WideToUtf8(output_).c_str());
  LogEvent(kEventFolders, std::to_string(selection.size()).c_str());
  if (options_.writeReport) report_ = kReportHeader;

  for (const FolderSelection& entry : selection) {
    if (CancelRequested()) {
      cancelled_ = true;
      break;
    }
    // An index outside the archive is skipped and not counted in foldersHandled_.
    if (entry.folderIndex < 0 || static_cast<size_t>(entry.folderIndex) >= archive_.folders.size()) continue;
    const PstFolderInfo& folder = archive_.folders[static_cast<size_t>(entry.folderIndex)];
    // Duplicated positions collapse here, so `count` may be below what the total counted.
    selected_ = std::set<int32_t>(entry.positions.begin(), entry.positions.end());
    const int32_t count =
        entry.positions.empty() ? std::max<int32_t>(folder.messageCount, 0) : static_cast<int32_t>(selected_.size());
    LogEvent(kEventFolderStart, platform::FormatText("%d %d", entry.folderIndex, count).c_str());
    folderPathText_ = platform::WideToUtf8(folder.path);

    std::string error;
    // A folder failure is logged and the run goes on with the next folder; it is only recorded
    // when an error text came back.
    if (!archive_.ForEachFolderAttachment(
            entry.folderIndex, [this](const PstMessageInfo& row) { return Filter(row); },
            [this](const TovAttachment& a) { Sink(a); }, error, [this] { return StopRequested(); }) &&
        !error.empty()) {
      lastFolderError_ = error;
      LogEvent(kEventFolderFail, platform::FormatText("%d %s", entry.folderIndex, error.c_str()).c_str());
    }
    // Releases the last message's folder handle before the next folder.
    target_ = FolderHandle();
    ++foldersHandled_;
    if (cancelled_ || limitReached_) break;
  }

  if (cancelled_) LogEvent(kEventCancel, platform::FormatText("written=%d", written_).c_str());
  // The closing progress report goes out only when the run was not cancelled.
  if (options_.progress != nullptr && !cancelled_) options_.progress(options_.userData, total_, total_);
  if (options_.writeReport) WriteReport();
  LogEvent(kEventDone, platform::FormatText("written=%d folders=%d", written_, foldersHandled_).c_str());

  // Success means at least one file; a run cancelled before any write also fails, with
  // lastFolderError_ or the nothing-written text.
  if (written_ > 0) return true;
  SetLastEngineError(lastFolderError_.empty() ? std::string(kErrExtractNothingWritten) : lastFolderError_);
  return false;
}

TovMsgAction ExtractRun::Filter(const PstMessageInfo& row) {
  if (CancelRequested()) {
    cancelled_ = true;
    return TovMsgAction::Stop;
  }
  if (LimitReached()) {
    limitReached_ = true;
    return TovMsgAction::Stop;
  }
  // Unselected messages are skipped before the progress report, so they move neither done_ nor the
  // progress.
  if (!selected_.empty() && selected_.count(row.indexInFolder) == 0) return TovMsgAction::Skip;
  // Reports the count before this message; min keeps done within total when positions outnumber
  // it.
  if (options_.progress != nullptr) options_.progress(options_.userData, std::min(done_, total_), total_);
  ++done_;

  targetFolder_ = output_;
  std::wstring relative;
  if (options_.folderSubdirectories && !folderPathText_.empty()) {
    relative = SanitizeFolderPath(platform::Utf8ToWide(folderPathText_));
    if (!relative.empty()) targetFolder_ = JoinPath(output_, relative);
  }
  // An empty relative path reopens the output folder itself; a failed open leaves target_ invalid
  // and the message's files become write-failed.
  target_ = outputFolder_.valid() ? OpenFolderBelow(outputFolder_.get(), relative) : FolderHandle();

  dateText_ = DateText(row.date);
  subjectPart_ = SanitizeFileName(platform::Utf8ToWide(row.subject));
  subjectText_ = row.subject;
  // Restarts generated-name numbering for each message.
  handled_ = 0;
  return TovMsgAction::Process;
}

// Once the run is cancelled or at its limit, the message's remaining
// attachments pass without a trace (no file, no report line).
void ExtractRun::Sink(const TovAttachment& attachment) {
  if (CancelRequested()) {
    cancelled_ = true;
    return;
  }
  if (LimitReached()) return;
  // Counted before the filters, so generated names keep their attachment's position in the message
  // even when earlier ones were skipped.
  const int n = ++handled_;
  std::wstring name = platform::Utf8ToWide(attachment.fileName);
  if (name.empty()) name = Generated(n);
  const size_t size = attachment.data.size();

  // The filters run in this order and the first match alone is reported.
  if (attachment.isInline && !options_.includeInline) {
    AppendAttachmentReportRow(name, size, kAttachSkippedInline, L"");
    return;
  }
  if (options_.filterByExtension) {
    const std::wstring extension = GetLowerExtension(name);
    if (std::find(options_.extensions.begin(), options_.extensions.end(), extension) == options_.extensions.end()) {
      AppendAttachmentReportRow(name, size, kAttachSkippedExtension, L"");
      return;
    }
  }
  // The 64-bit product avoids int32 overflow; e.g. minSizeKb 2 skips anything under 2048 bytes.
  if (options_.skipSmall && static_cast<int64_t>(size) < static_cast<int64_t>(options_.minSizeKb) * 1024) {
    AppendAttachmentReportRow(name, size, kAttachSkippedSmall, L"");
    return;
  }
  // The hash is recorded only after the other filters pass, and stays recorded even if the write
  // below fails.
  if (options_.skipDuplicates && !seen_.insert(Fnv1a(attachment.data)).second) {
    AppendAttachmentReportRow(name, size, kAttachSkippedDuplicate, L"");
    return;
  }

  std::wstring fileName = name;
  if (options_.prefixDateSubject) {
    // E.g. date "nodate", subject "Report" and "a.pdf" give "nodate_Report_a.pdf"; an empty
    // subject drops its part and separator.
    fileName = platform::Utf8ToWide(dateText_) + L"_" + (subjectPart_.empty() ? L"" : subjectPart_ + L"_") + name;
  }
  // Sanitised again after joining, which also cuts the longer name back to the limits while
  // keeping the extension.
  fileName = SanitizeFileName(fileName);
  if (fileName.empty()) fileName = Generated(n);

  std::wstring leaf = fileName;
  bool renamed = false;
  const bool ok =
      target_.valid() && WriteAttachmentFile(target_.get(), fileName, options_.overwrite, attachment.data, leaf, renamed);
  const std::wstring path = JoinPath(targetFolder_, leaf);
  if (!ok) {
    AppendAttachmentReportRow(name, size, kAttachWriteFailed, path);
    return;
  }
  ++written_;
  if (writtenOut_ != nullptr) *writtenOut_ = written_;
  // A numbered name is reported as renamed; with overwrite on every write reads "overwritten",
  // even for a file that was new.
  AppendAttachmentReportRow(name, size, renamed ? kAttachRenamed : options_.overwrite ? kAttachOverwritten : kAttachExtracted, path);
}

void ExtractRun::AppendAttachmentReportRow(const std::wstring& name, size_t size, const char* status, const std::wstring& path) {
  if (!options_.writeReport) return;
  // Every field, the size included, is quoted, and rows end in CRLF to match the header.
  report_ += QuoteCsvField(folderPathText_) + "," + QuoteCsvField(subjectText_) + "," + QuoteCsvField(dateText_) +
             "," + QuoteCsvField(platform::WideToUtf8(name)) + "," + QuoteCsvField(std::to_string(size)) + "," +
             QuoteCsvField(status) + "," + QuoteCsvField(platform::WideToUtf8(path)) + "\r\n";
}

// The report replaces an earlier one of the same name, but is never written
// through a link planted in its place.
void ExtractRun::WriteReport() {
  // The report always sits in the output folder's root, whatever subfolders the attachments went
  // to.
  const std::wstring path = JoinPath(output_, platform::Utf8ToWide(kAttachmentReportName));
  bool ok = false;
  if (outputFolder_.valid()) {
    const int fd = openat(outputFolder_.get(), kAttachmentReportName,
                          O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kFileMode);
    if (fd >= 0) {
      struct stat info {};
      ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ftruncate(fd, 0) == 0 &&
           platform::WriteAll(fd, std::string(kUtf8Bom) + report_);
      if (close(fd) != 0) ok = false;
    }
  }
  LogEvent(ok ? kEventCsv : kEventCsvFail, platform::WideToUtf8(path).c_str());
}

}  // namespace

bool ExtractAttachments(PstArchive& archive, const wchar_t* outputFolder, const AttachmentExtractOptions& options,
                        const std::vector<FolderSelection>& selection, int32_t* written) {
  // Clears the error and the caller's count before any check, so a failed call never leaves stale
  // values.
  SetLastEngineError("");
  if (written != nullptr) *written = 0;
  if (!archive.isOpen) {
    SetLastEngineError(kErrExtractArchiveNotOpen);
    return false;
  }
  if (outputFolder == nullptr || *outputFolder == L'\0') {
    SetLastEngineError(kErrExtractNoOutput);
    return false;
  }
  if (selection.empty()) {
    SetLastEngineError(kErrExtractNoSelection);
    return false;
  }
  // All further work, including the error set on an empty result, happens in Run.
  ExtractRun run(archive, outputFolder, options, written);
  return run.Run(selection);
}

// E.g. ab"c becomes "ab""c" with the outer quotes added.
std::string QuoteCsvField(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::wstring GetLowerExtension(const std::wstring& name) {
  const size_t dot = name.rfind(L'.');
  // E.g. "A.PDF" gives ".pdf" and "name." gives nothing; unlike SplitName, ".profile" gives
  // ".profile".
  if (dot == std::wstring::npos || dot + 1 == name.size()) return {};
  const size_t separator = name.find_last_of(L"\\/");
  // A dot in a folder part, as in "v1.2\\file", does not count.
  if (separator != std::wstring::npos && dot < separator) return {};
  std::wstring extension = name.substr(dot);
  for (wchar_t& c : extension) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return extension;
}

std::wstring SanitizeFileName(const std::wstring& name) {
  std::wstring out = name;
  for (wchar_t& c : out) {
    switch (c) {
      case L'\\': case L'/': case L':': case L'*': case L'?': case L'"': case L'<': case L'>': case L'|':
        c = L'_';
        break;
      default:
        break;
    }
  }
  // Only blanks and tabs are trimmed; other control characters at either end become "_" below.
  const size_t first = out.find_first_not_of(L" \t");
  if (first == std::wstring::npos) return {};
  out = out.substr(first, out.find_last_not_of(L" \t") - first + 1);
  // Control characters (NUL among them) have no place in a file name.
  for (wchar_t& c : out) {
    if (static_cast<uint32_t>(c) < 0x20) c = L'_';
  }
  // "." and ".." name the folder itself and its parent.
  if (out.find_first_not_of(L'.') == std::wstring::npos) std::fill(out.begin(), out.end(), L'_');

  if (out.size() <= kMaxNameCharacters && Utf8Size(out) <= kMaxNameBytes) return out;
  std::wstring stem;
  std::wstring extension;
  SplitName(out, stem, extension);
  // Extensions are at most 16 characters here, so the subtractions below cannot underflow; e.g. a
  // 200-character stem with ".pdf" is cut to 116 characters plus ".pdf".
  if (extension.size() > kMaxKeptExtension) {
    stem = out;
    extension.clear();
  }
  return HeadWithin(stem, kMaxNameCharacters - extension.size(), kMaxNameBytes - Utf8Size(extension)) + extension;
}

std::wstring SanitizeFolderPath(const std::wstring& path) {
  std::wstring out;
  size_t start = 0;
  // The "<=" lets a final piece after the last separator, even an empty one, be processed.
  while (start <= path.size()) {
    size_t separator = path.find(L'\\', start);
    if (separator == std::wstring::npos) separator = path.size();
    // Each piece goes through SanitizeFileName, so "\\Inbox\\..\\Sub" becomes "Inbox/__/Sub" and
    // the empty first piece is dropped.
    const std::wstring piece = SanitizeFileName(path.substr(start, separator - start));
    if (!piece.empty()) {
      if (!out.empty()) out += L'/';
      out += piece;
    }
    start = separator + 1;
  }
  return out;
}

std::wstring MakeUniqueFilePath(const std::wstring& folder, const std::wstring& name, bool overwrite, bool& renamed) {
  renamed = false;
  const std::wstring path = JoinPath(folder, name);
  // Only an exists-check: the path may be taken by the time a caller creates it.
  if (overwrite || !PathTaken(path)) return path;
  std::wstring stem;
  std::wstring extension;
  SplitName(name, stem, extension);
  // Numbering starts at 1, so the plain name is never offered twice.
  for (unsigned n = 1;; ++n) {
    const std::wstring candidate = JoinPath(folder, NumberedName(stem, extension, n));
    if (!PathTaken(candidate) || n == UINT_MAX) {
      renamed = true;
      return candidate;
    }
  }
}

}  // namespace tovrin
