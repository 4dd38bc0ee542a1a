// The online services' dialogs: the update offer, a promotion, the partner
// deals page and the bug report. Each draws what its plain model says; the
// window's online commands open them.
#pragma once

#include <string>

#include "online/bug_report.h"
#include "online/promo.h"
#include "window/frame/text_lookup.h"

class wxBitmap;
class wxWindow;

namespace window {

// One of the program's own pictures (res/) by resource number, scaled to
// `side` pixels square when given; an empty bitmap when there is none.
wxBitmap LoadResourceBitmap(int number, int side = 0);

// The update dialog for `version`, modally: online::kIdOk when the user
// chose the action button, else online::kIdCancel. Either button saves
// `disableUpdates` when the box is set.
int ShowUpdateDialog(wxWindow* parent, const std::wstring& version, const TextLookup& texts);

// A downloaded promotion, modally: 1 when the user chose the download
// button (its link is then open), else 2. "No, thanks" blocks it.
int ShowPromoDialog(wxWindow* parent, const online::CPromo& promo, const TextLookup& texts);

// The partner deals page, modally; it ends through its close box or Escape.
void ShowPartnerDealsDialog(wxWindow* parent, const TextLookup& texts);

// The bug report dialog, modally: online::kIdOk with `answer` filled when
// the user pressed Send, else online::kIdCancel.
int ShowReportBugDialog(wxWindow* parent, const online::ReportDialogRequest& request,
                        online::ReportDialogAnswer& answer);

}  // namespace window
