// The command-line converter on a 6000 x 4000 JPEG to 1024 pixels wide
// ("tamberlyn -in SRC -out DIR -w 1024 -aspect"), beside vipsthumbnail and
// ImageMagick's convert -resize doing the same, each run in a process of its
// own: wall time, CPU time and peak resident memory (medians of the runs)
// with their ratios. Goal: within 1.5x of vipsthumbnail, under half of
// convert. Then a 32 x 32 PNG converted at the same size, beside convert:
// what starting the program costs (goal: within 2x of convert in time and
// memory, which holds only while the converter loads no window toolkit).
// Last, decompression bombs made on the spot (a 1.5 MB PNG declaring 20000 x
// 20000 RGBA, a 1.5 MB deflate TIFF declaring 40000 x 40000, 2 MB whose data
// inflates to 2 GiB behind a 4096 x 4096 PNG header, a TIFF whose 150
// strips all point at the same 1.5 KB) beside convert: each must end
// within 2 s and 300 MB, writing nothing.
//
// picture_converter_bench [--runs N] [--dir DIR]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/process_stats.h"
#include "picture/tests/bombs.h"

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

  // Decompression bombs: wall time and peak memory of one run each (medians
  // of the runs), and whether anything was written.
  const std::string bombDir = dir + "/converter-bombs";
  const std::string bombOut = bombDir + "/out";
  std::filesystem::create_directories(bombOut);
  struct Bomb {
    const char* name;
    const char* file;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Bomb> bombs = {
      {"PNG 20000x20000 RGBA", "png-20000.png",
       picture::test::PngOfZeros(20000, 20000, 6, picture::test::PngRowBytes(20000, 20000, 4))},
      {"TIFF 40000x40000", "tiff-40000.tif", picture::test::TiffOfZeros(40000, 40000, uint64_t{40000} * 40000)},
      {"PNG 4096x4096, 2 GiB", "png-2gib.png", picture::test::PngOfZeros(4096, 4096, 6, uint64_t{2} << 30)},
      {"TIFF 150 shared strips", "tiff-shared.tif", picture::test::TiffOfZeros(15000, 15000, 1'500'000, 100)},
  };
  std::printf("\ndecompression bombs, median of %d runs; goal: under 2 s and 300 MiB, nothing written\n", runs);
  std::printf("%-24s %9s %9s %9s %8s %12s %12s\n", "file", "size KiB", "wall ms", "peak MiB", "written",
              "convert ms", "convert MiB");
  for (const Bomb& b : bombs) {
    const std::string path = bombDir + "/" + b.file;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(b.bytes.data(), 1, b.bytes.size(), f);
      std::fclose(f);
    }
    std::vector<Stats> ours, theirs;
    bool written = false;
    for (int i = 0; i < runs; ++i) {
      std::filesystem::remove_all(bombOut);
      std::filesystem::create_directories(bombOut);
      ours.push_back(RunOnce({TAMBERLYN_EXE, "-in", path, "-out", bombOut, "-outformat", "png"}, true));
      written = written || !std::filesystem::is_empty(bombOut);
      theirs.push_back(RunOnce({"/usr/bin/convert", path, bombOut + "/im.png"}, true));
    }
    auto median = [](std::vector<Stats> v, double Stats::*field) {
      std::sort(v.begin(), v.end(), [&](const Stats& x, const Stats& y) { return x.*field < y.*field; });
      return v[v.size() / 2].*field;
    };
    const double wall = median(ours, &Stats::wall), peak = median(ours, &Stats::peakMiB);
    std::printf("%-24s %9.0f %9.0f %9.1f %8s %12.0f %12.1f%s\n", b.name, static_cast<double>(b.bytes.size()) / 1024,
                wall * 1000, peak, written ? "yes" : "no", median(theirs, &Stats::wall) * 1000,
                median(theirs, &Stats::peakMiB), wall < 2.0 && peak < 300 && !written ? "" : "  (OVER THE GOAL)");
  }
  std::printf("load average after: %s\n", LoadAverage().c_str());
  return 0;
}
