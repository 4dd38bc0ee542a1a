// The command-line converter on a 6000 x 4000 JPEG to 1024 pixels wide
// ("tamberlyn -in SRC -out DIR -w 1024 -aspect"), beside vipsthumbnail and
// ImageMagick's convert -resize doing the same, each run in a process of its
// own: wall time, CPU time and peak resident memory (medians of the runs)
// with their ratios. Goal: within 1.5x of vipsthumbnail, under half of
// convert. Then a 32 x 32 PNG converted at the same size, beside convert:
// what starting the program costs (goal: within 2x of convert in time and
// memory, which holds only while the converter loads no window toolkit).
//
// picture_converter_bench [--runs N] [--dir DIR]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/process_stats.h"

using namespace bench;

int main(int argc, char** argv) {
  PictureBenchSetup setup;
  if (!SetUpPictureBench(argc, argv, 7, setup)) return 1;
  const int runs = setup.runs;
  const std::string& dir = setup.dir;
  const std::string& source = setup.source;
  const std::string outDir = dir + "/converter-out";
  std::filesystem::create_directories(outDir);
  const std::string out = outDir + "/picture-6000x4000.jpg";
  std::printf("6000x4000 JPEG -> 1024 wide, median of %d runs; load average before: %s\n", runs,
              LoadAverage().c_str());

  struct Task {
    const char* name;
    std::vector<std::string> argv;
  };
  const std::vector<Task> tasks = {
      {"tamberlyn converter", {TAMBERLYN_EXE, "-in", source, "-out", outDir, "-w", "1024", "-aspect"}},
      {"vipsthumbnail", {"vipsthumbnail", source, "-s", "1024x", "-o", out + "[Q=90]"}},
      {"convert -resize", {"/usr/bin/convert", source, "-resize", "1024x", "-quality", "90", out}},
  };
  std::vector<Stats> results;
  for (const Task& t : tasks) results.push_back(Measure(t.argv, runs));
  const Stats& vips = results[1];
  const Stats& im = results[2];
  std::printf("%-22s %9s %9s %9s %10s %12s %10s %12s\n", "task", "wall ms", "cpu ms", "peak MiB", "wall/vips",
              "wall/convert", "peak/vips", "peak/convert");
  for (size_t i = 0; i < tasks.size(); ++i) {
    const Stats& s = results[i];
    std::printf("%-22s %9.0f %9.0f %9.1f %10.2f %12.2f %10.2f %12.2f%s\n", tasks[i].name, s.wall * 1000,
                s.cpu * 1000, s.peakMiB, s.wall / vips.wall, s.wall / im.wall, s.peakMiB / vips.peakMiB,
                s.peakMiB / im.peakMiB, s.ok ? "" : "  (FAILED)");
  }

  // A small file: the cost of starting the program dominates.
  const std::string smallDir = dir + "/converter-small";
  const std::string smallOut = smallDir + "/out";
  std::filesystem::create_directories(smallOut);
  const std::string small = smallDir + "/icon-32.png";
  if (!std::filesystem::exists(small) &&
      !Measure({"/usr/bin/convert", "-size", "32x32", "plasma:fractal", small}, 1).ok) {
    std::printf("cannot make %s\n", small.c_str());
    return 1;
  }
  const std::vector<Task> smallTasks = {
      {"tamberlyn 32x32 PNG", {TAMBERLYN_EXE, "-in", small, "-out", smallOut}},
      {"convert 32x32 PNG", {"/usr/bin/convert", small, smallOut + "/icon-32-im.png"}},
  };
  const int smallRuns = std::max(runs, 15);
  std::vector<Stats> smallResults;
  for (const Task& t : smallTasks) smallResults.push_back(Measure(t.argv, smallRuns));
  std::printf("\n32x32 PNG -> PNG, same size, median of %d runs\n", smallRuns);
  std::printf("%-22s %9s %9s %9s %12s %12s\n", "task", "wall ms", "cpu ms", "peak MiB", "wall/convert",
              "peak/convert");
  for (size_t i = 0; i < smallTasks.size(); ++i) {
    const Stats& s = smallResults[i];
    std::printf("%-22s %9.1f %9.1f %9.1f %12.2f %12.2f%s\n", smallTasks[i].name, s.wall * 1000, s.cpu * 1000,
                s.peakMiB, s.wall / smallResults[1].wall, s.peakMiB / smallResults[1].peakMiB,
                s.ok ? "" : "  (FAILED)");
  }
  std::printf("load average after: %s\n", LoadAverage().c_str());
  return 0;
}
