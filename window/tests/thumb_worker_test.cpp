#include "window/archive_panel/thumb_worker.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <thread>

#include "picture/image_format.h"
#include "picture/ximage.h"
#include "platform/tests/test_support.h"
#include "platform/text.h"
#include "window/archive_panel/picture_decoder.h"

namespace window {
namespace {

// Decodes every picture to a 240 x 95 grey picture; can hold a decode until
// released.
class FakeDecoder : public PictureDecoder {
 public:
  int FormatOf(const std::wstring& path) const override { return StandInPictureDecoder().FormatOf(path); }
  bool Decode(const std::wstring& path, bool reduced, RgbPicture& out, const std::atomic<bool>* cancelled) override {
    {
      std::unique_lock<std::mutex> lock(mutex);
      ++started;
      lastReduced = reduced;
      lastCancelFlag = cancelled;
      startedCv.notify_all();
      releaseCv.wait(lock, [&] { return released; });
    }
    if (path.find(L"broken") != std::wstring::npos) return false;
    out.width = 240;
    out.height = 95;
    out.bitsPerPixel = 24;
    out.rgb.assign(240 * 95 * 3, 128);
    return true;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    releaseCv.notify_all();
  }
  void WaitStarted(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    startedCv.wait(lock, [&] { return started >= n; });
  }
  std::mutex mutex;
  std::condition_variable startedCv, releaseCv;
  bool released = true;
  int started = 0;
  bool lastReduced = false;
  const std::atomic<bool>* lastCancelFlag = nullptr;
};

TEST(ThumbWorker, ThumbnailsFitOnAWhiteCanvas) {
  FakeDecoder decoder;
  ThumbRecord r = MakeThumbnail(decoder, L"/p/a.jpg", 3, 7);
  EXPECT_TRUE(decoder.lastReduced);  // JPEG decodes reduced
  EXPECT_EQ(r.result.info, L"240 x 95  24 Bit");
  ASSERT_TRUE(r.result.hasPicture);
  EXPECT_EQ(r.picture.width, kThumbWidth);
  EXPECT_EQ(r.picture.height, kThumbHeight);
  EXPECT_EQ(r.picture.rgb[0], 255);                       // the canvas above the picture
  EXPECT_EQ(r.picture.rgb[(47 * 120 + 60) * 3], 128);     // the picture in the middle
  EXPECT_FALSE(MakeThumbnail(decoder, L"/p/broken.png", 0, 7).result.hasPicture);
  ThumbRecord none = MakeThumbnail(decoder, L"/p/notes.txt", 0, 7);  // no format: nothing decoded
  EXPECT_FALSE(none.result.hasPicture);
  EXPECT_TRUE(none.result.info.empty());
  EXPECT_EQ(decoder.started, 2);
}

TEST(ThumbWorker, ResultsOfTheCurrentGenerationAreDelivered) {
  auto generation = std::make_shared<std::atomic<int>>(1);
  auto decoder = std::make_shared<FakeDecoder>();
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<ThumbResult> got;
  ThumbWorker worker(generation, decoder, [&](std::unique_ptr<ThumbRecord> r) {
    std::lock_guard<std::mutex> lock(mutex);
    got.push_back(r->result);
    cv.notify_all();
  });
  worker.Queue(0, L"/p/a.png");
  worker.Queue(1, L"/p/b.png");
  std::unique_lock<std::mutex> lock(mutex);
  cv.wait(lock, [&] { return got.size() == 2; });
  EXPECT_EQ(got[1].path, L"/p/b.png");
  EXPECT_EQ(got[1].index, 1);
  EXPECT_EQ(got[1].generation, 1);
  lock.unlock();
  EXPECT_TRUE(worker.Stop());
}

TEST(ThumbWorker, ALateResultAfterTheStopReachesNothing) {
  auto generation = std::make_shared<std::atomic<int>>(1);
  auto decoder = std::make_shared<FakeDecoder>();
  decoder->released = false;
  auto delivered = std::make_shared<std::atomic<int>>(0);
  {
    // The control and its worker go while a decode still runs.
    ThumbWorker worker(generation, decoder, [delivered](std::unique_ptr<ThumbRecord>) { ++*delivered; });
    worker.Queue(0, L"/p/slow.png");
    worker.Queue(1, L"/p/next.png");
    decoder->WaitStarted(1);
    EXPECT_FALSE(worker.Stop(std::chrono::milliseconds(50)));
    // The decode under way was told to end (the engine's decoders look).
    ASSERT_NE(decoder->lastCancelFlag, nullptr);
    EXPECT_TRUE(decoder->lastCancelFlag->load());
  }
  decoder->Release();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(*delivered, 0);
  EXPECT_EQ(decoder->started, 1);  // the queued job was dropped with the stop
}

TEST(ThumbWorker, JobsOfAnEarlierFillingAreSkipped) {
  auto generation = std::make_shared<std::atomic<int>>(1);
  auto decoder = std::make_shared<FakeDecoder>();
  decoder->released = false;
  std::atomic<int> delivered{0};
  ThumbWorker worker(generation, decoder, [&](std::unique_ptr<ThumbRecord>) { ++delivered; });
  worker.Queue(0, L"/p/a.png");
  decoder->WaitStarted(1);
  worker.Queue(1, L"/p/b.png");  // queued for generation 1
  generation->fetch_add(1);      // the list is cleared
  decoder->Release();
  for (int i = 0; i < 100 && delivered < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(decoder->started, 1);  // b was never decoded
  worker.Stop();
}

// The window's decoder is the picture engine's: a PNG written by the kit
// comes back with its size and colours, rows from the top; a file that is
// no picture does not decode.
TEST(ThumbWorker, TheWindowsDecoderReadsPicturesThroughTheEngine) {
  testsupport::TempFolder folder;
  const std::wstring png = platform::Utf8ToWide(folder.path() + "/red-top.png");
  picture::CxImage image;
  // 24-bit rows are stored bottom-up: the last row is the top one.
  std::vector<uint8_t> bgr(static_cast<size_t>(40) * 30 * 3, 0);
  for (size_t x = 0; x < 40; ++x) bgr[(29 * 40 + x) * 3 + 2] = 255;
  ASSERT_TRUE(image.CreateFromArray(bgr.data(), 40, 30, 24, 40 * 3, false));
  ASSERT_TRUE(image.Save(png, picture::GetImageFormatFromExt(png)));

  const std::shared_ptr<PictureDecoder> decoder = DefaultPictureDecoder();
  EXPECT_EQ(decoder->FormatOf(png), 4);
  RgbPicture out;
  ASSERT_TRUE(decoder->Decode(png, true, out));
  EXPECT_EQ(out.width, 40);
  EXPECT_EQ(out.height, 30);
  ASSERT_TRUE(out.Valid());
  EXPECT_EQ(out.rgb[0], 255);  // top row red
  EXPECT_EQ(out.rgb[(29 * 40) * 3], 0);  // bottom row black
  const std::atomic<bool> cancelled{true};
  RgbPicture none;
  EXPECT_FALSE(decoder->Decode(png, true, none, &cancelled));

  const std::wstring text = platform::Utf8ToWide(folder.path() + "/not-a-picture.png");
  std::FILE* f = std::fopen(platform::WideToUtf8(text).c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("hello", f);
  std::fclose(f);
  EXPECT_FALSE(decoder->Decode(text, false, out));
}

// A thumbnail's picture may declare fewer pixels than a conversion's: a
// valid picture of 72 million pixels (9 KB of PNG), which the converter
// would decode, is no thumbnail; one within the limit still is.
TEST(ThumbWorker, TheWindowsDecoderKeepsToTheThumbnailLimit) {
  testsupport::TempFolder folder;
  auto write = [&folder](const char* name, uint32_t w, uint32_t h) {
    const std::wstring path = platform::Utf8ToWide(folder.path() + "/" + name);
    picture::CxImage image;
    EXPECT_NE(image.Create(w, h, 1), nullptr);
    EXPECT_TRUE(image.Save(path, picture::GetImageFormatFromExt(path)));
    return path;
  };
  static_assert(uint64_t{9000} * 8000 > kThumbnailMaxPixels);
  ASSERT_GT(picture::GetMaxPicturePixels(), uint64_t{9000} * 8000);
  const std::wstring large = write("large.png", 9000, 8000);
  const std::wstring small = write("small.png", 2000, 1000);
  RgbPicture out;
  EXPECT_FALSE(DefaultPictureDecoder()->Decode(large, false, out));
  EXPECT_FALSE(out.Valid());
  ASSERT_TRUE(DefaultPictureDecoder()->Decode(small, false, out));
  EXPECT_EQ(out.width, 2000);
}

}  // namespace
}  // namespace window
