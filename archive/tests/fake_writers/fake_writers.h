// Test support for the PST writer tests: private temporary folders and scoped
// environment variables (both from testsupport), and the stand-in writer
// scripts of this folder copied to where a test wants them (so paths can hold
// blanks and non-ASCII letters, and the executable bit never depends on the
// checkout).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/tests/test_support_archive.h"
#include "platform/tests/test_support.h"

namespace tovrin::testing {

inline std::string FakeWritersDir() {
  const std::string here = __FILE__;
  return here.substr(0, here.rfind('/'));
}

// A fresh folder "pstw-XXXXXX" under $TMPDIR (else /tmp), removed with
// everything in it once the process's deleter is idle; see EngineTempFolder.
class TempFolder : public EngineTempFolder {
 public:
  TempFolder() : EngineTempFolder("pstw") {}
};

// Sets (or, with nullptr, unsets) one environment variable for the scope.
using ScopedEnv = testsupport::ScopedEnv;

// Writes `content` to `path`, making the folders above it first.
inline void WriteFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  testsupport::WriteFileBytes(path, content);
}

inline std::string ReadFile(const std::string& path) { return testsupport::ReadFileBytes(path); }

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
