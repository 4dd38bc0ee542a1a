// Tamberlyn: the e-mail archive duplicate remover and command-line picture
// converter. main() only wires the layers together; the application object
// runs start-up and exit.
//
// The window (wxWidgets, GTK, WebKit) lives in libtamberlyn_window.so beside
// the executable and is loaded the first time something is to be shown, so
// a command-line conversion starts none of it.
#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/application.h"
#include "enginecore/engine_log.h"
#include "online/update_thread.h"
#include "picture/engine/converter.h"
#include "platform/command_text.h"
#include "platform/known_folders.h"
#include "platform/text.h"

namespace {

constexpr char kWindowModule[] = "libtamberlyn_window.so";

// The window module, loaded on first use and kept to the end of the process
// (the toolkit does not survive being unloaded).
class WindowModule {
 public:
  WindowModule(int argc, char** argv) : argc_(argc), argv_(argv) {}
  ~WindowModule() {
    if (session_) close_(session_);
  }
  WindowModule(const WindowModule&) = delete;
  WindowModule& operator=(const WindowModule&) = delete;

  void ShowMessage(const std::wstring& text, const std::wstring& title) {
    if (Load()) {
      showMessage_(session_, text.c_str(), title.c_str());
    } else {
      std::fprintf(stderr, "%ls\n", text.c_str());
    }
  }
  void ApplySkin() {
    if (Load()) applySkin_(session_);
  }
  void RunMainDialog() {
    if (Load()) runMainDialog_(session_);
  }

 private:
  template <typename Fn>
  bool Find(void* handle, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(dlsym(handle, name));
    return fn != nullptr;
  }

  bool Load() {
    if (session_) return true;
    if (failed_) return false;
    failed_ = true;
    const std::string path = platform::ExecutableFolder() + "/" + kWindowModule;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    using Open = void* (*)(int, char**);
    Open open = nullptr;
    if (!handle || !Find(handle, "TamberlynWindowOpen", open) || !Find(handle, "TamberlynWindowClose", close_) ||
        !Find(handle, "TamberlynWindowShowMessage", showMessage_) ||
        !Find(handle, "TamberlynWindowApplySkin", applySkin_) ||
        !Find(handle, "TamberlynWindowRunMainDialog", runMainDialog_)) {
      const char* why = dlerror();
      std::fprintf(stderr, "tamberlyn: the window cannot be loaded: %s\n", why ? why : path.c_str());
      return false;
    }
    session_ = open(argc_, argv_);
    failed_ = session_ == nullptr;
    return session_ != nullptr;
  }

  int argc_;
  char** argv_;
  void* session_ = nullptr;
  bool failed_ = false;
  void (*close_)(void*) = nullptr;
  void (*showMessage_)(void*, const wchar_t*, const wchar_t*) = nullptr;
  void (*applySkin_)(void*) = nullptr;
  void (*runMainDialog_)(void*) = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  app::theApp.SetCommandLineText(platform::Utf8ToWide(platform::BuildCommandLineText(args)));

  WindowModule window(argc, argv);
  app::AppServices services;
  services.showMessage = [&window](const std::wstring& text, const std::wstring& title) {
    window.ShowMessage(text, title);
  };
  services.applySkin = [&window] { window.ApplySkin(); };
  services.runMainDialog = [&window] { window.RunMainDialog(); };
  services.convertPicture = picture::ConvertFromCommandLine;
  services.startUpdateThread = online::StartUpdateThread;
  services.installEngineLogSink = [] { tovrin::SetLogSink(app::EngineLogSink); };
  app::theApp.SetServices(std::move(services));

  app::theApp.InitInstance();
  // The update thread must not save or log once exit has begun.
  online::StopUpdateThread();
  return app::theApp.ExitInstance();
}
