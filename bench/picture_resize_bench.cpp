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
// Then the picture as a PNG with alpha and without, PNG to PNG: ours and
// vipsthumbnail, and each with alpha against itself without.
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

  // The same picture with alpha (every pixel half transparent) as a PNG, to
  // a PNG: our kit resamples it in premultiplied form, as vipsthumbnail
  // does. Against the picture without alpha the same way, PNG to PNG.
  const std::string alphaSource = dir + "/picture-6000x4000-alpha.png";
  const std::string opaqueSource = dir + "/picture-6000x4000.png";
  const std::string outPng = dir + "/resized.png";
  if (!std::filesystem::exists(alphaSource) || !std::filesystem::exists(opaqueSource)) {
    const std::string make = "/usr/bin/convert '" + source + "' '" + opaqueSource + "' && /usr/bin/convert '" +
                             source + "' -alpha set -channel A -evaluate set 50% +channel '" + alphaSource + "'";
    if (std::system(make.c_str()) != 0) {
      std::fprintf(stderr, "cannot write %s\n", alphaSource.c_str());
      return 1;
    }
  }
  std::printf("\n6000x4000 PNG -> 1024x683 PNG, with and without alpha, bicubic, median of %d runs\n", runs);
  const std::vector<Task> alphaTasks = {
      {"ours, no alpha", {tool, opaqueSource, outPng, "1024", "683", "5"}},
      {"ours, alpha", {tool, alphaSource, outPng, "1024", "683", "5"}},
      {"vipsthumbnail, no alpha", {"vipsthumbnail", opaqueSource, "-s", "1024x683!", "-o", outPng}},
      {"vipsthumbnail, alpha", {"vipsthumbnail", alphaSource, "-s", "1024x683!", "-o", outPng}},
  };
  std::vector<Stats> alphaResults;
  for (const Task& t : alphaTasks) alphaResults.push_back(Measure(t.argv, runs));
  std::printf("%-28s %9s %9s %9s %10s %14s\n", "task", "wall ms", "cpu ms", "peak MiB", "wall/vips", "alpha/no alpha");
  for (size_t i = 0; i < alphaTasks.size(); ++i) {
    const Stats& s = alphaResults[i];
    const bool alpha = i % 2 == 1;
    const Stats& vipsSame = alphaResults[alpha ? 3 : 2];
    const Stats& opaque = alphaResults[i - (alpha ? 1 : 0)];
    std::printf("%-28s %9.0f %9.0f %9.1f %10.2f %14.2f%s\n", alphaTasks[i].name, s.wall * 1000, s.cpu * 1000,
                s.peakMiB, s.wall / vipsSame.wall, s.wall / opaque.wall, s.ok ? "" : "  (FAILED)");
  }
  std::printf("load average after: %s\n", LoadAverage().c_str());
  return 0;
}
