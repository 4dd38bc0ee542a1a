// PGX, the JPEG 2000 test format: one grey component, "PG", byte order ML
// (big-endian) or LM, an optional sign, the depth in bits, width and height
// on one header line, then the samples (1, 2 or 4 bytes each by depth).
#include <cctype>
#include <cstdio>
#include <cstring>

#include "picture/codecs.h"

namespace picture::codec {

// Reads the single header line, then one sample per pixel, and stores each as an 8-bit grey value
// in rows kept bottom-up, so file row 0 goes to stored row h-1.
bool DecodePgx(Bytes in, CxImage& out) {
  if (in.size < 10 || in.data[0] != 'P' || in.data[1] != 'G') { out.SetLastError("PGX: not a PGX file"); return false; }
  size_t eol = 0;
  while (eol < in.size && eol < 256 && in.data[eol] != '\n') ++eol;
  if (eol >= in.size || eol >= 256) { out.SetLastError("PGX: bad header"); return false; }
  std::string header(reinterpret_cast<const char*>(in.data), eol);
  char order[3] = {0, 0, 0};
  char sign = '+';
  unsigned depth = 0, w = 0, h = 0;
  const char* p = header.c_str() + 2;
  while (*p == ' ') ++p;
  if (std::strncmp(p, "ML", 2) && std::strncmp(p, "LM", 2)) { out.SetLastError("PGX: bad header"); return false; }
  order[0] = p[0];
  p += 2;
  while (*p == ' ') ++p;
  if (*p == '+' || *p == '-') sign = *p++;
  int used = 0;
  // %n records how far the three numbers reached, so trailing text can be checked below.
  if (std::sscanf(p, " %u %u %u%n", &depth, &w, &h, &used) != 3 || depth == 0 || depth > 32 || !w || !h) {
    out.SetLastError("PGX: bad header");
    return false;
  }
  for (const char* q = p + used; *q; ++q)
    if (!std::isspace(static_cast<unsigned char>(*q))) { out.SetLastError("PGX: bad header"); return false; }
  // A 12-bit depth, for example, takes two bytes a sample.
  const size_t sampleBytes = depth <= 8 ? 1 : depth <= 16 ? 2 : 4;
  Reader r(Bytes{in.data + eol + 1, in.size - eol - 1});
  // The size is checked against the data before the picture is created.
  if (r.remaining() < uint64_t{w} * h * sampleBytes) { out.SetLastError("PGX: file too short"); return false; }
  if (!CheckPictureSize(w, h, 8, out) || !out.Create(w, h, 8)) return false;
  const bool bigEndian = order[0] == 'M';
  const uint64_t range = (uint64_t{1} << depth) - 1;
  for (uint32_t row = 0; row < h; ++row) {
    uint8_t* d = out.GetBits(h - 1 - row);
    for (uint32_t x = 0; x < w; ++x) {
      uint64_t v = 0;
      for (size_t b = 0; b < sampleBytes; ++b) {
        const uint64_t byte = r.u8();
        // For LM the byte at position b is shifted by 8*b, so the first byte is the lowest.
        v = bigEndian ? (v << 8) | byte : v | (byte << (8 * b));
      }
      v &= range;
      // Adding half the range turns two's complement into offset form: at depth 8, 0x80 (-128)
      // becomes 0 and 0x7F (127) becomes 255.
      if (sign == '-') v = (v + (uint64_t{1} << (depth - 1))) & range;  // signed samples centred
      // Other depths are scaled to 0..255: at depth 12, 4095 gives 255 and 2048 gives 127.
      d[x] = static_cast<uint8_t>(depth == 8 ? v : v * 255 / range);
    }
  }
  return true;
}

bool EncodePgx(const CxImage& img, std::vector<uint8_t>& out, std::string&) {
  const uint32_t w = img.GetWidth(), h = img.GetHeight();
  char header[64];
  const int n = std::snprintf(header, sizeof header, "PG ML + 8 %u %u\n", w, h);
  PutBytes(out, header, static_cast<size_t>(n));
  for (uint32_t row = 0; row < h; ++row) {
    const auto y = static_cast<int32_t>(h - 1 - row);
    for (uint32_t x = 0; x < w; ++x) {
      const RGBQUAD c = img.GetPixelColor(static_cast<int32_t>(x), y, false);
      // Grey from the weights 0.299, 0.587 and 0.114, rounded by adding 500 before dividing by
      // 1000.
      Put8(out, (c.rgbRed * 299u + c.rgbGreen * 587u + c.rgbBlue * 114u + 500u) / 1000u);
    }
  }
  return true;
}

}  // namespace picture::codec
