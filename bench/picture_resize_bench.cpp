// A 6000 x 4000 JPEG resized to 1024 x 683 with bicubic and with Lanczos by
// our kit (load, Resample2, save, as the converter does), beside
// vipsthumbnail and ImageMagick's convert doing the same, each run in a
// process of its own: wall time, CPU time and peak resident memory (median
// of the runs), with ratios to vipsthumbnail, to convert and to the size of
// the decoded source (72 MB).
//
// Our kit runs twice: decoding every pixel (what the converter's order of
// steps needs) and with the decode-size hint (the JPEG decoded at a reduced
// size in the frequency domain, as vipsthumbnail always does).
//
// picture_resize_bench [--runs N] [--dir DIR]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "picture/ximage.h"
#include "platform/text.h"

extern char** environ;

namespace {

struct Stats {
  bool ok = false;
  double wall = 0;  // seconds
  double cpu = 0;   // seconds, user and system
  double peakMiB = 0;
};

Stats RunOnce(const std::vector<std::string>& argv) {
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
Stats Measure(const std::vector<std::string>& argv, int runs) {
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

std::string LoadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

// A photograph-like source: gradients, shapes and fine noise, so the codec
// and the filters have real detail to work on.
bool MakeSource(const std::string& path) {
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

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::string dir = std::string(TAMBERLYN_BINARY_DIR) + "/bench-data";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::string(argv[i]) == "--dir") dir = argv[i + 1];
  }
  std::filesystem::create_directories(dir);
  const std::string source = dir + "/picture-6000x4000.jpg";
  if (!std::filesystem::exists(source)) {
    // Made in a child: a spawned program's peak memory starts from its
    // parent's resident size, so this process must stay small.
    const pid_t pid = fork();
    if (pid == 0) _exit(MakeSource(source) ? 0 : 1);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "cannot write %s\n", source.c_str());
      return 1;
    }
  }
  const std::string tool = PICTURE_RESIZE_TOOL;
  const std::string out = dir + "/resized.jpg";
  std::printf("6000x4000 JPEG -> 1024x683, median of %d runs; load average before: %s\n", runs, LoadAverage().c_str());

  struct Task {
    const char* name;
    std::vector<std::string> argv;
  };
  const std::vector<Task> tasks = {
      {"ours bicubic", {tool, source, out, "1024", "683", "5"}},
      {"ours lanczos", {tool, source, out, "1024", "683", "6"}},
      {"ours bicubic, decode hint", {tool, source, out, "1024", "683", "5", "--hint"}},
      {"ours lanczos, decode hint", {tool, source, out, "1024", "683", "6", "--hint"}},
      {"vipsthumbnail", {"vipsthumbnail", source, "-s", "1024x683!", "-o", out + "[Q=90]"}},
      {"convert bicubic (Catrom)", {"/usr/bin/convert", source, "-filter", "Catrom", "-resize", "1024x683!", "-quality", "90", out}},
      {"convert lanczos", {"/usr/bin/convert", source, "-filter", "Lanczos", "-resize", "1024x683!", "-quality", "90", out}},
  };
  std::vector<Stats> results;
  for (const Task& t : tasks) results.push_back(Measure(t.argv, runs));
  const Stats& vips = results[4];
  const double sourceMiB = 6000.0 * 4000.0 * 3.0 / (1024.0 * 1024.0);
  std::printf("%-28s %9s %9s %9s %10s %12s %12s\n", "task", "wall ms", "cpu ms", "peak MiB", "wall/vips",
              "wall/convert", "peak/source");
  for (size_t i = 0; i < tasks.size(); ++i) {
    const Stats& s = results[i];
    // Each bicubic row is set against convert's bicubic, each Lanczos row against its Lanczos.
    const bool lanczos = std::string(tasks[i].name).find("lanczos") != std::string::npos;
    const Stats& im = lanczos ? results[6] : results[5];
    std::printf("%-28s %9.0f %9.0f %9.1f %10.2f %12.2f %12.2f%s\n", tasks[i].name, s.wall * 1000, s.cpu * 1000,
                s.peakMiB, s.wall / vips.wall, s.wall / im.wall, s.peakMiB / sourceMiB, s.ok ? "" : "  (FAILED)");
  }
  std::printf("load average after: %s\n", LoadAverage().c_str());
  return 0;
}
