// Windows metafiles through libwmf: the metafile is played into libwmf's
// canvas at 96 dots per inch, which libwmf writes out as a PNG that our PNG
// reader turns into the picture (with alpha where the canvas stayed clear). Enhanced
// metafiles (EMF) have no reader here and fail as unknown.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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
  X(wmf_api_create) X(wmf_api_destroy) X(wmf_display_size) X(wmf_gd_function) X(wmf_mem_open) X(wmf_play) X(wmf_scan)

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

bool LooksLikeWmf(Bytes in) {
  Reader r(in);
  const uint32_t key = r.u32le();
  if (!r.failed() && key == kPlaceableKey) return in.size >= 22 + 18;
  r.seek(0);
  const uint16_t type = r.u16le(), headerWords = r.u16le(), version = r.u16le();
  return !r.failed() && (type == 1 || type == 2) && headerWords == 9 && (version == 0x0100 || version == 0x0300);
}

}  // namespace

bool DecodeWmf(Bytes in, CxImage& out) {
  if (in.size < 18 || !LooksLikeWmf(in)) {
    out.SetLastError("WMF: not a Windows metafile");
    return false;
  }
  const WmfLibrary* const wmf = GetWmfLibrary();
  if (!wmf) {
    out.SetLastError("WMF: the metafile player cannot be loaded");
    return false;
  }
  wmfAPI_Options options{};
  options.function = wmf->wmf_gd_function;
  options.malloc = Alloc;
  options.realloc = Realloc;
  options.free = Free;
  wmfAPI* api = nullptr;
  const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_ALLOC | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR |
                              WMF_OPT_NO_DEBUG;
  if (wmf->wmf_api_create(&api, flags, &options) != wmf_E_None || !api) {
    if (api) wmf->wmf_api_destroy(api);
    out.SetLastError("WMF: can't start the metafile player");
    return false;
  }
  auto fail = [&](const char* text) {
    wmf->wmf_api_destroy(api);
    out.SetLastError(text);
    return false;
  };
  wmfD_Rect bbox{};
  unsigned int w = 0, h = 0;
  if (wmf->wmf_mem_open(api, const_cast<unsigned char*>(in.data), static_cast<long>(in.size)) != wmf_E_None)
    return fail("WMF: can't read the metafile");
  if (wmf->wmf_scan(api, 0, &bbox) != wmf_E_None) return fail("WMF: bad metafile");
  if (wmf->wmf_display_size(api, &w, &h, kDpi, kDpi) != wmf_E_None || w == 0 || h == 0)
    return fail("WMF: metafile without a size");
  // The canvas holds four bytes a pixel; checked before libwmf makes it.
  if (!CheckPictureSize(w, h, 32, out) || uint64_t{w} * h * 4 > GetMaxPictureBytes()) {
    wmf->wmf_api_destroy(api);
    if (out.GetLastError()[0] == '\0') out.SetLastError("Decode: picture too large for the memory limit");
    return false;
  }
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
  // libwmf hands an in-memory canvas to its caller but exports nothing to
  // free it; written out as a PNG (into memory) the canvas stays its own.
  char* png = nullptr;
  size_t pngSize = 0;
  FILE* sink = open_memstream(&png, &pngSize);
  if (!sink) return fail("WMF: out of memory");
  wmf_gd_t* device = WMF_GD_GetData(api);
  device->type = wmf_gd_png;
  device->width = w;
  device->height = h;
  device->bbox = bbox;
  device->file = sink;
  device->flags |= WMF_GD_OUTPUT_FILE;
  const bool played = wmf->wmf_play(api, 0, &bbox) == wmf_E_None;
  wmf->wmf_api_destroy(api);
  std::fclose(sink);
  std::unique_ptr<char, decltype(&std::free)> owned(png, &std::free);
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
