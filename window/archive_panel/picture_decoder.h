// What the thumbnail list and the thumbnail strip need from the picture
// engine: whether a file is a picture by its extension, and the file decoded
// to an RGB picture. The window's decoder is the picture engine's; the
// stand-in (extensions only, no decoding) serves tests of the controls.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace window {

struct RgbPicture {
  int width = 0;
  int height = 0;
  int bitsPerPixel = 0;       // of the file as decoded
  std::vector<uint8_t> rgb;   // width * height * 3 bytes, rows top down
  bool Valid() const { return width > 0 && height > 0 && rgb.size() == static_cast<size_t>(width) * height * 3; }
};

class PictureDecoder {
 public:
  virtual ~PictureDecoder() = default;
  // The engine's format id of the path's extension; 0 for none.
  virtual int FormatOf(const std::wstring& path) const = 0;
  // Decodes the file; `reduced` lets a decoder that can (JPEG) decode at a
  // fraction of the size. False when it cannot be decoded, or when
  // `cancelled` turned true (the engine's decoders look at it as they
  // work). Called on worker threads.
  virtual bool Decode(const std::wstring& path, bool reduced, RgbPicture& out,
                      const std::atomic<bool>* cancelled = nullptr) = 0;
};

// The stand-in: the engine's extension table, no decoding.
class StandInPictureDecoder : public PictureDecoder {
 public:
  int FormatOf(const std::wstring& path) const override;
  bool Decode(const std::wstring&, bool, RgbPicture&, const std::atomic<bool>*) override { return false; }
};

// The most pixels a picture the window decodes for a thumbnail may declare.
// A thumbnail is small, and its pictures come from archives and folders
// the user did not check one by one: the converter's limit (256 million
// pixels, some 2.5 GB here: the decoded picture, its RGBA copy and the RGB
// one) is far more than this work needs. 64 million pixels still take in
// the photographs of every common camera.
inline constexpr uint64_t kThumbnailMaxPixels = 64'000'000;

// The picture engine's decoders: every format the previews read, the
// external converters' ones included; a picture of more than
// kThumbnailMaxPixels does not decode.
class EnginePictureDecoder : public PictureDecoder {
 public:
  int FormatOf(const std::wstring& path) const override;
  bool Decode(const std::wstring& path, bool reduced, RgbPicture& out,
              const std::atomic<bool>* cancelled = nullptr) override;
};

// The decoder the window uses (the engine's).
std::shared_ptr<PictureDecoder> DefaultPictureDecoder();

// Resamples to the size (bilinear).
RgbPicture ResamplePicture(const RgbPicture& source, int width, int height);
// Fits the picture into the size, keeping its aspect, centred on a canvas
// of that size in the colour 0xRRGGBB.
RgbPicture ThumbnailOnCanvas(const RgbPicture& source, int width, int height, uint32_t canvas);

}  // namespace window
