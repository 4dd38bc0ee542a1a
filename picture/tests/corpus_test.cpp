// Pictures from other projects' test suites and crafted hostile files
// (picture/tests/corpus, see SOURCES there): hostile ones end quickly with an
// error and little memory, good ones decode to what an independent reader
// (ImageMagick) sees.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "picture/tests/test_support.h"
#include "picture/ximage.h"

namespace picture {
namespace {

std::string Corpus(const std::string& name) {
  const char* dir = std::getenv("TAMBERLYN_SOURCE_DIR");
  return std::string(dir ? dir : ".") + "/picture/tests/corpus/" + name;
}

struct ChildRun {
  bool exited = false;
  int code = -1;
  long maxRssKb = 0;
};

// Runs `body` in a child process of its own, so that its peak memory can be
// read (wait4) and a hang ends at the alarm; the child's exit code is body's.
template <typename Body>
ChildRun InChild(Body&& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(60);
    _exit(body() ? 0 : 1);
  }
  ChildRun run;
  int status = 0;
  struct rusage usage{};
  if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
    run.exited = WIFEXITED(status);
    run.code = run.exited ? WEXITSTATUS(status) : -1;
    run.maxRssKb = usage.ru_maxrss;
  }
  return run;
}

TEST(HostileFiles, EndWithAnErrorInLittleMemory) {
  struct Case {
    const char* file;
    uint32_t type;
  };
  const Case cases[] = {
      {"png_huge_itxt_chunk.png", IMAGE_FORMAT_PNG}, {"png_huge_pcal_chunk.png", IMAGE_FORMAT_PNG},
      {"png_huge_scal_chunk.png", IMAGE_FORMAT_PNG}, {"png_huge_splt_chunk.png", IMAGE_FORMAT_PNG},
      {"png_huge_text_chunk.png", IMAGE_FORMAT_PNG}, {"png_huge_ztxt_chunk.png", IMAGE_FORMAT_PNG},
      {"png_width_2g.png", IMAGE_FORMAT_PNG},        {"png_idat_short.png", IMAGE_FORMAT_PNG},
      {"bmp_rle8_tall.bmp", IMAGE_FORMAT_BMP},       {"gif_frame_30000.gif", IMAGE_FORMAT_GIF},
      {"jpc_56430_tiles.j2k", IMAGE_FORMAT_JPC},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = test::ReadAll(Corpus(c.file));
    ASSERT_FALSE(bytes.empty()) << c.file;
    // Its own decoder and format detection both refuse it, with a reason.
    const ChildRun run = InChild([&] {
      for (uint32_t type : {c.type, uint32_t{IMAGE_FORMAT_UNKNOWN}}) {
        CxImage pic;
        if (pic.Decode(bytes.data(), bytes.size(), type) || pic.GetLastError()[0] == '\0') return false;
      }
      return GetMemoryInUse() == 0;
    });
    EXPECT_TRUE(run.exited) << c.file;
    EXPECT_EQ(run.code, 0) << c.file;
    EXPECT_LT(run.maxRssKb, 200 * 1024) << c.file;
  }
}

TEST(MemoryBudget, RefusesWhatPassesItAndGivesBackWhatIsFreed) {
  const size_t saved = GetMemoryBudget();
  const size_t before = GetMemoryInUse();
  SetMemoryBudget(before + 3000000 + 100);
  {
    CxImage a, b;
    ASSERT_NE(a.Create(1000, 1000, 24), nullptr);  // 3,000,000 bytes: the whole budget
    EXPECT_EQ(b.Create(10, 10, 24), nullptr);
    EXPECT_NE(std::string(b.GetLastError()).find("memory limit"), std::string::npos);
    // Resampling needs room for its result too.
    EXPECT_FALSE(a.Resample2(500, 500));
    EXPECT_EQ(a.GetWidth(), 1000u);
  }
  EXPECT_EQ(GetMemoryInUse(), before);
  CxImage c;
  EXPECT_NE(c.Create(1000, 1000, 24), nullptr);
  SetMemoryBudget(saved);
}

// Pixels with alpha as rows from the top, by ImageMagick.
std::vector<uint8_t> MagickRgba(const std::string& path) {
  std::string out;
  EXPECT_TRUE(test::Run({test::kConvert, path, "-depth", "8", "rgba:-"}, &out)) << path;
  return std::vector<uint8_t>(out.begin(), out.end());
}

TEST(SuiteFiles, BitmapsOfEveryDepthMatchImageMagickAlphaIncluded) {
  struct Case {
    const char* file;
    const char* reference;  // what ImageMagick reads for comparison
    int tolerance;
  };
  // ImageMagick widens 4-bit samples by a shift (15 becomes 240), we by the
  // exact factor (255); it cannot read the RLE8 file, which holds the same
  // picture as the suite's uncompressed 8-bit one.
  const Case cases[] = {
      {"bmpjs_bit1.bmp", "bmpjs_bit1.bmp", 0},           {"bmpjs_bit4.bmp", "bmpjs_bit4.bmp", 0},
      {"bmpjs_bit4_RLE.bmp", "bmpjs_bit4_RLE.bmp", 0},   {"bmpjs_bit8.bmp", "bmpjs_bit8.bmp", 0},
      {"bmpjs_bit8_RLE.bmp", "bmpjs_bit8.bmp", 0}, {"bmpjs_bit16_565.bmp", "bmpjs_bit16_565.bmp", 2},
      {"bmpjs_bit16_a444.bmp", "bmpjs_bit16_a444.bmp", 17}, {"bmpjs_bit16_a555.bmp", "bmpjs_bit16_a555.bmp", 2},
      {"bmpjs_bit16_x444.bmp", "bmpjs_bit16_x444.bmp", 17}, {"bmpjs_bit16_x555.bmp", "bmpjs_bit16_x555.bmp", 2},
      {"bmpjs_bit24.bmp", "bmpjs_bit24.bmp", 0},         {"bmpjs_bit32.bmp", "bmpjs_bit32.bmp", 0},
      {"bmpjs_bit32_alpha.bmp", "bmpjs_bit32_alpha.bmp", 0},
  };
  for (const Case& c : cases) {
    CxImage pic;
    ASSERT_TRUE(pic.Load(test::W(Corpus(c.file)), IMAGE_FORMAT_BMP)) << c.file << ": " << pic.GetLastError();
    const std::vector<uint8_t> ours = pic.ToRgba();
    const std::vector<uint8_t> theirs = MagickRgba(Corpus(c.reference));
    ASSERT_EQ(ours.size(), theirs.size()) << c.file;
    int worst = 0, worstAlpha = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      const int d = std::abs(int{ours[i]} - int{theirs[i]});
      if (i % 4 == 3) worstAlpha = std::max(worstAlpha, d);
      else worst = std::max(worst, d);
    }
    EXPECT_LE(worst, c.tolerance) << c.file;
    EXPECT_EQ(worstAlpha, 0) << c.file;
  }
}

// A JP2 box: 32-bit length, type, payload.
void Box(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& payload) {
  const uint32_t n = static_cast<uint32_t>(payload.size() + 8);
  for (int s : {24, 16, 8, 0}) out.push_back(static_cast<uint8_t>(n >> s));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), payload.begin(), payload.end());
}

TEST(SuiteFiles, PaletteJpeg2000ComesOutInItsColours) {
  // Indices 0 to 3 in a one-component code stream, and a JP2 whose pclr and
  // cmap boxes map them to red, green, blue and white.
  CxImage indices;
  ASSERT_NE(indices.Create(8, 4, 8), nullptr);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 8; ++x) indices.SetPixelIndex(x, y, static_cast<uint8_t>(x / 2));
  std::vector<uint8_t> stream;
  ASSERT_TRUE(indices.Encode(stream, IMAGE_FORMAT_JPC)) << indices.GetLastError();
  std::vector<uint8_t> jp2;
  Box(jp2, "jP  ", {0x0D, 0x0A, 0x87, 0x0A});
  Box(jp2, "ftyp", {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '});
  std::vector<uint8_t> header;
  Box(header, "ihdr", {0, 0, 0, 4, 0, 0, 0, 8, 0, 1, 7, 7, 0, 0});
  Box(header, "colr", {1, 0, 0, 0, 0, 0, 16});
  Box(header, "pclr", {0, 4, 3, 7, 7, 7, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255});
  Box(header, "cmap", {0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 1, 2});
  Box(jp2, "jp2h", header);
  Box(jp2, "jp2c", stream);

  CxImage pic;
  ASSERT_TRUE(pic.Decode(jp2.data(), jp2.size(), IMAGE_FORMAT_JP2)) << pic.GetLastError();
  ASSERT_EQ(pic.GetBpp(), 24u);
  const RGBQUAD expected[] = {MakeRgb(255, 0, 0), MakeRgb(0, 255, 0), MakeRgb(0, 0, 255), MakeRgb(255, 255, 255)};
  for (int32_t x = 0; x < 8; ++x) {
    EXPECT_EQ(pic.GetPixelColor(x, 1, false), expected[x / 2]) << x;
  }
  // The same file as ImageMagick reads it.
  const std::string path = test::TestDir("jp2-palette") + "/palette.jp2";
  test::WriteAll(path, jp2);
  const std::vector<uint8_t> theirs = MagickRgba(path);
  const std::vector<uint8_t> ours = pic.ToRgba();
  EXPECT_EQ(ours, theirs);
}

}  // namespace
}  // namespace picture
