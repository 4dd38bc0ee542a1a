// Hostile JPEGs made on the spot from a real progressive one: its last scan
// repeated many times, or thousands of application markers before its frame.
// Shared by the kit's tests, the converter's and the promotion picture's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "picture/ximage.h"

namespace picture::test {

// A progressive JPEG of w x h pixels (ten scans, colour halved each way)
// written by the kit's encoder.
inline std::vector<uint8_t> ProgressiveJpeg(uint32_t w, uint32_t h) {
  CxImage img;
  img.Create(w, h, 24);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      img.SetPixelColor(static_cast<int32_t>(x), static_cast<int32_t>(y),
                        MakeRgb(static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 5), static_cast<uint8_t>((x ^ y) * 3)));
  img.SetCodecOption(JPEG_OPTION_PROGRESSIVE, IMAGE_FORMAT_JPG);
  img.SetJpegQuality(75);
  std::vector<uint8_t> out;
  img.Encode(out, IMAGE_FORMAT_JPG);
  return out;
}

// Where each marker of a JPEG starts, entropy-coded data skipped (a 0xFF
// byte there is followed by 0x00 or a restart code).
inline std::vector<size_t> MarkerOffsets(const std::vector<uint8_t>& j) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 1 < j.size(); ++i) {
    if (j[i] != 0xFF || j[i + 1] == 0x00 || j[i + 1] == 0xFF || (j[i + 1] >= 0xD0 && j[i + 1] <= 0xD7)) continue;
    at.push_back(i);
    // A marker with a length: its payload is no place to look for markers.
    if (j[i + 1] != 0xD8 && j[i + 1] != 0xD9 && i + 3 < j.size()) i += 1 + ((size_t{j[i + 2]} << 8) | j[i + 3]);
  }
  return at;
}

// The number of scans (start-of-scan markers) in a JPEG.
inline size_t ScanCount(const std::vector<uint8_t>& j) {
  size_t n = 0;
  for (size_t at : MarkerOffsets(j)) n += j[at + 1] == 0xDA;
  return n;
}

// The JPEG with its last scan (and the tables written just before it)
// repeated `copies` more times before the end marker. libjpeg reads every
// copy as one more pass over all the picture's coefficients.
inline std::vector<uint8_t> WithRepeatedLastScan(const std::vector<uint8_t>& j, size_t copies) {
  const std::vector<size_t> markers = MarkerOffsets(j);
  // The last scan's tables start right after the scan before it.
  size_t lastSos = 0, previousSos = 0;
  for (size_t at : markers)
    if (j[at + 1] == 0xDA) previousSos = lastSos, lastSos = at;
  size_t start = lastSos;
  for (size_t at : markers)
    if (at > previousSos && at < lastSos) {
      start = at;
      break;
    }
  const size_t end = j.size() - 2;  // the end marker
  std::vector<uint8_t> out(j.begin(), j.begin() + static_cast<std::ptrdiff_t>(end));
  for (size_t i = 0; i < copies; ++i)
    out.insert(out.end(), j.begin() + static_cast<std::ptrdiff_t>(start), j.begin() + static_cast<std::ptrdiff_t>(end));
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// The JPEG with `blocks` APP1 markers right after its start marker, each
// holding `payload`.
inline std::vector<uint8_t> WithApp1Markers(const std::vector<uint8_t>& j, size_t blocks,
                                            const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> marker = {0xFF, 0xE1, static_cast<uint8_t>((payload.size() + 2) >> 8),
                                 static_cast<uint8_t>(payload.size() + 2)};
  marker.insert(marker.end(), payload.begin(), payload.end());
  std::vector<uint8_t> out(j.begin(), j.begin() + 2);
  out.reserve(j.size() + blocks * marker.size());
  for (size_t i = 0; i < blocks; ++i) out.insert(out.end(), marker.begin(), marker.end());
  out.insert(out.end(), j.begin() + 2, j.end());
  return out;
}

}  // namespace picture::test
