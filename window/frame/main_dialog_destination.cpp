// The destination box (a folder whose name is not UTF-8 is shown with U+FFFD
// and found again by what is shown), choosing a folder for it, and the
// settings the dialog loads and saves.
#include "window/frame/main_dialog.h"

#include <wx/dirdlg.h>

#include "app/application.h"
#include "app/diag_log.h"
#include "app/settings.h"
#include "platform/path_text.h"
#include "platform/text.h"
#include "window/frame/dialog_settings.h"

namespace window {

void CTamberlynDlg::PullDestination() {
  textState_.destination.selection = destCombo_->GetSelection();
  textState_.destination.text = DestinationText();
}

wxString CTamberlynDlg::ShowDestination(const std::wstring& path) {
  if (platform::HasEscapedBytes(path)) shownDestinations_[platform::DisplayPath(path)] = path;
  return ToWx(path);
}

std::wstring CTamberlynDlg::DestinationText() const {
  const std::wstring shown = FromWx(destCombo_->GetValue());
  const auto it = shownDestinations_.find(shown);
  return it == shownDestinations_.end() ? shown : it->second;
}

void CTamberlynDlg::PushDestination() {
  const ComboModel& dest = textState_.destination;
  destCombo_->Clear();
  for (const std::wstring& entry : dest.entries) destCombo_->Append(ShowDestination(entry));
  if (dest.selection >= 0) {
    destCombo_->SetSelection(dest.selection);
  } else {
    destCombo_->ChangeValue(ShowDestination(dest.text));
  }
}

void CTamberlynDlg::LoadSettings() {
  PullDestination();
  LoadDialogSettings({&textState_.destination, textState_.pages.resize, textState_.pages.convert, &app::theSettings},
                     texts_.Get(L"OVERWRITE_DIR"));
  PushDestination();
  pictureView_->Sync();
}

void CTamberlynDlg::SaveSettings() {
  PullDestination();
  SaveDialogSettings({&textState_.destination, textState_.pages.resize, textState_.pages.convert, &app::theSettings},
                     texts_.Get(L"OVERWRITE_DIR"));
}

namespace {

// What PickFolder's codes and log fields mean on this system: 0 a folder was
// chosen; 1 the user cancelled; 2 the chooser could not be made or shown;
// 3 the choice is no folder of the file system. The log fields keep their
// names: init is 0 (nothing to initialise), create 0 or E_FAIL when no
// chooser could be made, show 0, 0x800704C7 (cancelled) or E_FAIL, path 0 or
// E_FAIL when the choice named no existing folder.
constexpr unsigned kOk = 0;
constexpr unsigned kFail = 0x80004005u;
constexpr unsigned kCancelled = 0x800704C7u;

}  // namespace

int CTamberlynDlg::PickFolder(wxWindow* owner, const std::wstring& title, std::wstring& path) {
  unsigned create = kFail;
  unsigned show = kFail;
  unsigned pathResult = kFail;
  int result = 2;
  {
    wxDirDialog dialog(owner, title.empty() ? wxString(wxDirSelectorPromptStr) : ToWx(title), wxString(),
                       wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    create = kOk;
    const int shown = dialog.ShowModal();
    if (shown == wxID_CANCEL) {
      show = kCancelled;
      result = 1;
    } else if (shown == wxID_OK) {
      show = kOk;
      const std::wstring chosen = ChosenPath(dialog);
      if (!chosen.empty() && IsExistingFolder(chosen)) {
        pathResult = kOk;
        path = chosen;
        result = 0;
      } else {
        result = 3;
      }
    }
  }
  if (result == 2 || result == 3) {
    app::WriteLogLineF(L"folder.pick.fail", "result=%d init=0x%08X create=0x%08X show=0x%08X path=0x%08X", result, kOk,
                       create, show, pathResult);
  }
  return result;
}

void CTamberlynDlg::ShowFolderPickError(int code) {
  if (code == 0 || code == 1) return;
  const wchar_t* key = code == 3 ? L"FOLDER_NO_PATH" : L"FOLDER_PICK_FAILED";
  boxes_.Show(texts_.Get(key), app::CTamberlynApp::GetAppName(), MessageIcon::kInformation);
}

void CTamberlynDlg::OnBrowseDestination() {
  std::wstring path;
  const int code = PickFolder(this, std::wstring(), path);
  if (code != 0) {
    ShowFolderPickError(code);
    return;
  }
  // No test for a duplicate entry: the new one is the last and selected.
  destCombo_->Append(ShowDestination(path));
  destCombo_->SetSelection(static_cast<int>(destCombo_->GetCount()) - 1);
  PullDestination();
}

}  // namespace window
