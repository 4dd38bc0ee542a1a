// The edit pipeline on small pictures with hand-set options.
#include "picture/engine/edit_pipeline.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <functional>

#include "picture/tests/test_support.h"

namespace picture {
namespace {

using test::TestDir;
using test::W;

app::SettingsOptions Plain() {
  app::SettingsOptions s;
  s.watermarkBlock.text.clear();
  s.logoBlock.path.clear();
  s.watermarkBlock.color = 0;
  s.watermarkBlock.backColor = 0xFFFFFF;
  return s;
}

// A picture whose every pixel is distinct: (x, y from the bottom) -> colour.
CxImage Marked(uint32_t w, uint32_t h) {
  CxImage p;
  p.Create(w, h, 24);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      p.SetPixelColor(static_cast<int32_t>(x), static_cast<int32_t>(y),
                      MakeRgb(static_cast<uint8_t>(x), static_cast<uint8_t>(y), 7));
  return p;
}

TEST(EditPipeline, Orientation) {
  app::SettingsOptions s = Plain();
  s.autoRotate = 1;
  s.rotateAngle = 90;  // ignored while the EXIF orientation rules
  s.flipHorizontal = 1;
  CxImage p = Marked(40, 30);
  p.nExifOrientation = 6;
  ApplyEdits(p, 1.0, 1.0, s);
  EXPECT_EQ(p.GetWidth(), 30u);
  EXPECT_EQ(p.GetHeight(), 40u);

  // 5: the picture mirrored across its main diagonal (top-left stays).
  CxImage t = Marked(40, 30);
  t.nExifOrientation = 5;
  ApplyEdits(t, 1.0, 1.0, s);
  ASSERT_EQ(t.GetWidth(), 30u);
  // Top-left of the source (0, 29 from the bottom) is the result's top-left (0, 39).
  EXPECT_EQ(t.GetPixelColor(0, 39, false), MakeRgb(0, 29, 7));
  // Source top-right (39, 29) goes to the result's bottom-left (0, 0).
  EXPECT_EQ(t.GetPixelColor(0, 0, false), MakeRgb(39, 29, 7));

  // Manual angles: -90 is one turn left, 270 three turns right (the same).
  s.autoRotate = 0;
  s.flipHorizontal = 0;
  CxImage left = Marked(40, 30), right = Marked(40, 30), reference = Marked(40, 30);
  s.rotateAngle = -90;
  ApplyEdits(left, 1.0, 1.0, s);
  s.rotateAngle = 270;
  ApplyEdits(right, 1.0, 1.0, s);
  reference.RotateLeft();
  EXPECT_EQ(test::MaxDiff(left, reference), 0);
  EXPECT_EQ(test::MaxDiff(right, reference), 0);

  s.rotateAngle = 0;
  s.flipVertical = 1;
  CxImage flipped = Marked(4, 3);
  ApplyEdits(flipped, 1.0, 1.0, s);
  EXPECT_EQ(flipped.GetPixelColor(1, 0, false), MakeRgb(1, 2, 7));
}

TEST(EditPipeline, ColourDepthRule) {
  const std::string dir = TestDir("edit-depth");
  struct Case {
    const char* name;
    uint32_t type;
    COLORREF text;
    uint32_t bpp;
  };
  for (const Case& c : {Case{"grey defaults", IMAGE_FORMAT_BMP, 0x000000, 8},
                        Case{"red text", IMAGE_FORMAT_BMP, 0x0000FF, 24},
                        Case{"gif stays", IMAGE_FORMAT_GIF, 0x0000FF, 8}}) {
    SCOPED_TRACE(c.name);
    app::SettingsOptions s = Plain();
    s.watermarkBlock.color = c.text;
    CxImage p = test::PalettePattern(20, 10);
    p.SetType(c.type);
    ApplyEdits(p, 1.0, 1.0, s);
    EXPECT_EQ(p.GetBpp(), c.bpp);
  }
}

LOGFONTW Font() {
  LOGFONTW f{};
  f.lfHeight = -20;
  f.lfWeight = 400;
  std::wcsncpy(f.lfFaceName, L"DejaVu Sans", 31);
  return f;
}

TEST(EditPipeline, TextWatermarkMeasureAndPlace) {
  app::SettingsOptions s = Plain();
  s.watermarkBlock.font = Font();
  const TextExtent line = CxImage::MeasureText(s.watermarkBlock.font, L"abc");
  const TextExtent one = MeasureWatermarkText(L"abc", s);
  EXPECT_EQ(one.width, line.width);
  EXPECT_EQ(one.height, 3 * line.height);
  const TextExtent two = MeasureWatermarkText(L"ab\r\ncdef", s);
  EXPECT_GT(two.width, CxImage::MeasureText(s.watermarkBlock.font, L"ab").width);
  EXPECT_EQ(two.height, 4 * line.height);
  EXPECT_EQ(MeasureWatermarkText(L"", s).width, 0);
  // A batch reuses the last measure: only for the same text in the same font.
  EXPECT_EQ(MeasureWatermarkText(L"abc", s).width, one.width);
  EXPECT_GT(MeasureWatermarkText(L"abcd", s).width, one.width);
  const TextExtent word = MeasureWatermarkText(L"watermark", s);
  for (const auto& change : std::vector<std::function<void(LOGFONTW&)>>{
           [](LOGFONTW& f) { f.lfHeight = -40; }, [](LOGFONTW& f) { f.lfWeight = 700; },
           [](LOGFONTW& f) { std::wcsncpy(f.lfFaceName, L"DejaVu Serif", 31); }}) {
    app::SettingsOptions other = s;
    change(other.watermarkBlock.font);
    EXPECT_NE(MeasureWatermarkText(L"watermark", other).width, word.width);
    EXPECT_EQ(MeasureWatermarkText(L"watermark", s).width, word.width);
  }

  // Bottom right: the text ends at the right edge and sits on the bottom row.
  s.watermarkBlock.text = L"abc";
  s.watermarkBlock.position = 6;
  s.watermarkBlock.color = 0x000000;
  CxImage p;
  p.Create(200, 100, 24);
  for (uint32_t y = 0; y < 100; ++y)
    for (uint32_t x = 0; x < 200; ++x) p.SetPixelColor(static_cast<int32_t>(x), static_cast<int32_t>(y), MakeRgb(255, 255, 255));
  ApplyEdits(p, 1.0, 1.0, s);
  int minX = 1000, maxX = -1, minY = 1000;
  for (int32_t y = 0; y < 100; ++y)
    for (int32_t x = 0; x < 200; ++x)
      if (p.GetPixelColor(x, y, false).rgbRed < 128) {
        minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y);
      }
  ASSERT_LE(minX, maxX) << "no text drawn";
  EXPECT_GE(minX, 200 - one.width - 2);
  EXPECT_LE(minY, 8);  // close to the bottom row
}

CxImage White(uint32_t w, uint32_t h) {
  CxImage p;
  p.Create(w, h, 24);
  p.FloodFill(0, 0, MakeRgb(255, 255, 255), 0, 255);
  return p;
}

// Pixels that are no longer white.
int Inked(const CxImage& p) {
  int n = 0;
  for (uint32_t y = 0; y < p.GetHeight(); ++y)
    for (uint32_t x = 0; x < p.GetWidth(); ++x)
      if (p.GetPixelColor(static_cast<int32_t>(x), static_cast<int32_t>(y), false) != MakeRgb(255, 255, 255)) ++n;
  return n;
}

CxImage Drawn(const std::wstring& text, int32_t x, const LOGFONTW& font, uint32_t w = 600) {
  CxImage p = White(w, 120);
  CXTEXTINFO info;
  info.text = text;
  info.font = font;
  EXPECT_TRUE(p.DrawStringEx(nullptr, x, 100, &info));
  return p;
}

TEST(EditPipeline, TextInEveryScriptIsDrawn) {
  LOGFONTW font = Font();
  font.lfHeight = -32;
  struct Sample {
    const char* script;
    std::wstring text;
  };
  const Sample samples[] = {
      {"Latin", L"Tamberlyn"},         {"Greek", L"\u0395\u03BB\u03BB\u03AC\u03B4\u03B1"},
      {"Arabic", L"\u0645\u0631\u062D\u0628\u0627"},  {"Hebrew", L"\u05E9\u05DC\u05D5\u05DD"},
      {"Chinese", L"\u6C34\u5370\u6587\u5B57"},    {"Japanese", L"\u3042\u3044\u3046\u30AB\u30BF"},
      {"Korean", L"\uD55C\uAD6D\uC5B4"},           {"Emoji", L"\U0001F600\U0001F308"},
  };
  int partsWidth = 0;
  std::wstring mixed;
  for (const Sample& sample : samples) {
    const TextExtent e = CxImage::MeasureText(font, sample.text);
    EXPECT_GT(e.width, 10) << sample.script;
    EXPECT_GT(Inked(Drawn(sample.text, 10, font)), 60) << sample.script;
    partsWidth += e.width;
    mixed += sample.text;
  }
  // Colour emoji keep their colours whatever the text colour.
  const CxImage emoji = Drawn(L"\U0001F600", 10, font);
  bool coloured = false;
  for (int32_t y = 0; y < 120 && !coloured; ++y)
    for (int32_t x = 0; x < 600 && !coloured; ++x) {
      const RGBQUAD c = emoji.GetPixelColor(x, y, false);
      coloured = c.rgbRed != c.rgbGreen || c.rgbGreen != c.rgbBlue;
    }
  EXPECT_TRUE(coloured);
  // Mixed text keeps every part: as wide as its parts together.
  EXPECT_GE(CxImage::MeasureText(font, mixed).width, partsWidth * 9 / 10);
  // Right to left: alef, bet is read from the right, so from the left it
  // shows bet, then alef; not the other way round.
  const std::wstring alef = L"\u05D0", bet = L"\u05D1";
  const CxImage word = Drawn(alef + bet, 10, font);
  CxImage parts = Drawn(bet, 10, font);
  CXTEXTINFO info;
  info.text = alef;
  info.font = font;
  ASSERT_TRUE(parts.DrawStringEx(nullptr, 10 + CxImage::MeasureText(font, bet).width, 100, &info));
  EXPECT_LT(test::MeanDiff(word, parts), 1.0);
  CxImage swapped = Drawn(alef, 10, font);
  info.text = bet;
  ASSERT_TRUE(swapped.DrawStringEx(nullptr, 10 + CxImage::MeasureText(font, alef).width, 100, &info));
  EXPECT_GT(test::MeanDiff(word, swapped), 1.0);
}

TEST(EditPipeline, MultiLineTextStaysInsideAtEveryPositionWithEveryLineBreak) {
  // Each line break the window or a settings file may hold; every position.
  // The text drawn on the picture has as much ink as the same text drawn in
  // open space: nothing was cut off at an edge. Saved as a contact sheet.
  app::SettingsOptions s = Plain();
  s.watermarkBlock.font = Font();
  s.watermarkBlock.font.lfHeight = -18;
  s.watermarkBlock.color = 0x000000;
  const std::pair<const char*, std::wstring> breaks[] = {
      {"CR LF", L"First line\r\nthe second, longest line\r\nthird"},
      {"LF", L"First line\nthe second, longest line\nthird"},
      {"CR", L"First line\rthe second, longest line\rthird"},
      {"mixed", L"\u05E9\u05DC\u05D5\u05DD\r\n\u6C34\u5370 mixed\rlast \U0001F600"},
  };
  const uint32_t W = 360, H = 220;
  CxImage sheet = White(W * 7, H * 4);
  for (size_t b = 0; b < std::size(breaks); ++b) {
    CXTEXTINFO free;
    free.text = breaks[b].second;
    free.font = s.watermarkBlock.font;
    CxImage open = White(1200, 600);
    ASSERT_TRUE(open.DrawStringEx(nullptr, 100, 500, &free));
    const int whole = Inked(open);
    ASSERT_GT(whole, 200) << breaks[b].first;
    for (int position = 0; position <= 6; ++position) {
      s.watermarkBlock.text = breaks[b].second;
      s.watermarkBlock.position = position;
      CxImage p = White(W, H);
      ApplyEdits(p, 1.0, 1.0, s);
      EXPECT_EQ(Inked(p), whole) << breaks[b].first << " at position " << position;
      sheet.Mix(p, MIX_COPY_OPAQUE, -static_cast<int32_t>(W) * position,
                -static_cast<int32_t>(H * (std::size(breaks) - 1 - b)));
      // A frame around each cell.
      for (uint32_t x = 0; x < W; ++x) {
        sheet.SetPixelColor(static_cast<int32_t>(W * position + x), static_cast<int32_t>(H * (std::size(breaks) - 1 - b)), MakeRgb(255, 0, 0));
      }
      for (uint32_t y = 0; y < H; ++y)
        sheet.SetPixelColor(static_cast<int32_t>(W * position), static_cast<int32_t>(H * (std::size(breaks) - 1 - b) + y), MakeRgb(255, 0, 0));
    }
  }
  // Kept with the window tests' screenshots, to be looked at.
  const char* binary = std::getenv("TAMBERLYN_BINARY_DIR");
  const std::string shots = binary ? std::string(binary) + "/screenshots" : TestDir("watermark-sheet");
  std::filesystem::create_directories(shots);
  EXPECT_TRUE(sheet.Save(test::W(shots + "/watermark_contact_sheet.png"), IMAGE_FORMAT_PNG));
}

TEST(EditPipeline, LogoPlacementBlendingAndScale) {
  const std::string dir = TestDir("edit-logo");
  CxImage logo;
  logo.Create(200, 100, 24);
  for (uint32_t y = 0; y < 100; ++y)
    for (uint32_t x = 0; x < 200; ++x) logo.SetPixelColor(static_cast<int32_t>(x), static_cast<int32_t>(y), MakeRgb(255, 0, 0));
  ASSERT_TRUE(logo.Save(W(dir + "/logo.png"), IMAGE_FORMAT_PNG));
  test::WriteAll(dir + "/logo.xyz", test::ReadAll(dir + "/logo.png"));

  auto base = [] {
    CxImage p;
    p.Create(1000, 800, 24);
    return p;  // black
  };
  auto red = [](const CxImage& p, int32_t x, int32_t y) { return p.GetPixelColor(x, y, false).rgbRed; };

  // Centre: bottom-left corner at column 400, row 350 from the bottom.
  app::SettingsOptions s = Plain();
  s.logoBlock.path = W(dir + "/logo.png");
  s.logoBlock.position = 3;
  s.logoBlock.transparency = 0;
  CxImage p = base();
  ApplyEdits(p, 1.0, 1.0, s);
  EXPECT_EQ(red(p, 400, 350), 255);
  EXPECT_EQ(red(p, 599, 449), 255);
  EXPECT_EQ(red(p, 399, 350), 0);
  EXPECT_EQ(red(p, 400, 349), 0);
  EXPECT_EQ(red(p, 600, 449), 0);

  // Fully transparent: nothing changes; 20 percent: alpha 204.
  s.logoBlock.transparency = 100;
  CxImage clear = base();
  ApplyEdits(clear, 1.0, 1.0, s);
  EXPECT_EQ(red(clear, 500, 400), 0);
  s.logoBlock.transparency = 20;
  CxImage blended = base();
  ApplyEdits(blended, 1.0, 1.0, s);
  EXPECT_EQ(red(blended, 500, 400), 204);

  // Preview at a quarter: the logo shrinks to 50 x 25 at the corner named,
  // bottom right, with its offsets scaled (20 -> 5 pixels to the left).
  s.logoBlock.transparency = 0;
  s.logoBlock.position = 6;
  s.logoBlock.offsetX = -20;
  CxImage preview;
  preview.Create(250, 200, 24);
  ApplyEdits(preview, 0.25, 0.25, s);
  EXPECT_EQ(red(preview, 244, 0), 255);
  EXPECT_EQ(red(preview, 195, 24), 255);
  EXPECT_EQ(red(preview, 194, 0), 0);
  EXPECT_EQ(red(preview, 245, 0), 0);
  EXPECT_EQ(red(preview, 200, 25), 0);

  // Unknown extension, undecodable file, or a logo scaled below one pixel: no logo.
  for (const std::string& path : {dir + "/logo.xyz", dir + "/missing.png"}) {
    s.logoBlock.path = W(path);
    CxImage none = base();
    ApplyEdits(none, 1.0, 1.0, s);
    EXPECT_EQ(red(none, 990, 5), 0) << path;
  }
  s.logoBlock.path = W(dir + "/logo.png");
  CxImage tiny;
  tiny.Create(10, 10, 24);
  ApplyEdits(tiny, 0.001, 0.001, s);
  EXPECT_EQ(tiny.GetWidth(), 10u);
  EXPECT_EQ(red(tiny, 9, 0), 0);
}

}  // namespace
}  // namespace picture
