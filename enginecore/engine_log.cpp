/*
 * Writes engine log lines. Each line goes first to an optional sink callback, then is appended
 * with a local time stamp to a log file. The file's path is resolved lazily and cached in shared
 * state: the executable's folder when a probe file can be created there, otherwise a per-user data
 * folder. LogEvent and LogEventW join an event and an optional detail through ComposeLine before
 * AppendLogLine writes the result.
 */
#include "enginecore/engine_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "platform/file_io.h"
#include "platform/known_folders.h"
#include "platform/path_text.h"
#include "platform/text.h"

namespace tovrin {
namespace {

// One plain mutex guards the sink, the cached path, every sink call and
// every append, so lines of different threads never mix.
struct EngineLogState {
  std::mutex mutex;
  LogSink sink = nullptr;
  std::wstring path;
};

EngineLogState& State() {
  static EngineLogState state;
  return state;
}

// This is called with the mutex held. Only a non-empty path is cached, so a failed resolution is
// tried again on the next call. An executable path without '/' gives an empty folder, which skips
// the probe.
std::wstring ResolveCached(EngineLogState& s) {
  if (!s.path.empty()) return s.path;
  std::string exe = platform::ExecutablePath();
  const size_t slash = exe.rfind('/');
  std::wstring folder = slash == std::string::npos ? std::wstring()
                                                   : platform::WidenPath(exe.substr(0, slash + 1));
  std::wstring path = ResolveEngineLogFilePath(folder);
  if (!path.empty()) s.path = path;
  return path;
}

std::wstring ComposeLine(std::wstring event, const std::wstring* detail) {
  if (detail != nullptr && !detail->empty()) {
    event += L" | ";
    event += SanitizeLogDetail(*detail);
  }
  return event;
}

}  // namespace

void SetLogSink(LogSink sink) {
  EngineLogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.sink = sink;
}

// Line breaks become spaces so a detail cannot start a new log line, and trailing spaces and
// backslashes are trimmed. For example, a, CR, LF, b, backslash, space gives "a  b".
std::wstring SanitizeLogDetail(std::wstring detail) {
  for (wchar_t& c : detail) {
    if (c == L'\r' || c == L'\n') c = L' ';
  }
  while (!detail.empty() && (detail.back() == L' ' || detail.back() == L'\\')) detail.pop_back();
  return detail;
}

void LogEvent(const char* event, const char* detail) {
  const std::wstring ev = event == nullptr ? std::wstring(L"?") : platform::Utf8ToWide(event);
  // A null detail logs the event alone; an empty detail also adds no separator, as ComposeLine
  // shows.
  if (detail == nullptr) {
    AppendLogLine(ev);
    return;
  }
  const std::wstring det = platform::Utf8ToWide(detail);
  AppendLogLine(ComposeLine(ev, &det));
}

void LogEventW(const wchar_t* event, const wchar_t* detail) {
  const std::wstring ev = event == nullptr ? std::wstring(L"?") : std::wstring(event);
  if (detail == nullptr) {
    AppendLogLine(ev);
    return;
  }
  const std::wstring det(detail);
  AppendLogLine(ComposeLine(ev, &det));
}

std::string FormatEngineLogStamp(const std::tm& t) {
  char buf[64];
  // The fields are not zero-padded, and two spaces follow the time, before the line's text.
  std::snprintf(buf, sizeof buf, "%04d-%d-%d %d:%d:%d  ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

void AppendLogLine(const std::wstring& line) {
  EngineLogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The sink runs under the non-recursive mutex, so a sink that logs again would lock it a second
  // time. The sink gets the line without the time stamp.
  if (s.sink != nullptr) s.sink(kEngineLogTag, line);
  const std::wstring path = ResolveCached(s);
  if (path.empty()) return;
  // The file is opened and closed for every line and created with mode 0644 when missing. If it
  // cannot be opened, the line is dropped after the sink has already seen it.
  const int fd = open(platform::NarrowPath(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  localtime_r(&now, &local);
  // One write per line: other processes appending to the file cannot split it.
  std::string bytes = FormatEngineLogStamp(local);
  bytes += platform::WideToUtf8(line);
  bytes += '\n';
  platform::WriteAll(fd, bytes);
  close(fd);
}

std::wstring GetEngineLogFolder() {
  std::string folder = platform::RoamingDataFolder();
  if (folder.empty()) return {};
  if (folder.back() != '/') folder += '/';
  folder += "Brindlewax/Tovrin/";
  platform::EnsureFolder(folder.substr(0, folder.size() - 1));
  return platform::WidenPath(folder);
}

std::wstring ResolveEngineLogFilePath(const std::wstring& exeFolder) {
  std::wstring folder;
  if (!exeFolder.empty()) {
    std::wstring withSlash = exeFolder;
    if (withSlash.back() != L'/') withSlash += L'/';
    const std::string probe = platform::NarrowPath(withSlash) + kEngineLogProbeName;
    // No O_TRUNC and no following of links: a planted link named like the
    // probe must not let us clobber another file.
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // The probe is removed at once; it only shows that the folder is writable.
      unlink(probe.c_str());
      close(fd);
      folder = withSlash;
    }
  }
  if (folder.empty()) folder = GetEngineLogFolder();
  if (folder.empty()) return {};
  return folder + platform::Utf8ToWide(kEngineLogFileName);
}

std::wstring GetEngineLogFilePath() {
  EngineLogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return ResolveCached(s);
}

const wchar_t* GetEngineLogPath() {
  // The path is resolved once for the whole process, so the returned pointer stays valid. An empty
  // first result stays empty here, even when ResolveCached would succeed later.
  static const std::wstring path = [] {
    EngineLogState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return ResolveCached(s);
  }();
  return path.c_str();
}

}  // namespace tovrin
