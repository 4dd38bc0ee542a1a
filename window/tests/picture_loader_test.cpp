// The preview control's loader with a scripted decoder that blocks until the
// test lets it go, and the previews' placement arithmetic.
#include "window/picture/picture_loader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <vector>

#include "picture/tests/jpeg_structure.h"
#include "window/picture/preview_geometry.h"

namespace window {
namespace {

// Decodes "A", "B", "C", ... into a picture as wide as the letter's number;
// a path starting with '!' fails. Each decode waits until released.
class ScriptedDecoder {
 public:
  bool Decode(const std::wstring& path, picture::CxImage& out) {
    std::unique_lock<std::mutex> guard(lock_);
    started_.push_back(path);
    changed_.notify_all();
    changed_.wait(guard, [&] { return released_ > 0; });
    --released_;
    if (path[0] == L'!') return false;
    out.Create(static_cast<uint32_t>(path[0] - L'A' + 1), 1, 24);
    return true;
  }
  void WaitStarted(size_t count) {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [&] { return started_.size() >= count; });
  }
  void Release() {
    std::lock_guard<std::mutex> guard(lock_);
    ++released_;
    changed_.notify_all();
  }
  std::vector<std::wstring> Started() {
    std::lock_guard<std::mutex> guard(lock_);
    return started_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::wstring> started_;
  int released_ = 0;
};

// The control's queue: results as the loader hands them over.
class Queue {
 public:
  void Push(std::unique_ptr<PictureLoadResult> r) {
    std::lock_guard<std::mutex> guard(lock_);
    items_.push_back(std::move(r));
    arrived_.notify_all();
  }
  std::unique_ptr<PictureLoadResult> Pop() {
    std::unique_lock<std::mutex> guard(lock_);
    // Far above what a load takes, so that a busy machine never reaches it.
    if (!arrived_.wait_for(guard, std::chrono::seconds(120), [&] { return !items_.empty(); })) return nullptr;
    auto r = std::move(items_.front());
    items_.pop_front();
    return r;
  }
  size_t Size() {
    std::lock_guard<std::mutex> guard(lock_);
    return items_.size();
  }

 private:
  std::mutex lock_;
  std::condition_variable arrived_;
  std::deque<std::unique_ptr<PictureLoadResult>> items_;
};

TEST(PictureLoader, OnlyTheNewestRequestIsDecodedAndShown) {
  ScriptedDecoder decoder;
  Queue queue;
  PictureLoader loader([&](const std::wstring& p, picture::CxImage& c) { return decoder.Decode(p, c); },
                       [&](std::unique_ptr<PictureLoadResult> r) { queue.Push(std::move(r)); });
  EXPECT_EQ(loader.Generation(), 1u);
  loader.Request(L"A");
  decoder.WaitStarted(1);
  loader.Request(L"B");
  const uint32_t c = loader.Request(L"C");
  decoder.Release();  // A ends: stale, dropped by the loader
  decoder.WaitStarted(2);
  decoder.Release();  // C
  auto result = queue.Pop();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->generation, c);
  EXPECT_TRUE(loader.IsCurrent(*result));
  ASSERT_TRUE(result->picture);
  EXPECT_EQ(result->picture->GetWidth(), 3u);
  EXPECT_EQ(decoder.Started(), (std::vector<std::wstring>{L"A", L"C"}));
  EXPECT_EQ(queue.Size(), 0u);

  // A failure of the newest request is handed on, without a picture.
  loader.Request(L"!bad");
  decoder.Release();
  result = queue.Pop();
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->success);
  EXPECT_FALSE(result->picture);
  loader.Stop();
}

TEST(PictureLoader, StopLetsASlowDecodeGoAndNothingArrivesAfterwards) {
  auto decoder = std::make_shared<ScriptedDecoder>();
  auto queue = std::make_unique<Queue>();
  {
    PictureLoader loader([decoder](const std::wstring& p, picture::CxImage& c) { return decoder->Decode(p, c); },
                         [q = queue.get()](std::unique_ptr<PictureLoadResult> r) { q->Push(std::move(r)); });
    loader.Request(L"A");
    decoder->WaitStarted(1);
    loader.Stop(50);  // still decoding: let go
    // A new request after a stop starts a new thread.
    loader.Request(L"B");
    decoder->WaitStarted(2);
    decoder->Release();
    decoder->Release();
    // Whichever ends first, the sink holds only B's result.
    auto result = queue->Pop();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->picture->GetWidth(), 2u);
  }  // the loader is gone; the old thread may still be finishing
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(queue->Size(), 0u);
}

// A newer request cancels the decode still running: the JPEG decoder, held
// at its third scan until the request is in, goes no further.
TEST(PictureLoader, ADecodeNoLongerWantedIsCancelledInTheCodec) {
  const std::vector<uint8_t> jpeg = picture::test::WithRepeatedLastScan(picture::test::ProgressiveJpeg(64, 48), 100);
  std::promise<void> atThirdScan, requested;
  std::shared_future<void> newer = requested.get_future().share();
  picture::JpegDecodeReport first;
  Queue queue;
  PictureLoader loader(
      [&](const std::wstring& p, picture::CxImage& c) {
        if (p == L"B") return c.Create(2, 1, 24) != nullptr;
        picture::SetJpegScanHook([&](uint32_t scan) {
          if (scan != 3) return;
          atThirdScan.set_value();
          newer.wait();
        });
        const bool ok = c.Decode(jpeg.data(), jpeg.size(), picture::IMAGE_FORMAT_JPG);
        picture::SetJpegScanHook(nullptr);
        first = picture::LastJpegDecodeReport();
        return ok;
      },
      [&](std::unique_ptr<PictureLoadResult> r) { queue.Push(std::move(r)); });
  loader.Request(L"A");
  atThirdScan.get_future().wait();
  const uint32_t b = loader.Request(L"B");
  requested.set_value();
  auto result = queue.Pop();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->generation, b);
  EXPECT_EQ(first.end, picture::JpegDecodeReport::End::kCancelled);
  EXPECT_EQ(first.scans, 3u);
  loader.Stop();
}

TEST(PreviewGeometry, FactorsAndPlacement) {
  PreviewFactors f = ComputePreviewFactors(Size{400, 300}, Size{4000, 3000});
  EXPECT_DOUBLE_EQ(f.x, 0.1);
  EXPECT_DOUBLE_EQ(f.y, 0.1);
  f = ComputePreviewFactors(Size{400, 400}, Size{4000, 3000});
  EXPECT_NEAR(f.y, 0.1333, 1e-4);
  f = ComputePreviewFactors(Size{400, 400}, Size{0, 3000});
  EXPECT_DOUBLE_EQ(f.x, 1.0);

  struct Case {
    Size area, copy;
    Rect expected;
  };
  for (const Case& c : {Case{{400, 400}, {400, 300}, {0, 50, 400, 300}},  // fitted to the width
                        Case{{400, 300}, {100, 50}, {150, 125, 100, 50}},  // centred at its own size
                        Case{{400, 300}, {300, 600}, {125, 0, 150, 300}}}) {
    EXPECT_EQ(PlacePreviewPicture(c.area, c.copy), c.expected);
  }
}

TEST(PreviewGeometry, PreviewDialog) {
  EXPECT_EQ(PreviewDialogRect(Size{40, 30}, Size{1280, 1024}), (Rect{615, 487, 50, 50}));
  EXPECT_EQ(PreviewDialogRect(Size{3000, 200}, Size{1280, 1024}), (Rect{0, 0, 1280, 1024}));
  EXPECT_EQ(FitPreviewCanvas(Size{1000, 500}, Size{400, 400}), (Rect{250, 0, 500, 500}));
  EXPECT_EQ(FitPreviewCanvas(Size{500, 1000}, Size{400, 200}), (Rect{0, 375, 500, 250}));
  EXPECT_EQ(FitPreviewCanvas(Size{500, 1000}, Size{0, 200}), (Rect{}));
}

}  // namespace
}  // namespace window
