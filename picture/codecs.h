// The kit's codecs, one pair of functions per format. Internal to the kit:
// callers go through CxImage::Decode and CxImage::Encode.
//
// A decoder reads a whole file from memory into `out` (which arrives empty,
// carrying the caller's settings such as the frame to take) and returns true,
// or sets out's error text and returns false. Decoders check every size a file
// declares against GetMaxPictureBytes() before allocating, and never read
// outside the bytes they were given.
//
// An encoder appends the encoded file to `out` and returns true, or sets
// `error` and returns false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "picture/ximage.h"

namespace picture::codec {

struct Bytes {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

#define PICTURE_CODEC(Name)                    \
  bool Decode##Name(Bytes in, CxImage& out); \
  bool Encode##Name(const CxImage& img, std::vector<uint8_t>& out, std::string& error);

PICTURE_CODEC(Bmp)
PICTURE_CODEC(Gif)
PICTURE_CODEC(Jpeg)
PICTURE_CODEC(Png)
PICTURE_CODEC(Ico)
PICTURE_CODEC(Tiff)
PICTURE_CODEC(Tga)
PICTURE_CODEC(Pcx)
PICTURE_CODEC(Wbmp)
PICTURE_CODEC(Jp2)
PICTURE_CODEC(Jpc)
PICTURE_CODEC(Pgx)
PICTURE_CODEC(Pnm)
PICTURE_CODEC(Ras)
#undef PICTURE_CODEC

// Every frame of a GIF in one pass, each handed on as it is done (`out`
// carries the settings and gets the error text): decoding frame after frame
// alone would compose all the frames before each one again. Ends early,
// false, when `take` says no.
bool DecodeGifFrames(Bytes in, CxImage& out, const FrameSink& take);

bool DecodeMng(Bytes in, CxImage& out);
bool DecodeWmf(Bytes in, CxImage& out);

// The EXIF orientation the last JPEG decode on this thread read (0 without a tag).
int LastJpegOrientation();

// Multi-frame writers.
bool EncodeTiffPages(CxImage** images, int count, std::vector<uint8_t>& out, std::string& error);
bool EncodeGifFrames(CxImage** images, int count, std::vector<uint8_t>& out, std::string& error);

// A BMP/ICO device-independent bitmap body (header from BITMAPINFOHEADER on),
// shared by the BMP and ICO codecs. `heightIsDoubled` is the ICO convention
// (colour rows then the AND mask).
bool DecodeDib(Bytes dib, size_t pixelOffset, bool heightIsDoubled, CxImage& out);

// True when `needed` bytes of pixels may be allocated (and sets the error text
// when not).
bool CheckPictureSize(uint64_t width, uint64_t height, uint32_t bpp, CxImage& out);

// Bounds-checked little- and big-endian reads from a block of bytes; a read
// past the end gives zeros and sets `failed`.
class Reader {
 public:
  explicit Reader(Bytes in) : in_(in) {}
  size_t pos() const { return pos_; }
  size_t size() const { return in_.size; }
  size_t remaining() const { return pos_ < in_.size ? in_.size - pos_ : 0; }
  bool failed() const { return failed_; }
  const uint8_t* here() const { return in_.data + pos_; }
  void seek(size_t pos) {
    if (pos > in_.size) failed_ = true;
    pos_ = pos > in_.size ? in_.size : pos;
  }
  void skip(size_t n) { seek(n > remaining() ? in_.size + 1 : pos_ + n); }
  uint8_t u8() {
    if (pos_ >= in_.size) { failed_ = true; return 0; }
    return in_.data[pos_++];
  }
  uint16_t u16le() { const uint16_t a = u8(); return static_cast<uint16_t>(a | (u8() << 8)); }
  uint16_t u16be() { const uint16_t a = u8(); return static_cast<uint16_t>((a << 8) | u8()); }
  uint32_t u32le() { const uint32_t a = u16le(); return a | (static_cast<uint32_t>(u16le()) << 16); }
  uint32_t u32be() { const uint32_t a = u16be(); return (a << 16) | u16be(); }
  bool bytes(void* dst, size_t n);

 private:
  Bytes in_;
  size_t pos_ = 0;
  bool failed_ = false;
};

// The most bytes one stored byte can unpack to, for bounding what a short
// file may declare: deflate packs a run of one byte in 258-byte matches of
// 2 bits each (about 1,032 to 1); PackBits turns two bytes into at most
// 128.
inline constexpr uint64_t kMaxDeflateRatio = 1032;
inline constexpr uint64_t kMaxPackBitsRatio = 64;

// Little- and big-endian appends for encoders.
inline void Put8(std::vector<uint8_t>& o, uint32_t v) { o.push_back(static_cast<uint8_t>(v)); }
inline void Put16le(std::vector<uint8_t>& o, uint32_t v) { Put8(o, v); Put8(o, v >> 8); }
inline void Put32le(std::vector<uint8_t>& o, uint32_t v) { Put16le(o, v); Put16le(o, v >> 16); }
inline void Put16be(std::vector<uint8_t>& o, uint32_t v) { Put8(o, v >> 8); Put8(o, v); }
inline void Put32be(std::vector<uint8_t>& o, uint32_t v) { Put16be(o, v >> 16); Put16be(o, v); }
inline void PutBytes(std::vector<uint8_t>& o, const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  o.insert(o.end(), b, b + n);
}

// A 24-bit copy of a palette picture (or the picture itself when it is one).
// Encoders that only write true colour use it.
CxImage To24(const CxImage& img);

}  // namespace picture::codec
