// The process's peak resident size, read from /proc, for tests that bound
// what reading a hostile archive may take.
#pragma once

#include <cstddef>
#include <fstream>
#include <string>

namespace sourcetest {

// Starts a new peak: the next PeakResident counts from the size now.
inline void ForgetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The peak resident size since the process began or the last ForgetPeak, in
// bytes; 0 when /proc cannot tell.
inline size_t PeakResident() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

}  // namespace sourcetest
