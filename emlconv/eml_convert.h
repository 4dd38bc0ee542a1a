// The outside interface of the e-mail library: C functions over wide paths
// that convert .eml files (one, a list, or a list into one document) or an
// HTML file into PDF, HTML or plain text, read an .eml file's sender or
// subject, and render one for a preview. They report a success flag and
// leave the reason of a failure in a per-thread text. Every rendering call
// works in a job folder of its own below the engine's temporary folder, so
// calls on different threads never share a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {

struct EmlConvertOptions {
  uint32_t kind;    // 0 PDF, 1 HTML, 2 plain text; any other value PDF
  int32_t combine;  // exactly 1: ConvertEmlBatch writes one combined document
  uint8_t images;   // inline pictures shown (on) or image tags removed (off)
};

bool ConvertEml(const wchar_t* emlPath, const wchar_t* outPath, const EmlConvertOptions* options,
                const wchar_t* wkhtmlPath);
bool ConvertEmlSimple(const wchar_t* emlPath, const wchar_t* outPath, int kind, const wchar_t* wkhtmlPath);
bool ConvertEmlBatch(const wchar_t* const* emlPaths, int count, const wchar_t* out, const EmlConvertOptions* options,
                     const wchar_t* wkhtmlPath);
bool ConvertHtmlFile(const wchar_t* htmlPath, const wchar_t* outPath, const EmlConvertOptions* options,
                     const wchar_t* wkhtmlPath);
bool GetEmlSender(const wchar_t* emlPath, wchar_t* buffer, int bufferChars);
bool GetEmlSubject(const wchar_t* emlPath, wchar_t* buffer, int bufferChars);
// The calling thread's last failure text, valid until its next converting call.
const char* GetLastConvertError();
// On success the job folder belongs to the caller, who deletes it with
// DeleteFolderTreeW when the preview is gone.
bool RenderEmlPreview(const wchar_t* emlPath, wchar_t* pageBuffer, int pageChars, wchar_t* folderBuffer,
                      int folderChars);

}  // extern "C"

namespace emlconv {

inline constexpr char kInvalidArguments[] = "Invalid arguments.";
inline constexpr char kInvalidBatchArguments[] = "Invalid batch arguments.";
inline constexpr char kNullPathInBatch[] = "Null path in batch.";
inline constexpr char kCannotCreateTempDir[] = "Cannot create temp directory.";
inline constexpr char kCannotWriteCombined[] = "Cannot write combined.html.";
inline constexpr char kWkhtmlNotConfigured[] = "wkhtmltopdf path not configured.";
inline constexpr char kCannotReadHtmlForText[] = "Cannot read HTML for text export.";
inline constexpr char kCannotWriteText[] = "Cannot write text file.";
inline constexpr char kCannotWriteRendererInput[] = "Cannot write the page for wkhtmltopdf.";
inline constexpr char kPdfLacksHeaderBlock[] = "The PDF does not show the message's header block.";
inline constexpr unsigned kPdfTimeoutSeconds = 120;
// What the PDF of a page shows once per letter: the label of the header
// table's first row, or the notice of a page read in the tolerant mode.
inline constexpr char kHeaderBlockMark[] = "From";
inline constexpr char kTolerantMark[] = "Recovered message";
inline constexpr char kLetterErrorMark[] = "Could not";

bool ConvertEmlCombined(const wchar_t* const* emlPaths, int count, const std::wstring& outPath,
                        const EmlConvertOptions& options, const wchar_t* wkhtmlPath);

// folder + '/' (unless it ends with '/' or '\') + the input's name without
// its last extension + ".html", ".txt" or ".pdf".
std::wstring MakeOutputPath(const std::wstring& folder, const std::wstring& inputPath, uint32_t kind);

// "<temp base>job_<N>/" with N from a process-wide counter (first job_1);
// empty when there is no temp base.
std::wstring CreateJobFolder();

// Writes the output of one HTML file. Temporary files go into `workFolder`
// (the call's job folder). With `embedAssets`, an HTML output carries the
// page's pictures from its "assets" folder as data: addresses, so it stands
// alone once the job folder is gone. A PDF is rendered from a copy that
// names no remote host (IsolateHtmlDocument) and, with `marks`, fails
// unless its text shows each of them as often as listed; it replaces the
// file at `outPath` only once it has passed, so a failure leaves that file
// (or none) in place.
bool WriteOutput(const std::wstring& htmlPath, const std::wstring& outPath, const EmlConvertOptions& options,
                 const wchar_t* wkhtmlPath, std::string& error, const std::wstring& workFolder, bool embedAssets,
                 const std::vector<std::string>& marks = {});

bool ExportHtmlAsText(const std::wstring& htmlPath, const std::wstring& textPath, std::string& error);

// Every "assets/<name>" naming a file of `assetFolder` becomes a data: address.
std::string EmbedAssets(const std::string& html, const std::wstring& assetFolder);

}  // namespace emlconv
