// JPEG 2000 files (JP2) and bare code streams (JPC) through OpenJPEG, from
// and to memory. Grey, grey with alpha, RGB and RGBA components of any
// precision are read (scaled to 8 bits); pictures are written with 8-bit
// components, losslessly at quality 100 and with a rate from the JPEG quality
// below that.
#include <algorithm>
#include <cstring>
#include <thread>

#include <openjpeg.h>

#include "picture/codecs.h"
#include "picture/lazy_library.h"

namespace picture::codec {
namespace {

// OpenJPEG is opened the first time a JPEG 2000 file is read or written.
#define PICTURE_JP2_FUNCTIONS(X)                                                                               \
  X(opj_codec_set_threads) X(opj_create_compress) X(opj_create_decompress) X(opj_decode)                       \
  X(opj_decoder_set_strict_mode) X(opj_destroy_codec) X(opj_encode) X(opj_end_compress) X(opj_end_decompress)  \
  X(opj_image_create) X(opj_image_destroy) X(opj_read_header) X(opj_set_default_decoder_parameters)            \
  X(opj_set_default_encoder_parameters) X(opj_set_error_handler) X(opj_set_info_handler)                       \
  X(opj_set_warning_handler) X(opj_setup_decoder) X(opj_setup_encoder) X(opj_start_compress)                   \
  X(opj_stream_create) X(opj_stream_destroy) X(opj_stream_set_read_function) X(opj_stream_set_seek_function)   \
  X(opj_stream_set_skip_function) X(opj_stream_set_user_data) X(opj_stream_set_user_data_length)               \
  X(opj_stream_set_write_function)

struct Jp2Library {
  PICTURE_JP2_FUNCTIONS(PICTURE_LAZY_SLOT)
};

// The functions, or null when the library cannot be opened.
const Jp2Library* GetJp2Library() {
  static const char* const names[] = {PICTURE_JP2_FUNCTIONS(PICTURE_LAZY_NAME)};
  return LazyTable<Jp2Library>({"libopenjp2.so.7"}, names);
}

// Every use follows an entry point's check that the library opened.
const Jp2Library& Jp2() { return *GetJp2Library(); }

const char* LibraryMissing(OPJ_CODEC_FORMAT format) {
  return format == OPJ_CODEC_JP2 ? "JP2: the JPEG 2000 library cannot be loaded"
                                 : "JPC: the JPEG 2000 library cannot be loaded";
}

constexpr uint8_t kJp2Signature[] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
constexpr uint8_t kJ2kSignature[] = {0xFF, 0x4F, 0xFF, 0x51};

struct MemStream {
  const uint8_t* data = nullptr;
  std::vector<uint8_t>* out = nullptr;
  size_t size = 0;
  size_t pos = 0;
};

OPJ_SIZE_T ReadFn(void* buf, OPJ_SIZE_T n, void* user) {
  auto* m = static_cast<MemStream*>(user);
  if (m->pos >= m->size) return static_cast<OPJ_SIZE_T>(-1);
  const size_t k = std::min<size_t>(n, m->size - m->pos);
  std::memcpy(buf, m->data + m->pos, k);
  m->pos += k;
  return k;
}

OPJ_SIZE_T WriteFn(void* buf, OPJ_SIZE_T n, void* user) {
  auto* m = static_cast<MemStream*>(user);
  if (m->out->size() < m->pos + n) m->out->resize(m->pos + n);
  std::memcpy(m->out->data() + m->pos, buf, n);
  m->pos += n;
  m->size = std::max(m->size, m->pos);
  return n;
}

OPJ_OFF_T SkipFn(OPJ_OFF_T n, void* user) {
  auto* m = static_cast<MemStream*>(user);
  const int64_t target = static_cast<int64_t>(m->pos) + n;
  if (target < 0) return -1;
  if (!m->out && static_cast<size_t>(target) > m->size) {
    const OPJ_OFF_T moved = static_cast<OPJ_OFF_T>(m->size - m->pos);
    m->pos = m->size;
    return moved;
  }
  m->pos = static_cast<size_t>(target);
  return n;
}

OPJ_BOOL SeekFn(OPJ_OFF_T n, void* user) {
  auto* m = static_cast<MemStream*>(user);
  if (n < 0 || (!m->out && static_cast<size_t>(n) > m->size)) return OPJ_FALSE;
  m->pos = static_cast<size_t>(n);
  return OPJ_TRUE;
}

void OnMessage(const char* msg, void* user) {
  auto* text = static_cast<std::string*>(user);
  if (text->empty() && msg) {
    *text = msg;
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
  }
}
void Quiet(const char*, void*) {}

opj_stream_t* MakeStream(MemStream& m, bool input) {
  opj_stream_t* s = Jp2().opj_stream_create(64 * 1024, input ? OPJ_TRUE : OPJ_FALSE);
  Jp2().opj_stream_set_user_data(s, &m, nullptr);
  Jp2().opj_stream_set_user_data_length(s, m.size);
  if (input) Jp2().opj_stream_set_read_function(s, ReadFn);
  else Jp2().opj_stream_set_write_function(s, WriteFn);
  Jp2().opj_stream_set_skip_function(s, SkipFn);
  Jp2().opj_stream_set_seek_function(s, SeekFn);
  return s;
}

// The number of tiles the code stream's SIZ segment declares (found as the
// stream's first marker pair, FF4F FF51), or 0 when there is none.
uint64_t DeclaredTiles(Bytes in) {
  static constexpr uint8_t kStart[] = {0xFF, 0x4F, 0xFF, 0x51};
  const uint8_t* end = in.data + in.size;
  const uint8_t* p = std::search(in.data, end, std::begin(kStart), std::end(kStart));
  if (end - p < 4 + 2 + 2 + 32) return 0;
  auto u32 = [&](size_t at) {
    const uint8_t* q = p + 8 + at;
    return (uint64_t{q[0]} << 24) | (uint64_t{q[1]} << 16) | (uint64_t{q[2]} << 8) | q[3];
  };
  const uint64_t xsiz = u32(0), ysiz = u32(4), xtsiz = u32(16), ytsiz = u32(20), xtosiz = u32(24), ytosiz = u32(28);
  if (xtsiz == 0 || ytsiz == 0 || xsiz <= xtosiz || ysiz <= ytosiz) return 0;
  return ((xsiz - xtosiz + xtsiz - 1) / xtsiz) * ((ysiz - ytosiz + ytsiz - 1) / ytsiz);
}

// The most components a picture may have: enough for colour, alpha and a
// camera's or a scanner's extra channels.
constexpr uint32_t kMaxComponents = 16;

bool Decode(Bytes in, CxImage& out, OPJ_CODEC_FORMAT format) {
  const bool isJp2 = format == OPJ_CODEC_JP2;
  if (isJp2 ? (in.size < sizeof kJp2Signature || std::memcmp(in.data, kJp2Signature, sizeof kJp2Signature))
            : (in.size < sizeof kJ2kSignature || std::memcmp(in.data, kJ2kSignature, sizeof kJ2kSignature))) {
    out.SetLastError(isJp2 ? "JP2: not a JPEG 2000 file" : "JPC: not a JPEG 2000 code stream");
    return false;
  }
  if (!GetJp2Library()) {
    out.SetLastError(LibraryMissing(format));
    return false;
  }
  std::string error;
  opj_codec_t* codec = Jp2().opj_create_decompress(format);
  Jp2().opj_set_error_handler(codec, OnMessage, &error);
  Jp2().opj_set_warning_handler(codec, Quiet, nullptr);
  Jp2().opj_set_info_handler(codec, Quiet, nullptr);
  opj_dparameters_t params;
  Jp2().opj_set_default_decoder_parameters(&params);
  MemStream m{in.data, nullptr, in.size, 0};
  opj_stream_t* stream = MakeStream(m, true);
  opj_image_t* image = nullptr;
  auto fail = [&](const char* what) {
    if (image) Jp2().opj_image_destroy(image);
    Jp2().opj_stream_destroy(stream);
    Jp2().opj_destroy_codec(codec);
    out.Destroy();
    out.SetLastError(std::string(isJp2 ? "JP2: " : "JPC: ") + (error.empty() ? what : error));
    return false;
  };
  // Every tile takes a start-of-tile segment of 14 bytes at least. A header
  // declaring more tiles than the file could hold (tens of thousands in a
  // few bytes) would have OpenJPEG set up every one of them while reading
  // the header: refused before that.
  if (DeclaredTiles(in) > in.size / 14 + 1) return fail("the file is too short for the tiles it declares");
  if (!Jp2().opj_setup_decoder(codec, &params)) return fail("can't set up the decoder");
  Jp2().opj_decoder_set_strict_mode(codec, OPJ_TRUE);
  Jp2().opj_codec_set_threads(codec, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  if (!Jp2().opj_read_header(stream, codec, &image) || !image) return fail("bad header");
  const uint64_t w = image->x1 > image->x0 ? image->x1 - image->x0 : 0;
  const uint64_t h = image->y1 > image->y0 ? image->y1 - image->y0 : 0;
  const uint32_t coded = image->numcomps;
  // OpenJPEG keeps four bytes for every sample of every component; one coded
  // component may be a palette's index that becomes three or four.
  const uint64_t workBytes = w * h * 4 * (coded == 1 ? 4 : coded);
  if (coded == 0 || coded > kMaxComponents || !CheckPictureSize(w, h, 24, out) || workBytes > GetMaxPictureBytes())
    return fail(out.GetLastError()[0] ? out.GetLastError() : "unsupported components");
  const MemoryCharge workCharge(static_cast<size_t>(workBytes));
  if (!workCharge.ok()) return fail("memory limit reached");
  if (!Jp2().opj_decode(codec, stream, image) || !Jp2().opj_end_decompress(codec, stream)) return fail("can't decode");
  // Decoding applies a palette (JP2 pclr box): only now is the number of
  // colour components known.
  const uint32_t n = image->numcomps;
  if (n == 0 || n > kMaxComponents) return fail("unsupported components");
  const bool color = n >= 3;
  // The alpha component: the one the file marks as opacity, else the one
  // after the colour (the second of two, the fourth of four or more, as
  // ImageMagick takes it). Further components (a scanner's or a camera's
  // extra channels) are not shown.
  const uint32_t colours = color ? 3 : 1;
  int32_t alphaIndex = n > colours ? static_cast<int32_t>(colours) : -1;
  for (uint32_t c = colours; c < n; ++c) {
    if (image->comps[c].alpha) {
      alphaIndex = static_cast<int32_t>(c);
      break;
    }
  }
  const bool alpha = alphaIndex >= 0;
  const uint32_t used = alpha ? static_cast<uint32_t>(alphaIndex) + 1 : colours;
  for (uint32_t c = 0; c < used; ++c) {
    if (c >= colours && static_cast<int32_t>(c) != alphaIndex) continue;
    const opj_image_comp_t& comp = image->comps[c];
    if (!comp.data || comp.dx == 0 || comp.dy == 0 || comp.prec == 0 || comp.prec > 31 ||
        comp.w < (w + comp.dx - 1) / comp.dx || comp.h < (h + comp.dy - 1) / comp.dy)
      return fail("bad component");
  }
  if (!out.Create(static_cast<uint32_t>(w), static_cast<uint32_t>(h), color ? 24 : 8) || (alpha && !out.AlphaCreate()))
    return fail("out of memory");
  // A sample as an unsigned number of its component's precision (a
  // sub-sampled component's sample covers dx x dy pixels).
  auto raw = [&](uint32_t c, uint32_t x, uint32_t y) -> int64_t {
    const opj_image_comp_t& comp = image->comps[c];
    int64_t v = comp.data[static_cast<size_t>(y / comp.dy) * comp.w + x / comp.dx];
    if (comp.sgnd) v += int64_t{1} << (comp.prec - 1);
    return v;
  };
  auto sample = [&](uint32_t c, uint32_t x, uint32_t y) -> uint8_t {
    const opj_image_comp_t& comp = image->comps[c];
    const int64_t max = (int64_t{1} << comp.prec) - 1;
    const int64_t v = std::clamp<int64_t>(raw(c, x, y), 0, max);
    return static_cast<uint8_t>(comp.prec == 8 ? v : (v * 255 + max / 2) / max);
  };
  // Luma and two colour differences (sYCC, the full-range YCbCr of
  // IEC 61966-2-1), often with the differences sub-sampled: turned into
  // RGB. A bare code stream says nothing of its colours; sub-sampled
  // colour components in one mean the same, as OpenJPEG's own tool takes it.
  const bool unspecified = image->color_space == OPJ_CLRSPC_UNSPECIFIED || image->color_space == OPJ_CLRSPC_UNKNOWN;
  const bool ycc = color && (image->color_space == OPJ_CLRSPC_SYCC ||
                             (unspecified && !isJp2 && image->comps[0].dx == 1 && image->comps[0].dy == 1 &&
                              (image->comps[1].dx != 1 || image->comps[1].dy != 1)));
  auto toByte = [](double unit) {
    return static_cast<uint8_t>(std::clamp(unit, 0.0, 1.0) * 255.0 + 0.5);
  };
  auto yccToRgb = [&](uint32_t x, uint32_t y, uint8_t* bgr) {
    // The colour differences are centred on half their range.
    auto unit = [&](uint32_t c, bool centred) {
      const uint32_t prec = image->comps[c].prec;
      const int64_t v = raw(c, x, y) - (centred ? int64_t{1} << (prec - 1) : 0);
      return static_cast<double>(v) / static_cast<double>((int64_t{1} << prec) - 1);
    };
    const double luma = unit(0, false), cb = unit(1, true), cr = unit(2, true);
    bgr[2] = toByte(luma + 1.402 * cr);
    bgr[1] = toByte(luma - 0.344136 * cb - 0.714136 * cr);
    bgr[0] = toByte(luma + 1.772 * cb);
  };
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* d = out.GetBits(static_cast<uint32_t>(h - 1 - y));
    uint8_t* a = alpha ? out.AlphaGetPointer(0, static_cast<int32_t>(h - 1 - y)) : nullptr;
    for (uint32_t x = 0; x < w; ++x) {
      if (ycc) {
        yccToRgb(x, y, d + 3 * x);
      } else if (color) {
        d[3 * x + 2] = sample(0, x, y);
        d[3 * x + 1] = sample(1, x, y);
        d[3 * x] = sample(2, x, y);
      } else {
        d[x] = sample(0, x, y);
      }
      if (a) a[x] = sample(static_cast<uint32_t>(alphaIndex), x, y);
    }
  }
  Jp2().opj_image_destroy(image);
  Jp2().opj_stream_destroy(stream);
  Jp2().opj_destroy_codec(codec);
  return true;
}

bool Encode(const CxImage& img, std::vector<uint8_t>& out, std::string& error, OPJ_CODEC_FORMAT format) {
  if (!GetJp2Library()) {
    error = LibraryMissing(format);
    return false;
  }
  const uint32_t w = img.GetWidth(), h = img.GetHeight();
  const bool gray = img.GetBpp() <= 8 && img.IsGrayScale() && img.GetBpp() == 8;
  const bool alpha = img.AlphaIsValid();
  const uint32_t n = (gray ? 1u : 3u) + (alpha ? 1u : 0u);
  opj_image_cmptparm_t parms[4];
  std::memset(parms, 0, sizeof parms);
  for (uint32_t c = 0; c < n; ++c) {
    parms[c].dx = parms[c].dy = 1;
    parms[c].w = w;
    parms[c].h = h;
    parms[c].prec = 8;
    parms[c].sgnd = 0;
  }
  opj_image_t* image = Jp2().opj_image_create(n, parms, gray ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB);
  if (!image) {
    error = "JP2: out of memory";
    return false;
  }
  image->x0 = image->y0 = 0;
  image->x1 = w;
  image->y1 = h;
  if (alpha) image->comps[n - 1].alpha = 1;
  for (uint32_t y = 0; y < h; ++y) {
    const auto sy = static_cast<int32_t>(h - 1 - y);
    for (uint32_t x = 0; x < w; ++x) {
      const RGBQUAD c = img.GetPixelColor(static_cast<int32_t>(x), sy, true);
      const size_t i = static_cast<size_t>(y) * w + x;
      if (gray) {
        image->comps[0].data[i] = c.rgbRed;
      } else {
        image->comps[0].data[i] = c.rgbRed;
        image->comps[1].data[i] = c.rgbGreen;
        image->comps[2].data[i] = c.rgbBlue;
      }
      if (alpha) image->comps[n - 1].data[i] = c.rgbReserved;
    }
  }
  opj_cparameters_t params;
  Jp2().opj_set_default_encoder_parameters(&params);
  params.tcp_numlayers = 1;
  params.cp_disto_alloc = 1;
  const int quality = img.GetJpegQuality();
  if (quality >= 100) {
    params.irreversible = 0;
    params.tcp_rates[0] = 0;
  } else {
    params.irreversible = 1;
    params.tcp_rates[0] = static_cast<float>(1 + (100 - std::max(quality, 1)) / 2);
  }
  while (params.numresolution > 1 && (std::min(w, h) >> (params.numresolution - 1)) < 1) --params.numresolution;
  if (format == OPJ_CODEC_J2K) params.cod_format = 0;
  std::string message;
  opj_codec_t* codec = Jp2().opj_create_compress(format);
  Jp2().opj_set_error_handler(codec, OnMessage, &message);
  Jp2().opj_set_warning_handler(codec, Quiet, nullptr);
  Jp2().opj_set_info_handler(codec, Quiet, nullptr);
  std::vector<uint8_t> buffer;
  MemStream m{nullptr, &buffer, 0, 0};
  opj_stream_t* stream = nullptr;
  bool ok = Jp2().opj_setup_encoder(codec, &params, image) != 0;
  if (ok) {
    stream = MakeStream(m, false);
    ok = Jp2().opj_start_compress(codec, image, stream) && Jp2().opj_encode(codec, stream) &&
         Jp2().opj_end_compress(codec, stream);
  }
  if (stream) Jp2().opj_stream_destroy(stream);
  Jp2().opj_destroy_codec(codec);
  Jp2().opj_image_destroy(image);
  if (!ok) {
    error = "JP2: " + (message.empty() ? std::string("can't encode") : message);
    return false;
  }
  buffer.resize(m.size);
  out.insert(out.end(), buffer.begin(), buffer.end());
  return true;
}

}  // namespace

bool DecodeJp2(Bytes in, CxImage& out) { return Decode(in, out, OPJ_CODEC_JP2); }
bool DecodeJpc(Bytes in, CxImage& out) { return Decode(in, out, OPJ_CODEC_J2K); }
bool EncodeJp2(const CxImage& img, std::vector<uint8_t>& out, std::string& error) {
  return Encode(img, out, error, OPJ_CODEC_JP2);
}
bool EncodeJpc(const CxImage& img, std::vector<uint8_t>& out, std::string& error) {
  return Encode(img, out, error, OPJ_CODEC_J2K);
}

}  // namespace picture::codec
