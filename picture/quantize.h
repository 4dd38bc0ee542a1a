// Palette reduction shared by DecreaseBpp and the GIF writer.
#pragma once

#include <vector>

#include "picture/ximage.h"

namespace picture::codec {

// At most maxColors colours for a 24-bit picture: its exact colours when it
// has no more, else a median-cut palette.
std::vector<RGBQUAD> BuildPalette(const CxImage& img24, int maxColors);
// The index of the palette entry nearest to the colour.
int NearestIndex(const std::vector<RGBQUAD>& palette, uint8_t r, uint8_t g, uint8_t b);
// An 8-bit picture of img24's pixels mapped to the palette. False when the
// picture cannot be allocated.
bool MapToPalette(const CxImage& img24, const std::vector<RGBQUAD>& palette, CxImage& out);

}  // namespace picture::codec
