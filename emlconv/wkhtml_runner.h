// Turning one local HTML file into a PDF with wkhtmltopdf, started with an
// argument vector (never a shell) in the input's folder. The page may read
// no local file outside that folder, and every network load goes to a
// loopback port that we hold bound but never listen on, so it fails at once
// and is ignored: a message's page cannot pull in the user's files, reach
// the network, or tell a tracker it was opened. Where the system lets an
// unprivileged user have a network namespace of their own (`unshare -rn`),
// the program runs in an empty one, so not even a host-name look-up leaves
// the machine (the proxy does not stop those). Standard error is kept up to
// 1 MiB; a time-out kills the program and all it started.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace emlconv {

inline constexpr char kWkhtmlNotFound[] = "wkhtmltopdf not found.";
inline constexpr char kHtmlInputNotFound[] = "HTML input not found.";
inline constexpr char kWkhtmlStartFailed[] = "CreateProcess failed for wkhtmltopdf.";
inline constexpr char kWkhtmlTimedOut[] = "wkhtmltopdf timed out.";
inline constexpr char kPdfNotCreated[] = "PDF output was not created.";
inline constexpr char kNoLoopbackPort[] = "Cannot reserve a loopback port for wkhtmltopdf.";
inline constexpr size_t kWkhtmlStderrLimit = size_t{1} << 20;

struct WkhtmlResult {
  uint32_t exitCode = 0;  // 128 + N for a program ended by signal N
  bool timedOut = false;
  std::string stderrText;
};

// True when a usable PDF is at outputPath: larger than 512 bytes whatever
// the exit code, or any size after exit code 0. `error` is written only on
// failure. A time-out of 0 waits without limit.
// `alsoAllowed`, when not empty, is one more folder the page may read from.
bool RunWkhtmltopdf(const std::wstring& exePath, const std::wstring& inputPath, const std::wstring& outputPath,
                    uint32_t timeoutSeconds, WkhtmlResult& result, std::string& error,
                    const std::string& alsoAllowed = {});

// The arguments after the program: options, then input and output.
std::vector<std::string> BuildWkhtmlArguments(const std::string& allowedFolder, int proxyPort,
                                              const std::string& input, const std::string& output,
                                              const std::string& alsoAllowed = {});

// The words put before the program to run it without network access
// ("unshare -rn --"), or none where the system refuses that; asked once.
const std::vector<std::string>& NetworkIsolationPrefix();

// A path as a program argument: absolute, so that it neither starts with
// '-' nor depends on the child's working folder.
std::string PathArgument(const std::wstring& path);

// Short names do not exist here: the path itself.
std::wstring ToShortPath(const std::wstring& path);

}  // namespace emlconv
