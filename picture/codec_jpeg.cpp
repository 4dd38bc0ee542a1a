// JPEG through libjpeg-turbo. Decoding writes each scan line straight into
// the picture's bottom-up rows in blue-green-red order (the library converts
// colour on the way), so no second copy of the pixels is made; encoding reads
// the stored rows the same way.
//
// A decode's work is bounded by the file's structure, not only by its
// pixels: a progress monitor counts the scans and the blocks they cover
// (each scan walks all blocks of its components again) and looks at the
// picture's cancel flag before every row of every scan, and
// application and comment markers are counted and skipped as they are read,
// keeping only the first EXIF block (the orientation's source). libjpeg's
// own saved-marker list is not used: it grows with every marker it keeps.
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>

#include <jpeglib.h>
#include <jerror.h>

#include "picture/codecs.h"

namespace picture::codec {
namespace {

thread_local int t_lastOrientation = 0;
thread_local JpegDecodeReport t_lastReport;
thread_local std::function<void(uint32_t)> t_scanHook;

struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool cutShort;
};

// One decode's state beside libjpeg's (reached through client_data).
struct DecodeState {
  jpeg_progress_mgr progress;
  ErrorManager* err = nullptr;
  const CxImage* image = nullptr;
  JpegDecodeReport report;
  uint64_t blockBudget = UINT64_MAX;  // set once the frame is known
  std::vector<uint8_t> exif;  // the first APP1 block that is EXIF
  bool haveExif = false;
};

DecodeState& StateOf(j_decompress_ptr cinfo) { return *static_cast<DecodeState*>(cinfo->client_data); }

// Ends the decode from inside libjpeg, as its error exit does.
[[noreturn]] void Stop(j_decompress_ptr cinfo, JpegDecodeReport::End why, const char* text) {
  DecodeState& d = StateOf(cinfo);
  d.report.end = why;
  std::snprintf(d.err->message, sizeof d.err->message, "%s", text);
  longjmp(d.err->jump, 1);
}

void StopIfCancelled(j_decompress_ptr cinfo) {
  if (StateOf(cinfo).image->IsCancelled()) Stop(cinfo, JpegDecodeReport::End::kCancelled, "decode cancelled");
}

// Called before every row of input (every scan included) and of output.
void OnProgress(j_common_ptr common) {
  auto cinfo = reinterpret_cast<j_decompress_ptr>(common);
  DecodeState& d = StateOf(cinfo);
  const int scan = cinfo->input_scan_number;
  if (scan > 0 && static_cast<uint32_t>(scan) > d.report.scans) {
    d.report.scans = static_cast<uint32_t>(scan);
    for (int i = 0; i < cinfo->comps_in_scan; ++i)
      d.report.blocks += uint64_t{cinfo->cur_comp_info[i]->width_in_blocks} * cinfo->cur_comp_info[i]->height_in_blocks;
    char text[100] = "";
    if (d.report.scans > kMaxJpegScans)
      std::snprintf(text, sizeof text, "too many scans (more than %u)", kMaxJpegScans);
    else if (d.report.blocks > d.blockBudget)
      std::snprintf(text, sizeof text, "too many scans (they cover the picture more than %u times)", kMaxJpegScanPasses);
    if (text[0] != '\0') Stop(cinfo, JpegDecodeReport::End::kTooManyScans, text);
    if (t_scanHook) t_scanHook(d.report.scans);
  }
  StopIfCancelled(cinfo);
}

// The next byte of the stream; false where a source would suspend (the
// memory source never does: at its end it supplies an end marker).
bool NextByte(j_decompress_ptr cinfo, uint8_t& b) {
  jpeg_source_mgr* src = cinfo->src;
  if (src->bytes_in_buffer == 0 && !(*src->fill_input_buffer)(cinfo)) return false;
  b = *src->next_input_byte++;
  --src->bytes_in_buffer;
  return true;
}

// An application (other than JFIF's APP0 and Adobe's APP14, which libjpeg
// reads itself) or comment marker: counted, the first EXIF block kept, the
// rest skipped.
boolean OnMarker(j_decompress_ptr cinfo) {
  DecodeState& d = StateOf(cinfo);
  uint8_t hi = 0, lo = 0;
  if (!NextByte(cinfo, hi) || !NextByte(cinfo, lo)) return FALSE;
  if (++d.report.markers > kMaxJpegMarkers) {
    char text[80];
    std::snprintf(text, sizeof text, "too many markers (more than %u)", kMaxJpegMarkers);
    Stop(cinfo, JpegDecodeReport::End::kTooManyMarkers, text);
  }
  StopIfCancelled(cinfo);
  long length = ((static_cast<long>(hi) << 8) | lo) - 2;
  if (length <= 0) return TRUE;
  if (cinfo->unread_marker == JPEG_APP0 + 1 && !d.haveExif) {
    static constexpr uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
    std::vector<uint8_t> block;
    // Read on while the block may still be EXIF; the rest is skipped.
    bool exif = true;
    while (length > 0 && exif) {
      uint8_t b = 0;
      if (!NextByte(cinfo, b)) return FALSE;
      if (block.size() < sizeof kExif && b != kExif[block.size()]) exif = false;
      block.push_back(b);
      --length;
    }
    if (exif && block.size() >= sizeof kExif) {
      d.exif = std::move(block);
      d.haveExif = true;
    }
  }
  if (length > 0) (*cinfo->src->skip_input_data)(cinfo, length);
  return TRUE;
}

[[noreturn]] void OnError(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  longjmp(err->jump, 1);
}

void OnMessage(j_common_ptr cinfo, int level) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  // A file that ends before its last scan is reported as a warning by the
  // library, which then fills the rest with grey; the kit refuses it instead.
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) err->cutShort = true;
}

// Orientation (tag 0x0112) from the first directory of an APP1 EXIF block; 0
// when there is none.
int OrientationFromExif(const uint8_t* p, size_t n) {
  if (n < 14 || std::memcmp(p, "Exif\0\0", 6) != 0) return 0;
  const uint8_t* t = p + 6;
  const size_t tn = n - 6;
  const bool le = t[0] == 'I' && t[1] == 'I';
  if (!le && !(t[0] == 'M' && t[1] == 'M')) return 0;
  auto u16 = [&](size_t off) -> uint32_t {
    return le ? static_cast<uint32_t>(t[off] | (t[off + 1] << 8)) : static_cast<uint32_t>((t[off] << 8) | t[off + 1]);
  };
  auto u32 = [&](size_t off) -> uint32_t { return le ? u16(off) | (u16(off + 2) << 16) : (u16(off) << 16) | u16(off + 2); };
  if (u16(2) != 42) return 0;
  const uint32_t ifd = u32(4);
  if (ifd < 8 || static_cast<size_t>(ifd) + 2 > tn) return 0;
  const uint32_t count = u16(ifd);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t e = ifd + 2 + static_cast<size_t>(i) * 12;
    if (e + 12 > tn) break;
    if (u16(e) != 0x0112) continue;
    const uint32_t type = u16(e + 2);
    if (type == 3 || type == 8) return static_cast<int>(u16(e + 8));
    if (type == 1 || type == 6) return t[e + 8];
    if (type == 4 || type == 9) return static_cast<int>(u32(e + 8));
    return 0;
  }
  return 0;
}

// Writes the compressed stream straight into the caller's vector.
struct VectorDest {
  jpeg_destination_mgr pub;
  std::vector<uint8_t>* out;
  size_t start;
};

constexpr size_t kDestChunk = 64 * 1024;

void DestInit(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<VectorDest*>(cinfo->dest);
  d->start = d->out->size();
  d->out->resize(d->start + kDestChunk);
  d->pub.next_output_byte = d->out->data() + d->start;
  d->pub.free_in_buffer = kDestChunk;
}

boolean DestEmpty(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<VectorDest*>(cinfo->dest);
  const size_t used = d->out->size();
  d->out->resize(used + std::max(kDestChunk, used / 2));
  d->pub.next_output_byte = d->out->data() + used;
  d->pub.free_in_buffer = d->out->size() - used;
  return TRUE;
}

void DestTerm(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<VectorDest*>(cinfo->dest);
  d->out->resize(d->out->size() - d->pub.free_in_buffer);
}

}  // namespace

int LastJpegOrientation() { return t_lastOrientation; }

bool DecodeJpeg(Bytes in, CxImage& out) {
  t_lastOrientation = 0;
  t_lastReport = JpegDecodeReport{};
  if (in.size < 4 || in.data[0] != 0xFF || in.data[1] != 0xD8) {
    out.SetLastError("JPEG: not a JPEG file");
    t_lastReport.end = JpegDecodeReport::End::kFailed;
    return false;
  }
  jpeg_decompress_struct cinfo{};
  ErrorManager err{};
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = OnError;
  err.pub.emit_message = OnMessage;
  // Declared before the jump point so that an error leaves nothing behind.
  std::vector<uint8_t> cmykRow;
  DecodeState state;
  state.err = &err;
  state.image = &out;
  state.progress.progress_monitor = OnProgress;
  // Every way out leaves the report for LastJpegDecodeReport.
  auto fail = [&](JpegDecodeReport::End why) {
    jpeg_destroy_decompress(&cinfo);
    if (state.report.end == JpegDecodeReport::End::kNone) state.report.end = why;
    t_lastReport = state.report;
    return false;
  };
  if (setjmp(err.jump)) {
    out.Destroy();
    out.SetLastError(state.report.end == JpegDecodeReport::End::kCancelled ? std::string(kDecodeCancelledText)
                                                                            : std::string("JPEG: ") + err.message);
    return fail(JpegDecodeReport::End::kFailed);
  }
  jpeg_create_decompress(&cinfo);
  cinfo.client_data = &state;
  cinfo.progress = &state.progress;
  cinfo.mem->max_memory_to_use = static_cast<long>(std::min<size_t>(GetMaxPictureBytes(), 0x7FFFFFFF));
  jpeg_mem_src(&cinfo, in.data, static_cast<unsigned long>(in.size));
  // JFIF's APP0 and Adobe's APP14 are read by libjpeg (density, colour
  // transform); every other application marker and comments pass through
  // the counting reader.
  for (int m = 1; m < 16; ++m) {
    if (m != 14) jpeg_set_marker_processor(&cinfo, JPEG_APP0 + m, OnMarker);
  }
  jpeg_set_marker_processor(&cinfo, JPEG_COM, OnMarker);
  jpeg_read_header(&cinfo, TRUE);
  StopIfCancelled(&cinfo);
  uint64_t pictureBlocks = 0;
  for (int c = 0; c < cinfo.num_components; ++c)
    pictureBlocks += uint64_t{cinfo.comp_info[c].width_in_blocks} * cinfo.comp_info[c].height_in_blocks;
  state.blockBudget = std::max(kJpegFreeScanBlocks, pictureBlocks * kMaxJpegScanPasses);

  if (state.haveExif) t_lastOrientation = OrientationFromExif(state.exif.data(), state.exif.size());

  const bool gray = cinfo.jpeg_color_space == JCS_GRAYSCALE;
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = gray ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_EXT_BGR;
  if (out.GetDecodeHintWidth() || out.GetDecodeHintHeight()) {
    for (unsigned denom : {8u, 4u, 2u}) {
      if (cinfo.image_width / denom >= out.GetDecodeHintWidth() &&
          cinfo.image_height / denom >= out.GetDecodeHintHeight()) {
        cinfo.scale_num = 1;
        cinfo.scale_denom = denom;
        break;
      }
    }
  }
  // Progressive files keep every coefficient in memory: about two bytes a
  // sample, checked before the library allocates.
  const uint64_t coefBytes = static_cast<uint64_t>(cinfo.image_width) * cinfo.image_height *
                             static_cast<uint64_t>(cinfo.num_components) * 2;
  if (!CheckPictureSize(cinfo.image_width, cinfo.image_height, gray ? 8 : 24, out) ||
      (cinfo.progressive_mode && coefBytes > GetMaxPictureBytes())) {
    if (out.GetLastError()[0] == '\0') out.SetLastError("Decode: picture too large for the memory limit");
    return fail(JpegDecodeReport::End::kFailed);
  }
  jpeg_start_decompress(&cinfo);
  const uint32_t w = cinfo.output_width, h = cinfo.output_height;
  if (!out.Create(w, h, gray ? 8 : 24)) return fail(JpegDecodeReport::End::kFailed);
  if (cinfo.saw_JFIF_marker && cinfo.X_density && cinfo.Y_density) {
    if (cinfo.density_unit == 1) {
      out.SetXDPI(cinfo.X_density);
      out.SetYDPI(cinfo.Y_density);
    } else if (cinfo.density_unit == 2) {
      out.SetXDPI(static_cast<int32_t>(cinfo.X_density * 2.54 + 0.5));
      out.SetYDPI(static_cast<int32_t>(cinfo.Y_density * 2.54 + 0.5));
    }
  }
  if (cmyk) cmykRow.resize(static_cast<size_t>(w) * 4);
  while (cinfo.output_scanline < h) {
    const uint32_t line = cinfo.output_scanline;
    uint8_t* dst = out.GetBits(h - 1 - line);
    JSAMPROW row = cmyk ? cmykRow.data() : dst;
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
    if (cmyk) {
      // Adobe writes CMYK JPEGs with inverted inks: the stored values are
      // already 255 - ink, so each colour is value x K / 255.
      const bool inverted = cinfo.saw_Adobe_marker;
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t* s = &cmykRow[4 * x];
        const uint32_t c = inverted ? s[0] : 255u - s[0];
        const uint32_t m = inverted ? s[1] : 255u - s[1];
        const uint32_t y = inverted ? s[2] : 255u - s[2];
        const uint32_t k = inverted ? s[3] : 255u - s[3];
        dst[3 * x] = static_cast<uint8_t>(y * k / 255);
        dst[3 * x + 1] = static_cast<uint8_t>(m * k / 255);
        dst[3 * x + 2] = static_cast<uint8_t>(c * k / 255);
      }
    }
    if (err.cutShort) break;
  }
  if (err.cutShort) {
    out.Destroy();
    out.SetLastError("JPEG: file cut short");
    return fail(JpegDecodeReport::End::kFailed);
  }
  // Reads what follows the last row: more scans and markers, still counted.
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  state.report.end = JpegDecodeReport::End::kDecoded;
  t_lastReport = state.report;
  return true;
}

bool EncodeJpeg(const CxImage& source, std::vector<uint8_t>& out, std::string& error) {
  const bool gray = source.GetBpp() == 8 && source.IsGrayScale();
  CxImage converted;
  const CxImage* img = &source;
  if (!gray && source.GetBpp() != 24) {
    converted = To24(source);
    img = &converted;
  }
  const uint32_t w = img->GetWidth(), h = img->GetHeight();
  if (w > JPEG_MAX_DIMENSION || h > JPEG_MAX_DIMENSION) {
    error = "JPEG: picture too large for the format";
    return false;
  }
  jpeg_compress_struct cinfo{};
  ErrorManager err{};
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = OnError;
  VectorDest dest{};
  const size_t startSize = out.size();
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    out.resize(startSize);
    error = std::string("JPEG: ") + err.message;
    return false;
  }
  jpeg_create_compress(&cinfo);
  dest.pub.init_destination = DestInit;
  dest.pub.empty_output_buffer = DestEmpty;
  dest.pub.term_destination = DestTerm;
  dest.out = &out;
  cinfo.dest = &dest.pub;
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = gray ? 1 : 3;
  cinfo.in_color_space = gray ? JCS_GRAYSCALE : JCS_EXT_BGR;
  jpeg_set_defaults(&cinfo);
  const int quality = std::clamp<int>(source.GetJpegQuality(), 1, 100);
  jpeg_set_quality(&cinfo, quality, TRUE);
  // High qualities keep full colour resolution: halving the chroma costs
  // more than the quality buys back along coloured edges.
  if (quality >= 90 && !gray) cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 1;
  const uint32_t options = source.GetCodecOption(IMAGE_FORMAT_JPG);
  if (options & JPEG_OPTION_OPTIMIZE) cinfo.optimize_coding = TRUE;
  if (options & JPEG_OPTION_PROGRESSIVE) jpeg_simple_progression(&cinfo);
  cinfo.density_unit = 1;
  cinfo.X_density = static_cast<UINT16>(std::min<uint32_t>(source.GetXDPI(), 65535));
  cinfo.Y_density = static_cast<UINT16>(std::min<uint32_t>(source.GetYDPI(), 65535));
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < h) {
    JSAMPROW row = const_cast<uint8_t*>(img->GetBits(h - 1 - cinfo.next_scanline));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace picture::codec

namespace picture {

JpegDecodeReport LastJpegDecodeReport() { return codec::t_lastReport; }
void SetJpegScanHook(std::function<void(uint32_t)> hook) { codec::t_scanHook = std::move(hook); }

}  // namespace picture
