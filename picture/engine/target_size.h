// Fitting a JPEG output into a byte budget: the highest quality that fits,
// else the largest scale (found by bisection) at which some quality fits.
// Everything is encoded to memory; nothing touches the disk.
#pragma once

#include <cstdint>

#include "picture/ximage.h"

namespace picture {

// Size in bytes of the picture as a JPEG at `quality` (which stays set), or
// -1 when it cannot be encoded.
int64_t GetJpegEncodedSize(CxImage& picture, uint8_t quality);

// The highest quality in [lowest, highest] whose JPEG fits the budget;
// `fits` is false (and `lowest` comes back) when not even the lowest fits.
uint8_t SearchJpegQuality(CxImage& picture, uint64_t budget, uint8_t lowest, uint8_t highest, bool& fits);

// Leaves the picture (scaled down when it must be) with the JPEG quality at
// which it fits the budget: true when it fits. False, with the picture
// shrunk to a shorter side of 16 pixels at the lowest quality, when even
// that did not fit; false without change for an invalid picture or a budget
// of 0.
bool FitJpegToFileSize(CxImage& picture, uint64_t budget, uint8_t lowest, int interpolation);

}  // namespace picture
