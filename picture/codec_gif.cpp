// GIF. Reading goes through giflib record by record, so every size a file
// declares is checked before anything is allocated and frames that are not
// wanted are only counted. Frame 0 comes back as an 8-bit palette picture;
// a later frame is composed over the frames before it (with their disposal
// methods) into a 24-bit picture with alpha.
//
// Writing is our own, because the three compressions the options offer are
// not all giflib's: LZW, uncompressed (literal codes with a clear code before
// the code size would grow) and run-length (an LZW stream that only ever uses
// table entries made of one repeated index; still valid for every reader).
#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

#include <gif_lib.h>

#include "picture/codecs.h"
#include "picture/lazy_library.h"
#include "picture/quantize.h"

namespace picture::codec {
namespace {

// giflib is opened the first time a GIF is read (writing needs none of it).
#define PICTURE_GIF_FUNCTIONS(X)                                                                  \
  X(DGifCloseFile) X(DGifGetCode) X(DGifGetCodeNext) X(DGifGetExtension) X(DGifGetExtensionNext)  \
  X(DGifGetImageDesc) X(DGifGetLine) X(DGifGetRecordType) X(DGifOpen) X(GifErrorString)

struct GifLibrary {
  PICTURE_GIF_FUNCTIONS(PICTURE_LAZY_SLOT)
};

// The functions, or null when the library cannot be opened.
const GifLibrary* GetGifLibrary() {
  static const char* const names[] = {PICTURE_GIF_FUNCTIONS(PICTURE_LAZY_NAME)};
  return LazyTable<GifLibrary>({"libgif.so.7"}, names);
}

// Every use follows an entry point's check that the library opened.
const GifLibrary& Gif() { return *GetGifLibrary(); }

struct ReadState {
  Bytes in;
  size_t pos;
};

int ReadFn(GifFileType* gif, GifByteType* buf, int len) {
  auto* s = static_cast<ReadState*>(gif->UserData);
  const size_t n = std::min(static_cast<size_t>(len), s->in.size - s->pos);
  std::memcpy(buf, s->in.data + s->pos, n);
  s->pos += n;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* g) const {
    int err = 0;
    Gif().DGifCloseFile(g, &err);
  }
};

// Frames are only counted up to this many; a file declaring more is cut there.
constexpr int kMaxFrames = 65535;

// One LZW code of at least 3 bits stands for at most 4,096 indices (the
// longest string a 12-bit table holds), so a frame needs at least one byte
// of data for every 4,096 x 8 / 3 of its pixels.
constexpr uint64_t kMaxPixelsPerByte = 4096 * 8 / 3;

struct Control {
  int disposal = 0;
  int delay = 0;
  int transparent = -1;
};

}  // namespace

namespace {

// Frame `out.GetFrame()` into `out`; or, with `all`, every frame in one pass,
// each composed over the ones before as when it is decoded alone and handed
// to `all` as it is done.
bool DecodeGifFramesInto(Bytes in, CxImage& out, const FrameSink* all) {
  if (in.size < 13 || std::memcmp(in.data, "GIF", 3) != 0) {
    out.SetLastError("GIF: not a GIF file");
    return false;
  }
  if (!GetGifLibrary()) {
    out.SetLastError("GIF: the GIF library cannot be loaded");
    return false;
  }
  ReadState state{in, 0};
  int err = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(Gif().DGifOpen(&state, ReadFn, &err));
  if (!gif) {
    out.SetLastError(std::string("GIF: ") + Gif().GifErrorString(err));
    return false;
  }
  const int sw = gif->SWidth, sh = gif->SHeight;
  const int wanted = all ? -1 : std::max(0, out.GetFrame());
  if (!CheckPictureSize(static_cast<uint64_t>(std::max(sw, 1)), static_cast<uint64_t>(std::max(sh, 1)), 24, out))
    return false;
  const ColorMapObject* globalMap = gif->SColorMap;

  // Canvas for frames after the first: 24-bit with alpha.
  std::vector<uint8_t> canvas;      // RGBA, rows from the top
  std::vector<uint8_t> saved;       // for disposal "restore previous"
  std::vector<GifByteType> indices; // one frame's indices
  MemoryCharge indicesCharge, canvasCharge;
  CxImage result;
  int frames = 0;
  Control control;
  bool done = false;
  bool found = false;
  int delivered = 0;    // frames handed to `all`
  bool taken = true;    // and `all` wants more
  while (!done) {
    GifRecordType type;
    if (Gif().DGifGetRecordType(gif.get(), &type) == GIF_ERROR) break;
    switch (type) {
      case EXTENSION_RECORD_TYPE: {
        int code = 0;
        GifByteType* ext = nullptr;
        if (Gif().DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) { done = true; break; }
        if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
          control.disposal = (ext[1] >> 2) & 7;
          control.delay = ext[2] | (ext[3] << 8);
          control.transparent = (ext[1] & 1) ? ext[4] : -1;
        }
        while (ext) {
          if (Gif().DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) { done = true; break; }
        }
        break;
      }
      case IMAGE_DESC_RECORD_TYPE: {
        if (Gif().DGifGetImageDesc(gif.get()) == GIF_ERROR) { done = true; break; }
        const GifImageDesc& d = gif->Image;
        const int index = frames++;
        if (all && index >= kMaxFrames) {
          done = true;
          break;
        }
        const Control frameControl = control;
        control = Control{};
        if (!all && (found || index > wanted)) {
          // Only counted: skip its data.
          int codeSize = 0;
          GifByteType* block = nullptr;
          if (Gif().DGifGetCode(gif.get(), &codeSize, &block) == GIF_ERROR) { done = true; break; }
          while (block) {
            if (Gif().DGifGetCodeNext(gif.get(), &block) == GIF_ERROR) { done = true; break; }
          }
          if (frames >= kMaxFrames) done = true;
          break;
        }
        if (d.Width <= 0 || d.Height <= 0 ||
            !CheckPictureSize(static_cast<uint64_t>(d.Width), static_cast<uint64_t>(d.Height), 8, out)) {
          out.SetLastError("GIF: invalid frame size");
          return false;
        }
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : globalMap;
        if (!map) {
          out.SetLastError("GIF: no colour table");
          return false;
        }
        // Refused before the frame is allocated when the rest of the file
        // cannot hold its pixels.
        const uint64_t framePixels = static_cast<uint64_t>(d.Width) * static_cast<uint64_t>(d.Height);
        if (framePixels > (in.size - state.pos) * kMaxPixelsPerByte + 4096) {
          out.SetLastError("GIF: the file is too short for the frame it declares");
          out.SetNumFrames(frames);
          return false;
        }
        indicesCharge = MemoryCharge(static_cast<size_t>(framePixels));
        if (!indicesCharge.ok()) {
          out.SetLastError("GIF: memory limit reached");
          return false;
        }
        indices.assign(static_cast<size_t>(d.Width) * static_cast<size_t>(d.Height), 0);
        bool cut = false;
        // A row read, unless the decode was cancelled.
        auto readRow = [&](int y) {
          return !out.IsCancelled() &&
                 Gif().DGifGetLine(gif.get(), &indices[static_cast<size_t>(y) * static_cast<size_t>(d.Width)], d.Width) != GIF_ERROR;
        };
        if (d.Interlace) {
          static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
          for (int pass = 0; pass < 4 && !cut; ++pass)
            for (int y = kStart[pass]; y < d.Height; y += kStep[pass])
              if (!readRow(y)) { cut = true; break; }
        } else {
          for (int y = 0; y < d.Height; ++y)
            if (!readRow(y)) { cut = true; break; }
        }
        if (out.IsCancelled()) {
          out.SetLastError(kDecodeCancelledText);
          return false;
        }
        if (cut) {
          out.SetLastError("GIF: frame data cut short");
          out.SetNumFrames(frames);
          return false;
        }
        const int cw = sw > 0 ? sw : d.Left + d.Width;
        const int ch = sh > 0 ? sh : d.Top + d.Height;
        // A finished frame, into the list or as the decode's answer.
        auto deliver = [&] {
          result.SetType(IMAGE_FORMAT_GIF);
          result.SetFrame(index);
          if (!all) {
            found = true;
            return;
          }
          auto page = std::make_unique<CxImage>(IMAGE_FORMAT_GIF);
          page->Transfer(result, true);
          ++delivered;
          if (!(*all)(std::move(page))) taken = false;
        };
        if (index == 0 && (wanted == 0 || all)) {
          // The first frame as a palette picture on the logical screen.
          if (!result.Create(static_cast<uint32_t>(cw), static_cast<uint32_t>(ch), 8)) {
            out.SetLastError(result.GetLastError());
            return false;
          }
          std::vector<RGBQUAD> pal(256);
          for (int i = 0; i < map->ColorCount && i < 256; ++i)
            pal[static_cast<size_t>(i)] = MakeRgb(map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue);
          result.SetPalette(pal.data(), 256);
          const int fill = frameControl.transparent >= 0 ? frameControl.transparent : gif->SBackGroundColor;
          std::memset(result.GetBits(), fill & 0xFF, result.GetSize());
          for (int y = 0; y < d.Height; ++y) {
            const int cy = d.Top + y;
            if (cy < 0 || cy >= ch) continue;
            uint8_t* row = result.GetBits(static_cast<uint32_t>(ch - 1 - cy));
            for (int x = 0; x < d.Width; ++x) {
              const int cx = d.Left + x;
              if (cx < 0 || cx >= cw) continue;
              const GifByteType v = indices[static_cast<size_t>(y) * static_cast<size_t>(d.Width) + static_cast<size_t>(x)];
              if (v == frameControl.transparent) continue;
              row[cx] = v;
            }
          }
          result.SetTransIndex(frameControl.transparent);
          result.SetFrameDelay(static_cast<uint32_t>(frameControl.delay));
          deliver();
          // Alone, the first frame needs no canvas; the frames after it do.
          if (!all) break;
          if (!taken) return false;
        }
        // Later frames: compose on the RGBA canvas.
        if (canvas.empty()) {
          // The canvas and a copy of it for "restore previous".
          canvasCharge = MemoryCharge(static_cast<size_t>(cw) * static_cast<size_t>(ch) * 8);
          if (!canvasCharge.ok()) {
            out.SetLastError("GIF: memory limit reached");
            return false;
          }
          canvas.assign(static_cast<size_t>(cw) * static_cast<size_t>(ch) * 4, 0);
        }
        // "Restore previous" needs only the part of the canvas the frame
        // covers: a copy of the whole canvas for every small frame would
        // cost far more than the file's bytes can justify.
        const int rx0 = std::max(0, d.Left), rx1 = std::min(cw, d.Left + d.Width);
        const int ry0 = std::max(0, d.Top), ry1 = std::min(ch, d.Top + d.Height);
        auto canvasAt = [&](int x, int y) {
          return canvas.begin() + static_cast<std::ptrdiff_t>((static_cast<size_t>(y) * static_cast<size_t>(cw) + static_cast<size_t>(x)) * 4);
        };
        if (frameControl.disposal == 3) {
          saved.clear();
          for (int y = ry0; y < ry1 && rx0 < rx1; ++y) saved.insert(saved.end(), canvasAt(rx0, y), canvasAt(rx1, y));
        }
        for (int y = 0; y < d.Height; ++y) {
          const int cy = d.Top + y;
          if (cy < 0 || cy >= ch) continue;
          for (int x = 0; x < d.Width; ++x) {
            const int cx = d.Left + x;
            if (cx < 0 || cx >= cw) continue;
            const GifByteType v = indices[static_cast<size_t>(y) * static_cast<size_t>(d.Width) + static_cast<size_t>(x)];
            if (v == frameControl.transparent || v >= map->ColorCount) continue;
            uint8_t* p = &canvas[(static_cast<size_t>(cy) * static_cast<size_t>(cw) + static_cast<size_t>(cx)) * 4];
            p[0] = map->Colors[v].Red;
            p[1] = map->Colors[v].Green;
            p[2] = map->Colors[v].Blue;
            p[3] = 255;
          }
        }
        if (index == wanted || (all && index > 0)) {
          if (!result.Create(static_cast<uint32_t>(cw), static_cast<uint32_t>(ch), 24) || !result.AlphaCreate()) {
            out.SetLastError("GIF: out of memory");
            return false;
          }
          for (int y = 0; y < ch; ++y) {
            uint8_t* row = result.GetBits(static_cast<uint32_t>(ch - 1 - y));
            uint8_t* a = result.AlphaGetPointer(0, ch - 1 - y);
            for (int x = 0; x < cw; ++x) {
              const uint8_t* p = &canvas[(static_cast<size_t>(y) * static_cast<size_t>(cw) + static_cast<size_t>(x)) * 4];
              row[3 * x] = p[2];
              row[3 * x + 1] = p[1];
              row[3 * x + 2] = p[0];
              a[x] = p[3];
            }
          }
          result.SetFrameDelay(static_cast<uint32_t>(frameControl.delay));
          deliver();
          if (!taken) return false;
        }
        if (frameControl.disposal == 2) {
          for (int y = ry0; y < ry1 && rx0 < rx1; ++y) std::fill(canvasAt(rx0, y), canvasAt(rx1, y), uint8_t{0});
        } else if (frameControl.disposal == 3) {
          const size_t rowBytes = rx0 < rx1 ? static_cast<size_t>(rx1 - rx0) * 4 : 0;
          for (int y = ry0; y < ry1 && rowBytes != 0; ++y)
            std::copy_n(saved.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(y - ry0) * rowBytes), rowBytes, canvasAt(rx0, y));
        }
        break;
      }
      case TERMINATE_RECORD_TYPE:
      default:
        done = true;
        break;
    }
  }
  out.SetNumFrames(frames);
  if (all) {
    if (delivered == 0) {
      out.SetLastError("GIF: no picture in the file");
      return false;
    }
    return true;
  }
  if (!found) {
    out.SetLastError(frames == 0 ? "GIF: no picture in the file" : "GIF: no such frame");
    return false;
  }
  const int32_t frame = out.GetFrame();
  out.Transfer(result, false);
  out.SetFrame(frame);
  out.SetNumFrames(frames);
  out.SetType(IMAGE_FORMAT_GIF);
  return true;
}

}  // namespace

bool DecodeGif(Bytes in, CxImage& out) { return DecodeGifFramesInto(in, out, nullptr); }

bool DecodeGifFrames(Bytes in, CxImage& out, const FrameSink& take) { return DecodeGifFramesInto(in, out, &take); }

// ---------------------------------------------------------------------------
// Writing

namespace {

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
  void Put(uint32_t code, int bits) {
    acc_ |= static_cast<uint64_t>(code) << nbits_;
    nbits_ += bits;
    while (nbits_ >= 8) {
      Byte(static_cast<uint8_t>(acc_));
      acc_ >>= 8;
      nbits_ -= 8;
    }
  }
  void Finish() {
    if (nbits_ > 0) Byte(static_cast<uint8_t>(acc_));
    acc_ = 0;
    nbits_ = 0;
    FlushBlock();
    out_.push_back(0);  // block terminator
  }

 private:
  void Byte(uint8_t b) {
    block_[blockLen_++] = b;
    if (blockLen_ == 255) FlushBlock();
  }
  void FlushBlock() {
    if (!blockLen_) return;
    out_.push_back(static_cast<uint8_t>(blockLen_));
    out_.insert(out_.end(), block_, block_ + blockLen_);
    blockLen_ = 0;
  }
  std::vector<uint8_t>& out_;
  uint64_t acc_ = 0;
  int nbits_ = 0;
  uint8_t block_[255];
  int blockLen_ = 0;
};

// Writes the LZW data of one frame. `pixels` holds width x height indices
// from the top row.
void WriteLzw(const std::vector<uint8_t>& pixels, int minCodeSize, uint32_t mode, std::vector<uint8_t>& out) {
  out.push_back(static_cast<uint8_t>(minCodeSize));
  BitWriter bw(out);
  const uint32_t clear = 1u << minCodeSize;
  const uint32_t eoi = clear + 1;
  int codeSize = minCodeSize + 1;
  uint32_t next = clear + 2;
  bw.Put(clear, codeSize);
  if (pixels.empty()) {
    bw.Put(eoi, codeSize);
    bw.Finish();
    return;
  }

  if (mode == GIF_OPTION_NONE) {
    // Every pixel a literal; the decoder's table still grows by one entry a
    // code after the first, so clear before the code size would change.
    uint32_t emitted = 0;
    const uint32_t limit = (1u << codeSize) - clear - 2;
    for (uint8_t p : pixels) {
      bw.Put(p, codeSize);
      if (++emitted == limit) {
        bw.Put(clear, codeSize);
        emitted = 0;
      }
    }
    bw.Put(eoi, codeSize);
    bw.Finish();
    return;
  }

  // Table of (prefix code << 8 | index) -> code, mirrored exactly on the
  // decoder's additions. In run-length mode lookups are allowed only for
  // strings made of one repeated index, but every addition is still counted.
  std::unordered_map<uint32_t, uint32_t> table;
  table.reserve(8192);
  std::vector<uint8_t> isRun(4096, 0);  // code -> string is one repeated index
  std::vector<uint8_t> runIndex(4096, 0);
  for (uint32_t i = 0; i < clear; ++i) { isRun[i] = 1; runIndex[i] = static_cast<uint8_t>(i); }
  const bool runsOnly = mode == GIF_OPTION_RLE;
  // A code is written at the current width; the width grows once the next
  // free entry has reached it, exactly when a reader widens.
  auto emit = [&](uint32_t code) {
    bw.Put(code, codeSize);
    if (next >= (1u << codeSize) && codeSize < 12) ++codeSize;
  };
  uint32_t prefix = pixels[0];
  for (size_t i = 1; i < pixels.size(); ++i) {
    const uint8_t c = pixels[i];
    const uint32_t key = (prefix << 8) | c;
    const bool allowed = !runsOnly || (isRun[prefix] && runIndex[prefix] == c);
    if (allowed) {
      if (auto it = table.find(key); it != table.end()) {
        prefix = it->second;
        continue;
      }
    }
    emit(prefix);
    if (next >= 4095) {
      emit(clear);
      table.clear();
      codeSize = minCodeSize + 1;
      next = clear + 2;
    } else {
      table.emplace(key, next);
      isRun[next] = isRun[prefix] && runIndex[prefix] == c;
      runIndex[next] = c;
      ++next;
    }
    prefix = c;
  }
  emit(prefix);
  emit(eoi);
  bw.Finish();
}

// One frame as indices plus its palette and transparent index.
struct IndexedFrame {
  CxImage pic;  // 1, 4 or 8 bits
  int transparent = -1;
};

bool ToIndexed(const CxImage& src, IndexedFrame& frame, std::string& error) {
  if (src.GetBpp() <= 8 && !src.AlphaIsValid()) {
    frame.pic.Copy(src);
    frame.transparent = src.GetTransIndex();
    return true;
  }
  CxImage rgb = To24(src);
  const bool alpha = rgb.AlphaIsValid();
  std::vector<RGBQUAD> palette = BuildPalette(rgb, alpha ? 255 : 256);
  if (!MapToPalette(rgb, palette, frame.pic)) {
    error = "GIF: out of memory";
    return false;
  }
  if (alpha) {
    // The entry after the colours is the transparent one.
    const auto t = static_cast<uint8_t>(palette.size());
    frame.pic.SetPaletteColor(t, RGBQUAD{});
    for (uint32_t y = 0; y < rgb.GetHeight(); ++y) {
      const uint8_t* a = rgb.AlphaGetPointer(0, static_cast<int32_t>(y));
      uint8_t* d = frame.pic.GetBits(y);
      for (uint32_t x = 0; x < rgb.GetWidth(); ++x)
        if (a[x] < 128) d[x] = t;
    }
    frame.transparent = t;
  }
  return true;
}

int PaletteBits(const CxImage& pic) {
  const uint32_t bpp = pic.GetBpp();
  return bpp <= 1 ? 1 : bpp <= 4 ? 4 : 8;
}

void PutColorTable(const CxImage& pic, std::vector<uint8_t>& out) {
  const uint32_t n = 1u << PaletteBits(pic);
  for (uint32_t i = 0; i < n; ++i) {
    const RGBQUAD c = pic.GetPaletteColor(static_cast<uint8_t>(i));
    Put8(out, c.rgbRed);
    Put8(out, c.rgbGreen);
    Put8(out, c.rgbBlue);
  }
}

void PutFrame(const IndexedFrame& f, bool localTable, uint32_t delay, bool animated, uint32_t mode,
              std::vector<uint8_t>& out) {
  const CxImage& pic = f.pic;
  const uint32_t w = pic.GetWidth(), h = pic.GetHeight();
  if (f.transparent >= 0 || animated) {
    Put8(out, 0x21);
    Put8(out, 0xF9);
    Put8(out, 4);
    Put8(out, (f.transparent >= 0 ? 1 : 0) | (animated ? (1 << 2) : 0));
    Put16le(out, delay);
    Put8(out, f.transparent >= 0 ? static_cast<uint32_t>(f.transparent) : 0);
    Put8(out, 0);
  }
  Put8(out, 0x2C);
  Put16le(out, 0);
  Put16le(out, 0);
  Put16le(out, w);
  Put16le(out, h);
  Put8(out, localTable ? (0x80 | static_cast<uint32_t>(PaletteBits(pic) - 1)) : 0);
  if (localTable) PutColorTable(pic, out);
  std::vector<uint8_t> indices(static_cast<size_t>(w) * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      indices[static_cast<size_t>(y) * w + x] =
          pic.GetPixelIndex(static_cast<int32_t>(x), static_cast<int32_t>(h - 1 - y));
  WriteLzw(indices, std::max(2, PaletteBits(pic)), mode, out);
}

bool WriteGif(CxImage** images, int count, std::vector<uint8_t>& out, std::string& error) {
  std::vector<IndexedFrame> frames(static_cast<size_t>(count));
  uint32_t sw = 0, sh = 0;
  for (int i = 0; i < count; ++i) {
    if (!images[i] || !images[i]->IsValid()) {
      error = "GIF: empty picture";
      return false;
    }
    if (images[i]->GetWidth() > 65535 || images[i]->GetHeight() > 65535) {
      error = "GIF: picture too large for the format";
      return false;
    }
    if (!ToIndexed(*images[i], frames[static_cast<size_t>(i)], error)) return false;
    sw = std::max(sw, images[i]->GetWidth());
    sh = std::max(sh, images[i]->GetHeight());
  }
  const uint32_t mode = images[0]->GetCodecOption(IMAGE_FORMAT_GIF);
  const CxImage& first = frames[0].pic;
  PutBytes(out, "GIF89a", 6);
  Put16le(out, sw);
  Put16le(out, sh);
  Put8(out, 0x80 | 0x70 | static_cast<uint32_t>(PaletteBits(first) - 1));
  Put8(out, 0);
  Put8(out, 0);
  PutColorTable(first, out);
  const bool animated = count > 1;
  if (animated) {
    static constexpr uint8_t kLoop[] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E',
                                        '2',  '.',  '0',  0x03, 0x01, 0x00, 0x00, 0x00};
    PutBytes(out, kLoop, sizeof kLoop);
  }
  for (int i = 0; i < count; ++i) {
    const IndexedFrame& f = frames[static_cast<size_t>(i)];
    bool samePalette = PaletteBits(f.pic) == PaletteBits(first);
    for (uint32_t c = 0; samePalette && c < (1u << PaletteBits(first)); ++c)
      samePalette = f.pic.GetPaletteColor(static_cast<uint8_t>(c)) == first.GetPaletteColor(static_cast<uint8_t>(c));
    PutFrame(f, !samePalette, images[i]->GetFrameDelay(), animated, mode, out);
  }
  Put8(out, 0x3B);
  return true;
}

}  // namespace

bool EncodeGif(const CxImage& img, std::vector<uint8_t>& out, std::string& error) {
  CxImage* one = const_cast<CxImage*>(&img);
  return WriteGif(&one, 1, out, error);
}

bool EncodeGifFrames(CxImage** images, int count, std::vector<uint8_t>& out, std::string& error) {
  return WriteGif(images, count, out, error);
}

}  // namespace picture::codec
