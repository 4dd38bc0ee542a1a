#include "emlconv/wkhtml_runner.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

#include "enginecore/engine_utils.h"
#include "platform/file_io.h"
#include "platform/process.h"

namespace emlconv {
namespace {

// A TCP port on 127.0.0.1 that is bound but never listened on: a connection
// to it is refused at once. Held for the whole run so no one else takes it.
class DeadLoopbackPort {
 public:
  DeadLoopbackPort() {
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
  DeadLoopbackPort(const DeadLoopbackPort&) = delete;
  DeadLoopbackPort& operator=(const DeadLoopbackPort&) = delete;

  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

std::string Narrow(const std::wstring& path) { return tovrin::WideToUtf8(path); }

}  // namespace

std::wstring ToShortPath(const std::wstring& path) { return path; }

std::string PathArgument(const std::wstring& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(Narrow(path)), ec);
  std::string text = ec ? Narrow(path) : absolute.lexically_normal().string();
  if (!text.empty() && text[0] == '-') text.insert(0, "./");
  return text;
}

std::vector<std::string> BuildWkhtmlArguments(const std::string& allowedFolder, int proxyPort,
                                              const std::string& input, const std::string& output) {
  return {"--quiet",
          "--disable-javascript",
          "--disable-local-file-access",
          "--allow",
          allowedFolder,
          "--proxy",
          "http://127.0.0.1:" + std::to_string(proxyPort),
          "--load-error-handling",
          "ignore",
          "--load-media-error-handling",
          "ignore",
          input,
          output};
}

bool RunWkhtmltopdf(const std::wstring& exePath, const std::wstring& inputPath, const std::wstring& outputPath,
                    uint32_t timeoutSeconds, WkhtmlResult& result, std::string& error) {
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
  std::vector<std::string> argv{exeError ? Narrow(exePath) : exe.lexically_normal().string()};
  for (std::string& argument : BuildWkhtmlArguments(folder, proxy.port(), input, output)) {
    argv.push_back(std::move(argument));
  }

  platform::ProcessOptions options;
  options.workingDirectory = folder;
  options.timeoutMs = timeoutSeconds == 0 ? -1
                                          : static_cast<int>(std::min<uint64_t>(uint64_t{timeoutSeconds} * 1000, INT_MAX));
  options.mergeStderr = false;
  options.discardStdout = true;
  options.captureLimit = kWkhtmlStderrLimit;
  options.endWithProgram = true;
  options.ownProcessGroup = true;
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
  result.exitCode = run.exitCode >= 0 ? static_cast<uint32_t>(run.exitCode)
                                      : (run.signal > 0 ? 128u + static_cast<uint32_t>(run.signal) : 1u);
  result.stderrText = run.errorOutput;

  const std::string exitText = "wkhtmltopdf exited with code " + std::to_string(result.exitCode) + "." +
                               (result.stderrText.empty() ? std::string() : " Stderr: " + result.stderrText);
  const std::filesystem::path produced(Narrow(outputPath));
  std::error_code ec;
  if (!std::filesystem::exists(produced, ec)) {
    error = result.exitCode == 0 ? kPdfNotCreated : exitText;
    return false;
  }
  const uintmax_t size = std::filesystem::file_size(produced, ec);
  if (!ec && size > 512) {
    result.exitCode = 0;
    return true;
  }
  if (result.exitCode == 0) return true;
  error = exitText;
  return false;
}

}  // namespace emlconv
