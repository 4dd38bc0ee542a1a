/*
 * Decodes a Photoshop document's header, colour data and merged image into 8-bit RGB, and can
 * later decode a single layer into the same buffers. The constructor opens the file and runs Read,
 * which checks the header, sizes the sample planes with AllocateSamples, skips the next section,
 * walks the layer records to note where layer data starts, then unpacks the merged planes with
 * DecodePlanes and turns them into RGB with Convert. Failures after opening are recorded in
 * error_: -4 for the header, the size or the merged data, -5 for the sections and -3 for the RGB
 * buffer. ReadLayer reuses samples_, rgb_ and the dimensions, replacing the merged image.
 */
#include "picture/psd_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "picture/codecs.h"
#include "picture/ximage.h"
#include "platform/path_text.h"
#include "platform/text.h"

namespace picture {
namespace {

constexpr uint32_t kMaxSide = 30000;  // 29,999 is the largest accepted
constexpr uint32_t kMaxChannels = 24;
constexpr size_t kReadBuffer = 1 << 20;
// PackBits turns two bytes into at most 128: no file holds more than 64
// samples a byte. A small allowance keeps cut-short documents readable.
constexpr uint64_t kMaxSamplesPerByte = codec::kMaxPackBitsRatio;
constexpr uint64_t kShortAllowance = 1 << 16;

// Values of the header's mode field; Read maps any other value to kRgb.
enum Mode : uint32_t { kBitmap = 0, kGray = 1, kIndexed = 2, kRgb = 3, kCmyk = 4, kMulti = 7, kDuotone = 8, kLab = 9 };

// The channel count used when the header gives 0 or more than kMaxChannels.
uint32_t DefaultChannels(uint32_t mode) {
  switch (mode) {
    case kGray: case kIndexed: case kDuotone: return 1;
    case kCmyk: return 4;
    default: return 3;  // bitmap, RGB, multichannel, Lab
  }
}

// Big-endian readers; the caller must provide 2 or 4 readable bytes.
inline uint32_t Be16(const uint8_t* p) { return static_cast<uint32_t>((p[0] << 8) | p[1]); }
inline uint32_t Be32(const uint8_t* p) { return (Be16(p) << 16) | Be16(p + 2); }

// Lab (L 0-100, a and b around 0) to sRGB bytes; every step as the document
// colour mode defines it, including the absolute values taken on the way.
void LabToRgb(uint8_t l8, uint8_t a8, uint8_t b8, uint8_t* out) {
  // Integer division truncates: byte 128 gives L 50, byte 255 gives 100.
  const int L = l8 * 100 / 255;
  const double a = a8 - 128.0, b = b8 - 128.0;
  double fy = (L + 16) / 116.0;
  double fx = a / 500.0 + fy;
  double fz = fy - b / 200.0;
  // The inverse of the Lab companding: the cube when it exceeds 0.008856, otherwise the linear
  // segment.
  auto f = [](double v) {
    const double c = v * v * v;
    return c > 0.008856 ? c : (v - 16.0 / 116.0) / 7.787;
  };
  fx = f(fx);
  fy = f(fy);
  fz = f(fz);
  // Scaled by the D65 white point and divided by 100, giving X, Y and Z near the range 0 to 1.
  const double X = std::fabs(fx * 95.047) / 100.0, Y = std::fabs(fy * 100.0) / 100.0,
               Z = std::fabs(fz * 108.883) / 100.0;
  double rgb[3] = {3.2406 * X - 1.5372 * Y - 0.4986 * Z, -0.9689 * X + 1.8758 * Y + 0.0415 * Z,
                   0.0557 * X - 0.2040 * Y + 1.0570 * Z};
  for (int i = 0; i < 3; ++i) {
    double c = rgb[i];
    // The sRGB transfer curve. A negative value is then mirrored to its magnitude, and the result
    // is clamped and truncated: c = -0.01 gives -0.1292, then 0.1292, then byte 32.
    c = c > 0.0031308 ? 1.055 * std::pow(c, 1.0 / 2.4) - 0.055 : 12.92 * c;
    if (c > 1.0) c = 1.0;
    if (c < 0.0) c = -c;
    if (c > 1.0) c = 1.0;
    out[i] = static_cast<uint8_t>(c * 255.0);
  }
}

}  // namespace

// Throws PsdOpenError only when the file cannot be opened. The large fully buffered stream serves
// the many small reads that follow.
PsdReader::PsdReader(const std::wstring& path) {
  file_ = std::fopen(platform::NarrowPath(path).c_str(), "rb");
  if (!file_) throw PsdOpenError();
  std::setvbuf(file_, nullptr, _IOFBF, kReadBuffer);
  struct stat st{};
  // When fstat fails the size is 0, so ReadSection refuses any non-zero length and AllocateSamples
  // allows only kShortAllowance bytes.
  fileSize_ = fstat(fileno(file_), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  Read();
}

PsdReader::~PsdReader() { Release(); }

// Can run more than once: file_ is set to null after closing.
void PsdReader::Release() {
  samples_.reset();
  rgb_.reset();
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
}

// Returns 0 once the file is closed, so later reads fail like a short read.
size_t PsdReader::ReadBytes(void* dst, size_t n) { return file_ ? std::fread(dst, 1, n, file_) : 0; }

bool PsdReader::ReadU16(uint32_t& v) {
  uint8_t b[2];
  if (ReadBytes(b, 2) != 2) return false;
  v = Be16(b);
  return true;
}

bool PsdReader::ReadU32(uint32_t& v) {
  uint8_t b[4];
  if (ReadBytes(b, 4) != 4) return false;
  v = Be32(b);
  return true;
}

// Samples are planar: all of channel 0 row by row, then channel 1, and so on. At 16 bits only the
// first byte of each two-byte sample is returned. In a 10x4 picture at 8 bits, channel 1, row 2,
// column 3 sits at (1*4+2)*10+3 = 63.
uint8_t PsdReader::Sample(uint32_t column, uint32_t row, uint32_t channel) const {
  if (!samples_ || channel >= channels_ || column >= width_ || row >= height_) return 0;
  const uint64_t bytes = depth_ == 16 ? 2 : 1;
  const uint64_t offset = ((uint64_t{channel} * height_ + row) * width_ + column) * bytes;
  return offset < sampleSize_ ? samples_[offset] : 0;
}

bool PsdReader::AllocateSamples(uint32_t w, uint32_t h, uint32_t channels) {
  const uint64_t bytes = depth_ == 16 ? 2 : 1;
  const uint64_t total = uint64_t{channels} * w * h * bytes;
  // Both buffers are checked against the kit's memory limit before either is
  // allocated: a header alone can declare 29,999 x 29,999 x 24 channels x 2.
  if (total > GetMaxPictureBytes() || uint64_t{w} * h * 3 > GetMaxPictureBytes()) return false;
  // Nor is a picture allocated and converted that the rest of the file could
  // fill only a sliver of: a few bytes must not cost seconds of work.
  const int64_t here = file_ ? ftello(file_) : -1;
  // left is 0 when the position is unknown or at or past the end, so only kShortAllowance bytes of
  // samples are then allowed.
  const uint64_t left = here >= 0 && here < fileSize_ ? static_cast<uint64_t>(fileSize_ - here) : 0;
  if (total > left * kMaxSamplesPerByte + kShortAllowance) return false;
  samples_ = AllocateCharged(static_cast<size_t>(std::max<uint64_t>(total, 1)));
  if (!samples_) return false;
  // Zeroed so that missing or short data reads as zero samples.
  std::memset(samples_.get(), 0, static_cast<size_t>(total));
  sampleSize_ = total;
  samplesRead_ = 0;
  return true;
}

// Refuses only a length longer than the whole file, not one longer than the bytes that are left.
bool PsdReader::ReadSection(uint32_t& length) {
  if (!ReadU32(length)) return false;
  return static_cast<int64_t>(length) <= fileSize_;
}

void PsdReader::Read() {
  if (ReadBytes(header_, sizeof header_) != sizeof header_) {
    error_ = -4;
    return;
  }
  // The header gives the channel count at byte 12, the height and width at 14 and 18, the depth at
  // 22 and the mode at 24, all big-endian.
  uint32_t channels = Be16(header_ + 12);
  const uint32_t h = Be32(header_ + 14), w = Be32(header_ + 18);
  uint32_t depth = Be16(header_ + 22), mode = Be16(header_ + 24);
  // Unknown values are replaced rather than refused: a mode of 5, 6 or above 9 reads as RGB, a bad
  // channel count takes the mode's default, and any depth other than 1, 8 or 16 reads as 8.
  if (mode > kCmyk && mode != kMulti && mode != kDuotone && mode != kLab) mode = kRgb;
  if (channels == 0 || channels > kMaxChannels) channels = DefaultChannels(mode);
  if (depth != 1 && depth != 8 && depth != 16) depth = 8;
  if (w >= kMaxSide || h >= kMaxSide || w == 0 || h == 0) {
    error_ = -4;
    return;
  }
  // AllocateSamples sizes its buffers by depth_, so depth_ must be set first; it is cleared again
  // when allocation fails.
  depth_ = depth;
  mode_ = mode;
  if (!AllocateSamples(w, h, channels)) {
    depth_ = mode_ = 0;
    error_ = -4;
    return;
  }
  width_ = w;
  height_ = h;
  channels_ = channels;

  uint32_t length = 0;
  if (!ReadSection(length)) { error_ = -5; return; }
  // The colour data is kept for the palette lookup in Convert; the section after it is skipped
  // whole by its length.
  colorData_.resize(length);
  if (ReadBytes(colorData_.data(), length) != length) { error_ = -5; return; }
  if (!ReadSection(length) || fseeko(file_, length, SEEK_CUR) != 0) { error_ = -5; return; }
  if (!ReadSection(length)) { error_ = -5; return; }
  // The end of the layer section is noted before the walk, so the merged image is found by seeking
  // there whatever WalkLayers read.
  const int64_t sectionEnd = ftello(file_) + length;
  if (length != 0) WalkLayers(sectionEnd);
  if (fseeko(file_, sectionEnd, SEEK_SET) != 0) { error_ = -5; return; }

  uint32_t compression = 0;
  // Only raw data (0) and PackBits (1) are accepted for the merged image.
  if (!ReadU16(compression) || compression > 1) { error_ = -5; return; }
  // PackBits data has one byte count for each row of every channel; with at most 24 channels and
  // fewer than 30,000 rows, the product fits in 32 bits.
  const uint32_t rows = channels_ * height_;
  if (!DecodePlanes(compression == 1, sampleSize_, rows, 0)) { error_ = -4; return; }
  Convert();
}

// Writes at most total bytes into samples_, starting at offsetBytes. It returns true on every
// path: a row that cannot be read or unpacked just leaves zeros, and samplesRead_ records how far
// the data reached.
bool PsdReader::DecodePlanes(bool rle, uint64_t total, uint32_t rows, uint64_t offsetBytes) {
  uint8_t* dst = samples_.get() + offsetBytes;
  if (!rle) {
    // A short read leaves the rest zero.
    samplesRead_ = ReadBytes(dst, static_cast<size_t>(total));
    return true;
  }
  // All row byte counts come first, one 16-bit word each, then the packed rows in the same order.
  std::vector<uint16_t> counts(rows);
  uint32_t largest = 0;
  for (uint32_t i = 0; i < rows; ++i) {
    uint32_t c = 0;
    if (!ReadU16(c)) return true;  // nothing more to unpack
    counts[i] = static_cast<uint16_t>(c);
    largest = std::max(largest, c);
  }
  // One buffer the size of the longest row serves every row.
  std::vector<uint8_t> packed(largest);
  uint64_t pos = 0;
  for (uint32_t i = 0; i < rows && pos < total; ++i) {
    if (ReadBytes(packed.data(), counts[i]) != counts[i]) continue;  // an unreadable row is skipped
    size_t k = 0;
    while (k < counts[i]) {
      const uint8_t n = packed[k++];
      // Below 128, the next n+1 bytes are copied literally; otherwise the next byte is repeated
      // 257-n times, so 255 gives 2 copies and 129 gives 128.
      if (n < 128) {
        const size_t copy = n + 1u;
        // A run that overruns its row's count ends that row. A run that would pass total sets pos
        // to total, and the loop condition then stops every later row.
        if (k + copy > counts[i]) break;
        if (pos + copy > total) { pos = total; break; }
        std::memcpy(dst + pos, &packed[k], copy);
        pos += copy;
        k += copy;
      } else {
        const size_t repeat = 257u - n;
        if (k >= counts[i]) break;
        if (pos + repeat > total) { pos = total; break; }
        std::memset(dst + pos, packed[k++], repeat);
        pos += repeat;
      }
    }
  }
  samplesRead_ = pos;
  return true;
}

// Builds rgb_ from the planes, reading only the first byte of each sample at 16 bits. complete_ is
// set only when the RGB buffer could be allocated.
void PsdReader::Convert() {
  const uint64_t pixels = uint64_t{width_} * height_;
  rgb_ = AllocateCharged(static_cast<size_t>(pixels * 3));
  if (!rgb_) {
    error_ = -3;
    return;
  }
  uint8_t* out = rgb_.get();
  const uint64_t step = depth_ == 16 ? 2 : 1;
  const uint64_t plane = pixels * step;
  // A missing channel or an offset past the buffer reads as 0, so an RGB document with one channel
  // gives green and blue of 0.
  auto s = [&](uint32_t c, uint64_t i) -> uint8_t {
    if (c >= channels_) return 0;
    const uint64_t o = c * plane + i * step;
    return o < sampleSize_ ? samples_[o] : 0;
  };
  if (mode_ == kBitmap) {
    // Bitmap mode packs eight pixels a byte, most significant bit first, and pads each row to
    // whole bytes; a set bit is black. For width 10, rowBytes is 2, and pixel 9 is bit 6 of the
    // row's second byte.
    const uint64_t rowBytes = (width_ + 7) / 8;
    for (uint32_t y = 0; y < height_; ++y)
      for (uint32_t x = 0; x < width_; ++x) {
        const uint64_t o = y * rowBytes + x / 8;
        const bool black = o < sampleSize_ && ((samples_[o] >> (7 - x % 8)) & 1);
        std::memset(out + (uint64_t{y} * width_ + x) * 3, black ? 0 : 255, 3);
      }
    complete_ = true;
    return;
  }
  const uint64_t L = colorData_.size();
  for (uint64_t i = 0; i < pixels; ++i) {
    uint8_t* p = out + i * 3;
    switch (mode_) {
      case kGray:
      case kDuotone:
        p[0] = p[1] = p[2] = s(0, i);
        break;
      case kIndexed: {
        const uint8_t v = s(0, i);
        // The colour data is split into three equal parts, red, green and blue. With 768 bytes,
        // index 5 reads bytes 5, 261 and 517.
        if (L >= 3) {
          auto at = [&](uint64_t k) -> uint8_t { return k < L ? colorData_[k] : 0; };
          p[0] = at(v);
          p[1] = at(v + L / 3);
          p[2] = at(v + 2 * L / 3);
        } else {
          p[0] = p[1] = p[2] = v;  // no colour table: the index as grey
        }
        break;
      }
      case kCmyk: {
        // C, M and Y are each scaled by K/255: C 200 with K 128 gives 100.
        const uint32_t k = s(3, i);
        p[0] = static_cast<uint8_t>(s(0, i) * k / 255);
        p[1] = static_cast<uint8_t>(s(1, i) * k / 255);
        p[2] = static_cast<uint8_t>(s(2, i) * k / 255);
        break;
      }
      case kLab:
        LabToRgb(s(0, i), s(1, i), s(2, i), p);
        break;
      // Multichannel documents take their first three channels as red, green and blue.
      default:  // RGB, multichannel
        p[0] = s(0, i);
        p[1] = s(1, i);
        p[2] = s(2, i);
    }
  }
  complete_ = true;
}

// Reads the count word, then for each layer its bounds, its channel list and its 16-byte blend
// block, and skips the extra data whose length is the block's last word. On success
// layerDataStart_ is the position just after the records, where the channel data begins.
bool PsdReader::ReadRecords(int64_t sectionEnd) {
  uint32_t rawCount = 0;
  if (!ReadU16(rawCount)) return false;
  // The sign is dropped, so -3 (0xFFFD) gives 3 layers.
  const int count = std::abs(static_cast<int16_t>(rawCount));
  for (int i = 0; i < count; ++i) {
    uint8_t base[18];
    if (ReadBytes(base, 18) != 18) return false;
    Layer layer{};
    layer.top = static_cast<int32_t>(Be32(base));
    layer.left = static_cast<int32_t>(Be32(base + 4));
    layer.bottom = static_cast<int32_t>(Be32(base + 8));
    layer.right = static_cast<int32_t>(Be32(base + 12));
    const uint32_t n = Be16(base + 16);
    // A layer with too many channels ends the whole walk.
    if (n > kMaxChannels) return false;
    for (uint32_t c = 0; c < n; ++c) {
      uint8_t e[6];
      if (ReadBytes(e, 6) != 6) return false;
      layer.channels.push_back({static_cast<int16_t>(Be16(e)), Be32(e + 2)});
    }
    if (ReadBytes(layer.blend, 16) != 16) return false;
    const uint32_t extra = Be32(layer.blend + 12);
    // Extra data that would run past the layer section's end also ends the walk.
    if (ftello(file_) + extra > sectionEnd || fseeko(file_, extra, SEEK_CUR) != 0) return false;
    layers_.push_back(std::move(layer));
  }
  layerDataStart_ = ftello(file_);
  return true;
}

// On any failure the layer list is cleared and layerDataStart_ is set to -1, so ReadLayer then
// refuses every index. Read seeks to sectionEnd afterwards either way.
void PsdReader::WalkLayers(int64_t sectionEnd) {
  uint32_t infoLength = 0;
  bool ok = ReadU32(infoLength);
  if (ok && infoLength != 0) {
    ok = ReadRecords(sectionEnd);
  } else if (ok) {
    // No classic layer block: search the additional blocks ("8BIM" keyed)
    // for a length word that starts the records.
    ok = false;
    // Each round reads a length word. Zero means an empty block, and the next eight bytes must
    // then be an "8BIM" signature and a key before another round; any other word is taken as the
    // start of the records.
    while (ftello(file_) + 4 <= sectionEnd) {
      uint32_t word = 0;
      if (!ReadU32(word)) break;
      if (word != 0) {
        ok = ReadRecords(sectionEnd);
        break;
      }
      uint8_t tag[8];
      if (ftello(file_) + 8 > sectionEnd || ReadBytes(tag, 8) != 8 || std::memcmp(tag, "8BIM", 4) != 0) break;
    }
  }
  if (!ok) {
    layers_.clear();
    layerDataStart_ = -1;
  }
}

// Layer channel data is stored back to back in record order, so a layer's offset is the sum of
// every earlier channel's length. The layer replaces the merged image in samples_, rgb_ and the
// dimensions, and the result is true only when Convert finished.
bool PsdReader::ReadLayer(size_t index) {
  if (!file_ || index >= layers_.size() || layerDataStart_ < 0) return false;
  int64_t offset = layerDataStart_;
  for (size_t i = 0; i < index; ++i)
    for (const auto& c : layers_[i].channels) offset += c.length;
  const Layer& layer = layers_[index];
  if (layer.bottom <= layer.top || layer.right <= layer.left) return false;
  // The bounds are subtracted in 64 bits so that extreme values cannot overflow, and each side is
  // capped at kMaxSide.
  const auto w = static_cast<uint32_t>(std::min<int64_t>(int64_t{layer.right} - layer.left, kMaxSide));
  const auto h = static_cast<uint32_t>(std::min<int64_t>(int64_t{layer.bottom} - layer.top, kMaxSide));
  uint32_t colourChannels = 0;
  // Only channels with non-negative ids hold colour planes; the others are skipped below.
  for (const auto& c : layer.channels) colourChannels += c.id >= 0 ? 1 : 0;
  // Sized against the data from the layer's own start on.
  if (fseeko(file_, offset, SEEK_SET) != 0) return false;
  if (!AllocateSamples(w, h, std::max(colourChannels, 1u))) return false;
  width_ = w;
  height_ = h;
  channels_ = std::max(colourChannels, 1u);
  complete_ = false;
  const uint64_t step = depth_ == 16 ? 2 : 1;
  const uint64_t planeBytes = uint64_t{w} * h * step;
  for (const auto& c : layer.channels) {
    // offset moves on even for skipped channels, so later channels still start at the right place.
    // Each channel opens with its own compression word, and its plane goes to the slot given by
    // its id.
    const int64_t here = offset;
    offset += c.length;
    if (c.id < 0 || static_cast<uint32_t>(c.id) >= channels_) continue;
    uint32_t compression = 0;
    if (fseeko(file_, here, SEEK_SET) != 0 || !ReadU16(compression) || compression > 1) continue;
    DecodePlanes(compression == 1, planeBytes, h, static_cast<uint64_t>(c.id) * planeBytes);
  }
  // Converted by the document's mode and depth, as the merged image was.
  Convert();
  return complete_;
}

}  // namespace picture
