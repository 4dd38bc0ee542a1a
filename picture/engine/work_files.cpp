/*
 * Makes one private temporary folder per process, hands out unique empty files inside it, and
 * appends timestamped lines to a log. The folder is made on first use through a function-local
 * static, so every caller gets the same path, and an atexit handler removes it with everything in
 * it when the process exits. WriteRawLog and RawLogPath share one mutex, so the path RawLogPath
 * returns is always that of a complete line.
 */
#include "picture/engine/work_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "platform/format.h"
#include "platform/known_folders.h"

namespace picture {

namespace {

std::mutex& LogMutex() {
  static std::mutex m;
  return m;
}

std::string& LastLogPath() {
  static std::string path;
  return path;
}

std::string MakeEngineFolder() {
  const std::string base = platform::PrivateTempFolder();
  if (base.empty()) return {};
  std::string templ = base + "/pic-" + std::to_string(getpid()) + "-XXXXXX";
  if (!mkdtemp(templ.data())) return {};
  // The atexit callback takes no arguments, so the path is kept in a static; MakeEngineFolder is
  // called only from EngineTempFolder's static initialiser, so this runs once.
  static const std::string made = templ;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(made, ec);
  });
  return templ;
}

}  // namespace

std::string EngineTempFolder() {
  static const std::string folder = MakeEngineFolder();
  return folder;
}

std::string MakeTempFile(const std::string& prefix, const std::string& extension) {
  const std::string folder = EngineTempFolder();
  if (folder.empty()) return {};
  std::string templ = folder + "/" + prefix + "XXXXXX" + extension;
  // The suffix length keeps the extension after the six random characters; the descriptor is
  // closed at once because only the name is wanted.
  const int fd = mkstemps(templ.data(), static_cast<int>(extension.size()));
  if (fd < 0) return {};
  close(fd);
  return templ;
}

void WriteRawLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string message = platform::FormatTextV(format, args);
  va_end(args);

  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string line =
      platform::FormatText("%04d-%02d-%02d %02d:%02d:%02d ", local.tm_year + 1900, local.tm_mon + 1,
                           local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec) +
      message + "\n";

  std::lock_guard<std::mutex> lock(LogMutex());
  // The executable's folder is tried first, and the loop returns after the first folder whose log
  // opens, so each line goes to at most one file.
  for (const std::string& folder : {platform::ExecutableFolder(), EngineTempFolder()}) {
    if (folder.empty()) continue;
    const std::string path = folder + "/tam_raw.log";
    // With O_NOFOLLOW, open fails when the log name is a symbolic link, and that folder is then
    // skipped.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) continue;
    const ssize_t written = write(fd, line.data(), line.size());
    close(fd);
    (void)written;
    LastLogPath() = path;
    return;
  }
}

std::string RawLogPath() {
  std::lock_guard<std::mutex> lock(LogMutex());
  return LastLogPath();
}

}  // namespace picture
