// Geometry: cropping, borders, quarter turns, flips and free rotation.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "picture/filters.h"
#include "picture/parallel.h"
#include "picture/ximage.h"

namespace picture {
namespace {

// Copies pixel (sx, sy) of src to (dx, dy) of dst, both of the same depth,
// alpha included; y counted from the bottom.
inline void CopyPixel(const CxImage& src, int32_t sx, int32_t sy, CxImage& dst, int32_t dx, int32_t dy) {
  // A 24-bit pixel is copied as its three bytes; any other depth goes through the palette index
  // accessors. dst must have src's depth.
  if (src.GetBpp() == 24) {
    const uint8_t* s = src.GetBits(static_cast<uint32_t>(sy)) + 3 * static_cast<size_t>(sx);
    uint8_t* d = dst.GetBits(static_cast<uint32_t>(dy)) + 3 * static_cast<size_t>(dx);
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
  } else {
    dst.SetPixelIndex(dx, dy, src.GetPixelIndex(sx, sy));
  }
  // dst must already have an alpha channel whenever src has one, which MakeLike arranges.
  if (src.AlphaIsValid()) *dst.AlphaGetPointer(dx, dy) = src.AlphaGet(sx, sy);
}

// A picture of the given size with src's depth, palette, alpha (when src has
// one) and settings; orientation and file name are left to the caller.
bool MakeLike(const CxImage& src, uint32_t w, uint32_t h, CxImage& out) {
  out.Copy(src, false, false, false);
  if (!out.Create(w, h, src.GetBpp())) return false;
  // Palette pictures take src's palette so that copied indices keep their colours.
  if (src.GetBpp() <= 8) out.SetPalette(src.GetPalette(), src.GetNumColors());
  // This fails only when src has alpha and the new channel cannot be made; without source alpha
  // the result depends only on Create.
  return !src.AlphaIsValid() || out.AlphaCreate();
}

}  // namespace

// Coordinates count from the top, and right and bottom are exclusive. The rectangle is clamped to
// the picture first, so (-5, 0, 20, 10) on a 16×8 picture becomes (0, 0, 16, 8).
bool CxImage::Crop(int32_t left, int32_t top, int32_t right, int32_t bottom, CxImage* dest) {
  if (!pixels_) return false;
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, static_cast<int32_t>(width_));
  bottom = std::min(bottom, static_cast<int32_t>(height_));
  if (right <= left || bottom <= top) {
    lastError_ = "Crop: empty rectangle";
    return false;
  }
  const auto w = static_cast<uint32_t>(right - left), h = static_cast<uint32_t>(bottom - top);
  CxImage out;
  if (!MakeLike(*this, w, h, out)) return false;
  // Example: with height 8 and bottom 6, output row 0 is source row 2 from the bottom, which is
  // row 5 from the top, the last row inside the rectangle.
  for (uint32_t y = 0; y < h; ++y) {
    // Output row y from the bottom is source row (height - bottom + y).
    const uint32_t sy = height_ - static_cast<uint32_t>(bottom) + y;
    // 8- and 24-bit pixels are whole bytes, so a row is one memcpy from byte left*px. Packed
    // depths go pixel by pixel because left may fall inside a byte.
    if (bpp_ == 8 || bpp_ == 24) {
      const size_t px = bpp_ / 8;
      std::memcpy(out.GetBits(y), GetBits(sy) + px * static_cast<size_t>(left), px * w);
    } else {
      for (uint32_t x = 0; x < w; ++x)
        out.SetPixelIndex(static_cast<int32_t>(x), static_cast<int32_t>(y),
                          GetPixelIndex(left + static_cast<int32_t>(x), static_cast<int32_t>(sy)));
    }
    // Alpha is one byte per pixel, so its row is copied the same way at every depth.
    if (alpha_) std::memcpy(out.AlphaGetPointer(0, static_cast<int32_t>(y)), AlphaGetPointer(left, static_cast<int32_t>(sy)), w);
  }
  // Orientation is set here because MakeLike leaves it to the caller.
  out.nExifOrientation = nExifOrientation;
  // With dest given, the result goes there and this picture is unchanged; otherwise this picture
  // is replaced.
  if (dest) dest->Transfer(out);
  else Transfer(out);
  return true;
}

// Borders are pixel counts on each side and must be non-negative. The new size is summed in 64
// bits and refused above 0x7FFFFFFF; width 100 with left 10 and right 20 gives 130.
bool CxImage::Expand(int32_t left, int32_t top, int32_t right, int32_t bottom, RGBQUAD canvasColor, CxImage* dest) {
  if (!pixels_) return false;
  if (left < 0 || top < 0 || right < 0 || bottom < 0) {
    lastError_ = "Expand: negative border";
    return false;
  }
  const uint64_t w64 = uint64_t{width_} + static_cast<uint32_t>(left) + static_cast<uint32_t>(right);
  const uint64_t h64 = uint64_t{height_} + static_cast<uint32_t>(top) + static_cast<uint32_t>(bottom);
  if (w64 > 0x7FFFFFFF || h64 > 0x7FFFFFFF) return false;
  const auto w = static_cast<uint32_t>(w64), h = static_cast<uint32_t>(h64);
  CxImage out;
  if (!MakeLike(*this, w, h, out)) return false;
  // The border: the colour itself, or for a palette picture its nearest entry.
  if (bpp_ == 24) {
    for (uint32_t y = 0; y < h; ++y) {
      uint8_t* d = out.GetBits(y);
      for (uint32_t x = 0; x < w; ++x) {
        d[3 * x] = canvasColor.rgbBlue;
        d[3 * x + 1] = canvasColor.rgbGreen;
        d[3 * x + 2] = canvasColor.rgbRed;
      }
    }
  } else {
    // The colour is written at (0, 0) and its resulting index is read back. That one index then
    // fills every pixel, so the colour lookup happens only once.
    out.SetPixelColor(0, 0, canvasColor);
    const uint8_t index = out.GetPixelIndex(0, 0);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) out.SetPixelIndex(static_cast<int32_t>(x), static_cast<int32_t>(y), index);
  }
  // The border takes its alpha from the colour's reserved byte, and zero means opaque 255. The
  // copied rows then overwrite the centre.
  if (out.AlphaIsValid()) out.AlphaSet(canvasColor.rgbReserved ? canvasColor.rgbReserved : 255);
  for (uint32_t y = 0; y < height_; ++y) {
    // Rows count from the bottom, so each source row moves up by bottom rows and right by left
    // pixels.
    const auto dy = static_cast<int32_t>(y + static_cast<uint32_t>(bottom));
    if (bpp_ == 24 || bpp_ == 8) {
      const size_t px = bpp_ / 8;
      std::memcpy(out.GetBits(static_cast<uint32_t>(dy)) + px * static_cast<size_t>(left), GetBits(y), px * width_);
    } else {
      for (uint32_t x = 0; x < width_; ++x)
        out.SetPixelIndex(left + static_cast<int32_t>(x), dy, GetPixelIndex(static_cast<int32_t>(x), static_cast<int32_t>(y)));
    }
    // The alpha row is placed at the same offset as the pixel row.
    if (alpha_) std::memcpy(out.AlphaGetPointer(left, dy), AlphaGetPointer(0, static_cast<int32_t>(y)), width_);
  }
  out.nExifOrientation = nExifOrientation;
  if (dest) dest->Transfer(out);
  else Transfer(out);
  return true;
}

namespace {

// Builds a turned copy: dst (x, y) takes src at map(x, y), all y from the bottom.
template <typename Map>
bool Turn(CxImage& self, uint32_t w, uint32_t h, CxImage* dest, Map map) {
  CxImage out;
  if (!MakeLike(self, w, h, out)) return false;
  // Pictures of 24 or 8 bits, and any picture with alpha, use CopyPixel. Every other picture takes
  // the else branch, which makes the same index call without the alpha copy.
  const bool direct = self.GetBpp() == 24;
  // Each output pixel is written exactly once and the source is only read, so row ranges work
  // independently.
  ParallelFor(h, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        int32_t sx, sy;
        map(static_cast<int32_t>(x), static_cast<int32_t>(y), sx, sy);
        if (direct || self.AlphaIsValid() || self.GetBpp() == 8)
          CopyPixel(self, sx, sy, out, static_cast<int32_t>(x), static_cast<int32_t>(y));
        else
          out.SetPixelIndex(static_cast<int32_t>(x), static_cast<int32_t>(y), self.GetPixelIndex(sx, sy));
      }
  }, self.GetBpp() < 8 ? SIZE_MAX : 8);  // packed rows share bytes: one thread
  out.nExifOrientation = self.nExifOrientation;
  if (dest) dest->Transfer(out);
  else self.Transfer(out);
  return true;
}

}  // namespace

bool CxImage::RotateRight(CxImage* dest) {
  if (!pixels_) return false;
  const auto W = static_cast<int32_t>(width_);
  // Clockwise: the new top row is the old left column read upwards.
  return Turn(*this, height_, width_, dest, [W](int32_t x, int32_t y, int32_t& sx, int32_t& sy) {
    sx = W - 1 - y;
    sy = x;
  });
}

bool CxImage::RotateLeft(CxImage* dest) {
  if (!pixels_) return false;
  const auto H = static_cast<int32_t>(height_);
  // Counter-clockwise: output (x, y) takes source (y, H-1-x). With H = 3, output (0, 0) takes the
  // old top-left corner (0, 2).
  return Turn(*this, height_, width_, dest, [H](int32_t x, int32_t y, int32_t& sx, int32_t& sy) {
    sx = y;
    sy = H - 1 - x;
  });
}

bool CxImage::Rotate180(CxImage* dest) {
  if (!pixels_) return false;
  const auto W = static_cast<int32_t>(width_), H = static_cast<int32_t>(height_);
  // Output (0, 0) takes source (W-1, H-1), so every row and every column is reversed.
  return Turn(*this, width_, height_, dest, [W, H](int32_t x, int32_t y, int32_t& sx, int32_t& sy) {
    sx = W - 1 - x;
    sy = H - 1 - y;
  });
}

// Swaps whole stored rows of effWidth_ bytes, which covers any depth and its padding; the middle
// row of an odd height stays in place. The first parameter is ignored, and alpha changes only when
// flipAlpha is set.
bool CxImage::Flip(bool, bool flipAlpha) {
  if (!pixels_) return false;
  std::vector<uint8_t> tmp(effWidth_);
  for (uint32_t y = 0; y < height_ / 2; ++y) {
    uint8_t* a = GetBits(y);
    uint8_t* b = GetBits(height_ - 1 - y);
    std::memcpy(tmp.data(), a, effWidth_);
    std::memcpy(a, b, effWidth_);
    std::memcpy(b, tmp.data(), effWidth_);
    if (alpha_ && flipAlpha) std::swap_ranges(AlphaGetPointer(0, static_cast<int32_t>(y)), AlphaGetPointer(0, static_cast<int32_t>(y)) + width_,
                                              AlphaGetPointer(0, static_cast<int32_t>(height_ - 1 - y)));
  }
  return true;
}

// Swaps pixel x with width-1-x in each row. 24-bit pictures swap three bytes; other depths go
// through the index accessors, since packed pixels share bytes. Alpha is reversed only when
// mirrorAlpha is set.
bool CxImage::Mirror(bool, bool mirrorAlpha) {
  if (!pixels_) return false;
  for (uint32_t y = 0; y < height_; ++y) {
    for (uint32_t x = 0; x < width_ / 2; ++x) {
      const auto l = static_cast<int32_t>(x), r = static_cast<int32_t>(width_ - 1 - x), yy = static_cast<int32_t>(y);
      if (bpp_ == 24) {
        uint8_t* row = GetBits(y);
        std::swap_ranges(row + 3 * l, row + 3 * l + 3, row + 3 * r);
      } else {
        const uint8_t a = GetPixelIndex(l, yy), b = GetPixelIndex(r, yy);
        SetPixelIndex(l, yy, b);
        SetPixelIndex(r, yy, a);
      }
    }
    if (alpha_ && mirrorAlpha) std::reverse(AlphaGetPointer(0, static_cast<int32_t>(y)), AlphaGetPointer(0, static_cast<int32_t>(y)) + width_);
  }
  return true;
}

bool CxImage::Rotate2(float angle, CxImage* dest, int interpolation, int overflow, const RGBQUAD* replacementColor,
                      bool optimizeRightAngles, bool keepOriginalSize) {
  if (!pixels_) return false;
  // The angle is brought into [0, 360), so -90 becomes 270.
  double a = std::fmod(static_cast<double>(angle), 360.0);
  if (a < 0) a += 360.0;
  // Angles within 1e-9 of a multiple of 90 use the exact quarter turns; 270 gives quarter 3 and
  // RotateLeft, and 359.9999999999 rounds to 4, which is quarter 0. This is skipped under
  // keepOriginalSize, because a quarter turn swaps width and height.
  if (optimizeRightAngles && !keepOriginalSize && std::fabs(a - std::round(a / 90.0) * 90.0) < 1e-9) {
    const int quarter = static_cast<int>(std::lround(a / 90.0)) % 4;
    if (quarter == 0) {
      // No turn is needed, so only a given dest has to be filled.
      if (dest) dest->Copy(*this);
      return true;
    }
    return quarter == 1 ? RotateRight(dest) : quarter == 2 ? Rotate180(dest) : RotateLeft(dest);
  }
  CxImage src;
  src.Copy(*this);
  // Sampling reads three bytes per pixel, so a working copy is raised to 24 bits; this picture
  // stays unchanged until Transfer.
  if (src.bpp_ < 24 && !src.IncreaseBpp(24)) return false;
  const double rad = a * 3.14159265358979323846 / 180.0;
  const double c = std::cos(rad), s = std::sin(rad);
  const double W = width_, H = height_;
  uint32_t ow = width_, oh = height_;
  if (!keepOriginalSize) {
    // This is the turned bounding box. At 90° a 100×50 picture gives ceil(0 + 50) = 50 wide and
    // 100 tall, and the 1e-6 keeps rounding noise in cos from adding a column.
    ow = static_cast<uint32_t>(std::ceil(std::fabs(W * c) + std::fabs(H * s) - 1e-6));
    oh = static_cast<uint32_t>(std::ceil(std::fabs(W * s) + std::fabs(H * c) - 1e-6));
    ow = std::max(ow, 1u);
    oh = std::max(oh, 1u);
  }
  // Outside points use replacementColor, else the picture's background colour if it has one, else
  // white.
  RGBQUAD background = MakeRgb(255, 255, 255);
  if (replacementColor) background = *replacementColor;
  else if (RGBQUAD bkg; GetBkgColor(&bkg)) background = bkg;
  // In any other overflow mode, outside taps are passed to FoldIndex with that mode instead of
  // being painted.
  const bool paintOutside = overflow == OM_COLOR || overflow == OM_BACKGROUND || overflow == OM_TRANSPARENT;
  const bool transparent = overflow == OM_TRANSPARENT;
  CxImage out;
  out.CopySettingsFrom(src);
  if (!out.Create(ow, oh, 24)) return false;
  // An alpha channel is made for transparent overflow or when the source has alpha.
  const bool alpha = transparent || src.alpha_;
  if (alpha && !out.AlphaCreate()) return false;
  const filters::Kernel kernel = filters::KernelFor(interpolation);
  const bool nearest = interpolation == IM_NEAREST_NEIGHBOUR;
  const double support = nearest ? 0.5 : kernel.support;
  const auto iw = static_cast<int64_t>(width_), ih = static_cast<int64_t>(height_);
  ParallelFor(oh, [&](size_t y0, size_t y1) {
    for (size_t yt = y0; yt < y1; ++yt) {  // rows from the top
      // yt counts from the top, while oy is the stored row counted from the bottom.
      const uint32_t oy = oh - 1 - static_cast<uint32_t>(yt);
      uint8_t* d = out.GetBits(oy);
      uint8_t* da = alpha ? out.AlphaGetPointer(0, static_cast<int32_t>(oy)) : nullptr;
      for (uint32_t x = 0; x < ow; ++x) {
        // Turning clockwise on screen: take the source point turned back.
        const double dx = x + 0.5 - ow / 2.0, dy = static_cast<double>(yt) + 0.5 - oh / 2.0;
        // At 0° with equal sizes, c = 1 and s = 0, so sx = x and sy = yt, which is the identity.
        const double sx = c * dx + s * dy + W / 2.0 - 0.5;
        const double sy = -s * dx + c * dy + H / 2.0 - 0.5;  // from the top
        double acc[4] = {0, 0, 0, 0};
        double total = 0;
        auto add = [&](int64_t px, int64_t py, double w) {
          total += w;
          if ((px < 0 || py < 0 || px >= iw || py >= ih) && paintOutside) {
            // In transparent mode an outside tap adds weight but no colour or alpha, so after
            // division edge pixels fade toward zero alpha.
            if (!transparent) {
              acc[0] += w * background.rgbBlue;
              acc[1] += w * background.rgbGreen;
              acc[2] += w * background.rgbRed;
              // A replacement colour brings its own alpha (transparent black, say).
              acc[3] += w * (replacementColor ? replacementColor->rgbReserved : 255);
            }
            return;
          }
          px = filters::FoldIndex(px, iw, overflow);
          py = filters::FoldIndex(py, ih, overflow);
          const auto by = static_cast<uint32_t>(ih - 1 - py);
          const uint8_t* p = src.GetBits(by) + 3 * px;
          acc[0] += w * p[0];
          acc[1] += w * p[1];
          acc[2] += w * p[2];
          // A source without alpha counts as opaque 255.
          acc[3] += w * (src.alpha_ ? src.alpha_[static_cast<size_t>(by) * width_ + static_cast<size_t>(px)] : 255);
        };
        if (nearest) {
          add(static_cast<int64_t>(std::floor(sx + 0.5)), static_cast<int64_t>(std::floor(sy + 0.5)), 1.0);
        } else {
          // The taps are every integer pixel within support of the sample point; sx = 10.3 with
          // support 2 gives columns 9 to 12.
          const auto x0 = static_cast<int64_t>(std::ceil(sx - support)), x1 = static_cast<int64_t>(std::floor(sx + support));
          const auto yA = static_cast<int64_t>(std::ceil(sy - support)), yB = static_cast<int64_t>(std::floor(sy + support));
          for (int64_t py = yA; py <= yB; ++py) {
            const double wy = kernel.weight(static_cast<double>(py) - sy);
            // A row whose weight is zero adds nothing, so all its columns are skipped.
            if (wy == 0.0) continue;
            for (int64_t px = x0; px <= x1; ++px) {
              const double w = wy * kernel.weight(static_cast<double>(px) - sx);
              if (w != 0.0) add(px, py, w);
            }
          }
        }
        // Dividing by the summed weight means the kernel's weights need not sum to one. A
        // near-zero sum is replaced by 1 so that nothing divides by zero.
        if (std::fabs(total) < 1e-12) total = 1.0;
        // Adding 0.5 rounds to the nearest value, and the clamp keeps any sum outside 0..255 in
        // range.
        auto clampByte = [](double v) { return static_cast<uint8_t>(std::clamp(v + 0.5, 0.0, 255.0)); };
        d[3 * x] = clampByte(acc[0] / total);
        d[3 * x + 1] = clampByte(acc[1] / total);
        d[3 * x + 2] = clampByte(acc[2] / total);
        if (da) da[x] = clampByte(acc[3] / total);
      }
    }
  });
  // Orientation is copied because CopySettingsFrom and Create leave it to this code.
  out.nExifOrientation = nExifOrientation;
  if (dest) dest->Transfer(out);
  else Transfer(out);
  return true;
}

}  // namespace picture
