// The standard output of a shell command the test composes itself (no
// outside text reaches it), for cross-checks against independent tools.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

namespace emlconv::testing {

inline std::string RunOutput(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  if (pclose(pipe) != 0) throw std::runtime_error("failed: " + command);
  return out;
}

}  // namespace emlconv::testing
