// A GIF promotion picture is judged by every one of its frames, and only its
// first frame reaches the decoder.
#include <gtest/gtest.h>

#include <vector>

#include "window/online/promo_layout.h"

namespace window {
namespace {

using Bytes = std::vector<unsigned char>;

void Le16(Bytes& b, int v) {
  b.push_back(static_cast<unsigned char>(v & 0xFF));
  b.push_back(static_cast<unsigned char>(v >> 8));
}

// A GIF of a w x h screen with a global table of two colours.
Bytes Screen(int w, int h) {
  Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
  Le16(b, w);
  Le16(b, h);
  b.insert(b.end(), {0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF});
  return b;
}

// One frame at (x, y), with a graphic control block before it and a few
// bytes of (undecoded) data in two sub-blocks.
void Frame(Bytes& b, int x, int y, int w, int h) {
  b.insert(b.end(), {0x21, 0xF9, 4, 0, 0, 0, 0, 0});
  b.push_back(0x2C);
  Le16(b, x);
  Le16(b, y);
  Le16(b, w);
  Le16(b, h);
  b.insert(b.end(), {0, 2, 2, 0x4C, 0x01, 1, 0x00, 0});
}

TEST(PromoGif, EveryFrameCountsAndOnlyTheFirstIsKept) {
  // The 34-byte attack: a 100 x 100 screen whose first frame is 16,000 square.
  Bytes tall = Screen(100, 100);
  Frame(tall, 0, 0, 16000, 16000);
  tall.push_back(0x3B);
  EXPECT_EQ(ReadPictureHeaderSize(tall), (Size{16000, 16000}));

  // A harmless first frame and a huge third one, placed off the screen.
  Bytes later = Screen(430, 100);
  Frame(later, 0, 0, 430, 100);
  Frame(later, 0, 0, 430, 100);
  Frame(later, 5000, 10, 20, 20);
  later.push_back(0x3B);
  EXPECT_EQ(ReadPictureHeaderSize(later), (Size{5020, 100}));

  // Many frames of the screen's size: its size, and only the first decoded.
  Bytes many = Screen(430, 100);
  for (int i = 0; i < 40; ++i) Frame(many, 0, 0, 430, 100);
  many.push_back(0x3B);
  const std::optional<GifLayout> gif = ScanGif(many);
  ASSERT_TRUE(gif);
  EXPECT_EQ(gif->frames, 40u);
  EXPECT_EQ(gif->canvas, (Size{430, 100}));
  EXPECT_EQ(gif->first, (Size{430, 100}));
  Bytes one = Screen(430, 100);
  Frame(one, 0, 0, 430, 100);
  one.push_back(0x3B);
  EXPECT_EQ(FirstGifFrame(many, *gif), one);

  // A first frame placed inside a larger screen becomes a picture of its own.
  Bytes inset = Screen(900, 300);
  Frame(inset, 40, 50, 200, 100);
  inset.push_back(0x3B);
  const std::optional<GifLayout> insetGif = ScanGif(inset);
  ASSERT_TRUE(insetGif);
  const Bytes first = FirstGifFrame(inset, *insetGif);
  EXPECT_EQ(ReadPictureHeaderSize(first), (Size{200, 100}));

  // Damaged: no frame, a frame of width 0, a block running past the end.
  Bytes none = Screen(10, 10);
  none.push_back(0x3B);
  Bytes empty = Screen(10, 10);
  Frame(empty, 0, 0, 0, 10);
  Bytes cut = Screen(10, 10);
  Frame(cut, 0, 0, 10, 10);
  cut.resize(cut.size() - 3);
  cut.push_back(200);  // a sub-block longer than what is left
  for (const Bytes& bad : {none, empty, cut}) {
    EXPECT_FALSE(ScanGif(bad));
    EXPECT_FALSE(ReadPictureHeaderSize(bad));
  }
}

}  // namespace
}  // namespace window
