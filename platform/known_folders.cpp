/*
 * Finds the executable's own path and the user's home, config, data, temporary and runtime
 * folders, creating folders on demand. XDG variables count only when absolute; otherwise paths
 * under the home folder are used, and home comes from HOME or the password database. RuntimeFolder
 * uses XDG_RUNTIME_DIR when set, and otherwise a "run" folder inside the per-user temporary
 * folder, each checked by EnsurePrivateFolder.
 */
#include "platform/known_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace platform {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return (v != nullptr) ? std::string(v) : std::string();
}

}  // namespace

std::string ExecutablePath() {
  std::vector<char> buf(4096);
  // readlink writes no terminating zero, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  return std::string(buf.data(), static_cast<size_t>(n));
}

std::string ExecutableFolder() {
  const std::string exe = ExecutablePath();
  const size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return {};
  // For "/app" the slash is at 0, so "/" is returned instead of an empty string; "/opt/x/bin"
  // gives "/opt/x".
  return exe.substr(0, slash == 0 ? 1 : slash);
}

std::string ExecutableBaseName() {
  std::string name = ExecutablePath();
  const size_t slash = name.rfind('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  const size_t dot = name.rfind('.');
  // dot != 0 keeps a name that starts with a dot whole: ".hidden" stays, while "tool.bin" becomes
  // "tool".
  if (dot != std::string::npos && dot != 0) name.erase(dot);
  return name;
}

std::string HomeFolder() {
  std::string home = Env("HOME");
  if (!home.empty()) return home;
  struct passwd pw {};
  struct passwd* result = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr) {
    return result->pw_dir;
  }
  return {};
}

std::string ConfigFolder() {
  std::string dir = Env("XDG_CONFIG_HOME");
  if (!dir.empty() && dir[0] == '/') return dir;
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : home + "/.config";
}

std::string RoamingDataFolder() {
  std::string dir = Env("XDG_DATA_HOME");
  if (!dir.empty() && dir[0] == '/') return dir;
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : home + "/.local/share";
}

bool EnsureFolder(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const size_t slash = path.rfind('/');
  // Parents are created first, recursively with 0755; their result is not checked because the
  // mkdir and stat below decide the outcome.
  if (slash != std::string::npos && slash > 0) EnsureFolder(path.substr(0, slash), 0755);
  // EEXIST is accepted because another process may create the folder between the stat and this
  // mkdir; the final stat checks it is a folder.
  if (mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return false;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool EnsurePrivateFolder(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  struct stat st {};
  // lstat does not follow a link, so a link at path is seen as one and refused below.
  if (lstat(path.c_str(), &st) != 0) {
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) EnsureFolder(path.substr(0, slash), 0755);
    if (mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return false;
    if (lstat(path.c_str(), &st) != 0) return false;
  }
  // A link, a file, another user's folder or one that others may enter could be
  // used to race or read our private files: refuse it rather than repair it.
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

std::string PrivateTempFolder() {
  std::string base = Env("TMPDIR");
  if (base.empty() || base[0] != '/') base = "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // The effective uid keeps each user's folder apart: uid 1000 with the default base gives
  // "/tmp/tamberlyn-1000".
  const std::string dir = base + "/tamberlyn-" + std::to_string(geteuid());
  return EnsurePrivateFolder(dir) ? dir : std::string();
}

std::string RuntimeFolder() {
  std::string dir = Env("XDG_RUNTIME_DIR");
  if (!dir.empty() && dir[0] == '/') return EnsureFolder(dir, 0700) ? dir : std::string();
  const std::string temp = PrivateTempFolder();
  if (temp.empty()) return {};
  dir = temp + "/run";
  return EnsurePrivateFolder(dir) ? dir : std::string();
}

}  // namespace platform
