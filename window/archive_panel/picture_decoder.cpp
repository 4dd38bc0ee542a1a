#include "window/archive_panel/picture_decoder.h"

#include <algorithm>
#include <cwctype>

#include "picture/engine/loader.h"
#include "picture/image_format.h"
#include "picture/ximage.h"

namespace window {

int StandInPictureDecoder::FormatOf(const std::wstring& path) const {
  const size_t slash = path.find_last_of(L"/\\");
  const size_t dot = path.rfind(L'.');
  // A dot before the last separator belongs to a folder name, as in dir.v/file, which has no
  // extension; a path with no dot gives 0 as well.
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return 0;
  std::wstring ext = path.substr(dot + 1);
  // Lower-casing lets PHOTO.JPG match the lower-case table entries.
  for (wchar_t& c : ext) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  // The ids the picture engine gives these extensions.
  static const std::pair<const wchar_t*, int> kFormats[] = {
      {L"bmp", 1},  {L"gif", 2},  {L"jpg", 3},  {L"jpeg", 3}, {L"jpe", 3},  {L"png", 4},  {L"ico", 5},
      {L"tif", 6},  {L"tiff", 6}, {L"tga", 7},  {L"pcx", 8},  {L"jp2", 11}, {L"pnm", 14}, {L"ppm", 14},
      {L"pgm", 14}, {L"raw", 19}, {L"cr2", 19}, {L"nef", 19}, {L"dng", 19}, {L"heic", 20}, {L"heif", 20},
      {L"webp", 21}, {L"psd", 22}, {L"avif", 23},
  };
  for (const auto& [name, id] : kFormats) {
    if (ext == name) return id;
  }
  return 0;
}

int EnginePictureDecoder::FormatOf(const std::wstring& path) const { return picture::GetImageFormatFromExt(path); }

bool EnginePictureDecoder::Decode(const std::wstring& path, bool reduced, RgbPicture& out,
                                  const std::atomic<bool>* cancelled) {
  // A thumbnail never needs more than this many pixels a side, so a JPEG may
  // be decoded at a fraction of its size.
  constexpr uint32_t kReducedSide = 512;
  picture::CxImage image;
  image.SetMaxPixels(kThumbnailMaxPixels);
  // The size hint is set only for reduced decoding; a full decode keeps the picture's own size,
  // still under the pixel limit.
  if (reduced) image.SetDecodeSizeHint(kReducedSide, kReducedSide);
  image.SetCancelFlag(cancelled);
  // A failed load or an invalid image returns false with out untouched, since nothing is written
  // to it before this point.
  if (!picture::LoadAnyImage(path, image) || !image.IsValid()) return false;
  const std::vector<uint8_t> rgba = image.ToRgba();
  const size_t pixels = static_cast<size_t>(image.GetWidth()) * image.GetHeight();
  // The RGBA copy must hold four bytes for every pixel before it is read; a shorter one returns
  // false, again with out untouched.
  if (rgba.size() < pixels * 4) return false;
  out.width = static_cast<int>(image.GetWidth());
  out.height = static_cast<int>(image.GetHeight());
  out.bitsPerPixel = static_cast<int>(image.GetBpp());
  out.rgb.resize(pixels * 3);
  // Alpha is dropped: the bytes at 4i..4i+2 of pixel i go to 3i..3i+2.
  for (size_t i = 0; i < pixels; ++i) {
    out.rgb[i * 3] = rgba[i * 4];
    out.rgb[i * 3 + 1] = rgba[i * 4 + 1];
    out.rgb[i * 3 + 2] = rgba[i * 4 + 2];
  }
  return true;
}

std::shared_ptr<PictureDecoder> DefaultPictureDecoder() {
  // The decoder is made once, on the first call, and every caller shares the same object.
  static const std::shared_ptr<PictureDecoder> decoder = std::make_shared<EnginePictureDecoder>();
  return decoder;
}

RgbPicture ResamplePicture(const RgbPicture& source, int width, int height) {
  RgbPicture out;
  if (!source.Valid() || width <= 0 || height <= 0) return out;
  out.width = width;
  out.height = height;
  out.bitsPerPixel = source.bitsPerPixel;
  out.rgb.resize(static_cast<size_t>(width) * height * 3);
  // Source pixels per target pixel: 1000 wide into 250 gives sx 4.
  const double sx = static_cast<double>(source.width) / width;
  const double sy = static_cast<double>(source.height) / height;
  for (int y = 0; y < height; ++y) {
    // Pixel centres are matched: with sy 4, target row 0 reads source row 1.5, half from row 1 and
    // half from row 2; the max keeps enlarged pictures from reading above row 0.
    const double fy = std::max(0.0, (y + 0.5) * sy - 0.5);
    const int y0 = std::min(static_cast<int>(fy), source.height - 1);
    // At the last row or column the neighbour is the pixel itself, so no read goes past the
    // picture.
    const int y1 = std::min(y0 + 1, source.height - 1);
    const double wy = fy - y0;
    for (int x = 0; x < width; ++x) {
      const double fx = std::max(0.0, (x + 0.5) * sx - 0.5);
      const int x0 = std::min(static_cast<int>(fx), source.width - 1);
      const int x1 = std::min(x0 + 1, source.width - 1);
      const double wx = fx - x0;
      for (int c = 0; c < 3; ++c) {
        auto at = [&](int px, int py) {
          return static_cast<double>(source.rgb[(static_cast<size_t>(py) * source.width + px) * 3 + c]);
        };
        const double v = (at(x0, y0) * (1 - wx) + at(x1, y0) * wx) * (1 - wy) + (at(x0, y1) * (1 - wx) + at(x1, y1) * wx) * wy;
        // Adding 0.5 before truncating rounds to the nearest value; the clamp keeps the result
        // within a byte.
        out.rgb[(static_cast<size_t>(y) * width + x) * 3 + c] = static_cast<uint8_t>(std::clamp(v + 0.5, 0.0, 255.0));
      }
    }
  }
  return out;
}

RgbPicture ThumbnailOnCanvas(const RgbPicture& source, int width, int height, uint32_t canvas) {
  RgbPicture out;
  if (!source.Valid() || width <= 0 || height <= 0) return out;
  out.width = width;
  out.height = height;
  out.bitsPerPixel = source.bitsPerPixel;
  out.rgb.resize(static_cast<size_t>(width) * height * 3);
  // The canvas 0x204080 fills each pixel with 0x20, 0x40 and 0x80.
  for (size_t i = 0; i < out.rgb.size(); i += 3) {
    out.rgb[i] = static_cast<uint8_t>(canvas >> 16);
    out.rgb[i + 1] = static_cast<uint8_t>(canvas >> 8);
    out.rgb[i + 2] = static_cast<uint8_t>(canvas);
  }
  // The smaller ratio keeps the aspect: 400x200 into 100x100 gives scale 0.25, a 100x50 picture
  // placed at left 0, top 25.
  const double scale = std::min(static_cast<double>(width) / source.width, static_cast<double>(height) / source.height);
  // Each side is at least 1 pixel, so a very thin picture still resamples to a valid size.
  const int w = std::clamp(static_cast<int>(source.width * scale + 0.5), 1, width);
  const int h = std::clamp(static_cast<int>(source.height * scale + 0.5), 1, height);
  const RgbPicture fitted = ResamplePicture(source, w, h);
  const int left = (width - w) / 2;
  const int top = (height - h) / 2;
  for (int y = 0; y < h; ++y) {
    // Rows are copied one at a time because the fitted picture may be narrower than the canvas.
    std::copy_n(fitted.rgb.begin() + static_cast<ptrdiff_t>(y) * w * 3, w * 3,
                out.rgb.begin() + (static_cast<ptrdiff_t>(top + y) * width + left) * 3);
  }
  return out;
}

}  // namespace window
