#include "window/frame/session_wx.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/init.h>
#include <wx/msgdlg.h>

#include <cstdio>

#include "app/diag_log.h"
#include "platform/text.h"
#include "window/common/accessibility_wx.h"
#include "window/common/support_wx.h"
#include "window/frame/main_dialog.h"
#include "window/frame/ui_metrics_wx.h"

namespace {

class TamberlynWxApp : public wxApp {
 public:
  // Start-up runs from main(), not from the toolkit's OnInit.
  bool OnInit() override { return true; }

  // Every dialog reads as a dialog to assistive tools, as it shows.
  int FilterEvent(wxEvent& event) override {
    if (event.GetEventType() == wxEVT_SHOW) {
      if (auto* dialog = wxDynamicCast(event.GetEventObject(), wxDialog)) window::MarkAsDialog(dialog);
    }
    return Event_Skip;
  }
};

}  // namespace

WxSession::~WxSession() {
  if (started_) {
    wxTheApp->OnExit();
    wxEntryCleanup();
  }
}

bool WxSession::Start() {
  if (started_) return true;
  if (failed_) return false;
  wxApp::SetInstance(new TamberlynWxApp());
  // The program reads its arguments itself, byte for byte; the toolkit gets
  // only a fixed program name, so that it never converts an argument or the
  // program's path (and never tells the user it could not: a file name need
  // not be UTF-8).
  static char programName[] = "tamberlyn";
  static char* toolkitArgv[] = {programName, nullptr};
  int toolkitArgc = 1;
  if (!wxEntryStart(toolkitArgc, toolkitArgv) || !wxTheApp->CallOnInit()) {
    std::fputs("tamberlyn: the window cannot be shown (no display?)\n", stderr);
    failed_ = true;
    return false;
  }
  // A failed wx assertion is logged; a dialog about it would stop the window.
  window::InstallWxAssertHandler([](const std::string& report) {
    std::fprintf(stderr, "tamberlyn: wx assertion: %s\n", report.c_str());
    app::WriteLogLine(L"wx.assert", platform::Utf8ToWide(report).c_str());
  });
  started_ = true;
  return true;
}

void WxSession::ShowMessage(const std::wstring& text, const std::wstring& title) {
  if (!Start()) {
    std::fprintf(stderr, "%s\n", platform::WideToUtf8(text).c_str());
    return;
  }
  wxMessageBox(window::ToWx(text), window::ToWx(title), wxOK);
}

void WxSession::ApplySkin() {
  if (Start()) window::LogUiMetrics();
}

void WxSession::RunMainDialog() {
  if (!Start()) return;
  auto* dialog = new window::CTamberlynDlg(nullptr);
  dialog->RunModal();  // the frame destroys itself when it closes
}
