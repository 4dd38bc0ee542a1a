/*
 * Builds the bug report dialog's eight items in tab order, each with a kind, an id, a rectangle in
 * dialog units and a text. Every text comes from app::GetLocalizedText by key, with the English
 * given as the fallback. `crash` picks the intro text and `hasDumps` the diagnostics box's
 * caption.
 */
#include "window/online/report_bug_dialog_model.h"

#include "app/diag_log.h"

namespace window {

ReportDialogModel BuildReportDialogModel(bool crash, bool hasDumps) {
  auto text = [](const wchar_t* key, const wchar_t* english) { return app::GetLocalizedText(key, english); };
  ReportDialogModel m;
  m.title = text(L"REPORTBUG_TITLE", L"Report a Bug");
  // The dialog names the note after items[1] and the address after items[3], so moving these
  // entries changes those names.
  m.items = {
      {ReportItemKind::kLabel, kIdReportLabel, {7, 7, 286, 18},
       crash ? text(L"REPORTBUG_INTRO_CRASH",
                    L"The program closed unexpectedly last time. Tell us what you were doing - it helps us fix it.")
             : text(L"REPORTBUG_INTRO", L"Describe the problem below and we will look into it.")},
      {ReportItemKind::kLabel, kIdReportLabel, {7, 29, 286, 8}, text(L"REPORTBUG_WHAT", L"What happened:")},
      {ReportItemKind::kMultilineEdit, kIdReportNote, {7, 40, 286, 55}, {}},
      {ReportItemKind::kLabel, kIdReportLabel, {7, 102, 62, 8}, text(L"REPORTBUG_EMAIL", L"Your e-mail:")},
      {ReportItemKind::kEdit, kIdReportEmail, {72, 100, 221, 13}, {}},
      {ReportItemKind::kCheckBox, kIdReportDiagnostics, {7, 119, 286, 18},
       hasDumps ? text(L"REPORTBUG_DIAG_DUMP", L"Send diagnostic log and crash report (recommended)")
                : text(L"REPORTBUG_DIAG", L"Send diagnostic log (recommended)")},
      {ReportItemKind::kDefaultButton, kIdReportSend, {182, 194, 52, 14}, text(L"REPORTBUG_SEND", L"Send")},
      {ReportItemKind::kButton, kIdReportCancel, {238, 194, 52, 14}, text(L"IDCANCEL", L"Cancel")},
  };
  return m;
}

}  // namespace window
