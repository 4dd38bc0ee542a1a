/*
 * Builds the wait dialog: an animation above a Cancel button, both centred, with the dialog
 * centred on its parent. The Cancel button and the close box both only run the caller's callback,
 * so the dialog is neither closed nor destroyed here. ApplyLanguage relabels the button after a
 * language change.
 */
#include "window/frame/wait_dialog.h"

#include <wx/activityindicator.h>
#include <wx/animate.h>
#include <wx/button.h>
#include <wx/sizer.h>

#include <filesystem>

#include "platform/known_folders.h"
#include "window/common/accessibility_wx.h"
#include "window/common/support_wx.h"

namespace window {

CWaitDlg::CWaitDlg(wxWindow* parent, const TextLookup& texts, std::function<void()> onCancel)
    : wxDialog(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxFRAME_TOOL_WINDOW),
      texts_(texts),
      onCancel_(std::move(onCancel)) {
  SetFont(wxFontInfo(9).FaceName("Segoe UI"));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  // "wait.gif" beside the program when it is there, else the toolkit's own
  // spinner.
  wxWindow* animation = nullptr;
  const std::string gif = platform::ExecutableFolder() + "/wait.gif";
  std::error_code ec;
  // The error_code overload means an unreadable folder counts as no file, and the spinner is used.
  if (std::filesystem::exists(gif, ec)) {
    auto* ctrl = new wxAnimationCtrl(this, 1117, wxNullAnimation);
    if (ctrl->LoadFile(wxString::FromUTF8(gif))) {
      ctrl->Play();
      animation = ctrl;
    } else {
      // A file that exists but does not load is dropped, and the spinner takes its place.
      ctrl->Destroy();
    }
  }
  if (animation == nullptr) {
    auto* spinner = new wxActivityIndicator(this, 1117, wxDefaultPosition, wxSize(48, 48));
    spinner->Start();
    animation = spinner;
  }
  sizer->Add(animation, 0, wxALIGN_CENTRE | wxALL, 12);
  cancel_ = new wxButton(this, wxID_CANCEL, ToWx(texts_.Get(L"IDCANCEL")));
  sizer->Add(cancel_, 0, wxALIGN_CENTRE | wxLEFT | wxRIGHT | wxBOTTOM, 12);
  SetSizerAndFit(sizer);
  SetAccessibleName(this, "Wait");
  // The handler does not skip the event, so the dialog's default Cancel handling never runs.
  cancel_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnCancel(); });
  // Handling close without Skip keeps the toolkit's default close handling from running, so the
  // close box too only reaches OnCancel.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { OnCancel(); });
  CentreOnParent();
}

void CWaitDlg::ApplyLanguage() { cancel_->SetLabel(ToWx(texts_.Get(L"IDCANCEL"))); }

void CWaitDlg::OnCancel() {
  // Hidden, not destroyed: the dialog lives as long as the window.
  if (onCancel_) onCancel_();
}

}  // namespace window
