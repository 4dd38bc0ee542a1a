// Resampling: a separable filter, one pass along the rows and one along the
// columns, each spread over all cores. Sample centres are aligned (output
// pixel i looks at source position (i + 0.5) x scale - 0.5), so no method
// shifts the picture; the weights of every output pixel add up to one, so a
// flat colour stays flat. When shrinking, the kernel is widened by the scale
// so that every source pixel counts (no aliasing).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "picture/filters.h"
#include "picture/parallel.h"
#include "picture/ximage.h"

namespace picture {
namespace filters {
namespace {

constexpr double kPi = 3.14159265358979323846;

double Sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = kPi * x;
  return std::sin(px) / px;
}

// Cubic from the two-parameter family (B, C) of Mitchell and Netravali.
template <int B6, int C6>  // B and C times 6
double BcCubic(double x) {
  constexpr double B = B6 / 6.0, C = C6 / 6.0;
  x = std::fabs(x);
  if (x < 1.0) return ((12 - 9 * B - 6 * C) * x * x * x + (-18 + 12 * B + 6 * C) * x * x + (6 - 2 * B)) / 6.0;
  if (x < 2.0)
    return ((-B - 6 * C) * x * x * x + (6 * B + 30 * C) * x * x + (-12 * B - 48 * C) * x + (8 * B + 24 * C)) / 6.0;
  return 0.0;
}

// Keys' cubic convolution with parameter a (times -4: a = -A4 / 4).
template <int A4>
double KeysCubic(double x) {
  constexpr double a = -A4 / 4.0;
  x = std::fabs(x);
  if (x <= 1.0) return (a + 2) * x * x * x - (a + 3) * x * x + 1;
  if (x < 2.0) return a * x * x * x - 5 * a * x * x + 8 * a * x - 4 * a;
  return 0.0;
}

double Nearest(double x) { return std::fabs(x) <= 0.5 ? 1.0 : 0.0; }
double Box(double x) {
  x = std::fabs(x);
  return x < 0.5 ? 1.0 : x == 0.5 ? 0.5 : 0.0;
}
double Triangle(double x) {
  x = std::fabs(x);
  return x < 1.0 ? 1.0 - x : 0.0;
}
double Hermite(double x) {
  x = std::fabs(x);
  return x < 1.0 ? (2 * x - 3) * x * x + 1 : 0.0;
}
double Lanczos(double x) { return std::fabs(x) < 3.0 ? Sinc(x) * Sinc(x / 3.0) : 0.0; }
double Hamming(double x) { return std::fabs(x) < 3.0 ? Sinc(x) * (0.54 + 0.46 * std::cos(kPi * x / 3.0)) : 0.0; }
double Hanning(double x) { return std::fabs(x) < 3.0 ? Sinc(x) * (0.5 + 0.5 * std::cos(kPi * x / 3.0)) : 0.0; }
double Blackman(double x) {
  return std::fabs(x) < 3.0
             ? Sinc(x) * (0.42 + 0.5 * std::cos(kPi * x / 3.0) + 0.08 * std::cos(2 * kPi * x / 3.0))
             : 0.0;
}
double PlainSinc(double x) { return std::fabs(x) < 4.0 ? Sinc(x) : 0.0; }
double Gaussian(double x) { return std::fabs(x) < 1.5 ? std::exp(-2.0 * x * x) : 0.0; }
double Quadratic(double x) {
  x = std::fabs(x);
  if (x < 0.5) return 0.75 - x * x;
  if (x < 1.5) return 0.5 * (x - 1.5) * (x - 1.5);
  return 0.0;
}
// Jinc (the Bessel function of the first kind J1 over its argument), first
// zero at 1.2197, windowed by Blackman over three of its lobes.
constexpr double kBesselSupport = 3.2383;
double Bessel(double x) {
  x = std::fabs(x);
  if (x >= kBesselSupport) return 0.0;
  const double jinc = x == 0.0 ? 1.0 : 2.0 * std::cyl_bessel_j(1.0, kPi * x) / (kPi * x);
  const double t = x / kBesselSupport;
  return jinc * (0.42 + 0.5 * std::cos(kPi * t) + 0.08 * std::cos(2 * kPi * t));
}
// A smooth bell: (1 - x^2)^2 on [-1, 1].
double Power(double x) {
  x = std::fabs(x);
  return x < 1.0 ? (1 - x * x) * (1 - x * x) : 0.0;
}

}  // namespace

Kernel KernelFor(int method) {
  switch (method) {
    case IM_NEAREST_NEIGHBOUR: return {0.5, Nearest};
    case IM_BILINEAR: return {1.0, Triangle};
    case IM_BSPLINE: return {2.0, BcCubic<6, 0>};
    case IM_BICUBIC: return {2.0, KeysCubic<4>};  // a = -1: crisper edges
    case IM_LANCZOS: return {3.0, Lanczos};
    case IM_BOX: return {0.5, Box};
    case IM_HERMITE: return {1.0, Hermite};
    case IM_HAMMING: return {3.0, Hamming};
    case IM_SINC: return {4.0, PlainSinc};
    case IM_BLACKMAN: return {3.0, Blackman};
    case IM_BESSEL: return {kBesselSupport, Bessel};
    case IM_GAUSSIAN: return {1.5, Gaussian};
    case IM_QUADRATIC: return {1.5, Quadratic};
    case IM_MITCHELL: return {2.0, BcCubic<2, 2>};
    case IM_CATROM: return {2.0, BcCubic<0, 3>};
    case IM_HANNING: return {3.0, Hanning};
    case IM_POWER: return {1.0, Power};
    case IM_BICUBIC2:
    default: return {2.0, KeysCubic<2>};  // a = -0.5
  }
}

int64_t FoldIndex(int64_t i, int64_t size, int overflow) {
  if (i >= 0 && i < size) return i;
  if (size <= 1) return 0;
  if (overflow == OM_WRAP) {
    const int64_t m = i % size;
    return m < 0 ? m + size : m;
  }
  if (overflow == OM_MIRROR) {
    const int64_t period = 2 * size;
    int64_t m = i % period;
    if (m < 0) m += period;
    return m < size ? m : period - 1 - m;
  }
  return std::clamp<int64_t>(i, 0, size - 1);
}

}  // namespace filters

namespace {

// For each output position: the first weight's index in `weights`, the
// source indices and weights, and the weight that fell outside the picture
// (for the overflow methods that paint the outside).
struct Contributions {
  std::vector<uint32_t> start;  // size n + 1
  std::vector<int32_t> index;
  std::vector<float> weight;
  std::vector<float> outside;
};

bool OutsideIsColour(int overflow) {
  return overflow == OM_COLOR || overflow == OM_BACKGROUND || overflow == OM_TRANSPARENT;
}

Contributions Weights(uint32_t srcSize, uint32_t dstSize, const filters::Kernel& kernel, int overflow,
                      bool pointSample) {
  Contributions c;
  c.start.reserve(dstSize + 1);
  c.outside.assign(dstSize, 0.0f);
  const double scale = static_cast<double>(srcSize) / dstSize;
  const double widen = std::max(scale, 1.0);
  const double support = kernel.support * widen;
  std::vector<double> raw;
  for (uint32_t i = 0; i < dstSize; ++i) {
    c.start.push_back(static_cast<uint32_t>(c.index.size()));
    const double center = (i + 0.5) * scale - 0.5;
    if (pointSample) {
      // A sample point exactly on a pixel boundary takes the pixel on the
      // side of the centre, so mirrored outputs pick mirrored pixels.
      const double t = (i + 0.5) * scale;
      auto k = static_cast<int64_t>(std::floor(t));
      if (t == std::floor(t) && 2 * k > static_cast<int64_t>(srcSize)) --k;
      c.index.push_back(static_cast<int32_t>(std::clamp<int64_t>(k, 0, srcSize - 1)));
      c.weight.push_back(1.0f);
      continue;
    }
    const auto first = static_cast<int64_t>(std::ceil(center - support));
    const auto last = static_cast<int64_t>(std::floor(center + support));
    raw.clear();
    double sum = 0;
    for (int64_t k = first; k <= last; ++k) {
      const double w = kernel.weight((static_cast<double>(k) - center) / widen);
      raw.push_back(w);
      sum += w;
    }
    if (std::fabs(sum) < 1e-9) {  // a kernel narrower than the gap: take the nearest pixel
      const auto k = static_cast<int64_t>(std::floor(center + 0.5));
      c.index.push_back(static_cast<int32_t>(filters::FoldIndex(k, srcSize, overflow)));
      c.weight.push_back(1.0f);
      continue;
    }
    for (int64_t k = first; k <= last; ++k) {
      const double w = raw[static_cast<size_t>(k - first)] / sum;
      if (w == 0.0) continue;
      if ((k < 0 || k >= static_cast<int64_t>(srcSize)) && OutsideIsColour(overflow)) {
        c.outside[i] += static_cast<float>(w);
        continue;
      }
      c.index.push_back(static_cast<int32_t>(filters::FoldIndex(k, srcSize, overflow)));
      c.weight.push_back(static_cast<float>(w));
    }
  }
  c.start.push_back(static_cast<uint32_t>(c.index.size()));
  return c;
}

inline uint8_t ToByte(float v) {
  return static_cast<uint8_t>(v <= 0.0f ? 0 : v >= 255.0f ? 255 : static_cast<int>(v + 0.5f));
}

// Planes of interleaved 8-bit samples with a row stride.
struct Plane {
  uint8_t* data;
  size_t stride;
};
struct ConstPlane {
  const uint8_t* data;
  size_t stride;
};

// Filters `channels`-sample pixels along rows: src w x h -> dst dw x h.
void HorizontalPass(ConstPlane src, Plane dst, uint32_t h, uint32_t dw, int channels, const Contributions& c,
                    const float* outsideValue) {
  ParallelFor(h, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
      const uint8_t* s = src.data + y * src.stride;
      uint8_t* d = dst.data + y * dst.stride;
      for (uint32_t x = 0; x < dw; ++x) {
        const uint32_t b = c.start[x], e = c.start[x + 1];
        if (channels == 3) {
          float r0 = c.outside[x] * outsideValue[0], r1 = c.outside[x] * outsideValue[1],
                r2 = c.outside[x] * outsideValue[2];
          for (uint32_t k = b; k < e; ++k) {
            const uint8_t* p = s + 3 * static_cast<size_t>(c.index[k]);
            const float w = c.weight[k];
            r0 += w * p[0];
            r1 += w * p[1];
            r2 += w * p[2];
          }
          d[3 * x] = ToByte(r0);
          d[3 * x + 1] = ToByte(r1);
          d[3 * x + 2] = ToByte(r2);
        } else {
          float r0 = c.outside[x] * outsideValue[0];
          for (uint32_t k = b; k < e; ++k) r0 += c.weight[k] * s[c.index[k]];
          d[x] = ToByte(r0);
        }
      }
    }
  });
}

// Filters along columns: src w x h -> dst w x dh; rows are accumulated whole
// so that memory is read in order.
void VerticalPass(ConstPlane src, Plane dst, uint32_t w, uint32_t dh, int channels, const Contributions& c,
                  const float* outsideValue) {
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(channels);
  ParallelFor(dh, [&](size_t y0, size_t y1) {
    std::vector<float> acc(n);
    for (size_t y = y0; y < y1; ++y) {
      const float out = c.outside[y];
      for (size_t i = 0; i < n; ++i) acc[i] = out * outsideValue[i % static_cast<size_t>(channels)];
      for (uint32_t k = c.start[y]; k < c.start[y + 1]; ++k) {
        const uint8_t* s = src.data + static_cast<size_t>(c.index[k]) * src.stride;
        const float wgt = c.weight[k];
        for (size_t i = 0; i < n; ++i) acc[i] += wgt * s[i];
      }
      uint8_t* d = dst.data + y * dst.stride;
      for (size_t i = 0; i < n; ++i) d[i] = ToByte(acc[i]);
    }
  }, 4);
}

// Resamples one plane of `channels` samples a pixel. Rows of both planes run
// bottom-up, like the stored pixels; the vertical weights are computed on
// that order too, which is the mirror image of the top-down order and so
// gives the same result for a symmetric kernel.
bool ResamplePlane(ConstPlane src, uint32_t sw, uint32_t sh, Plane dst, uint32_t dw, uint32_t dh, int channels,
                   const filters::Kernel& kernel, int overflow, bool pointSample, const float* outsideValue) {
  const Contributions cx = Weights(sw, dw, kernel, overflow, pointSample);
  const Contributions cy = Weights(sh, dh, kernel, overflow, pointSample);
  const size_t midStride = static_cast<size_t>(dw) * static_cast<size_t>(channels);
  ChargedBuffer mid = AllocateCharged(midStride * sh);
  if (!mid) return false;
  HorizontalPass(src, Plane{mid.get(), midStride}, sh, dw, channels, cx, outsideValue);
  VerticalPass(ConstPlane{mid.get(), midStride}, dst, dw, dh, channels, cy, outsideValue);
  return true;
}

// Pictures with alpha are filtered in premultiplied form: every colour
// sample counts by its pixel's opacity, so a transparent pixel's colour
// (often black) never bleeds into its opaque neighbours as a dark fringe.
// The intermediate rows hold colour x alpha and alpha x 255 (both 0 to
// 65025) as 16-bit integers; the colour is divided back out at the end.
constexpr float kPremultipliedMax = 65535.0f;

inline uint16_t ToWord(float v) {
  return static_cast<uint16_t>(v <= 0.0f ? 0 : v >= kPremultipliedMax ? 65535 : static_cast<int>(v + 0.5f));
}

// Along rows: `colours` samples a pixel in `src` and one alpha sample in
// `alpha` (opaque where it is null) -> colours + 1 premultiplied words a
// pixel in `mid`, dw x h.
template <int kColours>
void PremultipliedHorizontalPass(ConstPlane src, ConstPlane alpha, uint16_t* mid, uint32_t h, uint32_t dw,
                                 const Contributions& c, const float* outsideValue) {
  constexpr size_t n = kColours + 1;
  ParallelFor(h, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
      const uint8_t* s = src.data + y * src.stride;
      const uint8_t* a = alpha.data ? alpha.data + y * alpha.stride : nullptr;
      uint16_t* d = mid + y * dw * n;
      for (uint32_t x = 0; x < dw; ++x) {
        float acc[n];
        for (size_t i = 0; i < n; ++i) acc[i] = c.outside[x] * outsideValue[i];
        for (uint32_t k = c.start[x], e = c.start[x + 1]; k < e; ++k) {
          const auto at = static_cast<size_t>(c.index[k]);
          const float w = c.weight[k] * (a ? a[at] : 255.0f);
          const uint8_t* p = s + at * kColours;
          for (size_t i = 0; i < kColours; ++i) acc[i] += w * p[i];
          acc[kColours] += w * 255.0f;
        }
        for (size_t i = 0; i < n; ++i) d[x * n + i] = ToWord(acc[i]);
      }
    }
  });
}

// The source pixel nearest to each output pixel's centre along one side.
std::vector<uint32_t> NearestIndices(uint32_t srcSize, uint32_t dstSize) {
  std::vector<uint32_t> nearest(dstSize);
  const double scale = static_cast<double>(srcSize) / dstSize;
  for (uint32_t i = 0; i < dstSize; ++i)
    nearest[i] = static_cast<uint32_t>(std::min<double>(std::floor((i + 0.5) * scale), srcSize - 1));
  return nearest;
}

// Along columns, dividing the colour back out: `mid` dw x sh -> the colour
// and alpha planes, dw x dh. A fully transparent result has no colour of
// its own: it takes the (hidden) colour of the source pixel nearest to it,
// so that a flat format, which drops alpha, shows what it showed before.
void PremultipliedVerticalPass(const uint16_t* mid, ConstPlane src, Plane dst, Plane alpha, uint32_t dw,
                               uint32_t dh, int colours, const Contributions& c, const float* outsideValue,
                               const std::vector<uint32_t>& nearestX, const std::vector<uint32_t>& nearestY) {
  const size_t n = static_cast<size_t>(colours) + 1;
  const size_t rowWords = static_cast<size_t>(dw) * n;
  ParallelFor(dh, [&](size_t y0, size_t y1) {
    std::vector<float> acc(rowWords);
    for (size_t y = y0; y < y1; ++y) {
      const float out = c.outside[y];
      for (size_t i = 0; i < rowWords; ++i) acc[i] = out * outsideValue[i % n];
      for (uint32_t k = c.start[y]; k < c.start[y + 1]; ++k) {
        const uint16_t* s = mid + static_cast<size_t>(c.index[k]) * rowWords;
        const float wgt = c.weight[k];
        for (size_t i = 0; i < rowWords; ++i) acc[i] += wgt * s[i];
      }
      uint8_t* d = dst.data + y * dst.stride;
      uint8_t* a = alpha.data + y * alpha.stride;
      const uint8_t* hidden = src.data + nearestY[y] * src.stride;
      for (uint32_t x = 0; x < dw; ++x) {
        const float* p = &acc[x * n];
        const float opacity = p[colours];
        a[x] = ToByte(opacity / 255.0f);
        uint8_t* q = d + static_cast<size_t>(x) * colours;
        if (a[x] == 0) {
          std::memcpy(q, hidden + static_cast<size_t>(nearestX[x]) * colours, static_cast<size_t>(colours));
          continue;
        }
        const float unscale = 255.0f / opacity;
        for (int i = 0; i < colours; ++i) q[i] = ToByte(p[i] * unscale);
      }
    }
  }, 4);
}

bool ResamplePremultiplied(ConstPlane src, ConstPlane alpha, uint32_t sw, uint32_t sh, Plane dst, Plane dstAlpha,
                           uint32_t dw, uint32_t dh, int colours, const filters::Kernel& kernel, int overflow,
                           bool pointSample, const float* outsideValue) {
  const Contributions cx = Weights(sw, dw, kernel, overflow, pointSample);
  const Contributions cy = Weights(sh, dh, kernel, overflow, pointSample);
  const size_t words = static_cast<size_t>(dw) * sh * (static_cast<size_t>(colours) + 1);
  ChargedBuffer mid = AllocateCharged(words * sizeof(uint16_t));
  if (!mid) return false;
  auto* m = reinterpret_cast<uint16_t*>(mid.get());
  if (colours == 1) PremultipliedHorizontalPass<1>(src, alpha, m, sh, dw, cx, outsideValue);
  else PremultipliedHorizontalPass<3>(src, alpha, m, sh, dw, cx, outsideValue);
  PremultipliedVerticalPass(m, src, dst, dstAlpha, dw, dh, colours, cy, outsideValue, NearestIndices(sw, dw),
                            NearestIndices(sh, dh));
  return true;
}

}  // namespace

bool CxImage::Resample2(int32_t newWidth, int32_t newHeight, int method, int overflow, CxImage* dest,
                        bool disableAveraging) {
  if (!pixels_) return false;
  if (newWidth < 1 || newHeight < 1) {
    lastError_ = "Resample2: invalid size";
    return false;
  }
  const auto dw = static_cast<uint32_t>(newWidth), dh = static_cast<uint32_t>(newHeight);
  if (dw == width_ && dh == height_) {
    if (dest) dest->Copy(*this);
    return true;
  }
  if (static_cast<uint64_t>(dw) * dh * 3 > GetMaxPictureBytes()) {
    lastError_ = "Resample2: picture too large for the memory limit";
    return false;
  }
  // Grey ramps are filtered as their index values; other palettes as colour.
  const bool grey = bpp_ == 8 && IsGrayScale();
  const CxImage* source = this;
  CxImage promoted;
  if (bpp_ < 24 && !grey) {
    promoted.Copy(*this);
    if (!promoted.IncreaseBpp(24)) return false;
    source = &promoted;
  }
  const bool shrinking = dw < width_ || dh < height_;
  const bool pointSample = method == IM_NEAREST_NEIGHBOUR && (disableAveraging || !shrinking);
  const filters::Kernel kernel = filters::KernelFor(method == IM_NEAREST_NEIGHBOUR ? IM_BOX : method);
  const int channels = grey ? 1 : 3;

  RGBQUAD outsideColour = MakeRgb(255, 255, 255);
  if (overflow == OM_COLOR || overflow == OM_BACKGROUND) {
    RGBQUAD bkg;
    if (GetBkgColor(&bkg)) outsideColour = bkg;
  }
  const float outsideValue[3] = {
      static_cast<float>(grey ? outsideColour.rgbRed : outsideColour.rgbBlue),
      static_cast<float>(outsideColour.rgbGreen), static_cast<float>(outsideColour.rgbRed)};

  CxImage result;
  result.CopySettingsFrom(*source);
  if (!result.Create(dw, dh, grey ? 8 : 24)) {
    lastError_ = result.lastError_;
    return false;
  }
  if (grey) result.palette_ = palette_;
  if (source->alpha_ || overflow == OM_TRANSPARENT) {
    // Outside the picture: the replacement colour, opaque, or nothing at all.
    float outsidePremultiplied[4] = {0, 0, 0, 0};
    if (overflow != OM_TRANSPARENT) {
      for (int i = 0; i < channels; ++i) outsidePremultiplied[i] = outsideValue[i] * 255.0f;
      outsidePremultiplied[channels] = 255.0f * 255.0f;
    }
    if (!result.AlphaCreate() ||
        !ResamplePremultiplied(ConstPlane{source->pixels_.get(), source->effWidth_},
                               ConstPlane{source->alpha_.get(), width_}, width_, height_,
                               Plane{result.pixels_.get(), result.effWidth_}, Plane{result.alpha_.get(), dw}, dw, dh,
                               channels, kernel, overflow, pointSample, outsidePremultiplied)) {
      lastError_ = "Resample2: out of memory";
      return false;
    }
  } else if (!ResamplePlane(ConstPlane{source->pixels_.get(), source->effWidth_}, width_, height_,
                            Plane{result.pixels_.get(), result.effWidth_}, dw, dh, channels, kernel, overflow,
                            pointSample, outsideValue)) {
    lastError_ = "Resample2: out of memory";
    return false;
  }
  result.nExifOrientation = nExifOrientation;
  if (dest) {
    dest->Transfer(result);
    dest->nExifOrientation = nExifOrientation;
  } else {
    Transfer(result);
  }
  return true;
}

bool CxImage::Resample(int32_t newWidth, int32_t newHeight, int mode, CxImage* dest) {
  const int method = mode == 1 ? IM_BILINEAR : mode == 2 ? IM_NEAREST_NEIGHBOUR : IM_BICUBIC2;
  return Resample2(newWidth, newHeight, method, OM_REPEAT, dest, true);
}

bool CxImage::Thumbnail(int32_t width, int32_t height, RGBQUAD canvasColor, CxImage* dest) {
  if (!pixels_ || width < 1 || height < 1) return false;
  CxImage work;
  work.Copy(*this);
  if (work.bpp_ < 24 && !work.IncreaseBpp(24)) return false;
  const auto w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
  if (work.width_ > w || work.height_ > h) {
    // Shrink to fit, keeping the proportions; never enlarge.
    const double f = std::min(static_cast<double>(w) / work.width_, static_cast<double>(h) / work.height_);
    const auto nw = std::max<int32_t>(1, static_cast<int32_t>(work.width_ * f));
    const auto nh = std::max<int32_t>(1, static_cast<int32_t>(work.height_ * f));
    if (!work.Resample2(nw, nh, IM_BICUBIC2, OM_REPEAT, nullptr, true)) return false;
  }
  const auto left = static_cast<int32_t>((w - work.width_) / 2);
  const auto top = static_cast<int32_t>((h - work.height_) / 2);
  if (!work.Expand(left, top, static_cast<int32_t>(w - work.width_) - left,
                   static_cast<int32_t>(h - work.height_) - top, canvasColor))
    return false;
  work.nExifOrientation = nExifOrientation;
  if (dest) dest->Transfer(work);
  else Transfer(work);
  return true;
}

}  // namespace picture
