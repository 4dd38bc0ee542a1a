/*
 * Turns .eml files or an HTML file into PDF, HTML or text, and renders one message as a preview
 * page. Each public call clears the per-thread failure text and makes a JobFolder that removes its
 * temporary files on return. It then loads the message with LoadEml, falling back to the tolerant
 * renderer when that fails, and renders a page into the job folder. WriteOutput then copies that
 * page with its pictures embedded, exports its text, or renders a PDF from an isolated copy and
 * checks the PDF's text for the expected marks before putting it in place. A failure leaves its
 * reason in lastConvertError, which GetLastConvertError exposes.
 */
#include "emlconv/eml_convert.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>

#include "emlconv/eml_load.h"
#include "emlconv/html_references.h"
#include "emlconv/message_page.h"
#include "emlconv/page_text.h"
#include "emlconv/pdf_text.h"
#include "emlconv/text_decoders.h"
#include "emlconv/tolerant_page.h"
#include "emlconv/wkhtml_runner.h"
#include "enginecore/engine_folders.h"
#include "enginecore/whole_files.h"
#include "enginecore/pdf_renderer.h"
#include "platform/text.h"
#include "platform/file_io.h"
#include "platform/path_text.h"

namespace emlconv {
namespace {

// Per thread, so a call on one thread never overwrites the failure text another thread is about to
// read; GetLastConvertError returns a pointer into it.
thread_local std::string lastConvertError;
// Numbers job folders across all threads; the atomic increment gives each call its own folder
// name.
std::atomic<uint32_t> jobCounter{0};

// Deletes the job folder when the call returns, whatever the outcome.
class JobFolder {
 public:
  // An empty path means no temporary base existed, so callers test path() before using the folder.
  JobFolder() : path_(CreateJobFolder()) {}
  // Skipped for an empty path, which covers both a folder that could not be created and one handed
  // over by Release.
  ~JobFolder() {
    if (!path_.empty()) tovrin::DeleteFolderTree(path_);
  }
  JobFolder(const JobFolder&) = delete;
  JobFolder& operator=(const JobFolder&) = delete;

  const std::wstring& path() const { return path_; }
  // The folder now belongs to the caller.
  std::wstring Release() { return std::exchange(path_, std::wstring()); }

 private:
  std::wstring path_;
};

// The page head of the combined document: each letter is a section of class eml-letter that starts
// a new page, except the first such section, and error notices use eml-error.
constexpr char kCombinedHead[] =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Combined emails</title>"
    "<style>body{font-family:\"Segoe UI\",\"Segoe UI Emoji\",Arial,sans-serif;margin:16px;color:#222;}"
    ".hdr{border-collapse:collapse;margin-bottom:16px;width:100%;}"
    ".hdr td{padding:4px 8px;vertical-align:top;}"
    ".hdr .lbl{font-weight:600;width:72px;color:#555;}"
    ".att{margin-top:24px;font-size:90%;color:#555;}"
    ".eml-letter{page-break-before:always;border-top:1px solid #ccc;padding-top:16px;margin-top:16px;}"
    ".eml-letter:first-of-type{page-break-before:auto;border-top:none;padding-top:0;margin-top:0;}"
    ".eml-error{color:#a00;font-style:italic;}</style></head><body>";

// A non-empty explicit path wins; otherwise FindWkhtmltopdf searches, and its empty result is what
// WriteOutput reports as kWkhtmlNotConfigured.
std::wstring ResolveWkhtml(const wchar_t* wkhtmlPath) {
  if (wkhtmlPath != nullptr && wkhtmlPath[0] != L'\0') return wkhtmlPath;
  return tovrin::FindWkhtmltopdf();
}

// Copies at most bufferChars - 1 characters and always ends with a terminator, so a buffer of 4
// gets "abc" out of "abcdef"; the result is true whether or not the text was cut.
bool CopyToBuffer(const std::wstring& text, wchar_t* buffer, int bufferChars) {
  const size_t n = std::min(text.size(), static_cast<size_t>(bufferChars - 1));
  std::copy_n(text.begin(), n, buffer);
  buffer[n] = L'\0';
  return true;
}

// Loads the message and copies the text `get` makes of it into the caller's
// buffer; false when the arguments, the load or the text fail.
bool CopyMessageText(const wchar_t* emlPath, bool (*get)(const MailMessage&, std::wstring&), wchar_t* buffer,
                     int bufferChars) {
  // Refusing a buffer of fewer than one character keeps CopyToBuffer's bufferChars - 1 from going
  // below zero.
  if (emlPath == nullptr || buffer == nullptr || bufferChars < 1) return false;
  MailMessage message;
  std::string error;
  if (!LoadEml(emlPath, message, error)) return false;
  std::wstring text;
  if (!get(message, text)) return false;
  return CopyToBuffer(text, buffer, bufferChars);
}

// Reads only the extension after the last dot, with its case exactly as written: "x.PNG" or
// "x.jpeg" get application/octet-stream.
const char* MimeTypeOfAsset(std::string_view name) {
  const size_t dot = name.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  if (ext == ".jpg") return "image/jpeg";
  if (ext == ".png") return "image/png";
  if (ext == ".gif") return "image/gif";
  if (ext == ".webp") return "image/webp";
  if (ext == ".bmp") return "image/bmp";
  return "application/octet-stream";
}

// These are the characters EmbedAssets reads as part of an asset name; '/' is not among them, so a
// name never reaches into a subfolder.
bool IsAssetNameChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '.' ||
         c == '-';
}

}  // namespace

// Example: folder "C:\out", input "D:\mail\a.b.eml" and kind 0 give "C:\out/a.b.pdf". Only the
// last extension goes, and the dot is searched in the file name alone, so a dotted folder name is
// left alone.
std::wstring MakeOutputPath(const std::wstring& folder, const std::wstring& inputPath, uint32_t kind) {
  const size_t slash = inputPath.find_last_of(L"\\/");
  std::wstring name = slash == std::wstring::npos ? inputPath : inputPath.substr(slash + 1);
  const size_t dot = name.rfind(L'.');
  if (dot != std::wstring::npos) name.erase(dot);
  std::wstring result = folder;
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') result += L'/';
  result += name;
  result += kind == 1 ? L".html" : kind == 2 ? L".txt" : L".pdf";
  return result;
}

std::wstring CreateJobFolder() {
  const std::wstring base = tovrin::GetEngineTempBase();
  if (base.empty()) return {};
  // The counter is incremented before use, so the first folder is job_1.
  const uint32_t n = ++jobCounter;
  const std::wstring folder = base + L"job_" + std::to_wstring(n) + L"/";
  tovrin::EnsureDirectory(folder);
  return folder;
}

// Walks every occurrence of "assets/" anywhere in the text and replaces the prefix and the name
// together with a data: address. A map caches each name's address, so a picture used twice is read
// once. A name whose file cannot be read maps to "" and is left as written. `copied` marks how far
// the input is already in `out`, which is built only from the first replacement on. Example:
// src="assets/m0_1.png" becomes src="data:image/png;base64,...".
std::string EmbedAssets(const std::string& html, const std::wstring& assetFolder) {
  static constexpr std::string_view kPrefix = "assets/";
  std::map<std::string, std::string> addresses;  // asset name -> data: address ("" when no such file)
  std::string out;
  size_t copied = 0;
  size_t from = 0;
  for (;;) {
    const size_t hit = html.find(kPrefix, from);
    if (hit == std::string::npos) break;
    size_t end = hit + kPrefix.size();
    while (end < html.size() && IsAssetNameChar(html[end])) ++end;
    from = end;
    const std::string name = html.substr(hit + kPrefix.size(), end - hit - kPrefix.size());
    // Names starting with a dot, such as ".." or a hidden file, are never read.
    if (name.empty() || name[0] == '.') continue;
    auto it = addresses.find(name);
    if (it == addresses.end()) {
      std::string bytes;
      std::string address;
      if (tovrin::ReadFileToString(JoinPath(assetFolder, platform::Utf8ToWide(name)), bytes)) {
        address = std::string("data:") + MimeTypeOfAsset(name) + ";base64," + EncodeBase64(bytes);
      }
      it = addresses.emplace(name, std::move(address)).first;
    }
    // Continuing without moving `copied` keeps this text, which the next replacement or the final
    // append copies over unchanged.
    if (it->second.empty()) continue;
    if (out.empty()) out.reserve(html.size());
    out.append(html, copied, hit - copied);
    out += it->second;
    copied = end;
  }
  // copied stays 0 only when nothing was replaced, since each replacement sets it past the prefix;
  // the input then goes back as it was.
  if (copied == 0) return html;
  out.append(html, copied);
  return out;
}

bool ExportHtmlAsText(const std::wstring& htmlPath, const std::wstring& textPath, std::string& error) {
  error.clear();
  std::string html;
  if (!tovrin::ReadFileToString(htmlPath, html)) {
    error = kCannotReadHtmlForText;
    return false;
  }
  // Our own pages are UTF-8 whatever a message's markup inside them says;
  // any other page is read in the charset it declares.
  const bool ours = html.starts_with(kPageHeadOpen);
  if (!tovrin::WriteStringToFile(textPath, HtmlPageText(html, ours))) {
    error = kCannotWriteText;
    return false;
  }
  return true;
}

bool WriteOutput(const std::wstring& htmlPath, const std::wstring& outPath, const EmlConvertOptions& options,
                 const wchar_t* wkhtmlPath, std::string& error, const std::wstring& workFolder, bool embedAssets,
                 const std::vector<std::string>& marks) {
  // Resolved for every kind, though only the PDF branch uses it.
  const std::wstring wkhtml = ResolveWkhtml(wkhtmlPath);
  if (options.kind == 1) {
    // ConvertHtmlFile takes this path: the page is copied byte for byte.
    if (!embedAssets) return tovrin::CopyFileOverwrite(htmlPath, outPath);
    std::string html;
    if (!tovrin::ReadFileToString(htmlPath, html)) return false;
    const size_t slash = htmlPath.find_last_of(L"\\/");
    // The page's folder with its trailing separator, or empty for a bare name, so the assets
    // folder is looked up beside the page.
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : htmlPath.substr(0, slash + 1);
    return tovrin::WriteStringToFile(outPath, EmbedAssets(html, JoinPath(folder, L"assets")));
  }
  // Any kind other than 1 and 2 falls through to PDF.
  if (options.kind == 2) return ExportHtmlAsText(htmlPath, outPath, error);

  if (wkhtml.empty()) {
    error = kWkhtmlNotConfigured;
    return false;
  }
  // Rendered in the work folder and put in place only once it has passed
  // every check, so a failed run leaves nothing at the output path (or the
  // file that was there), never a partial or wrong PDF.
  const std::wstring pdfPath = JoinPath(workFolder, L"wkhtml_out.pdf");
  // The renderer always reads a copy from which every remote address is
  // gone. A page from elsewhere keeps its own folder as base, so the files
  // beside it still show.
  std::string html;
  if (!tovrin::ReadFileToString(htmlPath, html)) {
    error = kHtmlInputNotFound;
    return false;
  }
  const std::string source = platform::NarrowPath(htmlPath);
  std::error_code ec;
  // Both folders are made absolute and normalized so that one folder written two ways compares
  // equal.
  const std::filesystem::path sourceFolder = std::filesystem::absolute(source, ec).parent_path().lexically_normal();
  std::filesystem::path ownFolder = std::filesystem::absolute(platform::NarrowPath(workFolder), ec).lexically_normal();
  // The work folder ends in a separator, which leaves an empty last component; dropping it lets
  // the path compare with a parent_path.
  if (ownFolder.filename().empty()) ownFolder = ownFolder.parent_path();
  // Pages rendered by this library sit in the job folder itself and are not foreign. A page
  // anywhere else gives its folder as base to the isolated copy and to the renderer, so the files
  // beside it still load. An error reported in ec makes the page count as not foreign.
  const bool foreign = !ec && sourceFolder != ownFolder;
  const std::string isolated =
      IsolateHtmlDocument(html, foreign ? FolderFileUrl(sourceFolder.string()) : std::string());
  // The original page is released before the renderer runs, since only the isolated copy is needed
  // from here on.
  html.clear();
  html.shrink_to_fit();
  const std::wstring input = JoinPath(workFolder, L"wkhtml_in.html");
  if (!tovrin::WriteStringToFile(input, isolated)) {
    error = kCannotWriteRendererInput;
    return false;
  }
  WkhtmlResult result;
  // Bounded by kPdfTimeoutSeconds; on failure RunWkhtmltopdf has already filled `error`.
  if (!RunWkhtmltopdf(wkhtml, input, pdfPath, kPdfTimeoutSeconds, result, error,
                      foreign ? sourceFolder.string() : std::string())) {
    return false;
  }
  // The marks show that each letter's header block, tolerant notice or error notice reached the
  // PDF. ShowsEveryMark wants each mark as often as it is listed, so two normally rendered letters
  // list "From" twice.
  if (!marks.empty()) {
    std::string text;
    if (!ReadPdfText(platform::NarrowPath(pdfPath), text) || !ShowsEveryMark(text, marks)) {
      error = kPdfLacksHeaderBlock;
      return false;
    }
  }
  // Only now does the output path change; the rendered file stays in the work folder, which
  // JobFolder deletes.
  return platform::PlaceCopy(platform::NarrowPath(pdfPath), platform::NarrowPath(outPath));
}

bool ConvertEmlCombined(const wchar_t* const* emlPaths, int count, const std::wstring& outPath,
                        const EmlConvertOptions& options, const wchar_t* wkhtmlPath) {
  // The pictures of all letters go into one assets folder of this job, told apart by each letter's
  // prefix.
  JobFolder job;
  if (job.path().empty()) {
    lastConvertError = kCannotCreateTempDir;
    return false;
  }
  std::string document = kCombinedHead;
  std::vector<std::string> marks;
  tovrin::EnsureDirectory(JoinPath(job.path(), L"assets"));
  for (int i = 0; i < count; ++i) {
    // A null entry is skipped here, while the one-file-per-input path of ConvertEmlBatch fails on
    // it.
    if (emlPaths[i] == nullptr) continue;
    const std::wstring path = emlPaths[i];
    document += "<section class=\"eml-letter\">";
    MailMessage message;
    std::string error;
    std::string fragment;
    if (LoadEml(path, message, error)) {
      PageRenderOptions pageOptions;
      pageOptions.images = options.images != 0;
      // Index-based, so letter 0 writes m0_ names and letter 1 writes m1_ names, and the names
      // never collide in the shared assets folder.
      pageOptions.assetPrefix = "m" + std::to_string(i) + "_";
      if (RenderMessageBody(message, job.path(), fragment, error, pageOptions)) {
        document += fragment;
        document += "</section>";
        marks.push_back(kHeaderBlockMark);
      } else {
        // A letter that fails to render still gets a section with its escaped path and error, and
        // its mark "Could not" is expected in the PDF in place of a header block.
        document += "<p class=\"eml-error\">Could not render: " + EscapeHtml(platform::WideToUtf8(path)) +
                    " \xE2\x80\x94 " + EscapeHtml(error) + "</p></section>";
        marks.push_back(kLetterErrorMark);
      }
    } else {
      // A file LoadEml could not parse is tried in the tolerant mode; the load error is shown only
      // when that fails too.
      if (RenderTolerantFragment(path, fragment)) {
        document += fragment;
        document += "</section>";
        marks.push_back(kTolerantMark);
      } else {
        document += "<p class=\"eml-error\">Could not parse: " + EscapeHtml(platform::WideToUtf8(path)) + " - " +
                    EscapeHtml(error) + "</p></section>";
        marks.push_back(kLetterErrorMark);
      }
    }
  }
  document += "</body></html>";
  const std::wstring combined = JoinPath(job.path(), L"combined.html");
  if (!tovrin::WriteStringToFile(combined, document)) {
    lastConvertError = kCannotWriteCombined;
    return false;
  }
  // Freed before rendering, since the page is now on disk.
  document.clear();
  document.shrink_to_fit();
  std::string error;
  // Embedding stays on, so an HTML output carries the pictures of the assets folder beside
  // combined.html.
  if (!WriteOutput(combined, outPath, options, wkhtmlPath, error, job.path(), true, marks)) {
    lastConvertError = error;
    return false;
  }
  return true;
}

}  // namespace emlconv

using namespace emlconv;

extern "C" {

bool ConvertEml(const wchar_t* emlPath, const wchar_t* outPath, const EmlConvertOptions* options,
                const wchar_t* wkhtmlPath) {
  // Cleared first so that a success leaves an empty failure text.
  lastConvertError.clear();
  if (emlPath == nullptr || outPath == nullptr || options == nullptr) {
    lastConvertError = kInvalidArguments;
    return false;
  }
  const std::wstring path = emlPath;
  std::string error;
  RenderedPage page;
  JobFolder job;
  bool parsed = false;
  {
    MailMessage message;
    // A failed load is not final here: the tolerant renderer reads the file again by its path.
    parsed = LoadEml(path, message, error);
    if (job.path().empty()) {
      lastConvertError = kCannotCreateTempDir;
      return false;
    }
    PageRenderOptions pageOptions;
    pageOptions.images = options->images != 0;
    const bool rendered = parsed ? RenderMessagePage(message, job.path(), page, error, pageOptions)
                                 : RenderTolerantPage(path, job.path(), page, error);
    if (!rendered) {
      lastConvertError = error;
      return false;
    }
  }
  if (!WriteOutput(page.pagePath, outPath, *options, wkhtmlPath, error, job.path(), true,
                   {parsed ? kHeaderBlockMark : kTolerantMark})) {
    lastConvertError = error;
    return false;
  }
  return true;
}

bool ConvertEmlSimple(const wchar_t* emlPath, const wchar_t* outPath, int kind, const wchar_t* wkhtmlPath) {
  // One file per input (combine 0), with pictures shown.
  const EmlConvertOptions options{static_cast<uint32_t>(kind), 0, 1};
  return ConvertEml(emlPath, outPath, &options, wkhtmlPath);
}

bool ConvertEmlBatch(const wchar_t* const* emlPaths, int count, const wchar_t* out, const EmlConvertOptions* options,
                     const wchar_t* wkhtmlPath) {
  lastConvertError.clear();
  if (emlPaths == nullptr || count < 1 || out == nullptr || options == nullptr) {
    lastConvertError = kInvalidBatchArguments;
    return false;
  }
  // Combining needs exactly 1; any other value writes one file per input into the folder `out`.
  if (options->combine == 1) return ConvertEmlCombined(emlPaths, count, out, *options, wkhtmlPath);
  // Stops at the first failure; the outputs of earlier entries stay, and lastConvertError holds
  // the failed entry's reason from ConvertEml.
  for (int i = 0; i < count; ++i) {
    if (emlPaths[i] == nullptr) {
      lastConvertError = kNullPathInBatch;
      return false;
    }
    const std::wstring target = MakeOutputPath(out, emlPaths[i], options->kind);
    // Each ConvertEml call clears the failure text itself and makes its own job folder.
    if (!ConvertEml(emlPaths[i], target.c_str(), options, wkhtmlPath)) return false;
  }
  return true;
}

bool ConvertHtmlFile(const wchar_t* htmlPath, const wchar_t* outPath, const EmlConvertOptions* options,
                     const wchar_t* wkhtmlPath) {
  lastConvertError.clear();
  if (htmlPath == nullptr || outPath == nullptr || options == nullptr) {
    lastConvertError = kInvalidArguments;
    return false;
  }
  JobFolder job;
  if (job.path().empty()) {
    lastConvertError = kCannotCreateTempDir;
    return false;
  }
  std::string error;
  // With no embedding and no marks, an HTML output is a plain copy and a PDF is taken without
  // checking its text.
  if (!WriteOutput(htmlPath, outPath, *options, wkhtmlPath, error, job.path(), false)) {
    lastConvertError = error;
    return false;
  }
  return true;
}

// Leaves lastConvertError untouched, as GetEmlSubject does.
bool GetEmlSender(const wchar_t* emlPath, wchar_t* buffer, int bufferChars) {
  return CopyMessageText(emlPath, GetSenderTextW, buffer, bufferChars);
}

bool GetEmlSubject(const wchar_t* emlPath, wchar_t* buffer, int bufferChars) {
  return CopyMessageText(emlPath, GetSubjectTextW, buffer, bufferChars);
}

// The pointer stays valid until the thread's next call clears or sets the text.
const char* GetLastConvertError() { return lastConvertError.c_str(); }

bool RenderEmlPreview(const wchar_t* emlPath, wchar_t* pageBuffer, int pageChars, wchar_t* folderBuffer,
                      int folderChars) {
  if (emlPath == nullptr || pageBuffer == nullptr || folderBuffer == nullptr || pageChars < 1 || folderChars < 1) {
    return false;
  }
  const std::wstring path = emlPath;
  MailMessage message;
  std::string error;
  const bool parsed = LoadEml(path, message, error);
  JobFolder job;
  if (job.path().empty()) return false;
  RenderedPage page;
  // Default PageRenderOptions, so pictures follow that type's own default.
  const bool rendered = parsed ? RenderMessagePage(message, job.path(), page, error, PageRenderOptions{})
                               : RenderTolerantPage(path, job.path(), page, error);
  if (!rendered) return false;
  CopyToBuffer(page.pagePath, pageBuffer, pageChars);
  // Release hands the folder to the caller; without it the destructor would delete the page just
  // named in pageBuffer. Any return before this point deletes the folder.
  CopyToBuffer(job.Release(), folderBuffer, folderChars);
  return true;
}

}  // extern "C"
