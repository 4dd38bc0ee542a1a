// ZSoft PCX: 1-bit, 2-bit (CGA), 4-bit (packed, or in two to four 1-bit
// planes), 8-bit with the 256-colour trailer, and 24-bit in three planes,
// run-length encoded.
#include <algorithm>
#include <cstring>
#include <string>

#include "picture/codecs.h"

namespace picture::codec {

bool DecodePcx(Bytes in, CxImage& out) {
  Reader r(in);
  if (in.size < 128) { out.SetLastError("PCX: file too short"); return false; }
  const uint8_t maker = r.u8(), version = r.u8(), encoding = r.u8(), bpp = r.u8();
  const uint16_t xmin = r.u16le(), ymin = r.u16le(), xmax = r.u16le(), ymax = r.u16le();
  const uint16_t hdpi = r.u16le(), vdpi = r.u16le();
  uint8_t egaPalette[48];
  r.bytes(egaPalette, 48);
  const uint8_t reserved = r.u8(), planes = r.u8();
  const uint16_t statedBytesPerLine = r.u16le();
  if (maker != 10 || (version != 0 && version != 2 && version != 3 && version != 4 && version != 5) ||
      encoding > 1 || reserved != 0 || xmax < xmin || ymax < ymin) {
    out.SetLastError("PCX: not a PCX file");
    return false;
  }
  // Indices of 1, 2 or 4 bits in up to eight bits of planes (CGA's 2 bits,
  // EGA's two to four 1-bit planes), 8-bit indices, and 8-bit RGB planes.
  const bool indexed = (bpp == 1 || bpp == 2 || bpp == 4) && planes >= 1 && bpp * planes <= 8;
  const bool known = indexed || (bpp == 8 && (planes == 1 || planes == 3 || planes == 4));
  if (!known) {
    out.SetLastError("PCX: " + std::to_string(planes) + " planes of " + std::to_string(bpp) +
                     " bits a pixel are not supported");
    return false;
  }
  const uint32_t w = xmax - xmin + 1u, h = ymax - ymin + 1u;
  // A line length too short for the width is a writer's mistake: the lines
  // are taken as long as the width needs (even, as the format wants), as
  // other readers take them; a file whose data then runs out is cut short.
  const uint32_t needed = (w * bpp + 7) / 8;
  const uint32_t bytesPerLine = statedBytesPerLine >= needed ? statedBytesPerLine : needed + needed % 2;
  const uint32_t outBpp = bpp == 8 && planes >= 3 ? 24 : (bpp == 1 && planes == 1) ? 1 : (bpp * planes <= 4 ? 4 : 8);
  if (!CheckPictureSize(w, h, outBpp, out) || !out.Create(w, h, outBpp)) return false;
  if (hdpi) out.SetXDPI(hdpi);
  if (vdpi) out.SetYDPI(vdpi);
  if (outBpp == 1) {
    const RGBQUAD bw[2] = {MakeRgb(0, 0, 0), MakeRgb(255, 255, 255)};
    out.SetPalette(bw, 2);
  } else if (outBpp == 4) {
    // The header's sixteen colours (a CGA file's writer puts its four there).
    for (int i = 0; i < 16; ++i)
      out.SetPaletteColor(static_cast<uint8_t>(i), MakeRgb(egaPalette[3 * i], egaPalette[3 * i + 1], egaPalette[3 * i + 2]));
  } else if (outBpp == 8) {
    if (in.size >= 769 + 128 && in.data[in.size - 769] == 0x0C) {
      const uint8_t* p = in.data + in.size - 768;
      for (int i = 0; i < 256; ++i) out.SetPaletteColor(static_cast<uint8_t>(i), MakeRgb(p[3 * i], p[3 * i + 1], p[3 * i + 2]));
    }
  }
  r.seek(128);
  const size_t lineBytes = static_cast<size_t>(bytesPerLine) * planes;
  std::vector<uint8_t> line(lineBytes);
  for (uint32_t row = 0; row < h; ++row) {
    size_t n = 0;
    while (n < lineBytes) {
      uint8_t b = r.u8();
      uint32_t count = 1;
      if (encoding == 1 && (b & 0xC0) == 0xC0) {
        count = b & 0x3Fu;
        b = r.u8();
      }
      if (r.failed()) { out.Destroy(); out.SetLastError("PCX: file too short"); return false; }
      // A run may reach into the next line; the rest is dropped.
      const size_t take = std::min<size_t>(count, lineBytes - n);
      std::memset(&line[n], b, take);
      n += take;
    }
    const uint32_t y = h - 1 - row;
    uint8_t* d = out.GetBits(y);
    if (outBpp == 24) {
      for (uint32_t x = 0; x < w; ++x) {
        d[3 * x + 2] = line[x];
        d[3 * x + 1] = line[bytesPerLine + x];
        d[3 * x] = line[2u * bytesPerLine + x];
      }
    } else if (planes > 1 || bpp == 2) {
      // The first plane holds the lowest bits of each index.
      const uint32_t mask = (1u << bpp) - 1;
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t bit = x * bpp;
        uint32_t v = 0;
        for (uint32_t p = 0; p < planes; ++p) {
          const uint8_t b = line[static_cast<size_t>(p) * bytesPerLine + bit / 8];
          v |= ((b >> (8 - bpp - bit % 8)) & mask) << (p * bpp);
        }
        out.SetPixelIndex(static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<uint8_t>(v));
      }
    } else {
      std::memcpy(d, line.data(), std::min<size_t>(bytesPerLine, out.GetEffWidth()));
    }
  }
  return true;
}

namespace {
void PutRle(const uint8_t* s, size_t n, std::vector<uint8_t>& out) {
  size_t i = 0;
  while (i < n) {
    size_t run = 1;
    while (i + run < n && run < 63 && s[i + run] == s[i]) ++run;
    if (run > 1 || (s[i] & 0xC0) == 0xC0) Put8(out, 0xC0u | static_cast<uint32_t>(run));
    Put8(out, s[i]);
    i += run;
  }
}
}  // namespace

bool EncodePcx(const CxImage& source, std::vector<uint8_t>& out, std::string& error) {
  CxImage converted;
  const CxImage* img = &source;
  if (source.GetBpp() < 8) {
    converted.Copy(source);
    converted.IncreaseBpp(8);
    img = &converted;
  }
  const uint32_t w = img->GetWidth(), h = img->GetHeight();
  if (w > 65535 || h > 65535) { error = "PCX: picture too large for the format"; return false; }
  const bool rgb = img->GetBpp() == 24;
  const uint32_t bytesPerLine = (w + 1) & ~1u;
  Put8(out, 10); Put8(out, 5); Put8(out, 1); Put8(out, 8);
  Put16le(out, 0); Put16le(out, 0); Put16le(out, w - 1); Put16le(out, h - 1);
  Put16le(out, std::min<uint32_t>(img->GetXDPI(), 65535));
  Put16le(out, std::min<uint32_t>(img->GetYDPI(), 65535));
  out.insert(out.end(), 48, 0);
  Put8(out, 0);
  Put8(out, rgb ? 3 : 1);
  Put16le(out, bytesPerLine);
  Put16le(out, 1);
  out.insert(out.end(), 58, 0);
  std::vector<uint8_t> line(static_cast<size_t>(bytesPerLine) * (rgb ? 3 : 1), 0);
  for (uint32_t row = 0; row < h; ++row) {
    const uint8_t* s = img->GetBits(h - 1 - row);
    if (rgb) {
      for (uint32_t x = 0; x < w; ++x) {
        line[x] = s[3 * x + 2];
        line[bytesPerLine + x] = s[3 * x + 1];
        line[2u * bytesPerLine + x] = s[3 * x];
      }
      for (int p = 0; p < 3; ++p) PutRle(&line[static_cast<size_t>(p) * bytesPerLine], bytesPerLine, out);
    } else {
      std::memcpy(line.data(), s, w);
      PutRle(line.data(), bytesPerLine, out);
    }
  }
  if (!rgb) {
    Put8(out, 0x0C);
    for (uint32_t i = 0; i < 256; ++i) {
      const RGBQUAD c = img->GetPaletteColor(static_cast<uint8_t>(i));
      Put8(out, c.rgbRed); Put8(out, c.rgbGreen); Put8(out, c.rgbBlue);
    }
  }
  return true;
}

}  // namespace picture::codec
