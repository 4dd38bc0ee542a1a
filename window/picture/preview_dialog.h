// The preview of a rendered picture.
#pragma once

#include <wx/bitmap.h>
#include <wx/dialog.h>

#include "picture/ximage.h"
#include "window/common/text_lookup.h"

namespace window {

// A window showing one picture fitted to its client area, drawn through an
// off-screen buffer; a left click ends it.
class CPreviewDlg : public wxDialog {
 public:
  // `shown` is owned by the caller and lives while the dialog runs.
  CPreviewDlg(wxWindow* parent, const picture::CxImage* shown, const TextLookup& texts);

 private:
  void LayoutCanvas();
  const picture::CxImage* shown_;
  wxBitmap bitmap_;
  wxWindow* canvas_ = nullptr;
};

}  // namespace window
