// The Wait dialog of the folder scan: a small tool window with an animation
// and Cancel, created once and hidden, shown while a scan runs.
#pragma once

#include <wx/dialog.h>
#include <wx/frame.h>

#include <functional>

#include "window/common/text_lookup.h"

class wxButton;

namespace window {

class CWaitDlg : public wxDialog {
 public:
  // `onCancel` runs when the user presses Cancel or closes the dialog.
  CWaitDlg(wxWindow* parent, const TextLookup& texts, std::function<void()> onCancel);
  void ApplyLanguage();

 private:
  void OnCancel();

  const TextLookup& texts_;
  std::function<void()> onCancel_;
  wxButton* cancel_ = nullptr;
};

}  // namespace window
