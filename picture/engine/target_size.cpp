/*
 * Fits a picture's JPEG encoding into a byte budget, first by quality alone, then by scale.
 * Quality is found by binary search over in-memory encodings. If even the lowest quality is too
 * large, the scale is bisected over copies of the untouched original, and each trial gets its own
 * quality search. The largest trial that fits replaces the picture. Each encoding leaves its
 * quality set on the picture, so the final quality is set again at the end.
 */
#include "picture/engine/target_size.h"

#include <algorithm>
#include <vector>

namespace picture {

namespace {

constexpr uint8_t kHighestQuality = 95;
constexpr int kScaleSteps = 12;
constexpr int32_t kSmallestSide = 16;

int32_t ScaledSide(uint32_t side, double scale) {
  // Rounds to the nearest pixel, with a floor of 16: side 4000 at scale 0.5 gives 2000, side 50 at
  // 0.1 gives 16.
  return std::max<int32_t>(kSmallestSide, static_cast<int32_t>(side * scale + 0.5));
}

CxImage ResampledCopy(const CxImage& source, int32_t w, int32_t h, int interpolation) {
  CxImage copy;
  copy.Copy(source, true, true, true, false);
  copy.Resample2(w, h, interpolation, OM_REPEAT, nullptr, true);
  return copy;
}

}  // namespace

int64_t GetJpegEncodedSize(CxImage& picture, uint8_t quality) {
  picture.SetJpegQuality(quality);
  std::vector<uint8_t> out;
  if (!picture.Encode(out, IMAGE_FORMAT_JPG)) return -1;
  return static_cast<int64_t>(out.size());
}

uint8_t SearchJpegQuality(CxImage& picture, uint64_t budget, uint8_t lowest, uint8_t highest, bool& fits) {
  fits = false;
  auto tooLarge = [&](uint8_t q) {
    const int64_t s = GetJpegEncodedSize(picture, q);
    return s < 0 || static_cast<uint64_t>(s) > budget;
  };
  // The search assumes size grows with quality. If the lowest quality fails, no higher one is
  // tried.
  if (tooLarge(lowest)) return lowest;
  fits = true;
  uint8_t best = lowest;
  int lo = lowest, hi = highest;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    if (tooLarge(static_cast<uint8_t>(mid))) {
      if (mid == 0) break;
      hi = mid - 1;
    } else {
      best = static_cast<uint8_t>(mid);
      lo = mid + 1;
    }
  }
  return best;
}

bool FitJpegToFileSize(CxImage& picture, uint64_t budget, uint8_t lowest, int interpolation) {
  if (!picture.IsValid() || budget == 0) return false;
  bool fits = false;
  const uint8_t q = SearchJpegQuality(picture, budget, lowest, kHighestQuality, fits);
  if (fits) {
    // The search leaves whichever quality it tried last set on the picture, which need not be q.
    picture.SetJpegQuality(q);
    return true;
  }
  CxImage original;
  original.Copy(picture, true, true, true, false);
  const uint32_t W = original.GetWidth(), H = original.GetHeight();
  // lo is the largest scale known to fit and hi the smallest known to fail, so twelve halvings
  // narrow the scale to within 1/4096.
  double lo = 0.0, hi = 1.0;
  bool found = false;
  CxImage best;
  uint8_t bestQuality = lowest;
  for (int step = 0; step < kScaleSteps; ++step) {
    const double s = (lo + hi) / 2;
    const int32_t h = ScaledSide(H, s), w = ScaledSide(W, s);
    CxImage trial = ResampledCopy(original, w, h, interpolation);
    bool trialFits = false;
    const uint8_t tq = SearchJpegQuality(trial, budget, lowest, kHighestQuality, trialFits);
    if (trialFits) {
      found = true;
      best.Transfer(trial);
      bestQuality = tq;
      lo = s;
    } else {
      hi = s;
    }
    // Once both sides sit at the 16-pixel floor, smaller scales give the same trial.
    if (w == kSmallestSide && h == kSmallestSide) break;
  }
  if (found) {
    picture.Copy(best, true, true, true, false);
    picture.SetJpegQuality(bestQuality);
    return true;
  }
  // The scale that brings the shorter side to 16, capped at 1 so a small picture is not enlarged:
  // 4000 x 3000 gives about 0.00533, so 21 x 16.
  const double m = std::min(1.0, std::max(16.0 / std::max(W, 1u), 16.0 / std::max(H, 1u)));
  CxImage fallback = ResampledCopy(original, ScaledSide(W, m), ScaledSide(H, m), interpolation);
  picture.Copy(fallback, true, true, true, false);
  picture.SetJpegQuality(lowest);
  return false;
}

}  // namespace picture
