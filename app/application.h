// The application object: start-up, the single-instance rule, the choice
// between the command-line picture converter and the window, and exit.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/command_line.h"
#include "platform/instance_lock.h"

namespace app {

class CTamberlynApp;

// What start-up needs of the layers above the shell (the window, the online
// services, the picture converter and the archive engine). The executable
// wires them in main(); tests put recorders in their place. An empty function
// is skipped.
struct AppServices {
  // Installs the archive engine's log sink (step 7 of start-up).
  std::function<void()> installEngineLogSink;
  // Converts one picture as the command line says (the picture converter);
  // returns the process exit code (0 when the picture was written).
  std::function<int(CTamberlynApp&)> convertPicture;
  // Shows a message box with an OK button: text and title.
  std::function<void(const std::wstring& text, const std::wstring& title)> showMessage;
  // Starts the background update thread; returns its id, or 0 when it could
  // not be started.
  std::function<uint32_t(CTamberlynApp&)> startUpdateThread;
  // Loads the saved look of the window and logs the user-interface metrics.
  std::function<void()> applySkin;
  // Runs the main window until it closes.
  std::function<void()> runMainDialog;
};

class CTamberlynApp {
 public:
  // Timings of the hand-over to a running instance.
  struct HandoverTiming {
    int initialDelayMs = 500;
    int attempts = 50;
    int retryDelayMs = 500;
  };

  explicit CTamberlynApp(AppServices services = {});

  // Wires the services of the layers above; main() calls it before InitInstance.
  void SetServices(AppServices services) { services_ = std::move(services); }

  // The command-line text after the program name, as Windows would hand it
  // over (see platform::BuildCommandLineText).
  void SetCommandLineText(std::wstring text) { commandLineText_ = std::move(text); }
  const std::wstring& GetCommandLineText() const { return commandLineText_; }

  void SetHandoverTiming(const HandoverTiming& timing) { handoverTiming_ = timing; }

  // Runs the whole program: prepares the process, then converts one picture,
  // or hands the command line to a running instance, or runs the main window.
  // Always returns false, as the framework's InitInstance of the original
  // design does: the caller goes straight on to ExitInstance.
  bool InitInstance();

  // Saves the settings; returns the process exit code: the converter's when
  // it ran (a failed conversion is not a success to a script), else 0.
  int ExitInstance();

  // Opens the help file beside the executable; failures are ignored.
  void WinHelp(uint32_t data, uint32_t command);

  // The picture converter's entry; returns at once while no converter is
  // wired. Keeps the converter's exit code for ExitInstance.
  void ConvertFromCommandLine();

  // The application name: the executable's file name without folder and
  // extension. Title of message boxes and part of the log's fallback folder.
  static std::wstring GetAppName();

  // The usage text of the command line, with the executable's file name in
  // its four places.
  static std::wstring FormatUsageText(const std::wstring& exeFileName);

  // Sends `commandLineText` without its first and last character (cut to
  // 1,023 UTF-16 characters) to the running instance's hand-over socket. True
  // when a connection took the message.
  bool HandOverToRunningInstance(const std::wstring& commandLineText) const;

  CommandLine commandLine;
  platform::InstanceLock singleInstanceMutex;
  uint32_t updateThreadId = 0;

 private:
  AppServices services_;
  std::wstring commandLineText_;
  HandoverTiming handoverTiming_;
  int exitCode_ = 0;
};

// The name of the single-instance lock and of the hand-over socket.
inline constexpr const char* kSingleInstanceName = "Brindlewax Tovrin";
inline constexpr const char* kHandoverSocketName = "mypipe";
// The longest text handed over, in UTF-16 characters.
inline constexpr size_t kHandoverMaxChars = 1023;

// The archive engine's log sink: one diagnostic line per engine line.
void EngineLogSink(const std::wstring& tag, const std::wstring& line);

// The one application object.
extern CTamberlynApp theApp;

}  // namespace app
