// The window's side of the program, built as a module of its own
// (libtamberlyn_window.so beside the executable) so that only starting a
// window loads wxWidgets, GTK and WebKit: a command-line conversion never
// does. The executable finds these entry points with dlsym; everything the
// window calls in the lower layers comes from the executable itself, so
// both share one settings record, one application object and one log.
#include <string>

#include "window/frame/session_wx.h"

extern "C" {

__attribute__((visibility("default"))) void* TamberlynWindowOpen(int argc, char** argv) {
  return new WxSession(argc, argv);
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

}  // extern "C"
