// Measuring one program run in a process of its own (wall time, CPU time,
// peak resident memory, medians over several runs) and this process's own
// resident high-water mark.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

struct Stats {
  bool ok = false;
  double wall = 0;  // seconds
  double cpu = 0;   // seconds, user and system
  double peakMiB = 0;
};

// Standard output goes to /dev/null, and so does standard error with
// `quiet`. `ok` only when the program started and exited with 0.
inline Stats RunOnce(const std::vector<std::string>& argv, bool quiet = false) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Stats s;
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return s;
  int status = 0;
  struct rusage ru {};
  if (wait4(pid, &status, 0, &ru) != pid) return s;
  s.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  s.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  s.peakMiB = static_cast<double>(ru.ru_maxrss) / 1024.0;
  s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return s;
}

// The median of each figure over the runs (they are taken apart, so a slow
// run's wall time does not drag its memory along).
inline Stats Measure(const std::vector<std::string>& argv, int runs) {
  std::vector<Stats> all;
  for (int i = 0; i < runs; ++i) all.push_back(RunOnce(argv));
  Stats m;
  m.ok = std::all_of(all.begin(), all.end(), [](const Stats& s) { return s.ok; });
  auto median = [&](auto field) {
    std::vector<double> v;
    for (const auto& s : all) v.push_back(field(s));
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  m.wall = median([](const Stats& s) { return s.wall; });
  m.cpu = median([](const Stats& s) { return s.cpu; });
  m.peakMiB = median([](const Stats& s) { return s.peakMiB; });
  return m;
}

inline std::string LoadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

// This process's resident high-water mark in KiB, from /proc/self/status.
inline double HighWaterKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr);
  }
  return 0;
}

// Starts the high-water mark again from the present size.
inline void ResetHighWater() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace bench
