// Work a decoder does per byte of input stays bounded, and a decode can be
// stopped from another thread: JPEG scans and markers counted against their
// limits, the cancel flag read inside the codecs.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "picture/tests/jpeg_structure.h"
#include "picture/tests/test_support.h"
#include "picture/ximage.h"

namespace picture {
namespace {

using End = JpegDecodeReport::End;

// Clears the scan hook however a test ends.
struct ScanHook {
  explicit ScanHook(std::function<void(uint32_t)> hook) { SetJpegScanHook(std::move(hook)); }
  ~ScanHook() { SetJpegScanHook(nullptr); }
};

TEST(JpegBounds, RepeatedScansAreCountedAndRefusedPastTheLimit) {
  const std::vector<uint8_t> plain = test::ProgressiveJpeg(64, 48);
  const size_t own = test::ScanCount(plain);
  ASSERT_GE(own, 6u);
  struct Case {
    size_t copies;
    bool decodes;
    uint32_t scansWalked;
  };
  for (const Case& c : {Case{0, true, static_cast<uint32_t>(own)},
                        Case{kMaxJpegScans - own, true, kMaxJpegScans},
                        Case{kMaxJpegScans - own + 1, false, kMaxJpegScans + 1},
                        Case{5000, false, kMaxJpegScans + 1}}) {
    const std::vector<uint8_t> file = test::WithRepeatedLastScan(plain, c.copies);
    ASSERT_EQ(test::ScanCount(file), own + c.copies);
    CxImage img;
    EXPECT_EQ(img.Decode(file.data(), file.size(), IMAGE_FORMAT_JPG), c.decodes) << c.copies;
    const JpegDecodeReport report = LastJpegDecodeReport();
    EXPECT_EQ(report.scans, c.scansWalked) << c.copies;
    if (c.decodes) {
      EXPECT_EQ(report.end, End::kDecoded);
      EXPECT_EQ(img.GetWidth(), 64u);
    } else {
      EXPECT_EQ(report.end, End::kTooManyScans);
      EXPECT_STREQ(img.GetLastError(), "JPEG: too many scans (more than 500)");
      EXPECT_FALSE(img.IsValid());
    }
  }
}

// A larger picture is refused after fewer scans: together they may cover
// its blocks 50 times. 1200 x 1200 with colour halved each way holds
// 150 x 150 luma blocks and 75 x 75 of each colour; the repeated scan
// covers the luma blocks.
TEST(JpegBounds, ScansOfALargePictureAreBoundedByTheBlocksTheyCover) {
  const std::vector<uint8_t> file = test::WithRepeatedLastScan(test::ProgressiveJpeg(1200, 1200), 1000);
  constexpr uint64_t kLuma = 150 * 150, kPicture = kLuma + 2 * 75 * 75;
  constexpr uint64_t kBudget = kPicture * kMaxJpegScanPasses;
  static_assert(kBudget > kJpegFreeScanBlocks);
  CxImage img;
  EXPECT_FALSE(img.Decode(file.data(), file.size(), IMAGE_FORMAT_JPG));
  EXPECT_STREQ(img.GetLastError(), "JPEG: too many scans (they cover the picture more than 50 times)");
  const JpegDecodeReport report = LastJpegDecodeReport();
  EXPECT_EQ(report.end, End::kTooManyScans);
  EXPECT_GT(report.blocks, kBudget);
  EXPECT_LE(report.blocks, kBudget + kLuma);
  EXPECT_LT(report.scans, kMaxJpegScans / 4);
}

TEST(JpegBounds, ApplicationMarkersAreCountedAndOnlyTheFirstExifIsKept) {
  const std::vector<uint8_t> plain = test::ProgressiveJpeg(32, 32);
  const std::vector<uint8_t> junk = {'h', 't', 't', 'p', ':', '/', '/'};
  // A hundred thousand markers are refused as the limit is passed, not read
  // to the end.
  {
    const std::vector<uint8_t> file = test::WithApp1Markers(plain, 100000, junk);
    CxImage img;
    EXPECT_FALSE(img.Decode(file.data(), file.size(), IMAGE_FORMAT_JPG));
    EXPECT_STREQ(img.GetLastError(), "JPEG: too many markers (more than 1000)");
    EXPECT_EQ(LastJpegDecodeReport().end, End::kTooManyMarkers);
    EXPECT_EQ(LastJpegDecodeReport().markers, kMaxJpegMarkers + 1);
    EXPECT_EQ(LastJpegDecodeReport().scans, 0u);
  }
  // Up to the limit the file decodes; the orientation comes from the first
  // EXIF block, after other APP1 blocks and before a second EXIF block.
  auto exif = [](uint8_t orientation) {
    return std::vector<uint8_t>{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                                0x12, 0x01, 3, 0, 1, 0, 0, 0, orientation, 0, 0, 0, 0, 0, 0, 0};
  };
  std::vector<uint8_t> file = test::WithApp1Markers(plain, 1, exif(3));
  file = test::WithApp1Markers(file, 1, exif(6));
  file = test::WithApp1Markers(file, kMaxJpegMarkers - 2, junk);
  CxImage img;
  ASSERT_TRUE(img.Decode(file.data(), file.size(), IMAGE_FORMAT_JPG)) << img.GetLastError();
  EXPECT_EQ(img.nExifOrientation, 6);
  EXPECT_EQ(LastJpegDecodeReport().markers, kMaxJpegMarkers);
}

// The flag is set by another thread as the third scan begins; the decoder
// sees it before that scan's first row and goes no further.
TEST(JpegBounds, ACancelledDecodeStopsBeforeTheNextScan) {
  const std::vector<uint8_t> file = test::WithRepeatedLastScan(test::ProgressiveJpeg(64, 48), 100);
  std::atomic<bool> cancelled{false};
  ScanHook hook([&](uint32_t scan) {
    if (scan == 3) std::thread([&] { cancelled = true; }).join();
  });
  CxImage img;
  img.SetCancelFlag(&cancelled);
  EXPECT_FALSE(img.Decode(file.data(), file.size(), IMAGE_FORMAT_JPG));
  EXPECT_STREQ(img.GetLastError(), kDecodeCancelledText);
  EXPECT_EQ(LastJpegDecodeReport().end, End::kCancelled);
  EXPECT_EQ(LastJpegDecodeReport().scans, 3u);

  // Format detection stops at the cancel too, instead of trying the other
  // decoders; a baseline file stops before its first row.
  CxImage any;
  any.SetCancelFlag(&cancelled);
  EXPECT_FALSE(any.Decode(file.data(), file.size(), IMAGE_FORMAT_UNKNOWN));
  EXPECT_STREQ(any.GetLastError(), kDecodeCancelledText);
  std::vector<uint8_t> baseline;
  CxImage small;
  small.Create(16, 16, 24);
  ASSERT_TRUE(small.Encode(baseline, IMAGE_FORMAT_JPG));
  CxImage stopped;
  stopped.SetCancelFlag(&cancelled);
  EXPECT_FALSE(stopped.Decode(baseline.data(), baseline.size(), IMAGE_FORMAT_JPG));
  EXPECT_EQ(LastJpegDecodeReport().end, End::kCancelled);

  // The PNG and GIF decoders read the flag too.
  for (uint32_t format : {IMAGE_FORMAT_PNG, IMAGE_FORMAT_GIF}) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(small.Encode(bytes, format));
    CxImage other;
    other.SetCancelFlag(&cancelled);
    EXPECT_FALSE(other.Decode(bytes.data(), bytes.size(), format)) << format;
    EXPECT_STREQ(other.GetLastError(), kDecodeCancelledText) << format;
  }
}

// "Restore previous" puts back the part of the canvas a frame covered (the
// decoder keeps only that part, not a copy of the whole canvas per frame),
// and one pass over the file gives every frame (decoding each alone would
// compose every frame before it again).
TEST(GifBounds, RestorePreviousPutsBackWhatTheFrameCoveredAndOnePassGivesEveryFrame) {
  const std::string dir = test::TestDir("gif-restore");
  ASSERT_TRUE(test::Run({test::kConvert, "-size", "40x40", "xc:red", "-dispose", "Previous", "(", "-size", "10x10",
                         "xc:blue", "-repage", "+5+5", ")", "-dispose", "None", "(", "-size", "10x10", "xc:lime",
                         "-repage", "+20+20", ")", dir + "/anim.gif"}));
  const std::vector<uint8_t> gif = test::ReadAll(dir + "/anim.gif");
  auto colourAt = [&](int frame, int x, int yFromTop) {
    CxImage img;
    img.SetFrame(frame);
    EXPECT_TRUE(img.Decode(gif.data(), gif.size(), IMAGE_FORMAT_GIF)) << img.GetLastError();
    const RGBQUAD c = img.GetPixelColor(x, static_cast<int32_t>(img.GetHeight()) - 1 - yFromTop, false);
    return MakeRgb(c.rgbRed, c.rgbGreen, c.rgbBlue);
  };
  EXPECT_EQ(colourAt(1, 7, 7), MakeRgb(0, 0, 255));
  EXPECT_EQ(colourAt(1, 30, 30), MakeRgb(255, 0, 0));
  EXPECT_EQ(colourAt(2, 7, 7), MakeRgb(255, 0, 0));
  EXPECT_EQ(colourAt(2, 22, 22), MakeRgb(0, 255, 0));
  EXPECT_EQ(colourAt(2, 2, 2), MakeRgb(255, 0, 0));

  // One pass hands on every frame as decoding each alone gives it.
  std::vector<std::unique_ptr<CxImage>> pages;
  EXPECT_TRUE(CxImage().DecodeEachFrame(gif.data(), gif.size(), IMAGE_FORMAT_GIF, [&](std::unique_ptr<CxImage> p) {
    pages.push_back(std::move(p));
    return true;
  }));
  ASSERT_EQ(pages.size(), 3u);
  for (int frame = 0; frame < 3; ++frame) {
    CxImage alone;
    alone.SetFrame(frame);
    ASSERT_TRUE(alone.Decode(gif.data(), gif.size(), IMAGE_FORMAT_GIF));
    const CxImage& page = *pages[static_cast<size_t>(frame)];
    ASSERT_EQ(page.GetBpp(), alone.GetBpp()) << frame;
    ASSERT_EQ(page.GetWidth(), alone.GetWidth()) << frame;
    EXPECT_EQ(page.GetFrame(), frame);
    EXPECT_EQ(page.ToRgba(), alone.ToRgba()) << frame;
  }
  // The sink may end the decode.
  int taken = 0;
  EXPECT_FALSE(CxImage().DecodeEachFrame(gif.data(), gif.size(), IMAGE_FORMAT_GIF, [&](std::unique_ptr<CxImage>) {
    return ++taken < 2;
  }));
  EXPECT_EQ(taken, 2);
}

}  // namespace
}  // namespace picture
