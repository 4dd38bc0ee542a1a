// Temporary folders for the source tests: below gtest's temporary folder,
// named after the test and the process (runs side by side never share one).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <system_error>

namespace sourcetest {

// A fresh folder, emptied first; the test removes it when it passes.
inline std::filesystem::path FreshTempDir(const std::string& name) {
  const std::filesystem::path dir =
      std::filesystem::path(testing::TempDir()) / (name + "_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// A folder for what the tests of this process share (an archive generated
// once): emptied on every call (a repeated test makes its files again), and
// removed with everything in it at exit, as no single test owns it.
inline std::filesystem::path SharedTempDir(const std::string& name) {
  struct Folders {
    std::set<std::filesystem::path> made;
    ~Folders() {
      for (const std::filesystem::path& dir : made) {
        std::error_code error;
        std::filesystem::remove_all(dir, error);
      }
    }
  };
  static Folders folders;
  return *folders.made.insert(FreshTempDir(name)).first;
}

}  // namespace sourcetest
