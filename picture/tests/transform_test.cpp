// Resampling filters, geometry, colour operations, mixing, flood fill and text.
#include <gtest/gtest.h>

#include <cmath>

#include "picture/tests/test_support.h"

namespace picture {
namespace {

using test::MaxDiff;
using test::MeanDiff;
using test::Pattern;

// Every method id from 1 to 18 goes through the flatness and symmetry checks below.
constexpr int kAllMethods[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};

// A picture symmetric about both of its centre lines.
CxImage Symmetric(uint32_t w, uint32_t h) {
  CxImage img;
  img.Create(w, h, 24);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // Each distance is taken from the pixel centre to the centre line, so x and w - 1 - x get
      // the same dx. For w 60, x 29 and x 30 both give 0.5.
      const double dx = std::fabs(x + 0.5 - w / 2.0), dy = std::fabs(y + 0.5 - h / 2.0);
      // The value depends only on dx and dy, so mirroring or flipping leaves the picture
      // unchanged. The block near the centre is 250. Elsewhere, for example at corner 0,0 of 60 x
      // 44, dx 29.5 and dy 21.5 give 206.5 + 64.5 = 271, and 271 % 200 = 71.
      const auto v = static_cast<uint8_t>(dx < 3 && dy < 3 ? 250 : static_cast<int>(dx * 7 + dy * 3) % 200);
      // The three channels are v, 255 - v and 30, so a shift in any channel breaks the mirror.
      img.SetPixelColor(static_cast<int32_t>(x), static_cast<int32_t>(y), MakeRgb(v, static_cast<uint8_t>(255 - v), 30));
    }
  return img;
}

TEST(Resample2, EveryMethodKeepsFlatColoursFlatAndShiftsNothing) {
  // The sizes shrink (23 x 17), enlarge (131 x 77), and keep the width while cutting the height
  // (50 x 9 from 50 x 40).
  for (int method : kAllMethods) {
    for (auto [w, h] : {std::pair{23, 17}, std::pair{131, 77}, std::pair{50, 9}}) {
      CxImage flat;
      flat.Create(50, 40, 24);
      for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 50; ++x) flat.SetPixelColor(x, y, MakeRgb(90, 140, 200));
      // The check below needs exact equality at every pixel, edges included, so no rounding drift
      // is allowed for any method.
      ASSERT_TRUE(flat.Resample2(w, h, method, OM_REPEAT, nullptr, true));
      // Only the width is asserted here; the height is covered by the loop bounds reading every
      // row.
      ASSERT_EQ(flat.GetWidth(), static_cast<uint32_t>(w));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(flat.GetPixelColor(x, y, false), MakeRgb(90, 140, 200)) << method << " " << x << "," << y;

      // A symmetric picture stays symmetric: any shift would break the mirror.
      CxImage sym = Symmetric(60, 44);
      // The symmetric source is 60 x 44, even both ways, while most target sizes are odd, so the
      // output centre falls on a pixel and not between two.
      ASSERT_TRUE(sym.Resample2(w, h, method, OM_REPEAT, nullptr, true));
      CxImage mirrored(sym), flipped(sym);
      mirrored.Mirror();
      flipped.Flip();
      // A tolerance of 1 allows rounding, but no half-pixel shift would pass it.
      EXPECT_LE(MaxDiff(sym, mirrored), 1) << "method " << method << " to " << w << "x" << h;
      EXPECT_LE(MaxDiff(sym, flipped), 1) << "method " << method << " to " << w << "x" << h;
    }
  }
}

TEST(Resample2, CloseToImageMagicksFilterOfTheSameName) {
  const std::string dir = test::TestDir("filters");
  // A photograph-like source: smooth gradients with a few soft edges.
  const std::string src = dir + "/src.ppm";
  // The source is a blurred plasma fractal with a fixed seed, so both resamplers see the same
  // smooth picture each run.
  ASSERT_TRUE(test::Run({test::kConvert, "-size", "96x64", "plasma:fractal", "-seed", "7", "-blur", "0x1", src}));
  // Regenerate deterministically from our own decode.
  CxImage source;
  // Both sides start from this same file: ImageMagick reads it again below.
  ASSERT_TRUE(source.Load(test::W(src), IMAGE_FORMAT_PNM));
  // Each of our method ids is paired with the ImageMagick filter name it is compared against.
  const std::pair<int, const char*> names[] = {
      {IM_NEAREST_NEIGHBOUR, "Point"}, {IM_BILINEAR, "Triangle"}, {IM_BSPLINE, "Cubic"}, {IM_LANCZOS, "Lanczos"},
      {IM_BOX, "Box"}, {IM_HERMITE, "Hermite"}, {IM_HAMMING, "Hamming"}, {IM_BLACKMAN, "Blackman"},
      {IM_GAUSSIAN, "Gaussian"}, {IM_QUADRATIC, "Quadratic"}, {IM_MITCHELL, "Mitchell"}, {IM_CATROM, "Catrom"},
      {IM_HANNING, "Hanning"}};
  // One shrink (96 x 64 to 41 x 27) and one enlargement (to 150 x 100).
  for (auto [w, h] : {std::pair{41, 27}, std::pair{150, 100}}) {
    for (const auto& [method, name] : names) {
      const std::string out = dir + "/im.ppm";
      // The trailing "!" makes ImageMagick give exactly w x h, ignoring the aspect ratio.
      const std::string geometry = std::to_string(w) + "x" + std::to_string(h) + "!";
      ASSERT_TRUE(test::Run({test::kConvert, src, "-filter", name, "-resize", geometry, out}));
      CxImage theirs;
      ASSERT_TRUE(theirs.Load(test::W(out), IMAGE_FORMAT_PNM));
      CxImage ours(source);
      ASSERT_TRUE(ours.Resample2(w, h, method, OM_REPEAT, nullptr, true));
      // Only the mean difference is bounded, under 2 levels out of 255, so single pixels may
      // differ more.
      EXPECT_LT(MeanDiff(ours, theirs), 2.0) << name << " to " << geometry;
    }
  }
}

TEST(Resample2, RefusesBadSizesAndLeavesAnUnchangedSizeAlone) {
  CxImage img = Pattern(10, 8);
  const CxImage before(img);
  // A zero or negative size is refused.
  EXPECT_FALSE(img.Resample2(0, 5));
  EXPECT_FALSE(img.Resample2(5, -1));
  // An unchanged size succeeds and leaves every pixel as it was.
  EXPECT_TRUE(img.Resample2(10, 8));
  EXPECT_EQ(MaxDiff(img, before), 0);
  // Into a destination, the source stays.
  CxImage dest;
  ASSERT_TRUE(img.Resample2(5, 4, IM_BICUBIC2, OM_REPEAT, &dest));
  EXPECT_EQ(dest.GetWidth(), 5u);
  EXPECT_EQ(img.GetWidth(), 10u);
  // A grey palette picture stays 8-bit grey; another palette becomes true colour.
  CxImage grey = Pattern(10, 8);
  // After GrayScale the picture is 8-bit grey, and resampling keeps it at 8 bits.
  grey.GrayScale();
  ASSERT_TRUE(grey.Resample2(20, 16));
  EXPECT_EQ(grey.GetBpp(), 8u);
  CxImage pal = test::PalettePattern(10, 8);
  // A palette that is not grey comes back as 24-bit true colour.
  ASSERT_TRUE(pal.Resample2(20, 16));
  EXPECT_EQ(pal.GetBpp(), 24u);
}

TEST(Resample2, OverflowModesDecideWhatTheEdgesBlendWith) {
  CxImage img;
  img.Create(8, 8, 24);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) img.SetPixelColor(x, y, MakeRgb(0, 0, 0));
  // Enlarging with a wide kernel reaches past the edges.
  CxImage repeat(img), transparent(img), background(img);
  // Lanczos reaches past the edges of the 8 x 8 black square. With OM_REPEAT the corner stays
  // exactly black.
  ASSERT_TRUE(repeat.Resample2(16, 16, IM_LANCZOS, OM_REPEAT));
  EXPECT_EQ(repeat.GetPixelColor(0, 0, false), MakeRgb(0, 0, 0));
  ASSERT_TRUE(transparent.Resample2(16, 16, IM_LANCZOS, OM_TRANSPARENT));
  ASSERT_TRUE(transparent.AlphaIsValid());
  // With OM_TRANSPARENT an alpha channel appears. The corner falls below 250, while the interior
  // pixel 8,8 stays fully opaque.
  EXPECT_LT(transparent.AlphaGet(0, 0), 250);
  EXPECT_EQ(transparent.AlphaGet(8, 8), 255);
  background.SetBkgColor(MakeRgb(255, 255, 255));
  ASSERT_TRUE(background.Resample2(16, 16, IM_LANCZOS, OM_BACKGROUND));
  // With OM_BACKGROUND the white background bleeds into the corner, so its red rises above 5.
  EXPECT_GT(background.GetPixelColor(0, 0, false).rgbRed, 5);
}

TEST(Resample2, TransparentPixelsLendNoColourToTheirNeighbours) {
  // Left half opaque white, right half fully transparent black. Resampled
  // in premultiplied form, every pixel that shows at all is white, the edge
  // half transparent, as ImageMagick resamples it; the transparent half
  // keeps its own (hidden) colour. Unweighted, the edge came out mid-grey.
  const std::string dir = test::TestDir("resample-alpha");
  CxImage img;
  img.Create(64, 64, 24);
  ASSERT_TRUE(img.AlphaCreate());
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      // The last argument sets the alpha from the fourth value of MakeRgb as well.
      img.SetPixelColor(x, y, x < 32 ? MakeRgb(255, 255, 255, 255) : MakeRgb(0, 0, 0, 0), true);
    }
  const std::string png = dir + "/half.png";
  ASSERT_TRUE(img.Save(test::W(png), IMAGE_FORMAT_PNG));
  const std::pair<int, const char*> methods[] = {
      {IM_BILINEAR, "Triangle"}, {IM_CATROM, "Catrom"}, {IM_LANCZOS, "Lanczos"}, {IM_MITCHELL, "Mitchell"}};
  for (const auto& [method, name] : methods) {
    SCOPED_TRACE(name);
    CxImage ours(img);
    // Going from 64 to 21 pixels, output column 10 centres on 10.5 x 64 / 21 = 32.0, exactly on
    // the border between source columns 31 and 32.
    ASSERT_TRUE(ours.Resample2(21, 21, method, OM_REPEAT, nullptr, true));
    ASSERT_TRUE(ours.AlphaIsValid());
    for (int32_t x = 0; x < 21; ++x) {
      const RGBQUAD c = ours.GetPixelColor(x, 10, true);
      // Only pixels showing at all are checked, and each must be pure white at whatever alpha it
      // has.
      if (c.rgbReserved > 0) {
        EXPECT_EQ(c, MakeRgb(255, 255, 255, c.rgbReserved)) << x;
      }
    }
    // Read with alpha ignored, the far right column shows the hidden black of the transparent
    // half.
    EXPECT_EQ(ours.GetPixelColor(20, 10, false), MakeRgb(0, 0, 0));
    // The edge pixel (column 10 of 21 straddles the border) against
    // ImageMagick's premultiplied resampling with the same filter.
    const std::string out = dir + "/im.png";
    ASSERT_TRUE(test::Run({test::kConvert, png, "-filter", name, "-resize", "21x21!", out}));
    // The asStored flag keeps ImageMagick from changing the PNG samples, so both sides compare
    // stored values.
    const std::vector<uint8_t> theirs = test::MagickRgba(out, true);
    ASSERT_EQ(theirs.size(), 21u * 21 * 4);
    // Byte offset (10 x 21 + 10) x 4 = 880, the rgba of row 10, column 10.
    const uint8_t* edge = &theirs[(10 * 21 + 10) * 4];
    const RGBQUAD mine = ours.GetPixelColor(10, 10, true);
    // The edge alpha must be within 2 of ImageMagick's and between 100 and 155, close to half of
    // 255.
    EXPECT_NEAR(mine.rgbReserved, edge[3], 2);
    EXPECT_GT(mine.rgbReserved, 100);
    EXPECT_LT(mine.rgbReserved, 155);
    EXPECT_EQ(edge[0], 255);
    EXPECT_EQ(mine.rgbRed, 255);
    // The whole picture is compared by colour weighted by alpha, so colours hidden under alpha 0
    // do not count.
    EXPECT_GT(test::SeenPsnr(ours.ToRgba(), theirs), 40.0);
  }
}

TEST(Geometry, CropExpandAndTurnsMoveEveryPixelWhereExpected) {
  // 3 x 2, rows from the top: a b c / d e f (indices 0..5).
  CxImage img;
  img.Create(3, 2, 8);
  // Rows are counted from the bottom here, so 1 - i / 3 puts a, b, c in row 1, the top row.
  for (int i = 0; i < 6; ++i) img.SetPixelIndex(i % 3, 1 - i / 3, static_cast<uint8_t>(i));
  // Reads from the highest row down, so the string shows the top row first, each row ending in
  // "/".
  auto topDown = [](const CxImage& p) {
    std::string s;
    for (int y = static_cast<int>(p.GetHeight()) - 1; y >= 0; --y) {
      for (uint32_t x = 0; x < p.GetWidth(); ++x) s += static_cast<char>('a' + p.GetPixelIndex(static_cast<int32_t>(x), y));
      s += '/';
    }
    return s;
  };
  EXPECT_EQ(topDown(img), "abc/def/");
  CxImage r;
  ASSERT_TRUE(img.RotateRight(&r));
  // A clockwise turn: the left column d, a, read upward, becomes the top row.
  EXPECT_EQ(topDown(r), "da/eb/fc/");
  ASSERT_TRUE(img.RotateLeft(&r));
  EXPECT_EQ(topDown(r), "cf/be/ad/");
  ASSERT_TRUE(img.Rotate180(&r));
  EXPECT_EQ(topDown(r), "fed/cba/");
  CxImage f(img);
  f.Flip();
  EXPECT_EQ(topDown(f), "def/abc/");
  f.Mirror();
  EXPECT_EQ(topDown(f), "fed/cba/");
  // The arguments are left, top, right and bottom, with top counted from the top and right and
  // bottom exclusive. Here 1,0,3,1 takes columns 1 and 2 of the top row.
  ASSERT_TRUE(img.Crop(1, 0, 3, 1, &r));
  EXPECT_EQ(topDown(r), "bc/");
  ASSERT_TRUE(img.Crop(0, 1, 2, 2, &r));
  EXPECT_EQ(topDown(r), "de/");
  // A left equal to the right gives zero width and is refused.
  EXPECT_FALSE(img.Crop(2, 0, 2, 2, &r));

  // Borders: left 1, top 2, right 0, bottom 1 in the nearest palette colour.
  CxImage e(img);
  const RGBQUAD border = e.GetPaletteColor(5);
  // The border is palette entry 5, so it reads as "f". The size becomes 3 + 1 + 0 = 4 wide and 2 +
  // 2 + 1 = 5 high.
  ASSERT_TRUE(e.Expand(1, 2, 0, 1, border));
  EXPECT_EQ(topDown(e), "ffff/ffff/fabc/fdef/ffff/");
  CxImage t = Pattern(6, 4);
  // Left 2 + right 3 make 11 columns, and top 1 makes 5 rows.
  ASSERT_TRUE(t.Expand(2, 1, 3, 0, MakeRgb(255, 0, 0)));
  EXPECT_EQ(t.GetWidth(), 11u);
  EXPECT_EQ(t.GetHeight(), 5u);
  // In bottom-up coordinates, row 4 of 5 is the new top border, so it is red.
  EXPECT_EQ(t.GetPixelColor(0, 4, false), MakeRgb(255, 0, 0));
  // The original is shifted right by the 2-column left border. No bottom border was added, so its
  // rows keep their numbers.
  EXPECT_EQ(t.GetPixelColor(2, 3, false), Pattern(6, 4).GetPixelColor(0, 3, false));
}

TEST(Geometry, Rotate2TurnsClockwiseAndFollowsItsOptions) {
  const CxImage src = Pattern(9, 5);
  CxImage quarter, right;
  CxImage s1(src);
  ASSERT_TRUE(s1.Rotate2(90.0f, &quarter));
  ASSERT_TRUE(CxImage(src).RotateRight(&right));
  // A 90-degree Rotate2 must match RotateRight exactly, so it also turns clockwise.
  EXPECT_EQ(MaxDiff(quarter, right), 0);
  // Without the right-angle shortcut the interpolated turn lands on the same pixels.
  CxImage slow(src);
  ASSERT_TRUE(slow.Rotate2(90.0f, nullptr, IM_BILINEAR, OM_REPEAT, nullptr, false, false));
  EXPECT_LE(MaxDiff(slow, right), 1);

  CxImage grown(Pattern(40, 20)), kept(Pattern(40, 20));
  ASSERT_TRUE(grown.Rotate2(30.0f, nullptr, IM_BICUBIC2, OM_TRANSPARENT));
  // The bounding box of 40 x 20 turned by 30 degrees is 40 cos 30 + 20 sin 30 = 34.64 + 10 = 44.64
  // wide, and its ceiling is 45. Taking off 1e-6 keeps a float landing just above a whole number
  // from rounding up.
  EXPECT_EQ(grown.GetWidth(), static_cast<uint32_t>(std::ceil(40 * std::cos(0.5236) + 20 * std::sin(0.5236) - 1e-6)));
  ASSERT_TRUE(grown.AlphaIsValid());
  EXPECT_EQ(grown.AlphaGet(0, 0), 0);  // a corner the turned picture does not cover
  const RGBQUAD green = MakeRgb(0, 255, 0);
  // With these options the size stays 40 and the uncovered corner takes the green passed in.
  ASSERT_TRUE(kept.Rotate2(30.0f, nullptr, IM_NEAREST_NEIGHBOUR, OM_BACKGROUND, &green, true, true));
  EXPECT_EQ(kept.GetWidth(), 40u);
  EXPECT_EQ(kept.GetPixelColor(0, 0, false), green);
}

TEST(Colour, GreyStretchDepthAndFill) {
  CxImage img;
  img.Create(4, 1, 24);
  img.SetPixelColor(0, 0, MakeRgb(255, 0, 0));
  img.SetPixelColor(1, 0, MakeRgb(0, 255, 0));
  img.SetPixelColor(2, 0, MakeRgb(100, 100, 100));
  img.SetPixelColor(3, 0, MakeRgb(150, 150, 150));
  CxImage grey(img);
  ASSERT_TRUE(grey.GrayScale());
  EXPECT_EQ(grey.GetBpp(), 8u);
  EXPECT_TRUE(grey.IsGrayScale());
  // Pure red gives 76, matching 0.299 x 255 = 76.2 truncated.
  EXPECT_EQ(grey.GetPixelColor(0, 0, false).rgbRed, 76);
  EXPECT_EQ(grey.GetPixelColor(2, 0, false).rgbRed, 100);

  CxImage dull;
  dull.Create(10, 1, 24);
  for (int x = 0; x < 10; ++x) dull.SetPixelColor(x, 0, MakeRgb(static_cast<uint8_t>(50 + x * 10), static_cast<uint8_t>(60 + x * 10), 100));
  // Across all channels the lowest value is 50 (red at pixel 0) and the highest is 150 (green at
  // pixel 9). Blue 100 maps to (100 - 50) x 255 / 100 = 127.5, above 100.
  ASSERT_TRUE(dull.HistogramStretch(0));
  EXPECT_EQ(dull.GetPixelColor(0, 0, false).rgbRed, 0);
  EXPECT_EQ(dull.GetPixelColor(9, 0, false).rgbGreen, 255);
  EXPECT_GT(dull.GetPixelColor(9, 0, false).rgbBlue, 100);  // one stretch for all channels

  CxImage pal = test::PalettePattern(5, 3);
  pal.SetTransIndex(2);
  const RGBQUAD c = pal.GetPixelColor(1, 1, false);
  // Raising the depth keeps the colour of each pixel. The transparent index 2 turns into an alpha
  // channel.
  ASSERT_TRUE(pal.IncreaseBpp(24));
  EXPECT_EQ(pal.GetBpp(), 24u);
  EXPECT_EQ(pal.GetPixelColor(1, 1, false), c);
  ASSERT_TRUE(pal.AlphaIsValid());  // the transparent index became alpha

  CxImage few = test::PalettePattern(30, 20, 40);
  few.IncreaseBpp(24);
  CxImage back(few);
  // Going back to 8 bits must reproduce every pixel exactly.
  ASSERT_TRUE(back.DecreaseBpp(8));
  EXPECT_EQ(back.GetBpp(), 8u);
  EXPECT_EQ(MaxDiff(back, few), 0);

  CxImage canvas;
  canvas.Create(10, 10, 24);
  for (int y = 0; y < 10; ++y) canvas.SetPixelColor(4, y, MakeRgb(255, 0, 0));  // a wall
  // The red column at x 4 is a wall: columns 0 to 3 fill white, and column 5 keeps the black the
  // picture was created with.
  ASSERT_TRUE(canvas.FloodFill(0, 0, MakeRgb(255, 255, 255), 0, 255));
  EXPECT_EQ(canvas.GetPixelColor(3, 9, false), MakeRgb(255, 255, 255));
  EXPECT_EQ(canvas.GetPixelColor(4, 5, false), MakeRgb(255, 0, 0));
  EXPECT_EQ(canvas.GetPixelColor(5, 5, false), MakeRgb(0, 0, 0));
  CxImage whole;
  whole.Create(7, 5, 24);
  // With no wall the fill reaches all 7 x 5 pixels.
  ASSERT_TRUE(whole.FloodFill(0, 0, MakeRgb(255, 255, 255), 0, 255));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) ASSERT_EQ(whole.GetPixelColor(x, y, false), MakeRgb(255, 255, 255));
}

TEST(Mix, AlphaBlendPlacesTheLogoByItsOffsetsCountedFromTheBottomLeft) {
  // A 20 x 10 logo centred on 100 x 80 (as the watermark logo at position 3):
  // dx = 20 x 0.5 - 50 = -40, dy = 10 x 0.5 - 40 = -35.
  CxImage picture;
  picture.Create(100, 80, 24);
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 100; ++x) picture.SetPixelColor(x, y, MakeRgb(255, 255, 255));
  CxImage logo;
  logo.Create(20, 10, 24);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) logo.SetPixelColor(x, y, MakeRgb(255, 0, 0));
  ASSERT_TRUE(logo.AlphaCreate());
  for (auto [alpha, expectRed, expectGreen] : {std::tuple{255, 255, 0}, std::tuple{204, 255, 51}, std::tuple{0, 255, 255}}) {
    CxImage pic(picture);
    logo.AlphaSet(static_cast<uint8_t>(alpha));
    ASSERT_TRUE(pic.Mix(logo, MIX_ALPHA_BLEND, -40, -35));
    // Offsets -40, -35 put the logo's bottom-left corner at 40,35, so it covers x 40 to 59 and y
    // 35 to 44. At alpha 204, green and blue are 255 x (255 - 204) / 255 = 51, while red stays
    // 255.
    EXPECT_EQ(pic.GetPixelColor(40, 35, false), MakeRgb(static_cast<uint8_t>(expectRed), static_cast<uint8_t>(expectGreen), static_cast<uint8_t>(expectGreen))) << alpha;
    // The opposite corner 59,44 must match the first corner.
    EXPECT_EQ(pic.GetPixelColor(59, 44, false), pic.GetPixelColor(40, 35, false));
    // One pixel past each side of the logo stays white.
    EXPECT_EQ(pic.GetPixelColor(39, 35, false), MakeRgb(255, 255, 255));
    EXPECT_EQ(pic.GetPixelColor(60, 44, false), MakeRgb(255, 255, 255));
    EXPECT_EQ(pic.GetPixelColor(40, 45, false), MakeRgb(255, 255, 255));
  }
  // Copying a palette picture over white keeps white where it is transparent.
  CxImage gif = test::PalettePattern(6, 4);
  // The transparent index is taken from the colour at 0,0, so that pixel must leave the white
  // beneath it.
  gif.SetTransIndex(gif.GetPixelIndex(0, 0));
  CxImage white;
  white.Create(6, 4, 24);
  white.FloodFill(0, 0, MakeRgb(255, 255, 255), 0, 255);
  ASSERT_TRUE(white.Mix(gif, MIX_COPY_OPAQUE, 0, 0));
  EXPECT_EQ(white.GetPixelColor(0, 0, false), MakeRgb(255, 255, 255));
  EXPECT_EQ(white.GetPixelColor(1, 0, false), gif.GetPixelColor(1, 0, false));
  // An unknown mix operation such as 42 is refused.
  EXPECT_FALSE(white.Mix(gif, 42, 0, 0));
}

TEST(Thumbnail, ShrinksKeepingProportionsOntoACanvasOfExactlyTheBox) {
  CxImage img = Pattern(80, 60);
  // 80 x 60 fitted into 40 x 40 becomes 40 x 30 with 5 rows of blue above and below, rows 0 to 4
  // and 35 to 39.
  ASSERT_TRUE(img.Thumbnail(40, 40, MakeRgb(0, 0, 255)));
  EXPECT_EQ(img.GetWidth(), 40u);
  EXPECT_EQ(img.GetHeight(), 40u);
  EXPECT_EQ(img.GetPixelColor(20, 2, false), MakeRgb(0, 0, 255));   // below the 40 x 30 picture
  EXPECT_EQ(img.GetPixelColor(20, 37, false), MakeRgb(0, 0, 255));  // above it
  EXPECT_NE(img.GetPixelColor(20, 20, false), MakeRgb(0, 0, 255));
  CxImage small = Pattern(10, 6);
  ASSERT_TRUE(small.Thumbnail(40, 40, MakeRgb(255, 255, 255)));  // never enlarged
  // A 10 x 6 picture is not enlarged but centred: (40 - 10) / 2 = 15 and (40 - 6) / 2 = 17 put its
  // pixel 0,0 at 15,17.
  EXPECT_EQ(small.GetPixelColor(15, 17, false), Pattern(10, 6).GetPixelColor(0, 0, false));
}

TEST(Text, DrawStringExPlacesTheBlockAboveRowYByAlignment) {
  LOGFONTW font{};
  const std::wstring face = L"DejaVu Sans";
  std::copy(face.begin(), face.end(), font.lfFaceName);
  font.lfHeight = -20;
  font.lfWeight = 400;
  const TextExtent ext = CxImage::MeasureText(font, L"Hello");
  ASSERT_GT(ext.width, 20);
  ASSERT_GE(ext.height, 20);
  for (int align : {TEXT_ALIGN_LEFT, TEXT_ALIGN_CENTER, TEXT_ALIGN_RIGHT}) {
    CxImage img;
    img.Create(200, 80, 24);
    img.FloodFill(0, 0, MakeRgb(255, 255, 255), 0, 255);
    CXTEXTINFO info;
    info.text = L"Hello";
    info.font = font;
    info.align = align;
    info.textColor = 0;  // black
    ASSERT_TRUE(img.DrawStringEx(nullptr, 100, 60, &info));
    int minX = 1000, maxX = -1, maxRowFromTop = -1;
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 200; ++x)
        if (img.GetPixelColor(x, y, false).rgbRed < 128) {
          minX = std::min(minX, x);
          maxX = std::max(maxX, x);
          // Rows are stored from the bottom, so 79 - y is the row counted from the top, as
          // DrawStringEx's y is.
          maxRowFromTop = std::max(maxRowFromTop, 79 - y);
        }
    ASSERT_GE(maxX, 0) << align;
    // The ink must lie above row 60 from the top and reach below row 40.
    EXPECT_LT(maxRowFromTop, 60) << align;
    EXPECT_GT(maxRowFromTop, 40) << align;
    // Left alignment starts the ink at x 100, right alignment ends it at x 99, and centre
    // alignment puts its middle near 100.
    const double expected = align == TEXT_ALIGN_LEFT ? 100 : align == TEXT_ALIGN_RIGHT ? 99 : 100;
    const double edge = align == TEXT_ALIGN_LEFT ? minX : align == TEXT_ALIGN_RIGHT ? maxX : (minX + maxX) / 2.0;
    EXPECT_NEAR(edge, expected, 3) << align;
  }
  // An opaque box with nothing showing through takes the box colour.
  CxImage img = Pattern(200, 80);
  CXTEXTINFO info;
  info.text = L"A\nB";
  info.font = font;
  info.opaque = true;
  info.backColor = 0x0000FF;  // red
  info.backOpacity = 0.0f;
  ASSERT_TRUE(img.DrawStringEx(nullptr, 10, 70, &info));
  // Row 69 from the top lies inside the box and takes its red.
  EXPECT_EQ(img.GetPixelColor(11, 79 - 69, false), MakeRgb(255, 0, 0));
  // Row 70 from the top is not covered by the box, so the pattern shows unchanged.
  EXPECT_EQ(img.GetPixelColor(11, 79 - 70, false), Pattern(200, 80).GetPixelColor(11, 9, false));
}

}  // namespace
}  // namespace picture
