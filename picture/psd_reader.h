// Photoshop documents: the merged composite picture as 8-bit RGB, three
// bytes a pixel, rows from the top. Reads the header, the colour mode data
// (palettes), skips the image resources, walks the layer records, and
// decodes the composite (raw or PackBits) in the bitmap, grayscale, indexed,
// RGB, CMYK, multichannel, duotone and Lab modes at 1, 8 or 16 bits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "picture/ximage.h"

namespace picture {

// Thrown by the constructor when the file cannot be opened.
class PsdOpenError : public std::runtime_error {
 public:
  PsdOpenError() : std::runtime_error("PSD: can't open the file") {}
  int code() const { return -4; }
};

class PsdReader {
 public:
  // Opens the file and reads the whole document. Throws PsdOpenError when
  // the file cannot be opened; every other failure leaves IsComplete() false
  // (and ErrorCode() negative).
  explicit PsdReader(const std::wstring& path);
  ~PsdReader();
  PsdReader(const PsdReader&) = delete;
  PsdReader& operator=(const PsdReader&) = delete;

  uint32_t Width() const { return width_; }
  uint32_t Height() const { return height_; }
  uint32_t Channels() const { return channels_; }
  uint32_t Depth() const { return depth_; }
  uint32_t ColorMode() const { return mode_; }
  // channels x width x height x bytes a sample (1 for depths 1 and 8, 2 for 16).
  uint64_t SampleSize() const { return sampleSize_; }
  bool IsComplete() const { return complete_; }
  // 0, or -3 (conversion), -4 (header, size, memory, reading), -5 (sections).
  int ErrorCode() const { return error_; }
  // width x height x 3 bytes, valid only when IsComplete().
  const uint8_t* Rgb() const { return complete_ ? rgb_.get() : nullptr; }
  // The first byte of the sample at (column, row, channel) of the planar
  // sample buffer; 0 outside it.
  uint8_t Sample(uint32_t column, uint32_t row, uint32_t channel) const;

  struct LayerChannel {
    int16_t id;
    uint32_t length;
  };
  struct Layer {
    int32_t top, left, bottom, right;
    std::vector<LayerChannel> channels;
    uint8_t blend[16];  // signature, mode key, opacity, clipping, flags, filler, extra length
  };
  const std::vector<Layer>& Layers() const { return layers_; }

  // Reads one layer's channels (ids 0 and up) from their saved place into
  // the sample buffer, sized as the layer, and converts them like the
  // composite. True when the layer was read.
  bool ReadLayer(size_t index);

  // Frees both buffers and closes the file.
  void Release();

 private:
  void Read();
  bool ReadSection(uint32_t& length);
  void WalkLayers(int64_t sectionEnd);
  bool ReadRecords(int64_t sectionEnd);
  bool DecodePlanes(bool rle, uint64_t total, uint32_t rows, uint64_t offsetBytes);
  bool AllocateSamples(uint32_t w, uint32_t h, uint32_t channels);
  void Convert();
  size_t ReadBytes(void* dst, size_t n);
  bool ReadU16(uint32_t& v);
  bool ReadU32(uint32_t& v);

  FILE* file_ = nullptr;
  int64_t fileSize_ = 0;
  uint8_t header_[26] = {};
  uint32_t width_ = 0, height_ = 0, channels_ = 0, depth_ = 0, mode_ = 0;
  uint64_t sampleSize_ = 0;
  ChargedBuffer samples_;
  ChargedBuffer rgb_;
  std::vector<uint8_t> colorData_;
  uint64_t samplesRead_ = 0;
  std::vector<Layer> layers_;
  int64_t layerDataStart_ = -1;  // where the first layer's channel data begins
  bool complete_ = false;
  int error_ = 0;
};

}  // namespace picture
