// The bug report: a note, an optional e-mail address and, when the user
// agrees, the diagnostic log and the newest crash dumps, sent to the maker's
// server as one multipart form. The dialog itself belongs to the window; the
// steps around it run here, the dialog and the message boxes behind
// ReportBugUi.
#pragma once

#include <string>
#include <vector>

#include "online/multipart.h"

namespace online {

// Dialog results, numbered as the window's dialogs number them.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

// What the dialog is opened with.
struct ReportDialogRequest {
  bool hasDumps = false;  // crash dumps were listed: the box offers the crash report too
  bool crash = false;     // opened by the crash offer at start-up
  // What will be sent, with the diagnostics box set and cleared
  // (DescribeReportContents); the dialog shows the one the box calls for.
  std::wstring contentsWithDiagnostics;
  std::wstring contentsWithout;
};

// What the user entered; read only when the dialog ended with kIdOk.
struct ReportDialogAnswer {
  std::wstring note;
  std::wstring email;
  bool includeDiagnostics = true;  // the box's state when Send was pressed
};

class ReportBugUi {
 public:
  virtual ~ReportBugUi() = default;
  // Runs the report dialog modally; kIdOk when the user pressed Send (with
  // `answer` filled), else kIdCancel (also when it could not be shown).
  virtual int RunReportDialog(const ReportDialogRequest& request, ReportDialogAnswer& answer) = 0;
  // The wait cursor, shown while the report is sent.
  virtual void BeginWaitCursor() {}
  virtual void EndWaitCursor() {}
  // A message box with the application's name as title: an information icon
  // for ShowInformation, an exclamation icon for ShowWarning.
  virtual void ShowInformation(const std::wstring& text) = 0;
  virtual void ShowWarning(const std::wstring& text) = 0;
};

// The report, from the Help menu (crash false) or the crash offer (crash
// true): lists the crash dumps, runs the dialog, and on Send uploads the
// report (the dumps only with diagnostics). A successful upload deletes the
// listed dumps and thanks the user; a failed one names the error and the log
// file and keeps them. A crash offer that is not sent deletes the listed
// dumps too. Only dumps listed before the dialog opened are ever deleted, so
// one written meanwhile is offered next time.
void ReportBug(ReportBugUi& ui, bool crash);

// ReportBug in three steps, so that a window can run the upload on a worker
// thread while it keeps answering: the dialog (user-interface thread), the
// upload (any thread), the outcome (user-interface thread). ReportBug is
// exactly these three in a row.
struct ReportUpload {
  std::wstring logPath;
  std::vector<std::wstring> dumps;  // listed before the dialog opened
  ReportDialogAnswer answer;
  bool sent = false;                // set by SendReportUpload
  std::wstring errorText;           // the upload's error text when not sent
};

// Lists the dumps and runs the dialog. False when nothing is to be sent
// (Cancel; a crash offer that is not sent has deleted its listed dumps);
// true with `upload` filled when the user pressed Send.
bool RunReportDialogStep(ReportBugUi& ui, bool crash, ReportUpload& upload);

// Sends the report (the dumps only with diagnostics); sets `sent` and
// `errorText`. Touches no user interface.
void SendReportUpload(ReportUpload& upload);

// After the upload: a sent report deletes the listed dumps and thanks the
// user; a failed one names the error and the log file and keeps them.
void FinishReportUpload(ReportBugUi& ui, const ReportUpload& upload);

// The form of a report, in order: "product", "sku", "version", "os", "note",
// "email", "dumps_found" (the number of `dumps` with diagnostics, else 0);
// with diagnostics the "log" (the diagnostic log, when it is a regular file,
// not a link, of 1 byte to 2 MiB, with every mention of a home folder replaced by "%USER%",
// ScrubUserFolderInText) and up to four dumps (every copy of the home folder
// masked, MaskUserFolderInBytes) "dump", "dump2" to "dump4": from five or more
// the newest and the three oldest, else all, in list order (`dumps` is newest
// first). A dump that is not a regular file (a link is not followed), is
// empty or larger than 40 MiB is skipped; the first dump that would bring the
// dumps' total above 40 MiB ends the choice.
std::vector<MultipartPart> BuildReportForm(bool includeDiagnostics, const std::vector<std::wstring>& dumps,
                                           const std::wstring& note, const std::wstring& email);

// What a report of these dumps will send, for the dialog to show before
// anything leaves: a line for the text fields, and with diagnostics a line
// naming the log and its size and one naming the dumps, with their sizes,
// both as BuildReportForm chooses them (one rule for both), and a line saying that the home folder is sent as
// "%USER%". Reads only the files' sizes.
std::wstring DescribeReportContents(bool includeDiagnostics, const std::vector<std::wstring>& dumps);

// Builds the form and sends it (HttpPostMultipart) to ReportUploadUrl with
// ReportUserAgent. True when the server accepted it; else false with the
// upload's error text.
bool BuildReportPayload(bool includeDiagnostics, const std::vector<std::wstring>& dumps, const std::wstring& note,
                        const std::wstring& email, std::wstring& errorText);

// A report of only `note`: no diagnostics, no dumps, no e-mail address.
bool SendNoteOnly(const std::wstring& note);

// Deletes the given crash dumps (results not tested). A link is removed
// itself, never what it points to.
void DeleteCrashDumps(const std::vector<std::wstring>& dumps);

// The product's fixed display name, sent as "product".
std::wstring GetReportProductName();

// "<report server>/bxcrm/api/uploadlog.php".
std::wstring ReportUploadUrl();

// "Brindlewax <executable name>/<version>".
std::wstring ReportUserAgent();

// What the report command answers while an upload it started is still
// being sent: "REPORTBUG_SENDING".
std::wstring ReportStillSendingText();

// The text of a failed upload: "REPORTBUG_FAILED" filled with the error
// text and the log file's path.
std::wstring ReportFailedText(const std::wstring& errorText, const std::wstring& logPath);

// Empty for a null or empty path; otherwise the text after the last "\",
// else after the last "/", else the whole path.
std::wstring GetFileNamePart(const wchar_t* path);

}  // namespace online
