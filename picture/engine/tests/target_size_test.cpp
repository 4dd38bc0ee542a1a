// Fitting a JPEG into a byte budget.
#include "picture/engine/target_size.h"

#include <gtest/gtest.h>

#include "picture/tests/test_support.h"

namespace picture {
namespace {

// The pattern must encode larger at 95 than at 60, or the budgets below could not tell the two
// qualities apart.
TEST(TargetSize, QualitySearchAtFullSize) {
  CxImage picture = test::Pattern(200, 150);
  const int64_t at60 = GetJpegEncodedSize(picture, 60);
  const int64_t at95 = GetJpegEncodedSize(picture, 95);
  ASSERT_GT(at60, 0);
  ASSERT_GT(at95, at60);

  // Room for quality 95: size and quality 95.
  ASSERT_TRUE(FitJpegToFileSize(picture, static_cast<uint64_t>(at95), 60, IM_BICUBIC2));
  // A budget of exactly the size at 95 lets the search reach the top of its range, so no scaling
  // is needed.
  EXPECT_EQ(picture.GetJpegQuality(), 95);
  EXPECT_EQ(picture.GetWidth(), 200u);

  // Exactly the size at 60: quality 60 at full size.
  ASSERT_TRUE(FitJpegToFileSize(picture, static_cast<uint64_t>(at60), 60, IM_BICUBIC2));
  EXPECT_EQ(picture.GetJpegQuality(), 60);
  EXPECT_EQ(picture.GetWidth(), 200u);

  // The quality found is the highest that fits.
  bool fits = false;
  // A budget halfway between the two sizes lies inside the searched range, so the quality found
  // must fit, and the next one up, when there is one, must not.
  const uint64_t budget = static_cast<uint64_t>((at60 + at95) / 2);
  const uint8_t q = SearchJpegQuality(picture, budget, 60, 95, fits);
  EXPECT_TRUE(fits);
  EXPECT_LE(static_cast<uint64_t>(GetJpegEncodedSize(picture, q)), budget);
  if (q < 95) {
    EXPECT_GT(static_cast<uint64_t>(GetJpegEncodedSize(picture, static_cast<uint8_t>(q + 1))), budget);
  }
}

// One byte under the size at the lowest allowed quality leaves scaling as the only way to fit.
TEST(TargetSize, ScalesDownWhenTheLowestQualityIsTooLarge) {
  CxImage picture = test::Pattern(200, 150);
  const int64_t at60 = GetJpegEncodedSize(picture, 60);
  const uint64_t budget = static_cast<uint64_t>(at60 - 1);
  ASSERT_TRUE(FitJpegToFileSize(picture, budget, 60, IM_BICUBIC2));
  EXPECT_LT(picture.GetWidth(), 200u);
  EXPECT_GE(picture.GetWidth(), 100u);  // bisection: the first probe at half size fits
  EXPECT_LE(static_cast<uint64_t>(GetJpegEncodedSize(picture, picture.GetJpegQuality())), budget);
}

TEST(TargetSize, FallbackAndRefusals) {
  struct Case {
    uint32_t w, h, fw, fh;
  };
  // Each case gives the source size, then the size the picture is left at after the unreachable
  // 10-byte budget: 400x300 ends at 21x16, and 10x10 grows to 16x16.
  for (const Case& c : {Case{400, 300, 21, 16}, Case{10, 10, 16, 16}}) {
    CxImage picture = test::Pattern(c.w, c.h);
    EXPECT_FALSE(FitJpegToFileSize(picture, 10, 60, IM_BICUBIC2));
    EXPECT_EQ(picture.GetWidth(), c.fw);
    EXPECT_EQ(picture.GetHeight(), c.fh);
    EXPECT_EQ(picture.GetJpegQuality(), 60);
  }
  CxImage picture = test::Pattern(40, 30);
  picture.SetJpegQuality(77);
  // A zero budget is refused without touching the picture: the width and the earlier quality 77
  // stay.
  EXPECT_FALSE(FitJpegToFileSize(picture, 0, 60, IM_BICUBIC2));
  EXPECT_EQ(picture.GetWidth(), 40u);
  EXPECT_EQ(picture.GetJpegQuality(), 77);
  // An empty image fails to fit, and its encoded size is reported as -1.
  CxImage empty;
  EXPECT_FALSE(FitJpegToFileSize(empty, 1000, 60, IM_BICUBIC2));
  EXPECT_EQ(GetJpegEncodedSize(empty, 60), -1);
}

}  // namespace
}  // namespace picture
