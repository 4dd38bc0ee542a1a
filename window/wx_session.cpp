/*
 * Starts wxWidgets the first time it is needed, then shows message boxes or runs the main dialog.
 * Start remembers both success and failure, so a failed start is never retried and message text
 * falls back to stderr.
 */
#include "window/wx_session.h"

#include <wx/app.h>
#include <wx/init.h>
#include <wx/msgdlg.h>

#include <cstdio>

#include "window/main_dialog.h"

namespace {

class TamberlynWxApp : public wxApp {
 public:
  // Start-up runs from main(), not from the toolkit's OnInit.
  bool OnInit() override { return true; }
};

}  // namespace

// Tears the toolkit down only after a successful start, calling OnExit before wxEntryCleanup.
WxSession::~WxSession() {
  if (started_) {
    wxTheApp->OnExit();
    wxEntryCleanup();
  }
}

bool WxSession::Start() {
  if (started_) return true;
  if (failed_) return false;
  // The instance must be set before wxEntryStart, which uses it.
  wxApp::SetInstance(new TamberlynWxApp());
  if (!wxEntryStart(argc_, argv_) || !wxTheApp->CallOnInit()) {
    std::fputs("tamberlyn: the window cannot be shown (no display?)\n", stderr);
    failed_ = true;
    return false;
  }
  started_ = true;
  return true;
}

void WxSession::ShowMessage(const std::wstring& text, const std::wstring& title) {
  if (!Start()) {
    std::fprintf(stderr, "%ls\n", text.c_str());
    return;
  }
  wxMessageBox(wxString(text), wxString(title), wxOK);
}

void WxSession::RunMainDialog() {
  if (!Start()) return;
  auto* dialog = new CTamberlynDlg(nullptr);
  dialog->RunModal();  // the frame destroys itself when it closes
}
