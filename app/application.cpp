/*
 * Runs the application object's start-up and exit. InitInstance installs the crash handlers, sends
 * platform diagnostics to the log, parses the command line and loads the settings. It then runs
 * the picture converter, or shows the usage text, or hands a quoted path to an instance that is
 * already running, or runs the main window. Each AppServices function is called only when it is
 * set. ConvertFromCommandLine stores the converter's exit code, and ExitInstance saves the
 * settings and returns that code, so SetServices and SetCommandLineText must come before
 * InitInstance.
 */
#include "app/application.h"

#include <chrono>
#include <string>
#include <thread>

#include "app/crash_handlers.h"
#include "app/diag_log.h"
#include "app/locale_manager.h"
#include "app/settings.h"
#include "platform/diagnostics.h"
#include "platform/format.h"
#include "platform/handover.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/path_text.h"
#include "platform/text.h"

namespace app {

// It is built with empty services, so every service step is skipped until SetServices wires them.
CTamberlynApp theApp;

namespace {

// The usage text of the command line: 24 lines joined by CR LF; each "%s" is
// the executable's file name.
constexpr const char* kUsageFormat =
    "Usage of command line converter:\r\n"
    "%s -in \"inputFile\" -out \"outputFolder\" [options]\r\n"
    "Where [options] are\r\n"
    "-w Width:\twidth of the resulting image in pixels\r\n"
    "-h Height:\theight of the resulting image in pixels\r\n"
    "-outformat [jpeg|gif|bmp|png|pcx|tif|tga]:\tformat of output image\r\n"
    "-aspect:\tMaintain original aspect ratio\r\n"
    "-switchSides:\tSwitch width and height to match long sides\r\n"
    "-smartCrop:\tSmart cropping\r\n"
    "-heightPriority:\tPredefine height\r\n"
    "-notSmaller:\tDo not resize when original size is less then a new one\r\n"
    "-autorotate:\tAutorotate image using Exif information\r\n"
    "-grayscale:\tConvert to grayscale\r\n"
    "-cw Canvas Width:\tEnable the canvas resizing. Width of the canvas for resulting image.\r\n"
    "-ch Canvas Height:\tEnable the canvas resizing. Height of the canvas for resulting image.\r\n"
    "-cc Canvas Color:\tEnable the canvas resizing. Color of the canvas (In #RRGGBB format, #FF0000 - Red). "
    "Default value is #FFFFFF - White.\r\n"
    "-autobalance:\tAuto-balance\r\n"
    "-interpolation:\tInterpolation mode (1-18, see program help for details)\r\n"
    "-suffix Suffix:\tRename output file - add a suffix\r\n"
    "-------------\r\n"
    "Examples\r\n"
    "1) %s -in \"/home/user/in/file.jpg\" -out \"/home/user/results\" -w 1024 -h 768 -aspect -notSmaller\r\n"
    "2) %s -in \"/home/user/in/file.jpg\" -out \"/home/user/results\" -aspect -outformat png -autorotate\r\n"
    "3) %s -in \"/home/user/in/file.jpg\" -out \"/home/user/results\" -aspect -w 800 -h 600 -cw 800 -ch 600 -cc #FFFFFF";

constexpr const wchar_t* kHelpFileName = L"Tamberlyn.chm";

// Zero or negative delays do not sleep, so a timing of 0 makes the hand-over retries immediate.
void SleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Only '/' counts as a separator, so "/usr/bin/x" gives "x", and a path without a slash is
// returned whole.
std::string ExecutableFileName() {
  const std::string exe = platform::ExecutablePath();
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? exe : exe.substr(slash + 1);
}

// What the platform layer has to tell goes to the diagnostic log.
void PlatformDiagnosticSink(const std::string& key, const std::string& message) {
  // Both parts are widened from UTF-8 because WriteLogLine takes wide text.
  WriteLogLine(platform::Utf8ToWide(key).c_str(), platform::Utf8ToWide(message).c_str());
}

}  // namespace

CTamberlynApp::CTamberlynApp(AppServices services) : services_(std::move(services)) {}

std::wstring CTamberlynApp::GetAppName() {
  return platform::Utf8ToWide(platform::ExecutableBaseName());
}

std::wstring CTamberlynApp::FormatUsageText(const std::wstring& exeFileName) {
  const std::string name = platform::WideToUtf8(exeFileName);
  // The format holds four "%s", so the same name is passed four times.
  return platform::Utf8ToWide(platform::FormatText(kUsageFormat, name.c_str(), name.c_str(),
                                                   name.c_str(), name.c_str()));
}

bool CTamberlynApp::HandOverToRunningInstance(const std::wstring& text) const {
  // The text arrives quoted; the running window wants the bare path.
  std::wstring path = text.size() >= 2 ? text.substr(1, text.size() - 2) : std::wstring();
  std::string bytes = platform::PathToUtf16Le(path);
  // The limit is in bytes: 1,023 UTF-16 units are 2,046 bytes.
  if (bytes.size() > kHandoverMaxChars * 2) {
    bytes.resize(kHandoverMaxChars * 2);
    // Never end on the first half of a surrogate pair.
    const auto hi = static_cast<unsigned char>(bytes[bytes.size() - 1]);
    // In little-endian order the high byte of a unit is its second byte, so the last byte shows
    // whether the final unit is a high surrogate. Dropping that unit leaves 1,022 units.
    if (hi >= 0xD8 && hi <= 0xDB) bytes.resize(bytes.size() - 2);
  }

  // With the default timing this is 500 ms, then up to 50 attempts 500 ms apart, about 25.5
  // seconds before it gives up.
  SleepMs(handoverTiming_.initialDelayMs);
  for (int attempt = 0; attempt < handoverTiming_.attempts; ++attempt) {
    switch (platform::SendHandoverMessage(kHandoverSocketName, bytes)) {
      case platform::HandoverSend::Sent:
        return true;
      case platform::HandoverSend::Refused:
        return false;  // not our socket: never write a path to it
      case platform::HandoverSend::NoServer:
      case platform::HandoverSend::Failed:
        // No server and a failed send both lead to another attempt after the retry delay.
        break;
    }
    SleepMs(handoverTiming_.retryDelayMs);
  }
  return false;
}

void CTamberlynApp::ConvertFromCommandLine() {
  // Without a converter, exitCode_ stays 0.
  if (services_.convertPicture) exitCode_ = services_.convertPicture(*this);
}

bool CTamberlynApp::InitInstance() {
  InstallCrashHandlers();
  platform::SetDiagnosticSink(PlatformDiagnosticSink);
  // Common controls, the control container, OLE, rich edit and the
  // framework's registry key have no counterpart here: the settings key is a
  // constant of the settings store.
  const int tokens = (commandLine.Parse(commandLineText_), commandLine.GetTokenCount());
  theSettings.Load();

  const std::string locale = platform::WideToUtf8(theSettings.Locale);
  WriteLogLineF(L"app.start", "lang=%s cmdline=%d", locale.empty() ? "-" : locale.c_str(), tokens);
  if (services_.installEngineLogSink) services_.installEngineLogSink();

  // A file opened from the file manager arrives as one quoted path; a blank
  // in it makes several tokens, but it is no converter command.
  const bool onePath = commandLineText_.size() >= 2 && commandLineText_.front() == L'"' &&
                       commandLineText_.back() == L'"' &&
                       commandLineText_.find(L'"', 1) == commandLineText_.size() - 1;
  // Text without any blank gives no tokens and skips this branch. Any other command either
  // converts and ends start-up, or shows the usage text and goes on to the instance check.
  if (tokens > 0 && !onePath) {
    const bool wantsConverter = commandLine.HasSwitch(L"-in") && commandLine.HasSwitch(L"-out") &&
                                !commandLine.HasSwitch(L"-help");
    if (wantsConverter) {
      ConvertFromCommandLine();
      // Conversion returns before the single-instance lock, so it runs even while a window is
      // open.
      return false;
    }
    if (services_.showMessage) {
      services_.showMessage(FormatUsageText(platform::Utf8ToWide(ExecutableFileName())), GetAppName());
    }
  }

  if (singleInstanceMutex.Acquire(kSingleInstanceName) == platform::InstanceLock::Result::AlreadyRunning) {
    // Only text that starts with a quote is handed over, and the hand-over's result is ignored.
    if (!commandLineText_.empty() && commandLineText_.front() == L'"') {
      HandOverToRunningInstance(commandLineText_);
    }
    theSettings.Load();
    return false;
  }

  if (!theSettings.disableUpdates && services_.startUpdateThread) {
    // The id is kept as returned, which is 0 when the thread could not start.
    updateThreadId = services_.startUpdateThread(*this);
  }
  if (services_.applySkin) services_.applySkin();
  GetLocaleManager()->SelectLanguageByName(theSettings.Locale);
  if (services_.runMainDialog) services_.runMainDialog();
  return false;
}

int CTamberlynApp::ExitInstance() {
  // This also runs after a conversion or a hand-over, since InitInstance always returns false.
  theSettings.Save();
  return exitCode_;
}

void CTamberlynApp::WinHelp(uint32_t /*data*/, uint32_t /*command*/) {
  const std::string folder = platform::ExecutableFolder();
  // Nothing is opened when the executable's folder is unknown. The viewer is started detached, so
  // its failure is not seen here.
  if (folder.empty()) return;
  platform::StartDetached({"xdg-open", folder + "/" + platform::WideToUtf8(kHelpFileName)});
}

void EngineLogSink(const std::wstring& tag, const std::wstring& line) {
  WriteLogLine(tag.c_str(), line.c_str());
}

}  // namespace app
