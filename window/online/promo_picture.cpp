#include "window/online/promo_picture.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <fstream>

#include "picture/image_format.h"
#include "picture/ximage.h"
#include "platform/path_text.h"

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

bool IsPng(const std::vector<unsigned char>& b, size_t at) {
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  return b.size() >= at + 8 && std::equal(kPng, kPng + 8, b.begin() + static_cast<std::ptrdiff_t>(at));
}

std::optional<Size> PngSize(const std::vector<unsigned char>& b, size_t at) {
  if (b.size() < at + 24 || b[at + 12] != 'I' || b[at + 13] != 'H' || b[at + 14] != 'D' || b[at + 15] != 'R') {
    return std::nullopt;
  }
  return Checked(Be32(b, at + 16), Be32(b, at + 20));
}

// An icon's first picture, as the kit decodes it: a whole PNG, or a bitmap
// body whose height counts its colour rows and its mask.
std::optional<Size> IconSize(const std::vector<unsigned char>& b) {
  if (b.size() < 6 + 16) return std::nullopt;
  const uint32_t bytes = Le32(b, 6 + 8);
  const uint32_t offset = Le32(b, 6 + 12);
  if (offset > b.size() || bytes > b.size() - offset) return std::nullopt;
  if (IsPng(b, offset)) return PngSize(b, offset);
  if (bytes < 12) return std::nullopt;
  const uint32_t headerSize = Le32(b, offset);
  if (headerSize == 12) return Checked(Le16(b, offset + 4), Le16(b, offset + 6) / 2);
  if (headerSize < 40 || bytes < 16) return std::nullopt;
  const int32_t w = static_cast<int32_t>(Le32(b, offset + 4));
  const int32_t h = static_cast<int32_t>(Le32(b, offset + 8));
  if (w < 0 || h == INT32_MIN) return std::nullopt;
  return Checked(static_cast<uint64_t>(w), static_cast<uint64_t>(h < 0 ? -h : h) / 2);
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

std::optional<PictureHeader> ReadPictureHeader(const std::vector<unsigned char>& b) {
  auto with = [](int format, std::optional<Size> size) -> std::optional<PictureHeader> {
    if (!size) return std::nullopt;
    return PictureHeader{format, *size};
  };
  if (IsPng(b, 0)) return with(picture::IMAGE_FORMAT_PNG, PngSize(b, 0));
  if (b.size() >= 10 && b[0] == 'G' && b[1] == 'I' && b[2] == 'F' && b[3] == '8') {
    const std::optional<GifLayout> gif = ScanGif(b);
    if (!gif) return std::nullopt;
    return PictureHeader{picture::IMAGE_FORMAT_GIF, gif->canvas};
  }
  if (b.size() >= 26 && b[0] == 'B' && b[1] == 'M') {
    // OS/2's 12-byte header (BITMAPCOREHEADER) holds 16-bit sides; every
    // later header 32-bit ones. The height is signed in both, as the kit
    // reads it (negative: stored top-down).
    const bool core = Le32(b, 14) == 12;
    const int32_t w = core ? static_cast<int32_t>(Le16(b, 18)) : static_cast<int32_t>(Le32(b, 18));
    const int32_t h = core ? static_cast<int32_t>(static_cast<int16_t>(Le16(b, 20))) : static_cast<int32_t>(Le32(b, 22));
    if (w < 0 || h == INT32_MIN) return std::nullopt;
    return with(picture::IMAGE_FORMAT_BMP, Checked(static_cast<uint64_t>(w), static_cast<uint64_t>(h < 0 ? -h : h)));
  }
  if (b.size() >= 4 && b[0] == 0xFF && b[1] == 0xD8) return with(picture::IMAGE_FORMAT_JPG, JpegSize(b));
  if (b.size() >= 6 && Le16(b, 0) == 0 && (Le16(b, 2) == 1 || Le16(b, 2) == 2) && Le16(b, 4) != 0) {
    return with(picture::IMAGE_FORMAT_ICO, IconSize(b));
  }
  return std::nullopt;
}

std::optional<Size> ReadPictureHeaderSize(const std::vector<unsigned char>& bytes) {
  const std::optional<PictureHeader> header = ReadPictureHeader(bytes);
  if (!header) return std::nullopt;
  return header->size;
}

std::optional<Size> PromoPictureLayoutSize(int w, int h) {
  if (w <= 0 || h <= 0 || w > kPromoMaxPictureSide || h > kPromoMaxPictureSide) return std::nullopt;
  const int64_t width = std::max(kPromoMinWidth, w);
  const int64_t height = int64_t{h} * width / w;
  if (height <= 0 || height > kPromoMaxPictureSide) return std::nullopt;
  return Size{static_cast<int>(width), static_cast<int>(height)};
}

bool CheckPromoPictureBytes(std::vector<unsigned char> bytes, PromoPictureSource& source) {
  if (bytes.empty() || bytes.size() > kPromoMaxPictureBytes) return false;
  // A GIF's blocks are walked once, for its size and for its first frame.
  const std::optional<GifLayout> gif = ScanGif(bytes);
  const std::optional<PictureHeader> header =
      gif ? std::optional<PictureHeader>(PictureHeader{picture::IMAGE_FORMAT_GIF, gif->canvas}) : ReadPictureHeader(bytes);
  if (!header) return false;
  const std::optional<Size> layout = PromoPictureLayoutSize(header->size.width, header->size.height);
  if (!layout) return false;
  // The frame is decoded alone, so it is what the decoder must deliver; the
  // canvas, which holds every frame, still decides the layout.
  if (gif) bytes = FirstGifFrame(bytes, *gif);
  source.bytes = std::move(bytes);
  source.format = header->format;
  source.declared = gif ? gif->first : header->size;
  source.laidOut = *layout;
  return true;
}

bool CheckPromoPicture(const std::wstring& path, PromoPictureSource& source) {
  if (path.empty()) return false;
  std::ifstream in(platform::ToFsPath(path), std::ios::binary);
  if (!in) return false;
  std::vector<unsigned char> bytes;
  std::vector<char> buffer(64 * 1024);
  while (in && bytes.size() <= kPromoMaxPictureBytes) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + in.gcount());
  }
  return CheckPromoPictureBytes(std::move(bytes), source);
}

Size ShownPictureSize(Size declared, double scale) {
  if (!(scale < 1.0)) return declared;
  return Size{std::max(1, static_cast<int>(declared.width * scale)), std::max(1, static_cast<int>(declared.height * scale))};
}

PromoPixels DecodePromoPicture(const PromoPictureSource& source, Size shown, const std::atomic<bool>* cancelled) {
  auto stopped = [cancelled] { return cancelled != nullptr && cancelled->load(std::memory_order_relaxed); };
  PromoPixels out;
  if (stopped() || source.bytes.empty()) return out;
  picture::CxImage image;
  // The kit holds to the size the header check allowed, whatever a part of
  // the file the check did not read (an icon's picture, a later frame)
  // declares.
  image.SetMaxPixels(uint64_t{kPromoMaxPictureSide} * kPromoMaxPictureSide);
  // The decoder itself looks at the flag, so a closed dialog's decode ends
  // within a row or a scan instead of running on to the end of the file.
  image.SetCancelFlag(cancelled);
  if (!image.Decode(source.bytes.data(), source.bytes.size(), static_cast<uint32_t>(source.format))) return out;
  const Size decoded{static_cast<int>(image.GetWidth()), static_cast<int>(image.GetHeight())};
  if (decoded != source.declared || stopped()) return out;
  if (shown.width <= 0 || shown.height <= 0) shown = decoded;
  shown.width = std::min(shown.width, decoded.width);
  shown.height = std::min(shown.height, decoded.height);

  // Each shown pixel averages the block of picture pixels it covers, each
  // weighted by its opacity over the white behind it. The kit counts rows
  // from the bottom.
  const int transparent = image.GetBpp() <= 8 ? image.GetTransIndex() : -1;
  out.rgb.resize(size_t{3} * shown.width * shown.height);
  for (int row = 0; row < shown.height; ++row) {
    if (stopped()) return PromoPixels{};
    const int y0 = static_cast<int>(int64_t{row} * decoded.height / shown.height);
    const int y1 = std::max(y0 + 1, static_cast<int>(int64_t{row + 1} * decoded.height / shown.height));
    uint8_t* target = out.rgb.data() + size_t{3} * shown.width * row;
    for (int column = 0; column < shown.width; ++column) {
      const int x0 = static_cast<int>(int64_t{column} * decoded.width / shown.width);
      const int x1 = std::max(x0 + 1, static_cast<int>(int64_t{column + 1} * decoded.width / shown.width));
      uint64_t r = 0, g = 0, b = 0;
      for (int y = y0; y < y1; ++y) {
        const int32_t kitY = decoded.height - 1 - y;
        for (int x = x0; x < x1; ++x) {
          picture::RGBQUAD c = image.GetPixelColor(x, kitY, true);
          if (transparent >= 0 && image.GetPixelIndex(x, kitY) == transparent) c.rgbReserved = 0;
          const unsigned a = c.rgbReserved;
          r += (c.rgbRed * a + 255 * (255 - a)) / 255;
          g += (c.rgbGreen * a + 255 * (255 - a)) / 255;
          b += (c.rgbBlue * a + 255 * (255 - a)) / 255;
        }
      }
      const uint64_t count = uint64_t{static_cast<unsigned>(y1 - y0)} * static_cast<unsigned>(x1 - x0);
      target[3 * column] = static_cast<uint8_t>((r + count / 2) / count);
      target[3 * column + 1] = static_cast<uint8_t>((g + count / 2) / count);
      target[3 * column + 2] = static_cast<uint8_t>((b + count / 2) / count);
    }
  }
  out.size = shown;
  return out;
}

}  // namespace window
