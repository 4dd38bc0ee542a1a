// Helpers shared by the writer's tests: private temporary folders, whole-file
// reads and writes, and running the real programs.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tools/pst_writer/check/checker.h"

namespace pstformat::test {

class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/pstw-XXXXXX";
    std::filesystem::create_directories(std::filesystem::path(tmpl).parent_path());
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    path_ = ::mkdtemp(buf.data()) ? buf.data() : "";
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteAll(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

inline bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

inline platform::ProcessResult RunProgram(const std::vector<std::string>& argv) {
  platform::ProcessOptions o;
  o.timeoutMs = 300000;
  return platform::RunProcess(argv, o);
}

inline std::string Sha256(const std::string& path) {
  auto r = RunProgram({"sha256sum", path});
  return r.output.substr(0, 64);
}

inline std::string Fixture(const std::string& name) { return std::string(PST_FIXTURES_DIR) + "/" + name; }

// The checker's faults in `out` that its seed `seed` does not have already:
// a writer adding to a seed made elsewhere answers only for its own.
inline std::vector<std::string> NewFaults(const std::string& out, const std::string& seed) {
  const CheckReport before = CheckPstFile(seed), after = CheckPstFile(out);
  std::vector<std::string> added;
  for (const auto& f : after.faults) {
    if (std::find(before.faults.begin(), before.faults.end(), f) == before.faults.end()) added.push_back(f);
  }
  if (!after.opened) added.push_back("the output cannot be read");
  return added;
}

}  // namespace pstformat::test
