// The codecs' side of the picture class: which codec decodes and encodes
// which format, and the helpers the codecs share. The class itself knows no
// codec, so that the codecs, which work on pictures, and the class do not
// include each other.
#include "picture/codecs.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "picture/ximage.h"

namespace picture {
namespace {

constexpr char kUnknownFormat[] = "Decode: Unknown or wrong format";

}  // namespace

// An unknown type means detection: every decoder is tried in turn on the same bytes. A failed
// attempt leaves this picture untouched, because DecodeWithType works on a separate picture.
bool CxImage::Decode(const uint8_t* data, size_t size, uint32_t imageType) {
  if (imageType == IMAGE_FORMAT_UNKNOWN) {
    // Format detection, in a fixed order; the JPEG 2000 slot also covers the
    // relatives that decoder family reads. A JPEG found this way leaves the
    // orientation alone.
    static constexpr uint32_t kOrder[] = {
        IMAGE_FORMAT_BMP, IMAGE_FORMAT_JPG,  IMAGE_FORMAT_ICO, IMAGE_FORMAT_GIF,
        IMAGE_FORMAT_PNG, IMAGE_FORMAT_TIF,  IMAGE_FORMAT_MNG, IMAGE_FORMAT_TGA,
        IMAGE_FORMAT_PCX, IMAGE_FORMAT_WBMP, IMAGE_FORMAT_WMF, IMAGE_FORMAT_JP2,
        IMAGE_FORMAT_JPC, IMAGE_FORMAT_PGX,  IMAGE_FORMAT_PNM, IMAGE_FORMAT_RAS};
    for (uint32_t type : kOrder) {
      if (DecodeWithType(data, size, type)) return true;
      // Checked between attempts, so a cancelled decode does not go on through the remaining
      // formats.
      if (IsCancelled()) {
        lastError_ = kDecodeCancelledText;
        return false;
      }
    }
    // Camera raw is tried only after every listed format has failed, and it is given no data or
    // size here.
    if (DecodeCameraRaw()) return true;
    // Overwrites whatever error the last attempted decoder left, so detection reports only this
    // generic text.
    lastError_ = kUnknownFormat;
    return false;
  }
  if (imageType == IMAGE_FORMAT_RAW) return DecodeCameraRaw();
  if (!DecodeWithType(data, size, imageType)) return false;
  // The EXIF orientation is copied only when JPEG was named outright, never when it was found by
  // detection.
  if (imageType == IMAGE_FORMAT_JPG) nExifOrientation = codec::LastJpegOrientation();
  return true;
}

// Each frame is decoded into its own new picture that carries this picture's settings and cancel
// handle, and ownership passes to take. Decoding stops with false at the first failed frame or
// when take refuses one.
bool CxImage::DecodeEachFrame(const uint8_t* data, size_t size, uint32_t imageType, const FrameSink& take) {
  auto fresh = [this] {
    auto page = std::make_unique<CxImage>();
    page->CopySettingsFrom(*this);
    page->cancel_ = cancel_;
    page->lastError_.clear();
    return page;
  };
  if (imageType == IMAGE_FORMAT_GIF) {
    std::unique_ptr<CxImage> work = fresh();
    work->type_ = imageType;
    // GIF frames come from one pass over the file. Any error comes back through work, because this
    // picture itself is never decoded into.
    if (codec::DecodeGifFrames(codec::Bytes{data, size}, *work, take)) return true;
    lastError_ = work->lastError_;
    return false;
  }
  // The frame count is known only once frame 0 has decoded. For example, a three-page TIFF sets
  // count to 3 after page 0, and pages 1 and 2 are each decoded again from the whole buffer with
  // their own frame number. GetNumFrames below 1 still counts as one frame.
  int32_t count = 1;
  for (int32_t i = 0; i < count; ++i) {
    std::unique_ptr<CxImage> page = fresh();
    page->SetFrame(i);
    if (!page->Decode(data, size, imageType)) {
      lastError_ = page->lastError_;
      return false;
    }
    if (i == 0) count = std::max(1, page->GetNumFrames());
    if (!take(std::move(page))) return false;
  }
  return true;
}

bool CxImage::DecodeWithType(const uint8_t* data, size_t size, uint32_t imageType) {
  using DecodeFn = bool (*)(codec::Bytes, CxImage&);
  DecodeFn fn = nullptr;
  switch (imageType) {
    case IMAGE_FORMAT_BMP: fn = codec::DecodeBmp; break;
    case IMAGE_FORMAT_GIF: fn = codec::DecodeGif; break;
    case IMAGE_FORMAT_JPG: fn = codec::DecodeJpeg; break;
    case IMAGE_FORMAT_PNG: fn = codec::DecodePng; break;
    case IMAGE_FORMAT_ICO: fn = codec::DecodeIco; break;
    case IMAGE_FORMAT_TIF: fn = codec::DecodeTiff; break;
    case IMAGE_FORMAT_TGA: fn = codec::DecodeTga; break;
    case IMAGE_FORMAT_PCX: fn = codec::DecodePcx; break;
    case IMAGE_FORMAT_WBMP: fn = codec::DecodeWbmp; break;
    case IMAGE_FORMAT_WMF: fn = codec::DecodeWmf; break;
    case IMAGE_FORMAT_JP2: fn = codec::DecodeJp2; break;
    case IMAGE_FORMAT_JPC: fn = codec::DecodeJpc; break;
    case IMAGE_FORMAT_PGX: fn = codec::DecodePgx; break;
    case IMAGE_FORMAT_PNM: fn = codec::DecodePnm; break;
    case IMAGE_FORMAT_RAS: fn = codec::DecodeRas; break;
    case IMAGE_FORMAT_MNG: fn = codec::DecodeMng; break;
    // Camera raw, unknown and any other unlisted type end here.
    default:
      lastError_ = kUnknownFormat;
      return false;
  }
  // A fresh decoder picture with this picture's settings, so a failed decode
  // leaves this one as it was.
  CxImage work(imageType);
  work.CopySettingsFrom(*this);
  work.type_ = imageType;
  // The frame number is copied so the decoder knows which frame to take.
  work.frame_ = frame_;
  work.cancel_ = cancel_;
  work.lastError_.clear();
  // A decoder that returns true without producing a valid picture still counts as a failure.
  if (!fn(codec::Bytes{data, size}, work) || !work.IsValid()) {
    lastError_ = work.lastError_.empty() ? kUnknownFormat : work.lastError_;
    // For these multi-frame formats, the frame count a failed decode found is kept, so it can
    // still be read after the failure.
    if (imageType == IMAGE_FORMAT_ICO || imageType == IMAGE_FORMAT_GIF ||
        imageType == IMAGE_FORMAT_TIF || imageType == IMAGE_FORMAT_MNG)
      numFrames_ = work.numFrames_;
    return false;
  }
  work.lastError_.clear();
  // This picture is replaced only here, after a successful decode.
  Transfer(work, true);
  return true;
}

platform::Result<std::vector<uint8_t>, std::string> CxImage::EncodeToBytes(uint32_t imageType) const {
  // A picture with no pixels is refused before any codec is chosen.
  if (!pixels_) return platform::Fail("Encode: empty picture");
  using EncodeFn = bool (*)(const CxImage&, std::vector<uint8_t>&, std::string&);
  EncodeFn fn = nullptr;
  switch (imageType) {
    case IMAGE_FORMAT_BMP: fn = codec::EncodeBmp; break;
    case IMAGE_FORMAT_GIF: fn = codec::EncodeGif; break;
    case IMAGE_FORMAT_JPG: fn = codec::EncodeJpeg; break;
    case IMAGE_FORMAT_PNG: fn = codec::EncodePng; break;
    case IMAGE_FORMAT_ICO: fn = codec::EncodeIco; break;
    case IMAGE_FORMAT_TIF: fn = codec::EncodeTiff; break;
    case IMAGE_FORMAT_TGA: fn = codec::EncodeTga; break;
    case IMAGE_FORMAT_PCX: fn = codec::EncodePcx; break;
    case IMAGE_FORMAT_WBMP: fn = codec::EncodeWbmp; break;
    case IMAGE_FORMAT_JP2: fn = codec::EncodeJp2; break;
    case IMAGE_FORMAT_JPC: fn = codec::EncodeJpc; break;
    case IMAGE_FORMAT_PGX: fn = codec::EncodePgx; break;
    case IMAGE_FORMAT_PNM: fn = codec::EncodePnm; break;
    case IMAGE_FORMAT_RAS: fn = codec::EncodeRas; break;
    // WMF, MNG and camera raw have no encoder and fail here along with unknown types.
    default:
      return platform::Fail("Encode: Unknown format");
  }
  std::vector<uint8_t> out;
  std::string error;
  if (!fn(*this, out, error)) return platform::Fail(error.empty() ? std::string("Encode: failed") : error);
  return out;
}

bool CxImage::EncodeFrames(std::vector<uint8_t>& out, CxImage** images, int count,
                           uint32_t imageType, std::string* error) {
  std::string err;
  bool ok = false;
  // out is cleared first, so whatever it held before is gone even when encoding fails.
  out.clear();
  if (!images || count <= 0) {
    err = "Encode: no pictures";
  } else if (imageType == IMAGE_FORMAT_TIF) {
    ok = codec::EncodeTiffPages(images, count, out, err);
  } else if (imageType == IMAGE_FORMAT_GIF) {
    ok = codec::EncodeGifFrames(images, count, out, err);
  } else {
    err = "Encode: only TIFF and GIF hold several pictures";
  }
  // The error text is written only on failure and only when the caller passed somewhere to put it.
  if (!ok && error) *error = err;
  return ok;
}

// ---------------------------------------------------------------------------
// Helpers shared by the codecs

namespace codec {

bool Reader::bytes(void* dst, size_t n) {
  // An empty read may come with no buffer at all (an empty palette or
  // colour map), which memcpy and memset must not be handed.
  if (n == 0) return true;
  // On an overrun, dst is zeroed, the reader is marked failed and the position moves to the end,
  // so every later read fails as well.
  if (n > remaining()) {
    failed_ = true;
    std::memset(dst, 0, n);
    pos_ = in_.size;
    return false;
  }
  std::memcpy(dst, in_.data + pos_, n);
  pos_ += n;
  return true;
}

// Checks a declared size in three steps: nonzero and within 31 bits, the pixel count against this
// picture's own limit, and the padded pixel bytes against the global byte limit. Because width and
// height stay within 31 bits, their products fit in 64 bits.
bool CheckPictureSize(uint64_t width, uint64_t height, uint32_t bpp, CxImage& out) {
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) {
    out.SetLastError("Decode: invalid picture size");
    return false;
  }
  if (width * height > out.GetMaxPixels()) {
    out.SetLastError("Decode: the picture's " + std::to_string(width) + " x " + std::to_string(height) +
                     " pixels pass the limit of " + std::to_string(out.GetMaxPixels()) + " pixels");
    return false;
  }
  // Rows are padded to 4-byte multiples: width 10 at 24 bpp gives (240 + 31) / 32 = 8 words, which
  // is 32 bytes a row.
  const uint64_t bytes = ((width * bpp + 31) / 32) * 4 * height;
  // The pixel count is also held to the byte limit, so a 1-bit picture, whose packed rows are
  // small, cannot pass with more pixels than the limit allows bytes.
  if (bytes > GetMaxPictureBytes() || width * height > GetMaxPictureBytes()) {
    out.SetLastError("Decode: picture too large for the memory limit");
    return false;
  }
  return true;
}

CxImage To24(const CxImage& img) {
  CxImage out;
  out.Copy(img);
  // A picture already at 24 bits or more is returned as a plain copy.
  if (out.GetBpp() < 24) out.IncreaseBpp(24);
  return out;
}

}  // namespace codec

}  // namespace picture
