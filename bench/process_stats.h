// Measuring one program run in a process of its own (wall time, CPU time,
// peak resident memory, medians over several runs) and the 6000 x 4000
// photograph-like JPEG the picture benchmarks work on.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "picture/ximage.h"
#include "platform/text.h"

extern char** environ;

namespace bench {

struct Stats {
  bool ok = false;
  double wall = 0;  // seconds
  double cpu = 0;   // seconds, user and system
  double peakMiB = 0;
};

inline Stats RunOnce(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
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

// A photograph-like source: gradients, shapes and fine noise, so the codec
// and the filters have real detail to work on.
inline bool MakeSource(const std::string& path) {
  picture::CxImage img;
  if (!img.Create(6000, 4000, 24)) return false;
  uint32_t seed = 1;
  for (uint32_t y = 0; y < 4000; ++y) {
    uint8_t* row = img.GetBits(y);
    for (uint32_t x = 0; x < 6000; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = static_cast<int>(seed >> 27) - 16;
      const bool disc = ((x - 3000) * (x - 3000) + (y - 2000) * (y - 2000)) < 1200u * 1200u;
      const int r = static_cast<int>(x * 255 / 6000) + noise;
      const int g = static_cast<int>(y * 255 / 4000) + noise;
      const int b = (disc ? 220 : 60) + (((x / 40) + (y / 40)) % 2 ? 20 : 0) + noise;
      row[3 * x] = static_cast<uint8_t>(std::clamp(b, 0, 255));
      row[3 * x + 1] = static_cast<uint8_t>(std::clamp(g, 0, 255));
      row[3 * x + 2] = static_cast<uint8_t>(std::clamp(r, 0, 255));
    }
  }
  img.SetJpegQuality(90);
  return img.Save(platform::Utf8ToWide(path), picture::IMAGE_FORMAT_JPG);
}


// Makes the source once, in a child: a spawned program's peak memory starts
// from its parent's resident size, so the measuring process must stay small.
inline bool EnsureSource(const std::string& source) {
  if (std::filesystem::exists(source)) return true;
  const pid_t pid = fork();
  if (pid == 0) _exit(MakeSource(source) ? 0 : 1);
  int status = 0;
  return pid >= 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The picture benchmarks' options ([--runs N] [--dir DIR]) and their shared
// 6000x4000 JPEG, made in DIR when it is missing. False (with a line on
// standard error) when the picture cannot be written.
struct PictureBenchSetup {
  int runs = 0;
  std::string dir;
  std::string source;
};
inline bool SetUpPictureBench(int argc, char** argv, int defaultRuns, PictureBenchSetup& setup) {
  setup.runs = defaultRuns;
  setup.dir = std::string(TAMBERLYN_BINARY_DIR) + "/bench-data";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--runs") setup.runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::string(argv[i]) == "--dir") setup.dir = argv[i + 1];
  }
  std::filesystem::create_directories(setup.dir);
  setup.source = setup.dir + "/picture-6000x4000.jpg";
  if (EnsureSource(setup.source)) return true;
  std::fprintf(stderr, "cannot write %s\n", setup.source.c_str());
  return false;
}

}  // namespace bench
