// Portable any-map: P1 to P6, plain or raw, 8- or 16-bit samples (scaled to
// 8 bits). Bitmaps keep one bit a pixel (1 black), grey maps become 8-bit
// grey pictures, pixel maps 24-bit.
#include <cctype>
#include <cstring>

#include "picture/codecs.h"

namespace picture::codec {
namespace {

// Reads one header number, skipping white space and comments.
bool HeaderNumber(Reader& r, uint32_t& value) {
  uint8_t c = r.u8();
  while (!r.failed()) {
    if (c == '#') {
      while (!r.failed() && c != '\n' && c != '\r') c = r.u8();
    } else if (std::isspace(c)) {
      c = r.u8();
    } else {
      break;
    }
  }
  if (r.failed() || !std::isdigit(c)) return false;
  uint64_t v = 0;
  while (!r.failed() && std::isdigit(c)) {
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > 0xFFFFFFFF) return false;
    if (r.remaining() == 0) { value = static_cast<uint32_t>(v); return true; }
    c = r.u8();
  }
  value = static_cast<uint32_t>(v);
  // The single white space after the last header number is consumed here.
  return std::isspace(c) != 0;
}

}  // namespace

bool DecodePnm(Bytes in, CxImage& out) {
  if (in.size < 3 || in.data[0] != 'P' || in.data[1] < '1' || in.data[1] > '6' || !std::isspace(in.data[2])) {
    out.SetLastError("PNM: not a PNM file");
    return false;
  }
  const int kind = in.data[1] - '0';
  Reader r(Bytes{in.data + 2, in.size - 2});
  uint32_t w = 0, h = 0, maxval = 1;
  if (!HeaderNumber(r, w) || !HeaderNumber(r, h) || ((kind != 1 && kind != 4) && !HeaderNumber(r, maxval)) ||
      w == 0 || h == 0 || maxval == 0 || maxval > 65535) {
    out.SetLastError("PNM: bad header");
    return false;
  }
  const bool bitmap = kind == 1 || kind == 4;
  const bool color = kind == 3 || kind == 6;
  const bool ascii = kind <= 3;
  const uint32_t bpp = bitmap ? 1 : color ? 24 : 8;
  const uint32_t channels = color ? 3 : 1;
  const uint32_t sampleBytes = maxval > 255 ? 2 : 1;
  if (!CheckPictureSize(w, h, bpp, out)) return false;
  // A file that cannot hold the picture it declares is refused before the
  // picture is made. A plain sample takes at least a digit, and in a grey
  // or pixel map a blank between two (a plain bitmap may run its digits
  // together).
  const uint64_t samples = uint64_t{w} * h * channels;
  uint64_t need = samples * 2 - 1;
  if (!ascii)
    need = bitmap ? uint64_t{(w + 7) / 8} * h : samples * sampleBytes;
  else if (bitmap)
    need = samples;
  if (r.remaining() < need) {
    out.SetLastError("PNM: file too short");
    return false;
  }
  if (!out.Create(w, h, bpp)) return false;
  if (bitmap) {
    const RGBQUAD wb[2] = {MakeRgb(255, 255, 255), MakeRgb(0, 0, 0)};
    out.SetPalette(wb, 2);
  }
  auto scale = [&](uint32_t v) -> uint8_t {
    if (v > maxval) v = maxval;
    return static_cast<uint8_t>(maxval == 255 ? v : (v * 255 + maxval / 2) / maxval);
  };
  for (uint32_t row = 0; row < h; ++row) {
    uint8_t* d = out.GetBits(h - 1 - row);
    if (bitmap && !ascii) {
      std::memcpy(d, r.here(), (w + 7) / 8);
      r.skip((w + 7) / 8);
      continue;
    }
    for (uint32_t x = 0; x < w; ++x) {
      for (uint32_t c = 0; c < channels; ++c) {
        uint32_t v = 0;
        if (ascii) {
          if (bitmap) {
            // Plain bitmaps may run their digits together.
            uint8_t ch = r.u8();
            while (!r.failed() && (std::isspace(ch) || ch == '#')) {
              if (ch == '#') while (!r.failed() && ch != '\n') ch = r.u8();
              ch = r.u8();
            }
            if (r.failed() || (ch != '0' && ch != '1')) { out.Destroy(); out.SetLastError("PNM: bad data"); return false; }
            v = ch - '0';
          } else if (!HeaderNumber(r, v) && !(r.remaining() == 0 && row == h - 1 && x == w - 1 && c == channels - 1)) {
            out.Destroy();
            out.SetLastError("PNM: bad data");
            return false;
          }
        } else {
          v = sampleBytes == 2 ? r.u16be() : r.u8();
        }
        if (bitmap) {
          out.SetPixelIndex(static_cast<int32_t>(x), static_cast<int32_t>(h - 1 - row), static_cast<uint8_t>(v & 1));
        } else if (color) {
          d[3 * x + (2 - c)] = scale(v);
        } else {
          d[x] = scale(v);
        }
      }
    }
  }
  return true;
}

bool EncodePnm(const CxImage& img, std::vector<uint8_t>& out, std::string&) {
  const uint32_t w = img.GetWidth(), h = img.GetHeight();
  const bool bitmap = img.GetBpp() == 1;
  const bool gray = img.GetBpp() == 8 && img.IsGrayScale();
  char header[64];
  const int n = bitmap ? std::snprintf(header, sizeof header, "P4\n%u %u\n", w, h)
                       : std::snprintf(header, sizeof header, "P%d\n%u %u\n255\n", gray ? 5 : 6, w, h);
  PutBytes(out, header, static_cast<size_t>(n));
  for (uint32_t row = 0; row < h; ++row) {
    const auto y = static_cast<int32_t>(h - 1 - row);
    if (bitmap) {
      std::vector<uint8_t> line((w + 7) / 8, 0);
      for (uint32_t x = 0; x < w; ++x) {
        const RGBQUAD c = img.GetPixelColor(static_cast<int32_t>(x), y, false);
        if ((c.rgbRed * 299u + c.rgbGreen * 587u + c.rgbBlue * 114u) / 1000u < 128)
          line[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
      PutBytes(out, line.data(), line.size());
    } else if (gray) {
      const uint8_t* s = img.GetBits(static_cast<uint32_t>(y));
      for (uint32_t x = 0; x < w; ++x) Put8(out, img.GetPaletteColor(s[x]).rgbRed);
    } else {
      for (uint32_t x = 0; x < w; ++x) {
        const RGBQUAD c = img.GetPixelColor(static_cast<int32_t>(x), y, false);
        Put8(out, c.rgbRed); Put8(out, c.rgbGreen); Put8(out, c.rgbBlue);
      }
    }
  }
  return true;
}

}  // namespace picture::codec
