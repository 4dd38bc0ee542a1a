#include "enginecore/engine_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_io.h"
#include "platform/known_folders.h"
#include "platform/path_text.h"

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
  if (!folder.empty()) DeleteFolderTree(folder);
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
  for (const std::string& name : stale) DeleteFolderTree(parent + name);
  return static_cast<int>(stale.size());
}

bool EnsureDirectory(const std::wstring& path) { return EnsureDirectory(Narrow(path)); }

bool EnsureDirectory(const std::string& path) {
  if (path.empty()) return false;
  if (PathExists(path)) return true;
  return platform::EnsureFolder(StripTrailingSeparators(path));
}

void DeleteFolderTree(const std::wstring& path) { DeleteFolderTree(Narrow(path)); }

void DeleteFolderTree(const std::string& path) {
  if (path.empty()) return;
  const std::string base = StripTrailingSeparators(path);
  const int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;  // missing, not a folder, or a link: nothing to enter
  DeleteFolderContent(fd);
  rmdir(path.c_str());
}

void DeleteFolderTreeW(const wchar_t* path) {
  if (path == nullptr || *path == L'\0') return;
  DeleteFolderTree(path);
}

std::string StripTrailingSeparators(std::string path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

std::wstring StripTrailingSeparators(std::wstring path) {
  while (!path.empty() && (path.back() == L'/' || path.back() == L'\\')) path.pop_back();
  return path;
}

}  // namespace tovrin
