// Tamberlyn: the e-mail archive duplicate remover and command-line picture
// converter. main() only wires the layers together; the application object
// runs start-up and exit.
//
// The executable holds start-up and the picture converter. The window and
// all that only it uses (wxWidgets, GTK and WebKit, the archive engine, the
// online services and the e-mail library with curl, GMime, libxml2 and
// poppler) live in libtamberlyn_window.so beside it, loaded the first time
// the window side is needed, so a command-line conversion starts none of it.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/application.h"
#include "enginecore/engine_log.h"
#include "picture/engine/converter.h"
#include "platform/command_text.h"
#include "platform/known_folders.h"
#include "platform/path_text.h"
#include "platform/text.h"

namespace {

constexpr char kWindowModule[] = "libtamberlyn_window.so";

// The window module, loaded on first use and kept to the end of the process
// (the toolkit does not survive being unloaded). Loading it starts nothing;
// the toolkit starts with the first thing shown.
class WindowModule {
 public:
  WindowModule(int argc, char** argv) : argc_(argc), argv_(argv) {}
  ~WindowModule() {
    if (session_) close_(session_);
  }
  WindowModule(const WindowModule&) = delete;
  WindowModule& operator=(const WindowModule&) = delete;

  void ShowMessage(const std::wstring& text, const std::wstring& title) {
    if (Open()) {
      showMessage_(session_, text.c_str(), title.c_str());
    } else {
      std::fprintf(stderr, "%s\n", platform::WideToUtf8(text).c_str());
    }
  }
  void ApplySkin() {
    if (Open()) applySkin_(session_);
  }
  void RunMainDialog() {
    if (Open()) runMainDialog_(session_);
  }
  uint32_t StartUpdates(app::CTamberlynApp& app) { return Load() ? startUpdates_(&app) : 0; }
  // At exit; a process that never loaded the module has no update thread.
  void StopUpdates() {
    if (loaded_) stopUpdates_();
  }

 private:
  template <typename Fn>
  bool Find(void* handle, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(dlsym(handle, name));
    return fn != nullptr;
  }

  bool Load() {
    if (loaded_) return true;
    if (loadFailed_) return false;
    loadFailed_ = true;
    const std::string path = platform::ExecutableFolder() + "/" + kWindowModule;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle || !Find(handle, "TamberlynWindowOpen", open_) || !Find(handle, "TamberlynWindowClose", close_) ||
        !Find(handle, "TamberlynWindowShowMessage", showMessage_) ||
        !Find(handle, "TamberlynWindowApplySkin", applySkin_) ||
        !Find(handle, "TamberlynWindowRunMainDialog", runMainDialog_) ||
        !Find(handle, "TamberlynWindowStartUpdates", startUpdates_) ||
        !Find(handle, "TamberlynWindowStopUpdates", stopUpdates_)) {
      const char* why = dlerror();
      std::fprintf(stderr, "tamberlyn: the window cannot be loaded: %s\n", why ? why : path.c_str());
      return false;
    }
    loaded_ = true;
    return true;
  }

  bool Open() {
    if (session_) return true;
    if (openFailed_ || !Load()) return false;
    session_ = open_(argc_, argv_);
    openFailed_ = session_ == nullptr;
    return session_ != nullptr;
  }

  int argc_;
  char** argv_;
  bool loaded_ = false;
  bool loadFailed_ = false;
  bool openFailed_ = false;
  void* session_ = nullptr;
  void* (*open_)(int, char**) = nullptr;
  void (*close_)(void*) = nullptr;
  void (*showMessage_)(void*, const wchar_t*, const wchar_t*) = nullptr;
  void (*applySkin_)(void*) = nullptr;
  void (*runMainDialog_)(void*) = nullptr;
  uint32_t (*startUpdates_)(app::CTamberlynApp*) = nullptr;
  void (*stopUpdates_)() = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  app::theApp.SetCommandLineText(platform::WidenPath(platform::BuildCommandLineText(args)));

  WindowModule window(argc, argv);
  app::AppServices services;
  services.showMessage = [&window](const std::wstring& text, const std::wstring& title) {
    window.ShowMessage(text, title);
  };
  services.applySkin = [&window] { window.ApplySkin(); };
  services.runMainDialog = [&window] { window.RunMainDialog(); };
  services.convertPicture = picture::ConvertFromCommandLine;
  services.startUpdateThread = [&window](app::CTamberlynApp& app) { return window.StartUpdates(app); };
  services.installEngineLogSink = [] { tovrin::SetLogSink(app::EngineLogSink); };
  app::theApp.SetServices(std::move(services));

  app::theApp.InitInstance();
  // The update thread must not save or log once exit has begun.
  window.StopUpdates();
  return app::theApp.ExitInstance();
}
