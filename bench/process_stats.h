// The picture benchmarks' measuring (process_run.h) and the 6000 x 4000
// photograph-like JPEG they work on.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/process_run.h"
#include "picture/ximage.h"
#include "platform/text.h"

namespace bench {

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
