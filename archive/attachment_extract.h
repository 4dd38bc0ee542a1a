// The attachment extraction job: saves the attachments of chosen messages of
// an open archive as files in an output folder (optionally in sub-folders
// that repeat the archive's folder path), with filters, a file limit,
// collision handling, a CSV report and progress and cancel hooks.
//
// Every name comes from the archive, so nothing is trusted: names and folder
// components are sanitised ("." and ".." never pass, nor control characters),
// kept within Linux's name limits, and files are created below the output
// folder only, never through a link found there.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/message_source.h"
#include "archive/pst_archive.h"

namespace tovrin {

// The report's statuses.
inline constexpr char kAttachSkippedInline[] = "skipped-inline";
inline constexpr char kAttachSkippedExtension[] = "skipped-ext";
inline constexpr char kAttachSkippedSmall[] = "skipped-small";
inline constexpr char kAttachSkippedDuplicate[] = "skipped-dup";
inline constexpr char kAttachExtracted[] = "extracted";
inline constexpr char kAttachRenamed[] = "renamed";
inline constexpr char kAttachOverwritten[] = "overwritten";
inline constexpr char kAttachWriteFailed[] = "write-failed";

inline constexpr char kAttachmentReportName[] = "attachments-report.csv";

// The job's error texts.
inline constexpr char kErrExtractArchiveNotOpen[] = "PST archive is not open.";
inline constexpr char kErrExtractNoOutput[] = "Output directory is empty.";
inline constexpr char kErrExtractNoSelection[] = "No messages to export.";
inline constexpr char kErrExtractNothingWritten[] = "No attachments extracted.";

// Linux's limits for one name, with room left for a "_N" collision suffix.
inline constexpr size_t kMaxNameCharacters = 120;
inline constexpr size_t kMaxNameBytes = 240;

struct AttachmentExtractOptions {
  bool filterByExtension = false;
  std::vector<std::wstring> extensions;  // lower case, each with its dot
  bool includeInline = false;            // off: attachments with a content id are skipped
  bool skipSmall = false;
  int32_t minSizeKb = 0;  // units of 1024 bytes
  bool skipDuplicates = false;
  bool overwrite = false;          // off: a numbered name is chosen
  bool prefixDateSubject = false;  // date_subject_name
  bool folderSubdirectories = false;
  bool writeReport = false;
  int32_t maxFiles = 0;  // 0 or less: no limit
  // Set to non-zero by the caller (from any thread) to stop the run.
  const std::atomic<uint8_t>* cancelFlag = nullptr;
  void (*progress)(void* userData, int32_t done, int32_t total) = nullptr;
  void* userData = nullptr;
};

// One folder of the selection: its index in PstArchive::folders and the
// indexInFolder values of the chosen messages (empty: every message).
struct FolderSelection {
  int32_t folderIndex = -1;
  std::vector<int32_t> positions;
};

// Runs the job on the caller's thread. True when at least one file was
// written; otherwise GetLastEngineError says why. `written` (may be null)
// follows the number of files written as the run goes.
bool ExtractAttachments(PstArchive& archive, const wchar_t* outputFolder, const AttachmentExtractOptions& options,
                        const std::vector<FolderSelection>& selection, int32_t* written);

// `text` in double quotes, inner double quotes doubled.
std::string QuoteCsvField(const std::string& text);

// The extension with its dot, lower case; empty when there is none (no dot,
// a dot before the last separator, or a dot at the end).
std::wstring GetLowerExtension(const std::wstring& name);

// A name safe as one file-name component: the characters Windows refuses and
// control characters become "_", blanks and tabs are trimmed from both ends,
// each dot of a name made only of dots becomes "_", and a longer name is cut
// at a character boundary to kMaxNameCharacters and kMaxNameBytes of UTF-8,
// keeping its extension. May be empty.
std::wstring SanitizeFileName(const std::wstring& name);

// A folder path of the archive (names joined by '\', which is data) as a
// relative path of sanitised components joined by '/'; components that come
// out empty are dropped. Empty when nothing is left.
std::wstring SanitizeFolderPath(const std::wstring& path);

// `folder`/`name`, or with `overwrite` off and something (a dangling link
// included) at that path, the first free `folder`/stem_N.ext (N from 1);
// `renamed` says whether a numbered name was chosen. A name that starts with
// its only dot has no extension.
std::wstring MakeUniqueFilePath(const std::wstring& folder, const std::wstring& name, bool overwrite, bool& renamed);

}  // namespace tovrin
