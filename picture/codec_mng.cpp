// MNG and JNG through libmng (reading only, without colour management): the
// first frame the animation shows. The canvas size is checked against the
// memory limit before libmng is asked for rows.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <libmng.h>

#include "picture/codecs.h"
#include "picture/lazy_library.h"

namespace picture::codec {
namespace {

// libmng is opened the first time an MNG or JNG file is read.
#define PICTURE_MNG_FUNCTIONS(X)                                                                        \
  X(mng_cleanup) X(mng_get_totalframes) X(mng_get_userdata) X(mng_initialize) X(mng_readdisplay)        \
  X(mng_set_canvasstyle) X(mng_setcb_closestream) X(mng_setcb_getcanvasline) X(mng_setcb_gettickcount)  \
  X(mng_setcb_openstream) X(mng_setcb_processheader) X(mng_setcb_readdata) X(mng_setcb_refresh)         \
  X(mng_setcb_settimer)

struct MngLibrary {
  PICTURE_MNG_FUNCTIONS(PICTURE_LAZY_SLOT)
};

// The functions, or null when the library cannot be opened.
const MngLibrary* GetMngLibrary() {
  static const char* const names[] = {PICTURE_MNG_FUNCTIONS(PICTURE_LAZY_NAME)};
  return LazyTable<MngLibrary>({"libmng.so.1"}, names);
}

// Every use follows an entry point's check that the library opened.
const MngLibrary& Mng() { return *GetMngLibrary(); }

// The most canvas pixels a file can paint a byte: deflate's largest ratio
// at one bit a pixel. A canvas of up to a megapixel needs
// no data at all (a background alone may fill it).
constexpr uint64_t kMaxPixelsPerByte = kMaxDeflateRatio * 8;
constexpr uint64_t kFreeCanvasPixels = 1 << 20;

struct MngState {
  Bytes in;
  size_t pos = 0;
  MemoryCharge canvasCharge;
  std::vector<uint8_t> canvas;  // BGRA rows from the top
  uint32_t width = 0;
  uint32_t height = 0;
  const char* refusal = nullptr;  // why the canvas was refused
  CxImage* out = nullptr;          // the decode's picture (its pixel limit; its error text)
  uint64_t canvasLimit = 0;        // the most canvas pixels the file may declare
  uint32_t ticks = 0;
};

MngState* StateOf(mng_handle h) { return static_cast<MngState*>(Mng().mng_get_userdata(h)); }

// libmng sizes its own buffers from the chunks it reads (an embedded
// picture's header included); a block over the kit's limit is refused, which
// libmng reports as running out of memory.
// And no block larger than the file could fill: an embedded picture header
// of a tiny file may declare millions of columns.
thread_local uint64_t t_blockLimit = 0;
mng_ptr MNG_DECL Alloc(mng_size_t n) {
  return n > GetMaxPictureBytes() || n > t_blockLimit ? nullptr : std::calloc(1, n);
}
void MNG_DECL Free(mng_ptr p, mng_size_t) { std::free(p); }
mng_bool MNG_DECL OpenStream(mng_handle) { return MNG_TRUE; }
mng_bool MNG_DECL CloseStream(mng_handle) { return MNG_TRUE; }

mng_bool MNG_DECL ReadData(mng_handle h, mng_ptr buf, mng_uint32 len, mng_uint32p read) {
  MngState* s = StateOf(h);
  const size_t n = std::min<size_t>(len, s->in.size - s->pos);
  std::memcpy(buf, s->in.data + s->pos, n);
  s->pos += n;
  *read = static_cast<mng_uint32>(n);
  return MNG_TRUE;
}

mng_bool MNG_DECL ProcessHeader(mng_handle h, mng_uint32 w, mng_uint32 height) {
  MngState* s = StateOf(h);
  const uint64_t pixels = uint64_t{w} * height;
  if (!CheckPictureSize(w, height, 32, *s->out)) {
    s->refusal = "";  // the error text is set
    return MNG_FALSE;
  }
  if (pixels * 4 > GetMaxPictureBytes()) {
    s->refusal = "Decode: picture too large for the memory limit";
    return MNG_FALSE;
  }
  if (pixels > s->canvasLimit) {
    s->refusal = "MNG: the file is too short for the canvas it declares";
    return MNG_FALSE;
  }
  s->canvasCharge = MemoryCharge(static_cast<size_t>(pixels * 4));
  if (!s->canvasCharge.ok()) {
    s->refusal = "MNG: memory limit reached";
    return MNG_FALSE;
  }
  s->width = w;
  s->height = height;
  s->canvas.assign(size_t{w} * height * 4, 0);
  return MNG_TRUE;
}

mng_ptr MNG_DECL CanvasLine(mng_handle h, mng_uint32 line) {
  MngState* s = StateOf(h);
  if (line >= s->height) return nullptr;
  return s->canvas.data() + size_t{line} * s->width * 4;
}

mng_bool MNG_DECL Refresh(mng_handle, mng_uint32, mng_uint32, mng_uint32, mng_uint32) { return MNG_TRUE; }
mng_uint32 MNG_DECL TickCount(mng_handle h) { return StateOf(h)->ticks += 10; }
mng_bool MNG_DECL SetTimer(mng_handle, mng_uint32) { return MNG_TRUE; }

}  // namespace

bool DecodeMng(Bytes in, CxImage& out) {
  static constexpr uint8_t kMng[] = {0x8A, 'M', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  static constexpr uint8_t kJng[] = {0x8B, 'J', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (in.size < 8 || (std::memcmp(in.data, kMng, 8) && std::memcmp(in.data, kJng, 8))) {
    out.SetLastError("MNG: not an MNG or JNG file");
    return false;
  }
  if (!GetMngLibrary()) {
    out.SetLastError("MNG: the MNG library cannot be loaded");
    return false;
  }
  MngState state;
  state.in = in;
  state.out = &out;
  state.canvasLimit = in.size * kMaxPixelsPerByte + kFreeCanvasPixels;
  // Eight bytes a pixel: libmng keeps 16-bit RGBA rows.
  t_blockLimit = state.canvasLimit * 8;
  mng_handle h = Mng().mng_initialize(&state, Alloc, Free, MNG_NULL);
  if (!h) {
    out.SetLastError("MNG: can't initialise the decoder");
    return false;
  }
  Mng().mng_setcb_openstream(h, OpenStream);
  Mng().mng_setcb_closestream(h, CloseStream);
  Mng().mng_setcb_readdata(h, ReadData);
  Mng().mng_setcb_processheader(h, ProcessHeader);
  Mng().mng_setcb_getcanvasline(h, CanvasLine);
  Mng().mng_setcb_refresh(h, Refresh);
  Mng().mng_setcb_gettickcount(h, TickCount);
  Mng().mng_setcb_settimer(h, SetTimer);
  Mng().mng_set_canvasstyle(h, MNG_CANVAS_BGRA8);
  const mng_retcode rc = Mng().mng_readdisplay(h);
  const mng_uint32 frames = Mng().mng_get_totalframes(h);
  Mng().mng_cleanup(&h);
  out.SetNumFrames(static_cast<int32_t>(frames ? frames : 1));
  if (state.refusal) {
    if (state.refusal[0] != '\0') out.SetLastError(state.refusal);
    return false;
  }
  if ((rc != MNG_NOERROR && rc != MNG_NEEDTIMERWAIT) || state.canvas.empty()) {
    out.SetLastError("MNG: can't decode");
    return false;
  }
  if (!out.Create(state.width, state.height, 24) || !out.AlphaCreate()) return false;
  bool anyTransparent = false;
  for (uint32_t y = 0; y < state.height; ++y) {
    const uint8_t* s = state.canvas.data() + size_t{y} * state.width * 4;
    uint8_t* d = out.GetBits(state.height - 1 - y);
    uint8_t* a = out.AlphaGetPointer(0, static_cast<int32_t>(state.height - 1 - y));
    for (uint32_t x = 0; x < state.width; ++x) {
      d[3 * x] = s[4 * x];
      d[3 * x + 1] = s[4 * x + 1];
      d[3 * x + 2] = s[4 * x + 2];
      a[x] = s[4 * x + 3];
      anyTransparent |= a[x] != 255;
    }
  }
  if (!anyTransparent) out.AlphaDelete();
  return true;
}

}  // namespace picture::codec
