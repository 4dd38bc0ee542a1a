/*
 * Runs wkhtmltopdf on one HTML file and reports whether a PDF came out. RunWkhtmltopdf checks both
 * paths and reserves a refused loopback port with DeadLoopbackPort. It then joins
 * NetworkIsolationPrefix, the program's absolute path and BuildWkhtmlArguments into one argument
 * vector for platform::RunProcess, run in the input's folder. The port object lives until the call
 * returns, so the port stays bound while the child runs. Success is judged afterwards by the
 * output file's existence and size; the exit code and standard error only shape the message.
 */
#include "emlconv/wkhtml_runner.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

#include "platform/file_io.h"
#include "platform/process.h"
#include "platform/path_text.h"

namespace emlconv {
namespace {

// A TCP port on 127.0.0.1 that is bound but never listened on: a connection
// to it is refused at once. Held for the whole run so no one else takes it.
class DeadLoopbackPort {
 public:
  DeadLoopbackPort() {
    // Port 0 lets the kernel pick a free port, and getsockname reads back which one it chose. Any
    // failure leaves port_ at 0, which RunWkhtmltopdf treats as having no port; a descriptor
    // already open is still closed by the destructor.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~DeadLoopbackPort() {
    if (fd_ >= 0) close(fd_);
  }
  // Copies are deleted because two objects would close the same descriptor.
  DeadLoopbackPort(const DeadLoopbackPort&) = delete;
  DeadLoopbackPort& operator=(const DeadLoopbackPort&) = delete;

  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

std::string Narrow(const std::wstring& path) { return platform::NarrowPath(path); }

}  // namespace

std::wstring ToShortPath(const std::wstring& path) { return path; }

// When absolute() fails, the path is used as given. lexically_normal drops "." and ".." segments
// without asking the file system. The '-' guard matters only for that fallback, as an absolute
// path starts with '/': "-x.html" becomes "./-x.html".
std::string PathArgument(const std::wstring& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(Narrow(path)), ec);
  std::string text = ec ? Narrow(path) : absolute.lexically_normal().string();
  if (!text.empty() && text[0] == '-') text.insert(0, "./");
  return text;
}

std::vector<std::string> BuildWkhtmlArguments(const std::string& allowedFolder, int proxyPort,
                                              const std::string& input, const std::string& output,
                                              const std::string& alsoAllowed) {
  std::vector<std::string> arguments{"--quiet", "--disable-javascript", "--disable-local-file-access", "--allow",
                                     allowedFolder};
  if (!alsoAllowed.empty()) {
    arguments.push_back("--allow");
    arguments.push_back(alsoAllowed);
  }
  for (std::string word : {std::string("--proxy"), "http://127.0.0.1:" + std::to_string(proxyPort),
                           std::string("--load-error-handling"), std::string("ignore"),
                           std::string("--load-media-error-handling"), std::string("ignore"), input, output}) {
    arguments.push_back(std::move(word));
  }
  return arguments;
}

const std::vector<std::string>& NetworkIsolationPrefix() {
  // The probe runs "unshare -rn -- true" with a 10-second limit. Only a run that starts and exits
  // 0 keeps the prefix; otherwise the program runs without it. The static is set up once per
  // process, even with concurrent callers.
  static const std::vector<std::string> prefix = [] {
    const std::vector<std::string> words{"unshare", "-rn", "--"};
    std::vector<std::string> probe = words;
    probe.push_back("true");
    platform::ProcessOptions options;
    options.captureOutput = false;
    options.timeoutMs = 10000;
    const platform::ProcessResult run = platform::RunProcess(probe, options);
    return run.started && run.exitCode == 0 ? words : std::vector<std::string>();
  }();
  return prefix;
}

bool RunWkhtmltopdf(const std::wstring& exePath, const std::wstring& inputPath, const std::wstring& outputPath,
                    uint32_t timeoutSeconds, WkhtmlResult& result, std::string& error, const std::string& alsoAllowed) {
  // The result is reset first so that no value from an earlier call survives a failure.
  result = WkhtmlResult();
  if (!platform::PathExists(Narrow(exePath))) {
    error = kWkhtmlNotFound;
    return false;
  }
  if (!platform::PathExists(Narrow(inputPath))) {
    error = kHtmlInputNotFound;
    return false;
  }
  const std::string input = PathArgument(ToShortPath(inputPath));
  const std::string output = PathArgument(outputPath);
  // The input's own folder: the child works there and may read nothing else.
  const std::string folder = std::filesystem::path(input).parent_path().string();

  DeadLoopbackPort proxy;
  if (proxy.port() == 0) {
    error = kNoLoopbackPort;
    return false;
  }
  // Absolute, since the child starts in another folder.
  std::error_code exeError;
  const std::filesystem::path exe = std::filesystem::absolute(std::filesystem::path(Narrow(exePath)), exeError);
  const std::string argvProgram = exeError ? Narrow(exePath) : exe.lexically_normal().string();
  // Through unshare a program that cannot start would only show as an exit
  // code, so that is asked first.
  if (access(argvProgram.c_str(), X_OK) != 0) {
    error = kWkhtmlStartFailed;
    return false;
  }
  std::vector<std::string> argv = NetworkIsolationPrefix();
  argv.push_back(argvProgram);
  for (std::string& argument : BuildWkhtmlArguments(folder, proxy.port(), input, output, alsoAllowed)) {
    argv.push_back(std::move(argument));
  }

  platform::ProcessOptions options;
  options.workingDirectory = folder;
  // A time-out of 0 becomes -1, which means no limit. Seconds are multiplied in 64 bits and capped
  // at INT_MAX, so 4,000,000 s gives 2,147,483,647 ms rather than an overflow.
  options.timeoutMs = timeoutSeconds == 0 ? -1
                                          : static_cast<int>(std::min<uint64_t>(uint64_t{timeoutSeconds} * 1000, INT_MAX));
  options.mergeStderr = false;
  options.discardStdout = true;
  options.captureLimit = kWkhtmlStderrLimit;
  options.endWithProgram = true;
  options.ownProcessGroup = true;
  // Qt's print support asks the print server, by default over TCP on the
  // loopback; the renderer prints to a file and needs none, so it is sent to
  // a socket that does not exist and opens no connection.
  options.extraEnvironment.push_back("CUPS_SERVER=" + folder + "/no-print-server");
  const platform::ProcessResult run = platform::RunProcess(argv, options);
  if (!run.started) {
    error = kWkhtmlStartFailed;
    return false;
  }
  if (run.timedOut) {
    result.timedOut = true;
    error = kWkhtmlTimedOut;
    return false;
  }
  // A program ended by signal 9 reports 137; one with neither an exit code nor a signal reports 1.
  result.exitCode = run.exitCode >= 0 ? static_cast<uint32_t>(run.exitCode)
                                      : (run.signal > 0 ? 128u + static_cast<uint32_t>(run.signal) : 1u);
  result.stderrText = run.errorOutput;

  const std::string exitText = "wkhtmltopdf exited with code " + std::to_string(result.exitCode) + "." +
                               (result.stderrText.empty() ? std::string() : " Stderr: " + result.stderrText);
  const std::filesystem::path produced(Narrow(outputPath));
  std::error_code ec;
  // A missing PDF after exit code 0 gets the fixed message; after any other code it gets the exit
  // text with standard error.
  if (!std::filesystem::exists(produced, ec)) {
    error = result.exitCode == 0 ? kPdfNotCreated : exitText;
    return false;
  }
  const uintmax_t size = std::filesystem::file_size(produced, ec);
  // A size that cannot be read sets ec and falls through to the exit-code test. A PDF above 512
  // bytes counts as made, and the exit code is then set to 0 for the caller.
  if (!ec && size > 512) {
    result.exitCode = 0;
    return true;
  }
  if (result.exitCode == 0) return true;
  error = exitText;
  return false;
}

}  // namespace emlconv
