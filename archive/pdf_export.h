// Exporting messages of an archive as documents: one PDF per message, all
// chosen messages joined into one PDF, or one HTML or plain-text file per
// message. Every document is made from the message's preview page; PDF files
// are rendered by wkhtmltopdf, one run per page.
//
// A rendered PDF is written to a fresh file in the job's own work folder and
// copied into place only when the renderer succeeded, so a crashed or
// hanging renderer never leaves a destination holding an older file that
// would then pass for the new one. The merged document is the pages rendered
// one by one and joined with pdfunite: one message's unclosed comment or
// element then hides nothing of the others.
//
// The job runs on the caller's thread and reports failures through the
// thread's last engine error (GetLastEngineError).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "archive/pst_archive.h"

namespace tovrin {

// The job's failure texts.
inline constexpr char kErrExportPathEmpty[] = "PST path is empty.";
inline constexpr char kErrExportOutputEmpty[] = "Output directory is empty.";
inline constexpr char kErrExportCannotOpen[] = "Cannot open PST.";
inline constexpr char kErrExportNoSelectedMessages[] = "No messages in selected folders.";
inline constexpr char kErrExportNoMessages[] = "No messages in this PST.";
inline constexpr char kErrExportArchiveNotOpen[] = "PST archive is not open.";
inline constexpr char kErrExportNothingToExport[] = "No messages to export.";
inline constexpr char kErrExportNothingExported[] = "No messages exported.";
inline constexpr char kErrExportNoWkhtmltopdf[] = "wkhtmltopdf path not configured.";
inline constexpr char kErrExportPreviewFailed[] = "Preview HTML failed.";
inline constexpr char kErrExportCombinedHtml[] = "Cannot write combined HTML.";
inline constexpr char kErrExportCombinedCopy[] = "Could not write the combined PDF to the destination folder.";
inline constexpr char kErrExportPdfCopy[] = "Could not write the PDF to the destination folder.";
inline constexpr char kErrExportHtmlCopy[] = "Could not write the HTML file to the destination folder.";
inline constexpr char kErrExportWorkFolder[] = "Cannot create a work folder for the PDF files.";
inline constexpr char kErrExportJoinStart[] = "pdfunite could not be started.";
inline constexpr char kErrExportJoinTimedOut[] = "pdfunite timed out.";
inline constexpr char kErrExportJoinFailed[] = "pdfunite failed to join the pages.";

inline constexpr char kCombinedPdfName[] = "combined.pdf";

// Seconds one page may take to render, and the join of a merged document.
inline constexpr uint32_t kPageRenderSeconds = 120;
inline constexpr uint32_t kMergedSeconds = 300;

// The output kinds.
inline constexpr int32_t kExportPdf = 0;
inline constexpr int32_t kExportHtml = 1;
inline constexpr int32_t kExportText = 2;

struct PstExportOptions {
  // The renderer; null or empty: FindWkhtmltopdf.
  const wchar_t* wkhtmltopdfPath = nullptr;
  int32_t outputKind = kExportPdf;
  // Folder paths ('\' or '/' between names, any letter case), each bringing
  // the folders below it; used only without a message list. Null: all.
  const std::vector<std::wstring>* selectedFolders = nullptr;
  // Indices into PstArchive::messages in export order; null or empty:
  // chosen by ConvertPstToPdf.
  const std::vector<int32_t>* messageList = nullptr;
  bool flatOutput = false;  // every file directly in the output folder
  bool merge = false;       // with kExportPdf: one combined.pdf
  void (*progress)(void* userData, int32_t done, int32_t total) = nullptr;
  void* userData = nullptr;
};

// Opens the archive (reading every folder's rows), picks the messages and
// runs ConvertArchiveMessages. False: GetLastEngineError says why.
bool ConvertPstToPdf(const wchar_t* pstPath, const wchar_t* outputFolder, const PstExportOptions* options);

// Exports the options' message list of an open archive. True when at least
// one document was written (single messages may have failed; they are
// logged). Reads `messages` and `folders` without the archive's lock.
bool ConvertArchiveMessages(PstArchive& archive, const wchar_t* outputFolder, const PstExportOptions* options);

// The messages the calling thread's last ConvertArchiveMessages exported:
// files written, or the pages joined into the merged PDF.
int32_t GetLastExportCount();

// --- steps, public for their tests ------------------------------------------

// The names (without extension) given out by one job, compared exactly (as
// the file system compares them), and the counter of nameless messages.
struct ExportNameSet {
  std::set<std::wstring> used;
  int32_t nameless = 0;
};

// The sanitised subject, made unique in `names` with "_2", "_3" and so on;
// an empty one becomes "email1", "email2" and so on.
std::wstring UniqueOutputName(ExportNameSet& names, const std::string& subject);

// pdfunite takes its inputs on the command line: larger documents are joined
// in groups of this many, well below the system's limit on an argument list.
inline constexpr size_t kJoinGroup = 500;

// Joins the PDF files in order into `output` with pdfunite (kMergedSeconds a
// run); more than kJoinGroup files go through group files in
// `scratchFolder`. False: `error` says why.
bool JoinPdfFiles(std::vector<std::wstring> parts, const std::wstring& output, const std::wstring& scratchFolder,
                  std::string& error);

// True when `selected` names the folder or one above it (letter case and
// the kind of slash do not matter).
bool FolderIsSelected(const PstFolderInfo& folder, const std::vector<std::wstring>& selected);

}  // namespace tovrin
