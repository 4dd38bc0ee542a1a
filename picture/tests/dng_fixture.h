// A small DNG written with libtiff, for the camera RAW tests.
#pragma once

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace picture::test {

// A small DNG: a Bayer mosaic (RGGB) of 16-bit samples, or a one-sample
// linear picture for a monochrome camera.
inline void WriteDng(const std::string& path, bool monochrome) {
  // A failed open stops the calling test, because ASSERT_NE returns from this void function.
  TIFF* t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  const uint32_t w = 64, h = 48;
  TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // Apart from the colour tags below, this photometric code is the only tag that differs between
  // the two kinds of file.
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, monochrome ? 34892 : 32803);
  TIFFSetField(t, TIFFTAG_MAKE, "Tamberlyn");
  TIFFSetField(t, TIFFTAG_MODEL, "Test");
  static const uint8_t version[4] = {1, 4, 0, 0};
  TIFFSetField(t, TIFFTAG_DNGVERSION, version);
  TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, "Tamberlyn Test");
  // Only the mosaic file carries the 2 x 2 repeat pattern, the colour matrix and the as-shot
  // neutral. The pattern 0, 1, 1, 2 over that cell is the RGGB order named above.
  if (!monochrome) {
    static const uint16_t dim[2] = {2, 2};
    static const uint8_t pattern[4] = {0, 1, 1, 2};
    TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, dim);
    TIFFSetField(t, TIFFTAG_CFAPATTERN, 4, pattern);
    // An identity matrix and an all-ones neutral, with counts of nine and three floats passed
    // alongside.
    static const float matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    TIFFSetField(t, TIFFTAG_COLORMATRIX1, 9, matrix);
    static const float neutral[3] = {1, 1, 1};
    TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
  }
  // One strip holds all 48 rows, which the loop below writes strictly in order.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
  std::vector<uint16_t> row(w);
  for (uint32_t y = 0; y < h; ++y) {
    // Diagonal stripes repeat every 32 steps of x + y and span 8000 to 17300. For example, x 3 and
    // y 40 give 43 % 32 = 11, and 8000 + 3300 = 11300.
    for (uint32_t x = 0; x < w; ++x) row[x] = static_cast<uint16_t>(8000 + 300 * ((x + y) % 32));
    TIFFWriteScanline(t, row.data(), y, 0);
  }
  // Closing the file writes out its directory.
  TIFFClose(t);
}

}  // namespace picture::test
