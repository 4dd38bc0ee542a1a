// The bug report dialog's items apart from wx: ids, kinds, texts and
// places in dialog units, for the crash offer and the Help menu's report.
#pragma once

#include <string>
#include <vector>

#include "window/common/geometry.h"

namespace window {

enum ReportBugDialogId : int {
  kIdReportNote = 201,
  kIdReportEmail = 202,
  kIdReportDiagnostics = 203,
  kIdReportSend = 1,
  kIdReportCancel = 2,
  kIdReportLabel = -1,  // the static texts carry no id of their own
  kIdReportContents = 204,
};

enum class ReportItemKind { kLabel, kMultilineEdit, kEdit, kCheckBox, kDefaultButton, kButton };

struct ReportDialogItem {
  ReportItemKind kind;
  int id;
  Rect rect;  // dialog units
  std::wstring text;
};

// The dialog's size in dialog units: 25 higher than the template was, for
// the list of what will be sent.
inline constexpr Size kReportDialogSize{300, 215};

// Below the diagnostics box and above the buttons: what will be sent, read
// only, as the box's state calls for (online::DescribeReportContents), so
// that nothing leaves the machine unseen.
inline constexpr Rect kReportContentsRect{7, 140, 286, 48};

struct ReportDialogModel {
  std::wstring title;
  std::vector<ReportDialogItem> items;  // in tab order
};

// The eight items: the intro (crash or not), "What happened:", the note,
// "Your e-mail:", the address, the diagnostics box (with or without the
// crash report), Send and Cancel. Texts are the language's or the English
// default.
ReportDialogModel BuildReportDialogModel(bool crash, bool hasDumps);

}  // namespace window
