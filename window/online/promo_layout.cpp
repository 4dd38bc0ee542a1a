#include "window/online/promo_layout.h"

#include <algorithm>
#include <cstdint>

#include "online/promo_html.h"

namespace window {

namespace {

uint32_t Be16(const std::vector<unsigned char>& b, size_t at) { return (uint32_t{b[at]} << 8) | b[at + 1]; }
uint32_t Be32(const std::vector<unsigned char>& b, size_t at) { return (Be16(b, at) << 16) | Be16(b, at + 2); }
uint32_t Le16(const std::vector<unsigned char>& b, size_t at) { return (uint32_t{b[at + 1]} << 8) | b[at]; }
uint32_t Le32(const std::vector<unsigned char>& b, size_t at) { return (Le16(b, at + 2) << 16) | Le16(b, at); }

// Sides too large for an int count as a damaged header.
std::optional<Size> Checked(uint64_t w, uint64_t h) {
  if (w > 0x7FFFFFFF || h > 0x7FFFFFFF) return std::nullopt;
  return Size{static_cast<int>(w), static_cast<int>(h)};
}

std::optional<Size> JpegSize(const std::vector<unsigned char>& b) {
  size_t at = 2;
  while (at + 4 <= b.size()) {
    if (b[at] != 0xFF) return std::nullopt;
    const unsigned char marker = b[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    const uint32_t length = Be16(b, at + 2);
    if (length < 2) return std::nullopt;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (at + 9 > b.size()) return std::nullopt;
      return Checked(Be16(b, at + 7), Be16(b, at + 5));
    }
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // image data before any frame header
    at += 2 + length;
  }
  return std::nullopt;
}

size_t ColorTableBytes(unsigned char packed) { return (packed & 0x80) ? 3u << ((packed & 7) + 1) : 0; }

// Moves `at` past a run of data sub-blocks and their terminator; false when
// the data ends first.
bool SkipSubBlocks(const std::vector<unsigned char>& b, size_t& at) {
  while (at < b.size()) {
    const size_t length = b[at];
    ++at;
    if (length == 0) return true;
    if (length > b.size() - at) return false;
    at += length;
  }
  return false;
}

}  // namespace

std::optional<GifLayout> ScanGif(const std::vector<unsigned char>& b) {
  if (b.size() < 13 || b[0] != 'G' || b[1] != 'I' || b[2] != 'F' || b[3] != '8') return std::nullopt;
  GifLayout gif;
  const Size screen{static_cast<int>(Le16(b, 6)), static_cast<int>(Le16(b, 8))};
  gif.canvas = screen;
  size_t at = 13 + ColorTableBytes(b[10]);
  size_t pendingExtension = 0;  // the graphic control of the frame to come
  while (at < b.size()) {
    const unsigned char introducer = b[at];
    if (introducer == 0x3B) break;  // trailer
    if (introducer == 0x21) {
      if (at + 2 > b.size()) return std::nullopt;
      const size_t start = at;
      at += 2;
      if (!SkipSubBlocks(b, at)) return std::nullopt;
      if (b[start + 1] == 0xF9 && gif.frames == 0) {
        gif.firstControl = start;
        pendingExtension = at - start;
      }
      continue;
    }
    if (introducer != 0x2C || at + 10 > b.size()) return std::nullopt;
    const Size frame{static_cast<int>(Le16(b, at + 5)), static_cast<int>(Le16(b, at + 7))};
    const int right = static_cast<int>(Le16(b, at + 1)) + frame.width;
    const int bottom = static_cast<int>(Le16(b, at + 3)) + frame.height;
    if (frame.width == 0 || frame.height == 0) return std::nullopt;
    // The decoder grows its canvas to hold any frame, so every frame counts.
    gif.canvas.width = std::max(gif.canvas.width, right);
    gif.canvas.height = std::max(gif.canvas.height, bottom);
    const size_t start = at;
    at += 10 + ColorTableBytes(b[at + 9]);
    if (at >= b.size()) return std::nullopt;
    ++at;  // the LZW code size
    if (!SkipSubBlocks(b, at)) return std::nullopt;
    if (gif.frames == 0) {
      gif.first = frame;
      gif.firstImage = start;
      gif.firstImageEnd = at;
      gif.firstControlLength = pendingExtension;
    }
    ++gif.frames;
  }
  if (gif.frames == 0) return std::nullopt;
  return gif;
}

std::vector<unsigned char> FirstGifFrame(const std::vector<unsigned char>& b, const GifLayout& gif) {
  std::vector<unsigned char> out(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(13 + ColorTableBytes(b[10])));
  // The canvas is the first frame: what the dialog shows is that frame alone.
  out[6] = static_cast<unsigned char>(gif.first.width & 0xFF);
  out[7] = static_cast<unsigned char>(gif.first.width >> 8);
  out[8] = static_cast<unsigned char>(gif.first.height & 0xFF);
  out[9] = static_cast<unsigned char>(gif.first.height >> 8);
  if (gif.firstControlLength != 0) {
    out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(gif.firstControl),
               b.begin() + static_cast<std::ptrdiff_t>(gif.firstControl + gif.firstControlLength));
  }
  const size_t imageAt = out.size();
  out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(gif.firstImage),
             b.begin() + static_cast<std::ptrdiff_t>(gif.firstImageEnd));
  // At the canvas's corner.
  for (size_t i = 1; i <= 4; ++i) out[imageAt + i] = 0;
  out.push_back(0x3B);
  return out;
}

std::optional<Size> ReadPictureHeaderSize(const std::vector<unsigned char>& b) {
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() >= 24 && std::equal(kPng, kPng + 8, b.begin()) && b[12] == 'I' && b[13] == 'H' && b[14] == 'D' &&
      b[15] == 'R') {
    return Checked(Be32(b, 16), Be32(b, 20));
  }
  if (b.size() >= 10 && b[0] == 'G' && b[1] == 'I' && b[2] == 'F' && b[3] == '8') {
    const std::optional<GifLayout> gif = ScanGif(b);
    if (!gif) return std::nullopt;
    return gif->canvas;
  }
  if (b.size() >= 26 && b[0] == 'B' && b[1] == 'M') {
    const int32_t w = static_cast<int32_t>(Le32(b, 18));
    const int32_t h = static_cast<int32_t>(Le32(b, 22));  // negative: stored top-down
    if (w < 0 || h == INT32_MIN) return std::nullopt;
    return Checked(static_cast<uint64_t>(w), static_cast<uint64_t>(h < 0 ? -h : h));
  }
  if (b.size() >= 4 && b[0] == 0xFF && b[1] == 0xD8) return JpegSize(b);
  return std::nullopt;
}

std::optional<Size> PromoPictureLayoutSize(int w, int h) {
  if (w <= 0 || h <= 0 || w > kPromoMaxPictureSide || h > kPromoMaxPictureSide) return std::nullopt;
  const int64_t width = std::max(kPromoMinWidth, w);
  const int64_t height = int64_t{h} * width / w;
  if (height <= 0 || height > kPromoMaxPictureSide) return std::nullopt;
  return Size{static_cast<int>(width), static_cast<int>(height)};
}

std::wstring PromoHtml(const std::wstring& html, bool optionToggled, bool optionChecked, const std::wstring& fallback) {
  online::BoundedPromoHtml page = online::BoundPromoHtml(html);
  if (!page.hasText && !fallback.empty()) page = online::BoundPromoHtml(fallback);
  std::wstring out = L"<div style='padding: 5pt;'>" + page.html + L"</div>";
  if (optionToggled && !optionChecked) std::replace(out.begin(), out.end(), L'6', L'3');
  return out;
}

PromoLayout LayOutPromoDialog(const PromoLayoutInput& in) {
  PromoLayout out;
  const int W = in.picture.width;
  const int H = in.picture.height;
  out.picture = Rect{0, 0, W, H};
  out.html = Rect{10, H, W - 40, in.imagePathEmpty ? H : in.html.height};
  int y0 = out.html.y + out.html.height + 20;
  out.option = in.option;
  out.optionShown = in.showOptionBox;
  if (in.showOptionBox) {
    out.option.x = 20;
    out.option.y = out.html.y + out.html.height;
    y0 = out.option.y + out.option.height + 20;
  }
  out.download = Rect{20, y0, in.download.width, in.download.height};
  const int b = in.download.width;
  int next = b + 40;
  out.remindLaterShown = in.pictureLoaded;
  out.remindLater = Rect{b + 40, y0, in.download.width, in.download.height};
  if (in.pictureLoaded) next = 2 * b + 60;
  out.noThanks = Rect{next, y0, in.download.width, in.download.height};
  out.close = Rect{W - in.close.width - 20, y0, in.close.width, in.close.height};
  out.client = Size{W, 2 * (out.close.y + out.close.height) - out.close.y};
  return out;
}

}  // namespace window
