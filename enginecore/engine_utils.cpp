#include "enginecore/engine_utils.h"

#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_io.h"
#include "platform/known_folders.h"
#include "platform/path_text.h"
#include "platform/signal_safe_time.h"
#include "platform/text.h"

namespace tovrin {
namespace {

std::string Narrow(const std::wstring& path) { return platform::NarrowPath(path); }

using platform::PathExists;

// Empties the folder open as `dirFd` (which this call closes). Every entry is
// looked at without following links: a link, also one to a folder, is
// unlinked; only real folders are entered, by descriptor, so a folder swapped
// for a link meanwhile is not followed either.
void DeleteFolderContent(int dirFd) {
  DIR* dir = fdopendir(dirFd);
  if (dir == nullptr) {
    close(dirFd);
    return;
  }
  // The entry's type as the listing gives it spares a look-up per file (a
  // chunk's folder holds thousands); asked only where the listing cannot tell.
  std::vector<std::pair<std::string, unsigned char>> entries;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") entries.emplace_back(name, entry->d_type);
  }
  for (const auto& [name, type] : entries) {
    bool folder = type == DT_DIR;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      folder = S_ISDIR(st.st_mode);
    }
    if (folder) {
      const int child = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) DeleteFolderContent(child);
      unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
    } else {
      unlinkat(dirFd, name.c_str(), 0);
    }
  }
  closedir(dir);
}

// "<private temp>/Brindlewax/Varnel/" with its trailing '/'; empty without a
// private temporary folder. The private temporary folder is ours alone
// (0700, owner checked), so no other user can plant or read files below it.
// Paths on Linux need no ASCII short form: external programs take UTF-8
// arguments.
std::string EngineTempParent() {
  std::string base = platform::PrivateTempFolder();
  if (base.empty()) return {};
  if (base.back() != '/') base += '/';
  return base + "Brindlewax/Varnel/";
}

std::string EngineTempFolderOf(pid_t pid) {
  const std::string parent = EngineTempParent();
  return parent.empty() ? std::string() : parent + std::to_string(pid);
}

// At exit: the folder of the process that exits (a forked child has its own).
void RemoveOwnEngineTempFolder() {
  const std::string folder = EngineTempFolderOf(getpid());
  if (!folder.empty()) DeleteFolderTree(platform::WidenPath(folder));
}

}  // namespace

std::wstring GetExeFolder() { return platform::WidenPath(platform::ExecutableFolder()); }

std::wstring GetEngineTempBase() {
  const std::string folder = EngineTempFolderOf(getpid());
  if (folder.empty()) return {};
  static std::once_flag cleanup;
  std::call_once(cleanup, [] {
    RemoveStaleEngineTempFolders();
    std::atexit(RemoveOwnEngineTempFolder);
  });
  if (!PathExists(folder)) platform::EnsureFolder(folder, 0700);
  return platform::WidenPath(folder + '/');
}

int RemoveStaleEngineTempFolders() {
  const std::string parent = EngineTempParent();
  if (parent.empty()) return 0;
  DIR* dir = opendir(parent.c_str());
  if (dir == nullptr) return 0;
  std::vector<std::string> stale;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    if (pid <= 0 || pid == getpid()) continue;
    struct stat st {};
    if (lstat((parent + name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
    // ESRCH: no such process. EPERM (it runs as another user) and success
    // both mean the number is taken.
    if (kill(pid, 0) == 0 || errno != ESRCH) continue;
    stale.push_back(name);
  }
  closedir(dir);
  for (const std::string& name : stale) DeleteFolderTree(platform::WidenPath(parent + name));
  return static_cast<int>(stale.size());
}

bool EnsureDirectory(const std::wstring& path) {
  if (path.empty()) return false;
  const std::string p = Narrow(path);
  if (PathExists(p)) return true;
  return platform::EnsureFolder(Narrow(StripTrailingSeparators(path)));
}

bool CopyFileOverwrite(const std::wstring& source, const std::wstring& destination) {
  // Streams in blocks: the files copied (combined PDFs) can be large.
  const int in = open(Narrow(source).c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = open(Narrow(destination).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    close(in);
    return false;
  }
  bool ok = true;
  std::vector<char> buf(1 << 20);
  for (;;) {
    const ssize_t n = read(in, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0 || !platform::WriteAll(out, std::string_view(buf.data(), static_cast<size_t>(n)))) {
      ok = false;
      break;
    }
  }
  close(in);
  return close(out) == 0 && ok;
}

bool IsFileReadable(const std::wstring& path) {
  const int fd = open(Narrow(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char byte = 0;
  const ssize_t n = read(fd, &byte, 1);
  close(fd);
  return n >= 0;
}

// The whole file in one buffer of its size (a growing string would copy a
// large message several times over and hold twice its size at the end).
// The end is found by reading into a small buffer of its own: growing the
// full buffer to look past the end would copy it once more.
bool ReadFileToString(const std::wstring& path, std::string& out) {
  const int fd = open(Narrow(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    close(fd);
    return false;
  }
  std::string data;
  data.resize(static_cast<size_t>(std::max<off_t>(info.st_size, 0)));
  size_t filled = 0;
  char probe[65536];
  for (;;) {
    const bool full = filled == data.size();
    const ssize_t n = full ? read(fd, probe, sizeof probe) : read(fd, data.data() + filled, data.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return false;
    }
    if (n == 0) break;
    if (full) {
      data.append(probe, static_cast<size_t>(n));  // the file grew meanwhile
    }
    filled += static_cast<size_t>(n);
  }
  close(fd);
  data.resize(filled);
  out.swap(data);
  return true;
}

bool WriteStringToFile(const std::wstring& path, const std::string& data) {
  return platform::WriteWholeFile(Narrow(path), data);
}

void DeleteFolderTree(const std::wstring& path) {
  if (path.empty()) return;
  const std::string given = Narrow(path);
  const std::string base = Narrow(StripTrailingSeparators(path));
  const int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;  // missing, not a folder, or a link: nothing to enter
  DeleteFolderContent(fd);
  rmdir(given.c_str());
}

void DeleteFolderTreeW(const wchar_t* path) {
  if (path == nullptr || *path == L'\0') return;
  DeleteFolderTree(path);
}

std::wstring StripTrailingSeparators(std::wstring path) {
  while (!path.empty() && (path.back() == L'/' || path.back() == L'\\')) path.pop_back();
  return path;
}

std::wstring ToWString(const wchar_t* text) { return text == nullptr ? std::wstring() : std::wstring(text); }

std::wstring Utf8ToWide(const std::string& utf8) { return platform::Utf8ToWide(utf8); }

std::string WideToUtf8(const std::wstring& wide) { return platform::WideToUtf8(wide); }

bool HasNonAscii(const wchar_t* text) {
  if (text == nullptr) return false;
  for (; *text != L'\0'; ++text) {
    if (static_cast<uint32_t>(*text) > 127) return true;
  }
  return false;
}

std::wstring QuoteCommandArg(const std::wstring& argument) {
  if (argument.empty() || argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  for (wchar_t c : argument) {
    if (c == L'"') out += L'\\';
    out += c;
  }
  out += L'"';
  return out;
}

std::string HtmlToPlainText(const std::string& html) {
  std::string out;
  out.reserve(html.size());
  bool inTag = false;
  for (size_t i = 0; i < html.size(); ++i) {
    const char c = html[i];
    if (c == '<') {
      const std::string_view rest(html.data() + i, html.size() - i);
      if (rest.starts_with("<br>") || rest.starts_with("<BR>") || rest.starts_with("<p>") ||
          rest.starts_with("<P>")) {
        out += '\n';
      }
      inTag = true;
    } else if (c == '>') {
      inTag = false;
    } else if (!inTag) {
      out += c;
    }
  }
  return out;
}

bool FileTimeToCalendar(uint64_t filetime, CalendarTime& out) {
  if (filetime >= (uint64_t{1} << 63)) return false;
  constexpr uint64_t kTicksPerSecond = 10000000ULL;
  constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;
  const platform::CivilTime t =
      platform::CivilFromSeconds(static_cast<int64_t>(filetime / kTicksPerSecond) - kSecondsFrom1601To1970);
  out.year = static_cast<unsigned>(t.year);
  out.month = t.month;
  out.day = t.day;
  out.dayOfWeek = static_cast<unsigned>((filetime / (86400 * kTicksPerSecond) + 1) % 7);  // 1601-01-01 was a Monday
  out.hour = t.hour;
  out.minute = t.minute;
  out.second = t.second;
  out.millisecond = static_cast<unsigned>((filetime % kTicksPerSecond) / 10000ULL);
  return true;
}

std::string FormatHeaderDate(uint32_t lowDateTime, uint32_t highDateTime) {
  if (lowDateTime == 0 && highDateTime == 0) return {};
  CalendarTime t;
  const uint64_t ft = (static_cast<uint64_t>(highDateTime) << 32) | lowDateTime;
  if (!FileTimeToCalendar(ft, t) || t.dayOfWeek > 6 || t.month < 1 || t.month > 12) return {};
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04u %02u:%02u:%02u +0000", kDays[t.dayOfWeek], t.day,
                kMonths[t.month - 1], t.year, t.hour, t.minute, t.second);
  return buf;
}

std::wstring NormalizePathText(const std::wstring& path) {
  std::vector<std::wstring> parts;
  size_t i = 0;
  while (i <= path.size()) {
    const size_t slash = path.find(L'/', i);
    const size_t end = slash == std::wstring::npos ? path.size() : slash;
    const std::wstring part = path.substr(i, end - i);
    if (part == L"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != L".") {
      parts.push_back(part);
    }
    if (slash == std::wstring::npos) break;
    i = slash + 1;
  }
  std::wstring out;
  for (const std::wstring& part : parts) out += L"/" + part;
  return out.empty() ? std::wstring(L"/") : out;
}

std::wstring FindWkhtmltopdf() {
  if (const char* env = std::getenv(kWkhtmltopdfEnv); env != nullptr && PathExists(env)) {
    return platform::WidenPath(env);
  }
  const std::wstring exe = GetExeFolder();
  if (exe.empty()) return {};
  static const wchar_t* const kCandidates[] = {
      L"/tools/wkhtmltopdf",
      L"/third_party/wkhtmltopdf/wkhtmltopdf",
      L"/../../../../distrib/third_party/wkhtmltopdf/wkhtmltopdf",
      L"/../../distrib/third_party/wkhtmltopdf/wkhtmltopdf",
  };
  for (const wchar_t* candidate : kCandidates) {
    const std::wstring full = NormalizePathText(exe + candidate);
    if (PathExists(Narrow(full))) return full;
  }
  return {};
}

}  // namespace tovrin
