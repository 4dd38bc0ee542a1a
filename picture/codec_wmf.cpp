// Windows metafiles through libwmf: the metafile is played into libwmf's
// canvas at 96 dots per inch, which libwmf writes out as a PNG that our PNG
// reader turns into the picture (with alpha where the canvas stayed clear).
// A page is drawn at most at the kit's vector pixel limit. Enhanced metafiles
// (EMF) have no reader here and fail as unknown.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <libwmf/api.h>
#include <libwmf/gd.h>

#include "picture/codecs.h"
#include "picture/lazy_library.h"

namespace picture::codec {
namespace {

// libwmf (and the X11 libraries it brings) is opened the first time a
// metafile is read.
#define PICTURE_WMF_FUNCTIONS(X) \
  X(wmf_api_create) X(wmf_api_destroy) X(wmf_display_size) X(wmf_gd_function) X(wmf_mem_open) X(wmf_play) X(wmf_scan) \
  X(wmf_status_function)

struct WmfLibrary {
  PICTURE_WMF_FUNCTIONS(PICTURE_LAZY_SLOT)
};

const WmfLibrary* GetWmfLibrary() {
  static const char* const names[] = {PICTURE_WMF_FUNCTIONS(PICTURE_LAZY_NAME)};
  return LazyTable<WmfLibrary>({"libwmflite-0.2.so.7", "libwmf-0.2.so.7"}, names);
}

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr double kDpi = 96.0;

// libwmf allocates through these, so no block can pass the kit's limit.
void* Alloc(void*, size_t n) { return n > GetMaxPictureBytes() ? nullptr : std::malloc(n); }
void* Realloc(void*, void* p, size_t n) { return n > GetMaxPictureBytes() ? nullptr : std::realloc(p, n); }
void Free(void*, void* p) { std::free(p); }

// A metafile header (18 bytes) follows the placeable one when there is one.
bool LooksLikeWmf(Bytes in) {
  if (in.size < 18) return false;
  Reader r(in);
  const uint32_t key = r.u32le();
  if (!r.failed() && key == kPlaceableKey) return in.size >= 22 + 18;
  r.seek(0);
  const uint16_t type = r.u16le(), headerWords = r.u16le(), version = r.u16le();
  return !r.failed() && (type == 1 || type == 2) && headerWords == 9 && (version == 0x0100 || version == 0x0300);
}

// A metafile opened and scanned by libwmf, with the page it declares.
class Metafile {
 public:
  Metafile(const WmfLibrary& wmf, Bytes in) : wmf_(wmf) {
    wmfAPI_Options options{};
    options.function = wmf.wmf_gd_function;
    options.malloc = Alloc;
    options.realloc = Realloc;
    options.free = Free;
    const unsigned long flags =
        WMF_OPT_FUNCTION | WMF_OPT_ALLOC | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
    if (wmf.wmf_api_create(&api_, flags, &options) != wmf_E_None || !api_) {
      error_ = "WMF: can't start the metafile player";
      return;
    }
    if (wmf.wmf_mem_open(api_, const_cast<unsigned char*>(in.data), static_cast<long>(in.size)) != wmf_E_None)
      error_ = "WMF: can't read the metafile";
    else if (wmf.wmf_scan(api_, 0, &bbox_) != wmf_E_None)
      error_ = "WMF: bad metafile";
    else if (wmf.wmf_display_size(api_, &width_, &height_, kDpi, kDpi) != wmf_E_None || width_ == 0 || height_ == 0)
      error_ = "WMF: metafile without a size";
  }
  ~Metafile() {
    if (api_) wmf_.wmf_api_destroy(api_);
  }
  Metafile(const Metafile&) = delete;
  Metafile& operator=(const Metafile&) = delete;

  // Null when it opened, else why not.
  const char* error() const { return error_; }
  wmfAPI* api() const { return api_; }
  const wmfD_Rect& bbox() const { return bbox_; }
  unsigned int width() const { return width_; }
  unsigned int height() const { return height_; }

 private:
  const WmfLibrary& wmf_;
  wmfAPI* api_ = nullptr;
  wmfD_Rect bbox_{};
  unsigned int width_ = 0, height_ = 0;
  const char* error_ = nullptr;
};

struct DrawSize {
  uint32_t width = 0, height = 0;
};

// The canvas a page is drawn on: its own size, or the smallest scale of it
// that covers the decode size hint; no size when that is above the vector
// pixel limit.
std::optional<DrawSize> CanvasFor(uint32_t pageW, uint32_t pageH, const CxImage& out) {
  DrawSize size{pageW, pageH};
  const uint32_t hintW = out.GetDecodeHintWidth(), hintH = out.GetDecodeHintHeight();
  if ((hintW || hintH) && hintW <= pageW && hintH <= pageH) {
    const double scale = std::max(static_cast<double>(hintW) / pageW, static_cast<double>(hintH) / pageH);
    size.width = std::clamp(static_cast<uint32_t>(std::ceil(pageW * scale)), std::max<uint32_t>(hintW, 1), pageW);
    size.height = std::clamp(static_cast<uint32_t>(std::ceil(pageH * scale)), std::max<uint32_t>(hintH, 1), pageH);
  }
  if (uint64_t{size.width} * size.height > GetMaxVectorPixels()) return std::nullopt;
  return size;
}

}  // namespace

bool DecodeWmf(Bytes in, CxImage& out) {
  if (!LooksLikeWmf(in)) {
    out.SetLastError("WMF: not a Windows metafile");
    return false;
  }
  const WmfLibrary* const wmf = GetWmfLibrary();
  if (!wmf) {
    out.SetLastError("WMF: the metafile player cannot be loaded");
    return false;
  }
  Metafile file(*wmf, in);
  if (file.error()) {
    out.SetLastError(file.error());
    return false;
  }
  const std::optional<DrawSize> canvas = CanvasFor(file.width(), file.height(), out);
  if (!canvas) {
    out.SetLastError("WMF: the page is larger than the vector picture limit");
    return false;
  }
  const uint32_t w = canvas->width, h = canvas->height;
  // The canvas holds four bytes a pixel; checked before libwmf makes it.
  if (!CheckPictureSize(w, h, 32, out) || uint64_t{w} * h * 4 > GetMaxPictureBytes()) {
    if (out.GetLastError()[0] == '\0') out.SetLastError("Decode: picture too large for the memory limit");
    return false;
  }
  // libwmf's canvas is not one of the kit's buffers; it counts against the
  // conversion's memory all the same.
  const MemoryCharge canvasCharge(size_t{w} * h * 4);
  if (!canvasCharge.ok()) {
    out.SetLastError("Decode: picture too large for the memory limit");
    return false;
  }
  wmfD_Rect bbox = file.bbox();
  // A placeable metafile names its page: play that, in libwmf's device
  // units (points), rather than only the extent of what is drawn, which
  // would be stretched to the page's size.
  Reader header(in);
  if (header.u32le() == kPlaceableKey) {
    header.u16le();
    const auto left = static_cast<int16_t>(header.u16le()), top = static_cast<int16_t>(header.u16le());
    const auto right = static_cast<int16_t>(header.u16le()), bottom = static_cast<int16_t>(header.u16le());
    const uint16_t unitsPerInch = header.u16le();
    if (unitsPerInch && right > left && bottom > top) {
      const float k = 72.0f / unitsPerInch;
      bbox.TL.x = left * k;
      bbox.TL.y = top * k;
      bbox.BR.x = right * k;
      bbox.BR.y = bottom * k;
    }
  }
  // libwmf keeps a drawn canvas out of its own memory list and exports no
  // way to free it, so the canvas comes out as a PNG (into memory), which
  // libwmf frees itself.
  char* png = nullptr;
  size_t pngSize = 0;
  FILE* sink = open_memstream(&png, &pngSize);
  if (!sink) {
    out.SetLastError("WMF: out of memory");
    return false;
  }
  wmf_gd_t* device = WMF_GD_GetData(file.api());
  device->type = wmf_gd_png;
  device->width = w;
  device->height = h;
  device->bbox = bbox;
  device->file = sink;
  device->flags |= WMF_GD_OUTPUT_FILE;
  // libwmf asks as it plays whether to go on: a cancelled decode stops there.
  wmf->wmf_status_function(file.api(), &out,
                           [](void* picture, float) { return static_cast<CxImage*>(picture)->IsCancelled() ? 1 : 0; });
  const bool played = wmf->wmf_play(file.api(), 0, &bbox) == wmf_E_None;
  std::fclose(sink);
  std::unique_ptr<char, decltype(&std::free)> owned(png, &std::free);
  if (out.IsCancelled()) {
    out.SetLastError(kDecodeCancelledText);
    return false;
  }
  if (!played || pngSize == 0) {
    out.SetLastError("WMF: can't play the metafile");
    return false;
  }
  const int32_t frame = out.GetFrame();
  if (!DecodePng(Bytes{reinterpret_cast<const uint8_t*>(png), pngSize}, out)) {
    out.SetLastError("WMF: can't draw the metafile");
    return false;
  }
  out.SetFrame(frame);
  out.SetType(IMAGE_FORMAT_WMF);
  // A canvas left fully opaque says nothing with its alpha.
  if (out.AlphaIsValid()) {
    bool opaque = true;
    const uint8_t* a = out.AlphaGetPointer();
    for (size_t i = 0; opaque && i < size_t{w} * h; ++i) opaque = a[i] == 255;
    if (opaque) out.AlphaDelete();
  }
  return true;
}

}  // namespace picture::codec

namespace picture {

bool ReadMetafilePageSize(const uint8_t* data, size_t size, uint32_t& width, uint32_t& height) {
  width = height = 0;
  const codec::Bytes in{data, size};
  if (!codec::LooksLikeWmf(in)) return false;
  const codec::WmfLibrary* const wmf = codec::GetWmfLibrary();
  if (!wmf) return false;
  const codec::Metafile file(*wmf, in);
  if (file.error()) return false;
  width = file.width();
  height = file.height();
  return true;
}

}  // namespace picture
