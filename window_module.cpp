// The window's side of the program, built as a module of its own
// (libtamberlyn_window.so beside the executable) so that only the window
// loads wxWidgets, GTK and WebKit, and with the archive engine, the online
// services and the e-mail library curl, GMime, libxml2 and poppler: a
// command-line conversion never does. The executable finds these entry
// points with dlsym; start-up, the settings, the logs and the picture engine
// come from the executable itself, so both share one settings record, one
// application object and one log.
#include <cstdint>
#include <string>

#include "online/update_thread.h"
#include "window/frame/session_wx.h"

extern "C" {

// The arguments are the program's own to read; the toolkit is given none.
__attribute__((visibility("default"))) void* TamberlynWindowOpen(int /*argc*/, char** /*argv*/) {
  return new WxSession();
}

__attribute__((visibility("default"))) void TamberlynWindowClose(void* session) {
  delete static_cast<WxSession*>(session);
}

__attribute__((visibility("default"))) void TamberlynWindowShowMessage(void* session, const wchar_t* text,
                                                                       const wchar_t* title) {
  static_cast<WxSession*>(session)->ShowMessage(text, title);
}

__attribute__((visibility("default"))) void TamberlynWindowApplySkin(void* session) {
  static_cast<WxSession*>(session)->ApplySkin();
}

__attribute__((visibility("default"))) void TamberlynWindowRunMainDialog(void* session) {
  static_cast<WxSession*>(session)->RunMainDialog();
}

// The update thread is the online services', which live here; start-up
// starts it before the window opens, and exit stops it.
__attribute__((visibility("default"))) uint32_t TamberlynWindowStartUpdates(app::CTamberlynApp* app) {
  return online::StartUpdateThread(*app);
}

__attribute__((visibility("default"))) void TamberlynWindowStopUpdates() { online::StopUpdateThread(); }

}  // extern "C"
