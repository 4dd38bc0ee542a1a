// A promotion's picture goes through the picture kit's own decoders and
// reaches the window as pixels; whatever a server sends, the dialog gets
// a picture or its fallback, and never waits for a decode.
#include "window/online/promo_picture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "picture/image_format.h"
#include "picture/tests/jpeg_structure.h"
#include "picture/ximage.h"
#include "platform/path_text.h"
#include "platform/tests/test_support.h"
#include "window/online/promo_layout.h"
#include "window/online/promo_picture_job.h"

namespace window {
namespace {

using Bytes = std::vector<unsigned char>;

void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<unsigned char>(v));
  b.push_back(static_cast<unsigned char>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
void Put32Be(Bytes& b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<unsigned char>(v >> shift));
}

Bytes Noise(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out(count);
  for (unsigned char& c : out) c = static_cast<unsigned char>(random());
  return out;
}

// A PNG chunk with its check sum, so that a decoder reads its data.
void Chunk(Bytes& b, const char* kind, const Bytes& data) {
  Put32Be(b, static_cast<uint32_t>(data.size()));
  Bytes typed(kind, kind + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  b.insert(b.end(), typed.begin(), typed.end());
  Put32Be(b, static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

Bytes Png(uint32_t w, uint32_t h, int colourType, const Bytes& idat) {
  Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes header;
  Put32Be(header, w);
  Put32Be(header, h);
  header.insert(header.end(), {8, static_cast<unsigned char>(colourType), 0, 0, 0});
  Chunk(b, "IHDR", header);
  Chunk(b, "IDAT", idat);
  Chunk(b, "IEND", {});
  return b;
}

// A zlib stream of `total` zero bytes in about total / 1032 bytes: after a
// sync flush over a window of zeros, each further MiB of zeros compresses to
// the same bytes, so the stream is one piece repeated.
Bytes ZeroBomb(uint64_t total) {
  constexpr size_t kStep = 1 << 20;
  const Bytes zeros(kStep);
  z_stream z{};
  deflateInit(&z, 9);
  auto flushed = [&] {
    Bytes out(kStep);
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = kStep;
    z.next_out = out.data();
    z.avail_out = kStep;
    deflate(&z, Z_SYNC_FLUSH);
    out.resize(kStep - z.avail_out);
    return out;
  };
  Bytes stream = flushed();
  const Bytes piece = flushed();
  deflateEnd(&z);
  for (uint64_t i = 1; i < total / kStep; ++i) stream.insert(stream.end(), piece.begin(), piece.end());
  stream.insert(stream.end(), {0x03, 0x00});  // a final empty block
  Put32Be(stream, static_cast<uint32_t>((total % 65521) << 16 | 1));
  return stream;
}

// A picture of the kit in `format`: its left half red, its right half blue.
Bytes Encoded(int format, uint32_t w, uint32_t h) {
  picture::CxImage image;
  image.Create(w, h, 24);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const bool left = x < w / 2;
      image.SetPixelColor(static_cast<int32_t>(x), static_cast<int32_t>(y),
                          picture::RGBQUAD{static_cast<uint8_t>(left ? 0 : 255), 0, static_cast<uint8_t>(left ? 255 : 0), 0});
    }
  }
  std::vector<uint8_t> out;
  EXPECT_TRUE(image.Encode(out, static_cast<uint32_t>(format))) << format;
  return Bytes(out.begin(), out.end());
}

// The shown picture's colour at (x, y), rows from the top.
std::array<int, 3> At(const PromoPixels& p, int x, int y) {
  const size_t at = (static_cast<size_t>(y) * p.size.width + x) * 3;
  return {p.rgb[at], p.rgb[at + 1], p.rgb[at + 2]};
}

PromoPixels Through(const Bytes& bytes, Size shown = {}) {
  PromoPictureSource source;
  if (!CheckPromoPictureBytes(bytes, source)) return {};
  return DecodePromoPicture(source, shown);
}

TEST(PromoPicture, EveryFormatAPromotionCarriesIsDecodedByTheKit) {
  const struct {
    const char* name;
    int format;
  } formats[] = {{"png", picture::IMAGE_FORMAT_PNG}, {"jpeg", picture::IMAGE_FORMAT_JPG},
                 {"gif", picture::IMAGE_FORMAT_GIF}, {"bmp", picture::IMAGE_FORMAT_BMP},
                 {"ico", picture::IMAGE_FORMAT_ICO}};
  for (const auto& f : formats) {
    SCOPED_TRACE(f.name);
    const Bytes bytes = Encoded(f.format, 64, 16);
    PromoPictureSource source;
    ASSERT_TRUE(CheckPromoPictureBytes(bytes, source));
    EXPECT_EQ(source.format, f.format);
    EXPECT_EQ(source.declared, (Size{64, 16}));
    EXPECT_EQ(source.laidOut, (Size{860, 215}));
    const PromoPixels pixels = DecodePromoPicture(source);
    ASSERT_TRUE(pixels.Valid());
    EXPECT_EQ(pixels.size, (Size{64, 16}));
    // JPEG blurs the edge a little; the halves stay red and blue.
    const auto left = At(pixels, 4, 8);
    const auto right = At(pixels, 60, 8);
    EXPECT_GT(left[0], 200);
    EXPECT_LT(left[2], 60);
    EXPECT_LT(right[0], 60);
    EXPECT_GT(right[2], 200);
  }
  // An icon whose picture is a whole PNG.
  picture::CxImage big;
  big.Create(300, 20, 24);
  std::vector<uint8_t> icon;
  ASSERT_TRUE(big.Encode(icon, picture::IMAGE_FORMAT_ICO));
  EXPECT_EQ(ReadPictureHeader(Bytes(icon.begin(), icon.end()))->size, (Size{300, 20}));
  EXPECT_EQ(Through(Bytes(icon.begin(), icon.end())).size, (Size{300, 20}));
}

// An OS/2 bitmap: its 12-byte header holds 16-bit sides at 18 and 20 (read
// as 32-bit numbers at 18 and 22, this one was 15,729,540 pixels wide).
TEST(PromoPicture, OS2BitmapsAreReadWithTheirOwnHeader) {
  constexpr uint32_t w = 900, h = 240;
  Bytes bmp = {'B', 'M'};
  const uint32_t row = w * 3;  // a multiple of 4: no padding
  Put32(bmp, 14 + 12 + row * h);
  Put32(bmp, 0);
  Put32(bmp, 14 + 12);
  Put32(bmp, 12);  // BITMAPCOREHEADER
  Put16(bmp, w);
  Put16(bmp, h);
  Put16(bmp, 1);   // planes
  Put16(bmp, 24);  // bits a pixel
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // Blue, green, red; the bottom row first: the top half red, the bottom blue.
      const bool top = y >= h / 2;
      bmp.insert(bmp.end(), {static_cast<unsigned char>(top ? 0 : 255), 0, static_cast<unsigned char>(top ? 255 : 0)});
    }
  }
  const std::optional<PictureHeader> header = ReadPictureHeader(bmp);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->format, picture::IMAGE_FORMAT_BMP);
  EXPECT_EQ(header->size, (Size{900, 240}));
  const PromoPixels pixels = Through(bmp);
  ASSERT_TRUE(pixels.Valid());
  EXPECT_EQ(pixels.size, (Size{900, 240}));
  EXPECT_EQ(At(pixels, 450, 10), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(At(pixels, 450, 230), (std::array<int, 3>{0, 0, 255}));

  // Stored top-down (a negative height): the same size.
  bmp[20] = static_cast<unsigned char>((0x10000 - h) & 0xFF);
  bmp[21] = static_cast<unsigned char>((0x10000 - h) >> 8);
  EXPECT_EQ(ReadPictureHeaderSize(bmp), (Size{900, 240}));
  // A Windows header of the same file keeps its 32-bit sides.
  const Bytes windows = Encoded(picture::IMAGE_FORMAT_BMP, 900, 240);
  EXPECT_EQ(ReadPictureHeaderSize(windows), (Size{900, 240}));
}

TEST(PromoPicture, ShrinksByAveragingAndLaysTransparencyOnWhite) {
  // 400 x 100 shown at 100 x 25: each shown pixel is four by four of the
  // picture; the column at the middle averages red and blue.
  const PromoPixels shrunk = Through(Encoded(picture::IMAGE_FORMAT_PNG, 400, 100), Size{100, 25});
  ASSERT_TRUE(shrunk.Valid());
  EXPECT_EQ(shrunk.size, (Size{100, 25}));
  EXPECT_EQ(At(shrunk, 10, 10), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(At(shrunk, 90, 10), (std::array<int, 3>{0, 0, 255}));
  // Never larger than the picture itself.
  EXPECT_EQ(Through(Encoded(picture::IMAGE_FORMAT_PNG, 40, 10), Size{400, 100}).size, (Size{40, 10}));

  picture::CxImage palette;
  palette.Create(8, 2, 8);
  palette.SetPaletteColor(0, picture::RGBQUAD{0, 0, 0, 0});
  palette.SetPaletteColor(1, picture::RGBQUAD{0, 255, 0, 0});
  for (int x = 0; x < 8; ++x) {
    for (int y = 0; y < 2; ++y) palette.SetPixelIndex(x, y, x < 4 ? 0 : 1);
  }
  palette.SetTransIndex(0);
  std::vector<uint8_t> gif;
  ASSERT_TRUE(palette.Encode(gif, picture::IMAGE_FORMAT_GIF));
  const PromoPixels seen = Through(Bytes(gif.begin(), gif.end()));
  ASSERT_TRUE(seen.Valid());
  EXPECT_EQ(At(seen, 1, 0), (std::array<int, 3>{255, 255, 255}));
  EXPECT_EQ(At(seen, 6, 1), (std::array<int, 3>{0, 255, 0}));
}

// Pictures that corrupted the heap of a decoder that trusted them: a frame
// whose LZW code size is 12, LZW noise, compressed noise in a PNG and in an
// icon, a bitmap whose run-length data runs past its rows, a JPEG cut in its
// data. Each is refused or decodes to nothing, and the dialog shows its
// fallback; under the fuzzer's sanitisers (bench/fuzz.sh promo) the same
// files run clean.
TEST(PromoPicture, HostilePicturesGiveWayToTheFallback) {
  Bytes lzw12 = {'G', 'I', 'F', '8', '9', 'a'};
  Put16(lzw12, 16);
  Put16(lzw12, 16);
  lzw12.insert(lzw12.end(), {0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x2C});
  for (int v : {0, 0, 16, 16}) Put16(lzw12, static_cast<uint32_t>(v));
  lzw12.insert(lzw12.end(), {0, 12, 26});
  const Bytes noise26 = Noise(26, 48);
  lzw12.insert(lzw12.end(), noise26.begin(), noise26.end());
  lzw12.insert(lzw12.end(), {0, 0x3B});
  ASSERT_EQ(lzw12.size(), 59u);

  Bytes lzwNoise = {'G', 'I', 'F', '8', '9', 'a'};
  for (int v : {100, 100}) Put16(lzwNoise, static_cast<uint32_t>(v));
  lzwNoise.insert(lzwNoise.end(), {0, 0, 0, 0x2C});
  for (int v : {0, 0, 100, 100}) Put16(lzwNoise, static_cast<uint32_t>(v));
  lzwNoise.insert(lzwNoise.end(), {0, 8, 255});
  const Bytes noise255 = Noise(255, 49);
  lzwNoise.insert(lzwNoise.end(), noise255.begin(), noise255.end());
  lzwNoise.insert(lzwNoise.end(), {0, 0x3B});
  ASSERT_EQ(lzwNoise.size(), 282u);

  Bytes zlibNoise = {0x78, 0x9C};
  const Bytes noise400 = Noise(400, 50);
  zlibNoise.insert(zlibNoise.end(), noise400.begin(), noise400.end());
  const Bytes badPng = Png(100, 100, 2, zlibNoise);
  Bytes badIcon;
  for (int v : {0, 1, 1}) Put16(badIcon, static_cast<uint32_t>(v));
  badIcon.insert(badIcon.end(), {100, 100, 0, 0});
  Put16(badIcon, 1);
  Put16(badIcon, 32);
  Put32(badIcon, static_cast<uint32_t>(badPng.size()));
  Put32(badIcon, 22);
  badIcon.insert(badIcon.end(), badPng.begin(), badPng.end());

  // An 8-bit run-length bitmap of 16 x 16 whose runs claim 255 pixels each.
  Bytes rle = {'B', 'M'};
  Put32(rle, 0);
  Put32(rle, 0);
  Put32(rle, 14 + 40 + 8);
  Put32(rle, 40);
  Put32(rle, 16);
  Put32(rle, 16);
  Put16(rle, 1);
  Put16(rle, 8);
  Put32(rle, 1);  // BI_RLE8
  for (int i = 0; i < 5; ++i) Put32(rle, 0);
  rle.insert(rle.end(), {0, 0, 0, 0, 255, 255, 255, 0});
  for (int i = 0; i < 64; ++i) rle.insert(rle.end(), {255, 1});

  const Bytes jpeg = Encoded(picture::IMAGE_FORMAT_JPG, 200, 100);
  const Bytes cutJpeg(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2));

  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {{"lzw12.gif", lzw12},     {"lzwnoise.gif", lzwNoise}, {"badzlib.png", badPng},
               {"badpng.ico", badIcon},  {"rle.bmp", rle},           {"cut.jpg", cutJpeg}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PromoPictureSource source;
    if (!CheckPromoPictureBytes(c.bytes, source)) continue;
    // A decoder may make something of noise; what it makes is whole.
    const PromoPixels pixels = DecodePromoPicture(source);
    if (pixels.Valid()) {
      EXPECT_EQ(pixels.size, source.declared);
    }
  }
  EXPECT_FALSE(Through(badPng).Valid());
  EXPECT_FALSE(Through(badIcon).Valid());
}

TEST(PromoPicture, FilesAreReadOnlyWhenTheyMayBeShown) {
  testsupport::TempFolder dir("promo");
  auto file = [&](const std::string& name, const Bytes& bytes) {
    const std::string path = dir / name;
    testsupport::WriteFileBytes(path, std::string(bytes.begin(), bytes.end()));
    return platform::WidenPath(path);
  };
  PromoPictureSource source;
  ASSERT_TRUE(CheckPromoPicture(file("Kunden Büro 📷.png", Encoded(picture::IMAGE_FORMAT_PNG, 430, 100)), source));
  EXPECT_EQ(source.laidOut, (Size{860, 200}));
  Bytes huge = Png(100000, 100000, 6, {});
  EXPECT_FALSE(CheckPromoPicture(file("huge.png", huge), source));
  EXPECT_FALSE(CheckPromoPicture(file("large.png", Bytes(kPromoMaxPictureBytes + 1, 0x89)), source));
  EXPECT_FALSE(CheckPromoPicture(file("text.png", Bytes(30, 'x')), source));
  EXPECT_FALSE(CheckPromoPicture(L"", source));
  EXPECT_FALSE(CheckPromoPicture(platform::WidenPath(dir / "missing.png"), source));
}

// 2 MiB declaring 4,096 x 4,096 RGBA, inflating to 2 GiB of zeros: the
// kit stops inflating where the rows it declares are full, and refuses it.
TEST(PromoPicture, ADecompressionBombIsRefused) {
  const Bytes bomb = Png(4096, 4096, 6, ZeroBomb(uint64_t{2} << 30));
  ASSERT_LT(bomb.size(), 2500000u);
  PromoPictureSource source;
  ASSERT_TRUE(CheckPromoPictureBytes(bomb, source));
  EXPECT_FALSE(DecodePromoPicture(source, Size{1000, 1000}).Valid());
}

TEST(PromoPicture, ACancelledDecodeHandsNothingOn) {
  PromoPictureSource source;
  ASSERT_TRUE(CheckPromoPictureBytes(Encoded(picture::IMAGE_FORMAT_PNG, 64, 16), source));
  std::atomic<bool> cancelled{true};
  EXPECT_FALSE(DecodePromoPicture(source, {}, &cancelled).Valid());
}

// A promotion JPEG repeating its last scan thousands of times, or carrying
// 100,000 APP1 markers, passes the header check (its size is fine) and is
// refused by the decoder as its scans or markers pass the limit, not read to
// the end; the fallback takes its place.
TEST(PromoPicture, AJpegsScansAndMarkersAreBoundedInTheDecoder) {
  using End = picture::JpegDecodeReport::End;
  const std::vector<uint8_t> plain = picture::test::ProgressiveJpeg(900, 60);
  struct Case {
    std::vector<uint8_t> file;
    End end;
    uint32_t scans, markers;
  };
  const Case cases[] = {
      {picture::test::WithRepeatedLastScan(plain, 3000), End::kTooManyScans, picture::kMaxJpegScans + 1, 0},
      {picture::test::WithApp1Markers(plain, 100000, {'x', 'm', 'p'}), End::kTooManyMarkers, 0,
       picture::kMaxJpegMarkers + 1},
  };
  for (const Case& c : cases) {
    PromoPictureSource source;
    ASSERT_TRUE(CheckPromoPictureBytes(Bytes(c.file.begin(), c.file.end()), source));
    std::atomic<bool> cancelled{false};
    EXPECT_FALSE(DecodePromoPicture(source, {}, &cancelled).Valid());
    const picture::JpegDecodeReport report = picture::LastJpegDecodeReport();
    EXPECT_EQ(report.end, c.end);
    EXPECT_EQ(report.scans, c.scans);
    EXPECT_EQ(report.markers, c.markers);
  }
}

// The dialog closes (its flag set from another thread) as the decode begins
// its third scan: the decoder ends there, before the next scan, and hands
// nothing on.
TEST(PromoPicture, ADecodeCancelledInTheCodecStopsWithinAScan) {
  PromoPictureSource source;
  const std::vector<uint8_t> file = picture::test::WithRepeatedLastScan(picture::test::ProgressiveJpeg(900, 60), 200);
  ASSERT_TRUE(CheckPromoPictureBytes(Bytes(file.begin(), file.end()), source));
  std::atomic<bool> cancelled{false};
  picture::SetJpegScanHook([&](uint32_t scan) {
    if (scan == 3) std::thread([&] { cancelled = true; }).join();
  });
  const PromoPixels pixels = DecodePromoPicture(source, {}, &cancelled);
  picture::SetJpegScanHook(nullptr);
  EXPECT_FALSE(pixels.Valid());
  EXPECT_EQ(picture::LastJpegDecodeReport().end, picture::JpegDecodeReport::End::kCancelled);
  EXPECT_EQ(picture::LastJpegDecodeReport().scans, 3u);
  // Not cancelled, the same file decodes whole.
  cancelled = false;
  EXPECT_TRUE(DecodePromoPicture(source, {}, &cancelled).Valid());
  EXPECT_EQ(picture::LastJpegDecodeReport().scans, picture::test::ScanCount(file));
}

// A decode that ends only when the test lets it.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int entered = 0;
  void Enter() {
    std::unique_lock<std::mutex> lock(mutex);
    ++entered;
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
  }
  void WaitEntered(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return entered >= count; });
  }
  void Open() {
    const std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
};

TEST(PromoPictureJob, ClosingNeverWaitsAndTheNextDecodeRunsBeside) {
  Gate gate;
  std::atomic<int> delivered{0};
  std::atomic<bool> sawCancel{false};
  auto blocked = [&](const std::atomic<bool>& cancelled) {
    gate.Enter();
    sawCancel = sawCancel || cancelled.load();
    PromoPixels p;
    p.size = {1, 1};
    p.rgb = {1, 2, 3};
    return p;
  };
  std::shared_ptr<PromoPictureJob> first = PromoPictureJob::Start(blocked, [&](PromoPixels) { ++delivered; });
  ASSERT_TRUE(first);
  gate.WaitEntered(1);
  // Closing the dialog: returns while the decode still runs, and its
  // result is never handed over.
  first->Cancel();
  first.reset();
  EXPECT_EQ(PromoPictureJob::Running(), 1);

  // The next promotion's decode does not wait for the first.
  std::promise<PromoPixels> next;
  std::shared_ptr<PromoPictureJob> second = PromoPictureJob::Start(
      [](const std::atomic<bool>&) {
        PromoPixels p;
        p.size = {1, 1};
        p.rgb = {4, 5, 6};
        return p;
      },
      [&](PromoPixels p) { next.set_value(std::move(p)); });
  ASSERT_TRUE(second);
  EXPECT_EQ(next.get_future().get().rgb, (std::vector<uint8_t>{4, 5, 6}));

  // Decodes left running are bounded: beyond the most, a dialog gets none
  // (and shows its fallback) rather than adding another.
  std::vector<std::shared_ptr<PromoPictureJob>> more;
  while (PromoPictureJob::Running() < PromoPictureJob::kMostRunning) {
    more.push_back(PromoPictureJob::Start(blocked, [&](PromoPixels) { ++delivered; }));
    ASSERT_TRUE(more.back());
    gate.WaitEntered(static_cast<int>(more.size()) + 1);
  }
  EXPECT_FALSE(PromoPictureJob::Start(blocked, [](PromoPixels) {}));

  // The window's end cancels them all and waits for them, bounded.
  EXPECT_FALSE(PromoPictureJob::CancelAllAndWait(std::chrono::milliseconds(0)));
  gate.Open();
  EXPECT_TRUE(PromoPictureJob::CancelAllAndWait(std::chrono::minutes(1)));
  EXPECT_EQ(PromoPictureJob::Running(), 0);
  EXPECT_TRUE(sawCancel);
  EXPECT_EQ(delivered, 0);
}

TEST(PromoLayout, APictureLargerThanTheScreenShrinksUntilTheDialogFits) {
  PromoLayoutInput in;
  in.pictureLoaded = true;
  in.html = {0, 530, 750, 160};
  in.download = {9, 590, 150, 44};
  in.close = {726, 590, 150, 44};
  in.option = {9, 569, 450, 32};
  in.fitWithin = {1024, 740};
  const int rest = 160 + 20 + 2 * 44;  // text, gap, buttons and the room below them

  // 4,096 x 200 on a 1,024-pixel screen: a quarter of its size.
  in.picture = {4096, 200};
  PromoLayout out = LayOutPromoDialog(in);
  EXPECT_DOUBLE_EQ(out.pictureScale, 0.25);
  EXPECT_EQ(out.picture, (Rect{0, 0, 1024, 50}));
  EXPECT_EQ(out.client, (Size{1024, 50 + rest}));
  EXPECT_EQ(ShownPictureSize({4096, 200}, out.pictureScale), (Size{1024, 50}));

  // Tall: the height decides, and the dialog keeps the width of its buttons.
  in.picture = {860, 4096};
  out = LayOutPromoDialog(in);
  EXPECT_LE(out.client.height, 740);
  EXPECT_EQ(out.client.width, 860);
  EXPECT_GE(out.noThanks.Right(), 0);
  EXPECT_LE(out.noThanks.Right(), out.client.width);
  EXPECT_EQ(out.picture.height, static_cast<int>(4096 * out.pictureScale));

  // A picture that fits is laid out as it is.
  in.picture = {1000, 400};
  out = LayOutPromoDialog(in);
  EXPECT_DOUBLE_EQ(out.pictureScale, 1.0);
  EXPECT_EQ(out.client, (Size{1000, 400 + rest}));
}

}  // namespace
}  // namespace window
