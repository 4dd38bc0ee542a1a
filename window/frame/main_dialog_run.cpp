// The duplicate-removal run as the frame shows it: Start and Stop, the
// overwrite question, the progress bar and status text per stage, the
// result's box, and an archive that arrives while a run works.
#include "window/frame/main_dialog.h"

#include "app/application.h"
#include "app/diag_log.h"
#include "platform/text.h"
#include "window/archive_panel/file_exist_dialog.h"
#include "window/archive_panel/run_texts.h"

namespace window {

void CTamberlynDlg::OnStart() {
  if (pstPanel_->DedupRunning()) {
    pstPanel_->RequestDedupStop();
    return;
  }
  const std::wstring destination = DestinationText();
  const std::wstring overwrite = texts_.Get(L"OVERWRITE_DIR");
  if (const wchar_t* error =
          CheckStartRequest(destination, pstPanel_->ArchiveOpen(), pstPanel_->GetSelectedMessageCount())) {
    boxes_.Show(texts_.Get(error), texts_.Get(L"WARING"), MessageIcon::kExclamation);
    return;
  }
  SaveSettings();
  PullDestination();
  progress_->SetRange(kDedupProgressRange);
  progress_->SetValue(0);
  progress_->Show();
  Update();
  const std::wstring folder = ResolveDestinationFolder(destination, overwrite, pstPanel_->SourcePath());
  bool started = false;
  if (folder.empty()) {
    // The source's own folder, with no archive open.
    boxes_.Show(texts_.Get(L"ERR_NOFILES"), texts_.Get(L"WARING"), MessageIcon::kExclamation);
  } else {
    started = pstPanel_->StartDedup(folder, [this](const std::wstring& path) { return AskOverwrite(path); });
  }
  if (!started) {
    progress_->Hide();
    status_->SetLabel(wxString());
  }
}

int CTamberlynDlg::AskOverwrite(const std::wstring& path) {
  CFileExistDlg dialog(this, texts_);
  dialog.filePath = path;
  dialog.DoModal();
  return dialog.choice;
}

void CTamberlynDlg::SetDedupBusy(bool busy) {
  start_->SetLabel(ToWx(texts_.Get(busy ? L"IDC_STOP" : L"IDC_START")));
  ApplyMnemonics();
  addFiles_->Enable(!busy);
  destCombo_->Enable(!busy);
  // The destination is the run's until it ends.
  if (auto it = controls_.find(kIdBrowse); it != controls_.end()) it->second->Enable(!busy);
  if (auto it = controls_.find(kIdOptions); it != controls_.end()) it->second->Enable(!busy);
  busyTimer_.Stop();
  runStage_ = -1;
  if (busy) {
    // The bar stays for the whole run: whatever hid it while the run was
    // being set up (the list loader stopping), it shows again from here.
    progress_->SetRange(kDedupProgressRange);
    progress_->SetValue(0);
    progress_->Show();
    LayoutControls();
  } else {
    // A run that ends, however it ends (its result, a stop when another
    // archive is shown), leaves no progress behind.
    progress_->Hide();
    status_->SetLabel(wxString());
  }
}

void CTamberlynDlg::OnDedupProgress(int stage) {
  if (!pstPanel_->DedupRunning()) return;
  runStage_ = stage;
  if (stage == kStageCollect) {
    // Until the first count of the collection arrives, the bar moves to
    // tell that the run works.
    progress_->Pulse();
    busyTimer_.Start(kBusyTimerPeriodMs);
  } else {
    busyTimer_.Stop();
    progress_->SetValue(DedupProgressPosition(stage, 0, 0));
  }
  if (!openAfterRun_.empty()) return;  // the status text says the run stops
  status_->SetLabel(ToWx(texts_.Get(DedupStageTextKey(stage))));
}

void CTamberlynDlg::OnDedupCount(int stage, int done, int total) {
  if (!pstPanel_->DedupRunning() || stage != runStage_) return;  // late news of an earlier stage
  busyTimer_.Stop();  // a count to show: the bar no longer only pulses
  progress_->SetValue(DedupProgressPosition(stage, done, total));
  if (!openAfterRun_.empty()) return;
  status_->SetLabel(ToWx(FillIn(texts_.Get(kStageCountFormat).c_str(), {texts_.Get(DedupStageTextKey(stage)), std::to_wstring(done),
                                                    std::to_wstring(total)})));
}

void CTamberlynDlg::OnDedupDone(const DedupJobResult& result) {
  DedupResultBox box;
  if (!pstPanel_->OnDedupFinished(result, box)) return;  // stale
  if (askingAboutRun_) {
    // The run ended while the user was asked about it: its box follows
    // the question rather than opening over it.
    deferredBox_ = box;
    return;
  }
  boxes_.Show(box.text, box.title, box.icon);
  // The archive the run was stopped for opens once the user has read what
  // became of the run.
  if (!openAfterRun_.empty()) {
    const std::wstring path = std::move(openAfterRun_);
    openAfterRun_.clear();
    AddPaths(path);
  }
}

void CTamberlynDlg::AskAboutRunningRun(const std::wstring& path) {
  if (shutDown_) return;
  if (!pstPanel_->DedupRunning()) {
    // The run ended while the question waited its turn: nothing to ask.
    AddPaths(path);
    return;
  }
  if (askingAboutRun_) {
    app::WriteLogLineF(L"jqd.handover.ignored", "%s", platform::WideToUtf8(path).c_str());
    return;
  }
  askingAboutRun_ = true;
  const bool stop = boxes_.Ask(FillIn(texts_.Get(kHandOverQuestionFormat).c_str(), {path}),
                               app::CTamberlynApp::GetAppName(), texts_.Get(kHandOverStop), texts_.Get(kHandOverKeep));
  askingAboutRun_ = false;
  if (shutDown_) return;
  if (deferredBox_) {
    const DedupResultBox box = *deferredBox_;
    deferredBox_.reset();
    boxes_.Show(box.text, box.title, box.icon);
  }
  if (!stop) {
    app::WriteLogLineF(L"jqd.handover.kept", "%s", platform::WideToUtf8(path).c_str());
    return;
  }
  if (!pstPanel_->DedupRunning()) {
    AddPaths(path);
    return;
  }
  app::WriteLogLineF(L"jqd.handover.stop", "%s", platform::WideToUtf8(path).c_str());
  openAfterRun_ = path;
  pstPanel_->RequestDedupStop();
  status_->SetLabel(ToWx(texts_.Get(kRunStopping)));
}

}  // namespace window
