// Colour operations: grey conversion, histogram stretch, depth changes,
// mixing one picture over another, and flood fill.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "picture/parallel.h"
#include "picture/quantize.h"
#include "picture/ximage.h"

namespace picture {
namespace {

// Rounded integer luma: pure red gives (76245 + 500) / 1000 = 76.
inline uint8_t Luma(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<uint8_t>((r * 299u + g * 587u + b * 114u + 500u) / 1000u);
}

}  // namespace

bool CxImage::GrayScale() {
  if (!pixels_) return false;
  // An 8-bit grey picture is already in the target form and is left as it is.
  if (bpp_ == 8 && IsGrayScale()) return true;
  CxImage out;
  out.CopySettingsFrom(*this);
  if (!out.Create(width_, height_, 8)) return false;
  out.SetGrayPalette();
  // 24-bit rows are stored blue, green, red, so red is at 3x + 2. Each thread writes only its own
  // rows.
  if (bpp_ == 24) {
    ParallelFor(height_, [&](size_t y0, size_t y1) {
      for (size_t y = y0; y < y1; ++y) {
        const uint8_t* s = GetBits(static_cast<uint32_t>(y));
        uint8_t* d = out.GetBits(static_cast<uint32_t>(y));
        for (uint32_t x = 0; x < width_; ++x) d[x] = Luma(s[3 * x + 2], s[3 * x + 1], s[3 * x]);
      }
    });
  } else {
    // Palette pictures of any depth go through each pixel's index and palette colour, on one
    // thread.
    for (uint32_t y = 0; y < height_; ++y)
      for (uint32_t x = 0; x < width_; ++x) {
        const RGBQUAD c = GetPaletteColor(GetPixelIndex(static_cast<int32_t>(x), static_cast<int32_t>(y)));
        out.GetBits(y)[x] = Luma(c.rgbRed, c.rgbGreen, c.rgbBlue);
      }
  }
  out.alpha_ = std::move(alpha_);
  // Indices now mean grey levels, so the old transparent index no longer means anything and is
  // dropped.
  out.transIndex_ = -1;
  // The EXIF orientation is saved and restored around Transfer so the conversion keeps it.
  const int32_t orientation = nExifOrientation;
  Transfer(out);
  nExifOrientation = orientation;
  return true;
}

bool CxImage::HistogramStretch(int32_t method, double threshold) {
  if (!pixels_) return false;
  // threshold is the share of samples cut off at each end; at 0.5 the two cuts can meet, and then
  // the channel is left unchanged.
  threshold = std::clamp(threshold, 0.0, 0.5);
  // Samples to look at: the pixels of a true-colour picture, or the
  // palette entries weighted by how often they are used.
  std::array<std::array<uint64_t, 256>, 4> hist{};  // blue, green, red, luma
  uint64_t total = 0;
  auto count = [&](uint8_t b, uint8_t g, uint8_t r, uint64_t n) {
    hist[0][b] += n;
    hist[1][g] += n;
    hist[2][r] += n;
    hist[3][Luma(r, g, b)] += n;
    total += n;
  };
  if (bpp_ == 24) {
    for (uint32_t y = 0; y < height_; ++y) {
      const uint8_t* p = GetBits(y);
      for (uint32_t x = 0; x < width_; ++x) count(p[3 * x], p[3 * x + 1], p[3 * x + 2], 1);
    }
  } else {
    // Each palette entry's colour is counted once for every pixel that uses it, so the histogram
    // matches what a true-colour picture would give.
    std::vector<uint64_t> uses(GetNumColors(), 0);
    for (uint32_t y = 0; y < height_; ++y)
      for (uint32_t x = 0; x < width_; ++x) ++uses[GetPixelIndex(static_cast<int32_t>(x), static_cast<int32_t>(y))];
    for (size_t i = 0; i < uses.size(); ++i)
      if (uses[i]) count(palette_[i].rgbBlue, palette_[i].rgbGreen, palette_[i].rgbRed, uses[i]);
  }
  // lo becomes the lowest level at which the running count from the bottom first passes cut, and
  // hi likewise from the top. For example, with cut 10 and 4 samples each at levels 0, 1 and 2,
  // the running sums are 4, 8 and 12, so lo is 2. With a cut of 0, lo and hi are simply the lowest
  // and highest levels in use.
  auto range = [&](const std::array<uint64_t, 256>& h, uint64_t n, int& lo, int& hi) {
    const auto cut = static_cast<uint64_t>(threshold * static_cast<double>(n));
    uint64_t acc = 0;
    lo = 0;
    while (lo < 255 && (acc += h[static_cast<size_t>(lo)]) <= cut) ++lo;
    acc = 0;
    hi = 255;
    while (hi > 0 && (acc += h[static_cast<size_t>(hi)]) <= cut) --hi;
  };
  std::array<std::array<uint8_t, 256>, 3> map{};
  int lo[3], hi[3];
  // Method 1 stretches each channel on its own range, method 2 uses the luma range for all three,
  // and any other value pools the three channels.
  if (method == 1) {
    for (int c = 0; c < 3; ++c) range(hist[static_cast<size_t>(c)], total, lo[c], hi[c]);
  } else if (method == 2) {
    int l, h;
    range(hist[3], total, l, h);
    std::fill(lo, lo + 3, l);
    std::fill(hi, hi + 3, h);
  } else {
    // One stretch for all channels together, so colours keep their balance.
    std::array<uint64_t, 256> all{};
    for (int v = 0; v < 256; ++v) all[static_cast<size_t>(v)] = hist[0][static_cast<size_t>(v)] + hist[1][static_cast<size_t>(v)] + hist[2][static_cast<size_t>(v)];
    int l, h;
    // Each pixel is counted once in each of three channels, so the pooled total is three times the
    // pixel count.
    range(all, total * 3, l, h);
    std::fill(lo, lo + 3, l);
    std::fill(hi, hi + 3, h);
  }
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v) {
      // When hi is not above lo there is nothing to stretch, and the identity map also avoids
      // dividing by zero.
      if (hi[c] <= lo[c]) {
        map[static_cast<size_t>(c)][static_cast<size_t>(v)] = static_cast<uint8_t>(v);
        continue;
      }
      // Maps lo to 0 and hi to 255, clamping values outside that range. With lo 20 and hi 220, the
      // value 120 maps to 100 * 255 / 200 = 127.
      const int m = (v - lo[c]) * 255 / (hi[c] - lo[c]);
      map[static_cast<size_t>(c)][static_cast<size_t>(v)] = static_cast<uint8_t>(std::clamp(m, 0, 255));
    }
  if (bpp_ == 24) {
    ParallelFor(height_, [&](size_t y0, size_t y1) {
      for (size_t y = y0; y < y1; ++y) {
        uint8_t* p = GetBits(static_cast<uint32_t>(y));
        for (uint32_t x = 0; x < width_; ++x)
          for (int c = 0; c < 3; ++c) p[3 * x + static_cast<uint32_t>(c)] = map[static_cast<size_t>(c)][p[3 * x + static_cast<uint32_t>(c)]];
      }
    });
  } else {
    // A palette picture is stretched by remapping every palette entry, unused ones included, while
    // the pixel indices stay as they are.
    for (auto& e : palette_) {
      e.rgbBlue = map[0][e.rgbBlue];
      e.rgbGreen = map[1][e.rgbGreen];
      e.rgbRed = map[2][e.rgbRed];
    }
  }
  return true;
}

bool CxImage::IncreaseBpp(uint32_t bpp) {
  if (!pixels_) return false;
  if (bpp == bpp_) return true;
  // Depth only goes up, and only to 4, 8 or 24; asking for the current depth succeeds without any
  // change.
  if (bpp < bpp_ || (bpp != 4 && bpp != 8 && bpp != 24)) return false;
  CxImage out;
  out.CopySettingsFrom(*this);
  if (!out.Create(width_, height_, bpp)) return false;
  // The palette is copied as it is, and indices are copied one pixel at a time, because the two
  // depths pack indices differently.
  if (bpp <= 8) {
    out.SetPalette(palette_.data(), static_cast<uint32_t>(palette_.size()));
    for (uint32_t y = 0; y < height_; ++y)
      for (uint32_t x = 0; x < width_; ++x)
        out.SetPixelIndex(static_cast<int32_t>(x), static_cast<int32_t>(y), GetPixelIndex(static_cast<int32_t>(x), static_cast<int32_t>(y)));
    out.alpha_ = std::move(alpha_);
  } else {
    for (uint32_t y = 0; y < height_; ++y) {
      uint8_t* d = out.GetBits(y);
      for (uint32_t x = 0; x < width_; ++x) {
        const RGBQUAD c = GetPaletteColor(GetPixelIndex(static_cast<int32_t>(x), static_cast<int32_t>(y)));
        d[3 * x] = c.rgbBlue;
        d[3 * x + 1] = c.rgbGreen;
        d[3 * x + 2] = c.rgbRed;
      }
    }
    out.alpha_ = std::move(alpha_);
    // The transparent index becomes alpha, the only way true colour keeps it.
    if (transIndex_ >= 0 && out.AlphaCreate()) {
      for (uint32_t y = 0; y < height_; ++y)
        for (uint32_t x = 0; x < width_; ++x)
          if (GetPixelIndex(static_cast<int32_t>(x), static_cast<int32_t>(y)) == transIndex_)
            out.alpha_[static_cast<size_t>(y) * width_ + x] = 0;
    }
    out.transIndex_ = -1;
  }
  const int32_t orientation = nExifOrientation;
  Transfer(out);
  nExifOrientation = orientation;
  return true;
}

bool CxImage::DecreaseBpp(uint32_t bpp) {
  // Only 24-bit pictures can be reduced, and only to 1, 4 or 8 bits. A palette of 2^bpp colours is
  // built, the pixels are mapped onto it in an 8-bit intermediate, and the indices are then packed
  // into the target depth.
  if (!pixels_ || bpp_ != 24 || (bpp != 1 && bpp != 4 && bpp != 8)) return false;
  const std::vector<RGBQUAD> palette = codec::BuildPalette(*this, 1 << bpp);
  CxImage eight;
  if (!codec::MapToPalette(*this, palette, eight)) return false;
  CxImage out;
  out.CopySettingsFrom(*this);
  if (!out.Create(width_, height_, bpp)) return false;
  // The new palette has 1 << bpp entries, for example 16 at 4 bpp.
  out.SetPalette(eight.GetPalette(), 1u << bpp);
  for (uint32_t y = 0; y < height_; ++y)
    for (uint32_t x = 0; x < width_; ++x)
      out.SetPixelIndex(static_cast<int32_t>(x), static_cast<int32_t>(y), eight.GetBits(y)[x]);
  out.alpha_ = std::move(alpha_);
  const int32_t orientation = nExifOrientation;
  Transfer(out);
  nExifOrientation = orientation;
  return true;
}

bool CxImage::Mix(const CxImage& source, int op, int32_t xOffset, int32_t yOffset, bool mixAlpha) {
  if (!pixels_ || !source.IsValid()) return false;
  if (op != MIX_COPY_OPAQUE && op != MIX_ALPHA_BLEND) {
    lastError_ = "Mix: unknown operation";
    return false;
  }
  // This picture is raised to 24 bits first, so each pixel below is written as direct blue, green,
  // red bytes.
  if (bpp_ < 24 && !IncreaseBpp(24)) return false;
  if (mixAlpha && !alpha_) AlphaCreate();
  const auto sw = static_cast<int64_t>(source.GetWidth()), sh = static_cast<int64_t>(source.GetHeight());
  // Only the rows and columns the source covers are visited.
  const int64_t x0 = std::max<int64_t>(0, -int64_t{xOffset}), x1 = std::min<int64_t>(width_, sw - xOffset);
  const int64_t y0 = std::max<int64_t>(0, -int64_t{yOffset}), y1 = std::min<int64_t>(height_, sh - yOffset);
  if (x0 >= x1 || y0 >= y1) return true;
  const bool palette = source.GetBpp() <= 8;
  const int32_t trans = source.GetTransIndex();
  ParallelFor(static_cast<size_t>(y1 - y0), [&](size_t r0, size_t r1) {
    for (size_t r = r0; r < r1; ++r) {
      const auto y = static_cast<int32_t>(y0 + static_cast<int64_t>(r));
      const int32_t sy = y + yOffset;
      uint8_t* d = GetBits(static_cast<uint32_t>(y));
      uint8_t* da = alpha_ ? alpha_.get() + static_cast<size_t>(y) * width_ : nullptr;
      for (int64_t x = x0; x < x1; ++x) {
        const auto sx = static_cast<int32_t>(x + xOffset);
        RGBQUAD c;
        // Source alpha is used when the source has it, otherwise the pixel is opaque; a palette
        // pixel at the transparent index counts as alpha 0.
        uint32_t a = source.AlphaIsValid() ? source.AlphaGet(sx, sy) : 255u;
        if (palette) {
          const uint8_t idx = source.GetPixelIndex(sx, sy);
          if (idx == trans) a = 0;
          c = source.GetPaletteColor(idx);
        } else {
          const uint8_t* p = source.GetBits(static_cast<uint32_t>(sy)) + 3 * static_cast<size_t>(sx);
          c = RGBQUAD{p[0], p[1], p[2], 0};
        }
        uint8_t* p = d + 3 * x;
        // Copy-opaque copies any pixel whose alpha is not zero at full strength, and skips the
        // rest.
        if (op == MIX_COPY_OPAQUE) {
          if (a == 0) continue;
          p[0] = c.rgbBlue;
          p[1] = c.rgbGreen;
          p[2] = c.rgbRed;
          if (mixAlpha && da) da[x] = static_cast<uint8_t>(a);
          continue;
        }
        if (a == 0) continue;
        // Blends by alpha: a source value of 255 at alpha 128 over a destination of 0 gives 255 *
        // 128 / 255 = 128.
        p[0] = static_cast<uint8_t>((p[0] * (255 - a) + c.rgbBlue * a) / 255);
        p[1] = static_cast<uint8_t>((p[1] * (255 - a) + c.rgbGreen * a) / 255);
        p[2] = static_cast<uint8_t>((p[2] * (255 - a) + c.rgbRed * a) / 255);
        // The destination alpha is combined with the source over it: a = 128 over 128 gives 128 +
        // 128 * 127 / 255 = 191.
        if (mixAlpha && da) da[x] = static_cast<uint8_t>(a + da[x] * (255 - a) / 255);
      }
    }
  });
  return true;
}

// Pixels are matched by each channel being within tolerance of the start pixel's colour, and the
// final bool argument is not used. The whole region is found first and painted afterwards, so
// painting cannot change which pixels match.
bool CxImage::FloodFill(int32_t x, int32_t y, RGBQUAD color, uint8_t tolerance, uint8_t opacity, bool) {
  if (!pixels_ || !IsInside(x, y)) return false;
  const RGBQUAD start = GetPixelColor(x, y, false);
  auto matches = [&](int32_t px, int32_t py) {
    const RGBQUAD c = GetPixelColor(px, py, false);
    return std::abs(c.rgbRed - start.rgbRed) <= tolerance && std::abs(c.rgbGreen - start.rgbGreen) <= tolerance &&
           std::abs(c.rgbBlue - start.rgbBlue) <= tolerance;
  };
  auto paint = [&](int32_t px, int32_t py) {
    RGBQUAD c = color;
    if (opacity < 255) {
      const RGBQUAD o = GetPixelColor(px, py, false);
      c.rgbRed = static_cast<uint8_t>((o.rgbRed * (255 - opacity) + color.rgbRed * opacity) / 255);
      c.rgbGreen = static_cast<uint8_t>((o.rgbGreen * (255 - opacity) + color.rgbGreen * opacity) / 255);
      c.rgbBlue = static_cast<uint8_t>((o.rgbBlue * (255 - opacity) + color.rgbBlue * opacity) / 255);
    }
    SetPixelColor(px, py, c, false);
  };
  // Scan-line fill; `seen` keeps pixels that blend with the fill colour (or
  // match it within the tolerance) from being visited twice.
  std::vector<uint8_t> seen(static_cast<size_t>(width_) * height_, 0);
  // An explicit stack of seed pixels is used in place of recursion.
  std::vector<std::pair<int32_t, int32_t>> stack{{x, y}};
  const auto w = static_cast<int32_t>(width_), h = static_cast<int32_t>(height_);
  while (!stack.empty()) {
    auto [sx, sy] = stack.back();
    stack.pop_back();
    // A seed that has already been filled by an earlier run, or that no longer matches, is
    // dropped.
    if (seen[static_cast<size_t>(sy) * width_ + static_cast<size_t>(sx)] || !matches(sx, sy)) continue;
    int32_t l = sx, r = sx;
    while (l > 0 && !seen[static_cast<size_t>(sy) * width_ + static_cast<size_t>(l - 1)] && matches(l - 1, sy)) --l;
    while (r < w - 1 && !seen[static_cast<size_t>(sy) * width_ + static_cast<size_t>(r + 1)] && matches(r + 1, sy)) ++r;
    for (int32_t i = l; i <= r; ++i) seen[static_cast<size_t>(sy) * width_ + static_cast<size_t>(i)] = 1;
    // For the rows above and below, only columns l to r are scanned, and each run of matching
    // unseen pixels there pushes one seed, at its first pixel.
    for (int32_t ny : {sy - 1, sy + 1}) {
      if (ny < 0 || ny >= h) continue;
      bool inRun = false;
      for (int32_t i = l; i <= r; ++i) {
        const bool m = !seen[static_cast<size_t>(ny) * width_ + static_cast<size_t>(i)] && matches(i, ny);
        if (m && !inRun) stack.emplace_back(i, ny);
        inRun = m;
      }
    }
  }
  // Painting happens after the search, and at an opacity below 255 each pixel is blended with its
  // own old colour.
  for (int32_t py = 0; py < h; ++py)
    for (int32_t px = 0; px < w; ++px)
      if (seen[static_cast<size_t>(py) * width_ + static_cast<size_t>(px)]) paint(px, py);
  return true;
}

}  // namespace picture
