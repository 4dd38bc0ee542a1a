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
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/process_stats.h"

using namespace bench;

int main(int argc, char** argv) {
  PictureBenchSetup setup;
  if (!SetUpPictureBench(argc, argv, 5, setup)) return 1;
  const int runs = setup.runs;
  const std::string& dir = setup.dir;
  const std::string& source = setup.source;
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
