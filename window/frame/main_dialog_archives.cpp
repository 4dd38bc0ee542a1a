// Archives arriving: from the command line, a second start, the Add button,
// a drop or a folder scan, and the archive opened on its worker.
#include "window/frame/main_dialog.h"

#include <wx/filedlg.h>

#include <filesystem>
#include <system_error>

#include "app/application.h"
#include "platform/path_text.h"
#include "window/frame/received_paths.h"

namespace window {

namespace {

// A path made absolute, so a relative one from a drop or a hand-over names
// the same file whatever the working folder; no length limit applies.
std::wstring FullPath(const std::wstring& path) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(platform::ToFsPath(path), ec);
  return ec ? path : platform::FromFsPath(full.lexically_normal());
}

}  // namespace

bool CTamberlynDlg::IsExistingFolder(const std::wstring& path) {
  std::error_code ec;
  return std::filesystem::is_directory(platform::ToFsPath(path), ec);
}

void CTamberlynDlg::HandleStartupArgument() {
  const std::wstring& text = app::theApp.GetCommandLineText();
  if (text.size() < 2) return;
  HandleReceivedPath(text.substr(1, text.size() - 2));
}

void CTamberlynDlg::HandleReceivedPath(const std::wstring& received) {
  const std::wstring path = FullPath(received);
  if (IsExistingFolder(path)) {
    AddFolder(path);
  } else if (IsArchivePath(path)) {
    AddPaths(path);
  }
}

void CTamberlynDlg::OnAddFiles() {
  // Add folder shows the same dialog: it picks one archive, not a folder.
  // Titled as the button that opens it, without its ellipsis.
  std::wstring title = texts_.Get(L"PST_OPEN_FILE");
  while (!title.empty() && (title.back() == L'.' || title.back() == L'\u2026' || title.back() == L' ')) title.pop_back();
  wxFileDialog dialog(this, ToWx(title), wxString(), wxString(), "Outlook data files (*.pst;*.ost)|*.pst;*.ost",
                      wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxRESIZE_BORDER);
  if (dialog.ShowModal() != wxID_OK) return;
  AddPaths(ChosenPath(dialog));
}

void CTamberlynDlg::OnDropFiles(const std::vector<std::wstring>& files) {
  // Only the first file counts; a folder is no archive.
  if (files.empty()) return;
  const std::wstring path = FullPath(files[0]);
  if (IsArchivePath(path) && !IsExistingFolder(path)) AddPaths(path);
}

void CTamberlynDlg::AddFolder(const std::wstring& folder) {
  if (!waitDlg_->IsShown()) waitDlg_->CentreOnParent();
  waitDlg_->Show();
  waitDlg_->Raise();
  // A scan already running takes the folder after its own.
  scanner_->Add(folder, scanDescend_);
}

void CTamberlynDlg::ScanFolderList(const std::vector<std::wstring>& folders) {
  for (const std::wstring& folder : folders) scanner_->Add(folder, /*descend=*/true);
}

void CTamberlynDlg::OnAddPathMessage(const std::wstring& path) {
  if (!IsArchivePath(path)) return;
  list_->AddFile(path);
  if (addedPaths_++ % 10 == 0) pstPanel_->UpdateExportCount();
  // The list took the focus; the Wait dialog keeps it, and stays on top.
  if (waitDlg_->IsShown()) {
    waitDlg_->Raise();
    waitDlg_->SetFocus();
  }
}

void CTamberlynDlg::OnCommandLineMessage(const std::wstring& text) {
  if (text.size() < 2) return;
  const std::wstring path = FullPath(text.substr(1, text.size() - 2));
  if (IsExistingFolder(path)) {
    AddFolder(path);
  } else if (IsArchivePath(path)) {
    if (picturePath_.empty()) {
      picturePath_ = path;
      ShowCurrentPicture();
    }
    list_->AddFile(path);
  }
}

void CTamberlynDlg::StopFolderScan() {
  scanner_->RequestStop();
  waitDlg_->Hide();
  pstPanel_->UpdateExportCount();
}

void CTamberlynDlg::OnFolderScanDone() {
  // A folder handed over after the thread's last look starts a new walk.
  if (!scanner_->Busy()) StopFolderScan();
}

void CTamberlynDlg::AddPaths(const std::wstring& path) {
  if (!IsArchivePath(path) || opener_.Opening()) return;
  if (pstPanel_->DedupRunning()) {
    // A run is never ended unasked. Once stopping for an archive, a newer
    // one takes its place. The question waits until whatever brought the
    // path (a drop, the hand-over server) has been answered.
    if (!openAfterRun_.empty()) {
      openAfterRun_ = path;
    } else {
      CallAfter([this, path] { AskAboutRunningRun(path); });
    }
    return;
  }
  pstPanel_->Reset();
  start_->Disable();
  addFiles_->Disable();
  ShowBusyProgress(true, texts_.Get(L"PST_LOADING_FOLDERS"));
  CPstPanel* panel = pstPanel_.get();
  if (!opener_.Start(path, [panel](const std::wstring& p, std::string& e) { return panel->OpenArchive(p, e); },
                     channel_)) {
    ShowBusyProgress(false, std::wstring());
    start_->Enable();
    addFiles_->Enable();
    pstPanel_->OpenArchiveNow(path);
  }
}

void CTamberlynDlg::OnArchiveOpened(bool ok) {
  opener_.Finished();
  ShowBusyProgress(false, std::wstring());
  start_->Enable();
  addFiles_->Enable();
  if (ok) {
    pstPanel_->ShowArchive();
  } else {
    pstPanel_->ShowOpenError(opener_.Path(), opener_.Error());
  }
}

void CTamberlynDlg::ShowBusyProgress(bool on, const std::wstring& text) {
  // While a run works the bar and the status text are the run's.
  if (pstPanel_ && pstPanel_->DedupRunning()) return;
  statusText_ = on ? text : std::wstring();
  status_->SetLabel(ToWx(statusText_));
  progress_->Show(on);
  if (on) {
    progress_->Pulse();
    busyTimer_.Start(kBusyTimerPeriodMs);
  } else {
    busyTimer_.Stop();
    progress_->SetValue(0);
  }
}

}  // namespace window
