// Helpers shared by the picture tests: a private folder, test patterns,
// pixel comparison and the real outside programs (ImageMagick and the like).
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "picture/ximage.h"
#include "platform/process.h"
#include "platform/text.h"

namespace picture::test {

// A fresh folder for one test, removed when the process ends.
inline std::string TestDir(const std::string& name) {
  static std::vector<std::string> made;
  if (made.empty()) std::atexit([] {
    std::error_code ec;
    for (const auto& d : made) std::filesystem::remove_all(d, ec);
  });
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/picture-" + name + "-" + std::to_string(getpid());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  made.push_back(dir);
  return dir;
}

inline std::wstring W(const std::string& s) { return platform::Utf8ToWide(s); }

// A file of the picture corpus (picture/tests/corpus, see SOURCES there).
inline std::string Corpus(const std::string& name) {
  const char* dir = std::getenv("TAMBERLYN_SOURCE_DIR");
  return std::string(dir ? dir : ".") + "/picture/tests/corpus/" + name;
}

inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// A 24-bit picture with smooth gradients and a few hard edges; `(x, y)` with
// y from the top.
inline CxImage Pattern(uint32_t w, uint32_t h) {
  CxImage img;
  img.Create(w, h, 24);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const auto r = static_cast<uint8_t>(x * 255 / (w > 1 ? w - 1 : 1));
      const auto g = static_cast<uint8_t>(y * 255 / (h > 1 ? h - 1 : 1));
      const auto b = static_cast<uint8_t>(((x / 4 + y / 4) % 2) ? 200 : 40);
      img.SetPixelColor(static_cast<int32_t>(x), static_cast<int32_t>(h - 1 - y), MakeRgb(r, g, b));
    }
  return img;
}

// An 8-bit palette picture using `colors` entries of a fixed palette.
inline CxImage PalettePattern(uint32_t w, uint32_t h, uint32_t colors = 16) {
  CxImage img;
  img.Create(w, h, 8);
  for (uint32_t i = 0; i < 256; ++i)
    img.SetPaletteColor(static_cast<uint8_t>(i), MakeRgb(static_cast<uint8_t>(i * 37), static_cast<uint8_t>(255 - i * 11),
                                                         static_cast<uint8_t>(i * 5)));
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      img.SetPixelIndex(static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<uint8_t>((x * 3 + y * 7) % colors));
  return img;
}

// Largest difference of any colour channel between two pictures of the same
// size; 1000 when the sizes differ.
inline int MaxDiff(const CxImage& a, const CxImage& b) {
  if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight()) return 1000;
  int worst = 0;
  for (uint32_t y = 0; y < a.GetHeight(); ++y)
    for (uint32_t x = 0; x < a.GetWidth(); ++x) {
      const RGBQUAD p = a.GetPixelColor(static_cast<int32_t>(x), static_cast<int32_t>(y), false);
      const RGBQUAD q = b.GetPixelColor(static_cast<int32_t>(x), static_cast<int32_t>(y), false);
      worst = std::max({worst, std::abs(p.rgbRed - q.rgbRed), std::abs(p.rgbGreen - q.rgbGreen),
                        std::abs(p.rgbBlue - q.rgbBlue)});
    }
  return worst;
}

// Mean absolute channel difference.
inline double MeanDiff(const CxImage& a, const CxImage& b) {
  if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight()) return 1000;
  double sum = 0;
  for (uint32_t y = 0; y < a.GetHeight(); ++y)
    for (uint32_t x = 0; x < a.GetWidth(); ++x) {
      const RGBQUAD p = a.GetPixelColor(static_cast<int32_t>(x), static_cast<int32_t>(y), false);
      const RGBQUAD q = b.GetPixelColor(static_cast<int32_t>(x), static_cast<int32_t>(y), false);
      sum += std::abs(p.rgbRed - q.rgbRed) + std::abs(p.rgbGreen - q.rgbGreen) + std::abs(p.rgbBlue - q.rgbBlue);
    }
  return sum / (3.0 * a.GetWidth() * a.GetHeight());
}

// ImageMagick's own convert (the package's, not a stand-in earlier in PATH).
inline constexpr const char* kConvert = "/usr/bin/convert";

inline bool Run(const std::vector<std::string>& argv, std::string* output = nullptr) {
  platform::ProcessOptions options;
  options.timeoutMs = 60000;
  options.mergeStderr = false;  // chatter on standard error must not land in the output
  const auto r = platform::RunProcess(argv, options);
  if (output) *output = r.output;
  return r.started && r.exitCode == 0;
}

// Pixels with alpha as rows from the top, by ImageMagick. PNG samples are
// taken as stored: ImageMagick would otherwise turn a gamma of 1.0 (most of
// PngSuite) into sRGB, which no other reader here does.
inline std::vector<uint8_t> MagickRgba(const std::string& path, bool asStored = false) {
  std::vector<std::string> argv = {kConvert, path};
  if (asStored) argv.insert(argv.end(), {"-set", "colorspace", "sRGB"});
  argv.insert(argv.end(), {"-depth", "8", "rgba:-"});
  std::string out;
  if (!Run(argv, &out)) return {};
  return std::vector<uint8_t>(out.begin(), out.end());
}

// The peak signal-to-noise ratio in dB of two pictures given as rows of
// red, green, blue and alpha, as they are seen: each colour counts by its
// pixel's opacity (a colour under alpha 0 shows nowhere). 0 when the sizes
// differ, 99 when they are the same.
inline double SeenPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.empty() || a.size() != b.size() || a.size() % 4 != 0) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); i += 4) {
    for (size_t k = 0; k < 3; ++k) {
      const double d = a[i + k] * a[i + 3] / 255.0 - b[i + k] * b[i + 3] / 255.0;
      sum += d * d;
    }
    const double d = static_cast<double>(a[i + 3]) - b[i + 3];
    sum += d * d;
  }
  const double mse = sum / static_cast<double>(a.size());
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace picture::test
