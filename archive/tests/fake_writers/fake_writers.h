// Test support for the PST writer tests: private temporary folders, scoped
// environment variables, and the stand-in writer scripts of this folder
// copied to where a test wants them (so paths can hold blanks and non-ASCII
// letters, and the executable bit never depends on the checkout).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovrin::testing {

inline std::string FakeWritersDir() {
  const std::string here = __FILE__;
  return here.substr(0, here.rfind('/'));
}

// A fresh folder under $TMPDIR, else /tmp (also when $TMPDIR names nothing
// usable), removed with everything in it. Throws when no folder can be made,
// so that a test never works on paths below "/".
class TempFolder {
 public:
  TempFolder() {
    const char* base = std::getenv("TMPDIR");
    for (const std::string& root : {std::string(base != nullptr ? base : ""), std::string("/tmp")}) {
      if (root.empty()) continue;
      std::string pattern = root + "/pstw-XXXXXX";
      if (mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
        return;
      }
    }
    throw std::runtime_error("no temporary folder");
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets (or unsets, for nullopt) one environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline void WriteFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Copies the script `name` of this folder to `target` (folders made) as an
// executable; returns `target`.
inline std::string InstallFakeWriter(const std::string& name, const std::string& target) {
  WriteFile(target, ReadFile(FakeWritersDir() + "/" + name));
  chmod(target.c_str(), 0755);
  return target;
}

// The lines of a file, without line ends.
inline std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace tovrin::testing
