/*
 * Writes the diagnostic log and finds the crash dumps that lie beside it. The log path is resolved
 * on first use under one process-wide mutex and never changes once found. At that moment the path,
 * executable name and version are copied into fixed buffers. WriteLogLineFromSignal can then
 * append a line from a crash handler without locking or allocating. WriteLogLine formats a
 * timestamped line under the lock, calls RotateFileAbove on the file, and appends the line,
 * putting a byte-order mark at the head of a new file. The remaining functions scan the log folder
 * for dumps and build the OS and localized texts used in reports.
 */
#include "app/diag_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/app_info.h"
#include "app/crash_dump_name.h"
#include "app/locale_manager.h"
#include "platform/file_io.h"
#include "platform/format.h"
#include "platform/known_folders.h"
#include "platform/signal_safe_time.h"
#include "platform/path_text.h"
#include "platform/text.h"

namespace app {

namespace {

constexpr const char* kLogFileName = "brindlewax.log";
// Passed to RotateFileAbove before every locked append; 1,048,576 bytes is 1 MiB.
constexpr off_t kRotateAboveBytes = 1048576;
// Paths keep the Windows program's limit: a longer one turns logging off
// rather than writing to a cut name.
constexpr size_t kMaxPathChars = 259;
// WriteLogLineF cuts its message to this many wchar_t units after converting from UTF-8.
constexpr size_t kMaxFormattedChars = 1023;

std::mutex& LogMutex() {
  static std::mutex* m = new std::mutex();  // never destroyed: crash handlers log at exit
  return *m;
}

// Set only while WriteLogLine holds the non-recursive LogMutex(), so a handler that runs on the
// same thread can see this and avoid locking it again.
thread_local bool t_inLogWriter = false;

// State shared with the signal-safe writer: plain buffers filled once the path
// is resolved, never freed.
struct SignalSafeState {
  // Fixed-size and written by CopyTo, which cuts longer text to fit; only async-signal-safe
  // readers use these buffers.
  char path[4096];
  char exeName[256];
  char version[32];
  // Set last in PrepareSignalState, after the buffers and the time offset are filled.
  bool ready;
};
SignalSafeState g_signal{};

std::string g_path;  // guarded by LogMutex(); once set it never changes
// Null means the local time from localtime_r; tests can install their own clock.
LogClock g_clock = nullptr;

// Returns false when the clock fails; WriteLogLine then drops the line.
bool LocalNow(struct tm* out) {
  if (g_clock != nullptr) return g_clock(out);
  const time_t now = time(nullptr);
  return localtime_r(&now, out) != nullptr;
}

bool CanCreateFile(const std::string& path) {
  // O_CREAT makes this probe leave an empty log file behind when it succeeds.
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  close(fd);
  return true;
}

void CopyTo(char* dst, size_t size, const std::string& src) {
  // Copies at most size - 1 bytes and always ends with a NUL, so size must be at least 1.
  const size_t n = src.size() < size - 1 ? src.size() : size - 1;
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

void PrepareSignalState(const std::string& path) {
  CopyTo(g_signal.path, sizeof g_signal.path, path);
  CopyTo(g_signal.exeName, sizeof g_signal.exeName, platform::WideToUtf8(GetExeBaseName()));
  CopyTo(g_signal.version, sizeof g_signal.version, platform::WideToUtf8(GetAppVersionText()));
  // Refreshes the local-time offset here, under the lock, so that LocalTimeNowSignalSafe can use
  // it later without doing the time-zone work in a handler.
  platform::RefreshLocalTimeOffset();
  g_signal.ready = true;
}

// Caller holds LogMutex().
const std::string& ResolveLocked() {
  // An empty result is not cached, so every later call tries to resolve the path again.
  if (g_path.empty()) {
    g_path = ResolveLogFilePath(platform::ExecutableFolder(), platform::RoamingDataFolder(),
                                platform::ExecutableBaseName());
    if (!g_path.empty()) PrepareSignalState(g_path);
  }
  return g_path;
}

std::string FormatLine(const struct tm& t, const std::string& key, const std::string& message) {
  // Produces "YYYY-MM-DD hh:mm:ss | <exe> <version> | <key> | <message>" and ends with CRLF.
  return platform::FormatText("%04u-%02u-%02u %02u:%02u:%02u | %s %s | %s | %s\r\n",
                              static_cast<unsigned>(t.tm_year + 1900), static_cast<unsigned>(t.tm_mon + 1),
                              static_cast<unsigned>(t.tm_mday), static_cast<unsigned>(t.tm_hour),
                              static_cast<unsigned>(t.tm_min), static_cast<unsigned>(t.tm_sec),
                              platform::WideToUtf8(GetExeBaseName()).c_str(),
                              platform::WideToUtf8(GetAppVersionText()).c_str(), key.c_str(), message.c_str());
}

// Appends `line` to `path`, starting a new file with a UTF-8 byte-order mark.
bool AppendLine(const char* path, const char* line, size_t size) {
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0;
  // The byte-order mark goes in only when fstat reports size 0, so a file that already exists
  // never gets a second one.
  if (ok && st.st_size == 0) ok = platform::WriteAll(fd, "\xEF\xBB\xBF");
  ok = ok && platform::WriteAll(fd, std::string_view(line, size));
  // The descriptor is closed on every path after a successful open.
  close(fd);
  return ok;
}

// Signal-safe helpers: no allocation, no locale, no stdio.
char* PutText(char* p, char* end, const char* s) {
  while (*s != '\0' && p < end) *p++ = *s++;
  // Stops at `end` without writing a terminator; the caller passes the length instead.
  return p;
}

// A negative value prints as 0, and the digits are zero-padded to `width`: 7 with width 2 collects
// '7', '0' and writes them reversed as "07".
char* PutNumber(char* p, char* end, long value, int width) {
  char digits[24];
  int n = 0;
  unsigned long v = value < 0 ? 0UL : static_cast<unsigned long>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && n < 20);
  while (n < width && n < 20) digits[n++] = '0';
  while (n > 0 && p < end) *p++ = digits[--n];
  return p;
}

}  // namespace

std::string ResolveLogFilePath(const std::string& exeFolder, const std::string& roamingFolder,
                               const std::string& appName) {
  // This costs 17 bytes (separator, 14-byte file name, 2 more), so the executable folder is tried
  // only when it is at most 242 bytes: 242 + 17 = 259 passes and 243 fails.
  if (!exeFolder.empty() && exeFolder.size() + 1 + std::strlen(kLogFileName) + 2 < kMaxPathChars + 1) {
    const std::string beside = exeFolder + "/" + kLogFileName;
    if (CanCreateFile(beside)) return beside;
  }
  if (roamingFolder.empty()) return {};
  std::string path = roamingFolder + "/Brindlewax";
  platform::EnsureFolder(path);
  path += "/" + (appName.empty() ? std::string("Product") : appName);
  platform::EnsureFolder(path);
  path += std::string("/") + kLogFileName;
  // This limit counts wide characters after widening, whereas the check for the executable folder
  // counts bytes.
  if (platform::WidenPath(path).size() > kMaxPathChars) return {};
  return path;
}

void SetLogFilePathForTesting(const std::wstring& path) {
  std::lock_guard<std::mutex> lock(LogMutex());
  g_path = platform::NarrowPath(path);
  // An empty path leaves the signal-safe buffers as they were.
  if (!g_path.empty()) PrepareSignalState(g_path);
}

void SetLogClockForTesting(LogClock clock) {
  std::lock_guard<std::mutex> lock(LogMutex());
  g_clock = clock;
}

std::wstring GetLogFilePath() {
  std::lock_guard<std::mutex> lock(LogMutex());
  return platform::WidenPath(ResolveLocked());
}

std::wstring GetLogFolder() {
  const std::wstring path = GetLogFilePath();
  const size_t slash = path.rfind(L'/');
  // Keeps the trailing slash: "/a/b/brindlewax.log" gives "/a/b/".
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

bool IsLogWriterActiveOnThisThread() { return t_inLogWriter; }

void WriteLogLine(const wchar_t* key, const wchar_t* message) {
  // The keys are converted before the lock is taken, which keeps the locked part shorter.
  const std::string k = key != nullptr ? platform::WideToUtf8(key) : std::string();
  const std::string m = message != nullptr ? platform::WideToUtf8(message) : std::string();
  std::lock_guard<std::mutex> lock(LogMutex());
  t_inLogWriter = true;
  const std::string& path = ResolveLocked();
  if (!path.empty()) {
    // Rotation runs before the append, so the new line goes to whatever file exists at that path
    // afterwards.
    platform::RotateFileAbove(path, kRotateAboveBytes);
    struct tm now {};
    if (LocalNow(&now)) {
      const std::string line = FormatLine(now, k, m);
      (void)AppendLine(path.c_str(), line.data(), line.size());
    }
  }
  t_inLogWriter = false;
}

void WriteLogLineF(const wchar_t* key, const char* format, ...) {
  if (format == nullptr) return;
  va_list args;
  va_start(args, format);
  std::wstring message = platform::Utf8ToWide(platform::FormatTextV(format, args));
  va_end(args);
  // Cutting to 1,023 units can only shorten the message.
  if (message.size() > kMaxFormattedChars) message.resize(kMaxFormattedChars);
  WriteLogLine(key, message.c_str());
}

bool WriteLogLineFromSignal(const char* key, const char* message) {
  if (!g_signal.ready) return false;
  char line[2048];
  char* p = line;
  // Leaves two bytes spare, so the CR and LF after it always fit even when the text fills the
  // buffer.
  char* const end = line + sizeof line - 2;
  // Uses the offset stored by PrepareSignalState instead of calling localtime, which is not
  // async-signal-safe.
  const platform::CivilTime t = platform::LocalTimeNowSignalSafe();
  p = PutNumber(p, end, static_cast<long>(t.year), 4);
  p = PutText(p, end, "-");
  p = PutNumber(p, end, t.month, 2);
  p = PutText(p, end, "-");
  p = PutNumber(p, end, t.day, 2);
  p = PutText(p, end, " ");
  p = PutNumber(p, end, t.hour, 2);
  p = PutText(p, end, ":");
  p = PutNumber(p, end, t.minute, 2);
  p = PutText(p, end, ":");
  p = PutNumber(p, end, t.second, 2);
  p = PutText(p, end, " | ");
  p = PutText(p, end, g_signal.exeName);
  p = PutText(p, end, " ");
  p = PutText(p, end, g_signal.version);
  p = PutText(p, end, " | ");
  p = PutText(p, end, key != nullptr ? key : "");
  p = PutText(p, end, " | ");
  p = PutText(p, end, message != nullptr ? message : "");
  *p++ = '\r';
  *p++ = '\n';
  // The byte count comes from the pointer, so no terminator is needed.
  return AppendLine(g_signal.path, line, static_cast<size_t>(p - line));
}

std::vector<std::wstring> ListCrashDumps() {
  namespace fs = std::filesystem;
  const std::wstring folder = GetLogFolder();
  std::vector<std::pair<fs::file_time_type, std::wstring>> found;
  if (folder.empty()) return {};
  std::error_code ec;
  // An error while reading the folder ends the scan quietly and keeps the dumps already collected.
  for (fs::directory_iterator it(platform::ToFsPath(folder), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!IsCrashDumpName(name)) continue;
    std::error_code fileEc;
    // Entries with a matching name that are not regular files, such as folders, are skipped.
    if (!it->is_regular_file(fileEc)) continue;
    found.emplace_back(it->last_write_time(fileEc), platform::FromFsPath(it->path()));
  }
  // Sorted by last write time in descending order, so the newest dump comes first.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::wstring> paths;
  for (auto& f : found) paths.push_back(std::move(f.second));
  return paths;
}

// Scans and sorts the whole folder on every call.
bool HasCrashDumps() { return !GetFirstCrashDumpPath().empty(); }

std::wstring GetFirstCrashDumpPath() {
  const std::vector<std::wstring> dumps = ListCrashDumps();
  return dumps.empty() ? std::wstring() : dumps.front();
}

std::wstring GetLocalizedText(const wchar_t* key, const wchar_t* english) {
  return TextOr(*GetLocaleManager(), key, english);
}

std::wstring GetOsVersionText() {
  std::ifstream in("/etc/os-release");
  // Without os-release the result is only " (x86)", leading space included.
  if (!in) return L" (x86)";
  std::string product;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    product = line.substr(12);
    // A value in matching quotes loses them: PRETTY_NAME="Foo Linux" gives Foo Linux.
    if (product.size() >= 2 && (product.front() == '"' || product.front() == '\'') &&
        product.back() == product.front()) {
      product = product.substr(1, product.size() - 2);
    }
    break;
  }
  // When PRETTY_NAME is missing the product is empty, and the text starts with " build <release>".
  std::wstring name = platform::Utf8ToWide(product);
  if (name.size() > 127) name.resize(127);
  struct utsname u {};
  std::wstring build = uname(&u) == 0 ? platform::Utf8ToWide(u.release) : std::wstring();
  if (build.size() > 63) build.resize(63);
  return platform::Utf8ToWide(platform::FormatText("%s build %s", platform::WideToUtf8(name).c_str(),
                                                   platform::WideToUtf8(build).c_str())) +
         L" (x86)";
}

}  // namespace app
