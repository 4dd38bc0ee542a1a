// The bug report form: a note, an address, whether to send the log and
// dumps, and what will be sent.
#pragma once

#include "online/bug_report.h"

class wxWindow;

namespace window {

// The bug report dialog, modally: online::kIdOk with `answer` filled when
// the user pressed Send, else online::kIdCancel.
int ShowReportBugDialog(wxWindow* parent, const online::ReportDialogRequest& request,
                        online::ReportDialogAnswer& answer);

}  // namespace window
