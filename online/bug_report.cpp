#include "online/bug_report.h"

#include <sys/stat.h>
#include <unistd.h>

#include "app/app_info.h"
#include "app/diag_log.h"
#include "app/locale_manager.h"
#include "app/maker_config.h"
#include "online/user_folder_scrub.h"
#include "platform/format.h"
#include "platform/known_folders.h"
#include "platform/path_text.h"
#include "platform/text.h"

namespace online {

namespace {

constexpr unsigned kMaxLogBytes = 0x200000;   // 2 MiB
constexpr unsigned kMaxDumpBytes = 0x2800000;  // 40 MiB, also the dumps' total
constexpr size_t kMaxDumpParts = 4;
constexpr const char* kUploadPath = "/bxcrm/api/uploadlog.php";
constexpr const char* kLogFileName = "brindlewax.log";

MultipartPart TextPart(const char* name, const std::wstring& value) { return {name, ToUtf8(value), "", "", {}}; }

// The dumps a report sends from, in order: with five or more the newest and
// the three oldest (a look at how a problem began and where it is now).
std::vector<std::wstring> ChooseDumps(const std::vector<std::wstring>& dumps) {
  if (dumps.size() < 5) return dumps;
  return {dumps[0], dumps[dumps.size() - 3], dumps[dumps.size() - 2], dumps[dumps.size() - 1]};
}

// A size as the report's summary shows it: whole KiB, at least 1.
std::string KibText(uint64_t bytes) { return std::to_string(bytes < 1024 ? 1 : (bytes + 1023) / 1024) + " KB"; }

// A file a report sends, as chosen from its size.
struct ReportFile {
  std::wstring path;  // empty: none
  uint64_t bytes = 0;
};

struct ReportFiles {
  ReportFile log;
  std::vector<ReportFile> dumps;
};

// The size of the regular file at `path`, 0 when it is none, is empty or is
// a link: a link where the log or a dump belongs would send whatever it
// points to.
uint64_t RegularFileBytes(const std::wstring& path) {
  struct stat st;
  if (lstat(platform::NarrowPath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

// The log and the dumps a report with diagnostics sends. The form and the
// dialog's summary both take them from here, so that the summary names
// exactly what the form holds.
ReportFiles ChooseReportFiles(const std::vector<std::wstring>& dumps) {
  ReportFiles files;
  const std::wstring logPath = app::GetLogFilePath();
  const uint64_t logBytes = RegularFileBytes(logPath);
  if (logBytes > 0 && logBytes <= kMaxLogBytes) files.log = {logPath, logBytes};
  uint64_t total = 0;
  for (const std::wstring& path : ChooseDumps(dumps)) {
    if (files.dumps.size() == kMaxDumpParts) break;
    const uint64_t bytes = RegularFileBytes(path);
    if (bytes == 0 || bytes > kMaxDumpBytes) continue;
    total += bytes;
    if (total > kMaxDumpBytes) break;
    files.dumps.push_back({path, bytes});
  }
  return files;
}

// A format text of the language when its placeholders are the English one's.
std::wstring FormatOf(const wchar_t* key, const std::wstring& english) {
  return app::FormatOr(*app::GetLocaleManager(), key, english.c_str());
}

}  // namespace

std::wstring GetReportProductName() { return app::GetLocaleManager()->GetDefaultText(L"APP_NAME"); }

std::wstring ReportUploadUrl() {
  return app::GetMakerConfig().Get(app::MakerValue::kReportUrl) + platform::Utf8ToWide(kUploadPath);
}

std::wstring ReportUserAgent() {
  return platform::Utf8ToWide(platform::FormatText("Brindlewax %s/%s", ToUtf8(app::GetExeBaseName()).c_str(),
                                                   ToUtf8(app::GetAppVersionText()).c_str()));
}

std::vector<MultipartPart> BuildReportForm(bool includeDiagnostics, const std::vector<std::wstring>& dumps,
                                           const std::wstring& note, const std::wstring& email) {
  const ReportFiles files = includeDiagnostics ? ChooseReportFiles(dumps) : ReportFiles{};
  std::vector<char> log;
  if (!files.log.path.empty() && !ReadFileBytes(files.log.path, log, kMaxLogBytes, FileLinks::kRefuse)) log.clear();

  std::vector<MultipartPart> parts;
  parts.push_back(TextPart("product", GetReportProductName()));
  parts.push_back(TextPart("sku", app::GetExeBaseName()));
  parts.push_back(TextPart("version", app::GetAppVersionText()));
  parts.push_back(TextPart("os", app::GetOsVersionText()));
  parts.push_back(TextPart("note", note));
  parts.push_back(TextPart("email", email));
  parts.push_back(TextPart("dumps_found", std::to_wstring(includeDiagnostics ? dumps.size() : 0)));
  if (!log.empty()) {
    // The log names archives by their paths, and those often lie in the home
    // folder, which is often named after the user.
    const std::string scrubbed = ScrubUserFolderInText(std::string(log.begin(), log.end()));
    parts.push_back({"log", "", kLogFileName, "text/plain", std::vector<char>(scrubbed.begin(), scrubbed.end())});
  }

  size_t dumpParts = 0;
  for (const ReportFile& dump : files.dumps) {
    // A dump changed since it was chosen is left out: the dumps' total was
    // bounded with the size it had.
    std::vector<char> data;
    if (!ReadFileBytes(dump.path, data, kMaxDumpBytes, FileLinks::kRefuse) || data.size() != dump.bytes) continue;
    ++dumpParts;
    MaskUserFolderInBytes(data);
    const std::string name = dumpParts == 1 ? "dump" : "dump" + std::to_string(dumpParts);
    parts.push_back({name, "", ToUtf8(GetFileNamePart(dump.path.c_str())), "application/octet-stream", std::move(data)});
  }
  return parts;
}

std::wstring DescribeReportContents(bool includeDiagnostics, const std::vector<std::wstring>& dumps) {
  std::wstring text = app::GetLocalizedText(
      L"REPORTBUG_SENDS", L"Sent: your note and e-mail address, the program's version, the system's name.");
  if (!includeDiagnostics) return text;
  const ReportFiles files = ChooseReportFiles(dumps);
  std::string log;
  if (!files.log.path.empty()) log = std::string(kLogFileName) + " (" + KibText(files.log.bytes) + ")";
  std::string chosen;
  for (const ReportFile& dump : files.dumps) {
    chosen += (chosen.empty() ? "" : ", ") + ToUtf8(GetFileNamePart(dump.path.c_str())) + " (" + KibText(dump.bytes) + ")";
  }
  if (!log.empty()) {
    text += L"\n" + platform::Utf8ToWide(platform::FormatText(
                        ToUtf8(FormatOf(L"REPORTBUG_SENDS_LOG", L"Diagnostic log: %s.")).c_str(), log.c_str()));
  }
  if (!chosen.empty()) {
    text += L"\n" + platform::Utf8ToWide(platform::FormatText(
                        ToUtf8(FormatOf(L"REPORTBUG_SENDS_DUMPS", L"Crash reports: %s.")).c_str(), chosen.c_str()));
  }
  if (!log.empty() || !chosen.empty()) {
    text += L"\n" + app::GetLocalizedText(L"REPORTBUG_SENDS_SCRUB", L"Your home folder is sent as %USER%.");
  }
  return text;
}

bool BuildReportPayload(bool includeDiagnostics, const std::vector<std::wstring>& dumps, const std::wstring& note,
                        const std::wstring& email, std::wstring& errorText) {
  const std::vector<MultipartPart> parts = BuildReportForm(includeDiagnostics, dumps, note, email);
  std::string reply;
  return HttpPostMultipart(ReportUploadUrl(), parts, reply, errorText, ReportUserAgent());
}

bool SendNoteOnly(const std::wstring& note) {
  std::wstring errorText;
  return BuildReportPayload(false, {}, note, L"", errorText);
}

void DeleteCrashDumps(const std::vector<std::wstring>& dumps) {
  for (const std::wstring& path : dumps) unlink(platform::NarrowPath(path).c_str());
}

std::wstring ReportStillSendingText() {
  return app::GetLocalizedText(L"REPORTBUG_SENDING",
                               L"The last report is still being sent. You will be told when it has gone.");
}

std::wstring ReportFailedText(const std::wstring& errorText, const std::wstring& logPath) {
  // The support address is the maker's; a '%' in it must not reach printf.
  std::wstring support = app::GetMakerConfig().Get(app::MakerValue::kSupportEmail);
  for (size_t at = support.find(L'%'); at != std::wstring::npos; at = support.find(L'%', at + 2)) {
    support.insert(at, 1, L'%');
  }
  const std::wstring english = L"Could not send the report (%s).\n\nYou can attach this file to an email to " +
                               support + L" manually:\n%s";
  const std::wstring format = FormatOf(L"REPORTBUG_FAILED", english);
  return platform::Utf8ToWide(
      platform::FormatText(ToUtf8(format).c_str(), ToUtf8(errorText).c_str(), ToUtf8(logPath).c_str()));
}

void ReportBug(ReportBugUi& ui, bool crash) {
  ReportUpload upload;
  if (!RunReportDialogStep(ui, crash, upload)) return;
  ui.BeginWaitCursor();
  SendReportUpload(upload);
  FinishReportUpload(ui, upload);
  ui.EndWaitCursor();
}

bool RunReportDialogStep(ReportBugUi& ui, bool crash, ReportUpload& upload) {
  upload.logPath = app::GetLogFilePath();
  upload.dumps = app::ListCrashDumps();
  ReportDialogRequest request;
  request.hasDumps = !upload.dumps.empty();
  request.crash = crash;
  request.contentsWithDiagnostics = DescribeReportContents(true, upload.dumps);
  request.contentsWithout = DescribeReportContents(false, upload.dumps);
  const int result = ui.RunReportDialog(request, upload.answer);
  if (result != kIdOk) {
    if (crash && !upload.dumps.empty()) DeleteCrashDumps(upload.dumps);
    return false;
  }
  return true;
}

void SendReportUpload(ReportUpload& upload) {
  const ReportDialogAnswer& answer = upload.answer;
  const std::vector<std::wstring> sent = answer.includeDiagnostics ? upload.dumps : std::vector<std::wstring>();
  upload.errorText.clear();
  upload.sent = BuildReportPayload(answer.includeDiagnostics, sent, answer.note, answer.email, upload.errorText);
}

void FinishReportUpload(ReportBugUi& ui, const ReportUpload& upload) {
  if (upload.sent) {
    DeleteCrashDumps(upload.dumps);
    ui.ShowInformation(app::GetLocalizedText(L"REPORTBUG_THANKS", L"Thank you! The report has been sent."));
  } else {
    ui.ShowWarning(ReportFailedText(upload.errorText, upload.logPath));
  }
}

std::wstring GetFileNamePart(const wchar_t* path) {
  if (path == nullptr || path[0] == L'\0') return {};
  const std::wstring text = path;
  size_t cut = text.rfind(L'\\');
  if (cut == std::wstring::npos) cut = text.rfind(L'/');
  return cut == std::wstring::npos ? text : text.substr(cut + 1);
}

}  // namespace online
