// Reduction of a true-colour picture to a palette: the exact colours when
// there are few enough, else a median cut over a 15-bit histogram.
#include "picture/quantize.h"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace picture::codec {
namespace {

// A box of 15-bit histogram bins: axis 0 is red, 1 green, 2 blue, each 0 to 31, and count is the
// number of pixels falling in it.
struct Box {
  int lo[3];
  int hi[3];  // inclusive, in 5-bit units
  uint64_t count;
};

// Keeps the top five bits of each channel, red highest: (255, 0, 8) gives (31 << 10) | 1 = 31745.
inline int BinOf(int r, int g, int b) { return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3); }

}  // namespace

std::vector<RGBQUAD> BuildPalette(const CxImage& img, int maxColors) {
  const uint32_t w = img.GetWidth(), h = img.GetHeight();
  // Exact colours first: most pictures meant for a palette have few.
  std::unordered_map<uint32_t, int> exact;
  bool fits = true;
  for (uint32_t y = 0; y < h && fits; ++y) {
    const uint8_t* p = img.GetBits(y);
    for (uint32_t x = 0; x < w; ++x) {
      // Pixels are stored blue, green, red, so blue is the low byte of the key.
      const uint32_t key = p[3 * x] | (p[3 * x + 1] << 8) | (p[3 * x + 2] << 16);
      // Only a newly inserted colour can push the count past maxColors; the break ends the row and
      // the `fits` test ends the image scan.
      if (exact.emplace(key, 0).second && static_cast<int>(exact.size()) > maxColors) {
        fits = false;
        break;
      }
    }
  }
  std::vector<RGBQUAD> palette;
  if (fits) {
    for (const auto& [key, unused] : exact)
      palette.push_back(RGBQUAD{static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8),
                                static_cast<uint8_t>(key >> 16), 0});
    // Sorting by red, green, blue makes the palette independent of the hash table's iteration
    // order.
    std::sort(palette.begin(), palette.end(), [](const RGBQUAD& a, const RGBQUAD& b) {
      return std::tie(a.rgbRed, a.rgbGreen, a.rgbBlue) < std::tie(b.rgbRed, b.rgbGreen, b.rgbBlue);
    });
    return palette;
  }

  std::vector<uint32_t> hist(32768, 0);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* p = img.GetBits(y);
    for (uint32_t x = 0; x < w; ++x) ++hist[static_cast<size_t>(BinOf(p[3 * x + 2], p[3 * x + 1], p[3 * x]))];
  }
  // Recomputes a box's bounds as the tightest ones around its non-empty bins and its pixel count;
  // an empty box keeps its old bounds with count 0.
  auto shrink = [&](Box& b) {
    int lo[3] = {31, 31, 31}, hi[3] = {0, 0, 0};
    uint64_t count = 0;
    for (int r = b.lo[0]; r <= b.hi[0]; ++r)
      for (int g = b.lo[1]; g <= b.hi[1]; ++g)
        for (int bl = b.lo[2]; bl <= b.hi[2]; ++bl) {
          const uint32_t n = hist[static_cast<size_t>((r << 10) | (g << 5) | bl)];
          if (!n) continue;
          count += n;
          const int v[3] = {r, g, bl};
          for (int i = 0; i < 3; ++i) {
            lo[i] = std::min(lo[i], v[i]);
            hi[i] = std::max(hi[i], v[i]);
          }
        }
    b.count = count;
    if (count) {
      std::copy(lo, lo + 3, b.lo);
      std::copy(hi, hi + 3, b.hi);
    }
  };
  std::vector<Box> boxes{Box{{0, 0, 0}, {31, 31, 31}, 0}};
  shrink(boxes[0]);
  while (static_cast<int>(boxes.size()) < maxColors) {
    // Split the box with the most pixels along its longest side, at the median.
    int pick = -1;
    uint64_t best = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
      const Box& b = boxes[i];
      const bool splittable = b.hi[0] > b.lo[0] || b.hi[1] > b.lo[1] || b.hi[2] > b.lo[2];
      // A box of a single bin cannot be split, and boxes with count 0 are never picked because
      // best starts at 0.
      if (splittable && b.count > best) {
        best = b.count;
        pick = static_cast<int>(i);
      }
    }
    // Every box is a single bin, so the palette may end with fewer than maxColors entries.
    if (pick < 0) break;
    Box b = boxes[static_cast<size_t>(pick)];
    int axis = 0;
    for (int i = 1; i < 3; ++i)
      if (b.hi[i] - b.lo[i] > b.hi[axis] - b.lo[axis]) axis = i;
    std::vector<uint64_t> slice(32, 0);
    for (int r = b.lo[0]; r <= b.hi[0]; ++r)
      for (int g = b.lo[1]; g <= b.hi[1]; ++g)
        for (int bl = b.lo[2]; bl <= b.hi[2]; ++bl) {
          const int v[3] = {r, g, bl};
          slice[static_cast<size_t>(v[axis])] += hist[static_cast<size_t>((r << 10) | (g << 5) | bl)];
        }
    uint64_t acc = 0;
    int cut = b.lo[axis];
    // The cut stops at hi - 1 at the latest, so both halves keep at least one coordinate. Counts
    // 1, 1, 1, 5 on coordinates 0 to 3 reach acc = 3 at v = 2 without passing half of 8, giving
    // halves 0 to 2 and 3.
    for (int v = b.lo[axis]; v < b.hi[axis]; ++v) {
      acc += slice[static_cast<size_t>(v)];
      cut = v;
      if (acc * 2 >= b.count) break;
    }
    Box a = b, c = b;
    a.hi[axis] = cut;
    c.lo[axis] = cut + 1;
    shrink(a);
    shrink(c);
    boxes[static_cast<size_t>(pick)] = a;
    if (c.count) boxes.push_back(c);
  }
  for (const Box& b : boxes) {
    uint64_t sum[3] = {0, 0, 0}, count = 0;
    for (int r = b.lo[0]; r <= b.hi[0]; ++r)
      for (int g = b.lo[1]; g <= b.hi[1]; ++g)
        for (int bl = b.lo[2]; bl <= b.hi[2]; ++bl) {
          const uint64_t n = hist[static_cast<size_t>((r << 10) | (g << 5) | bl)];
          // Each bin counts at the middle of its eight byte values, so bin 31 weighs in as 252,
          // not as the exact pixel colours.
          sum[0] += n * static_cast<uint64_t>((r << 3) | 4);
          sum[1] += n * static_cast<uint64_t>((g << 3) | 4);
          sum[2] += n * static_cast<uint64_t>((bl << 3) | 4);
          count += n;
        }
    if (!count) continue;
    palette.push_back(MakeRgb(static_cast<uint8_t>(sum[0] / count), static_cast<uint8_t>(sum[1] / count),
                              static_cast<uint8_t>(sum[2] / count)));
  }
  return palette;
}

int NearestIndex(const std::vector<RGBQUAD>& palette, uint8_t r, uint8_t g, uint8_t b) {
  int best = 0;
  // Larger than any squared distance, which is at most 3 × 255² = 195075.
  int bestDist = 1 << 30;
  for (size_t i = 0; i < palette.size(); ++i) {
    const int dr = palette[i].rgbRed - r, dg = palette[i].rgbGreen - g, db = palette[i].rgbBlue - b;
    const int d = dr * dr + dg * dg + db * db;
    // The strict comparison keeps the lowest index on ties; an exact match stops the search.
    if (d < bestDist) {
      bestDist = d;
      best = static_cast<int>(i);
      if (!d) break;
    }
  }
  return best;
}

bool MapToPalette(const CxImage& img, const std::vector<RGBQUAD>& palette, CxImage& out) {
  const uint32_t w = img.GetWidth(), h = img.GetHeight();
  if (!out.Create(w, h, 8)) return false;
  out.SetPalette(palette.data(), static_cast<uint32_t>(palette.size()));
  // Exact colours hit a hash table; others a per-bin cache of the nearest entry.
  std::unordered_map<uint32_t, int> exact;
  for (size_t i = 0; i < palette.size(); ++i)
    exact.emplace(palette[i].rgbBlue | (palette[i].rgbGreen << 8) | (palette[i].rgbRed << 16), static_cast<int>(i));
  std::vector<int16_t> cache(32768, -1);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* s = img.GetBits(y);
    uint8_t* d = out.GetBits(y);
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t key = s[3 * x] | (s[3 * x + 1] << 8) | (s[3 * x + 2] << 16);
      if (auto it = exact.find(key); it != exact.end()) {
        d[x] = static_cast<uint8_t>(it->second);
        continue;
      }
      const int bin = BinOf(s[3 * x + 2], s[3 * x + 1], s[3 * x]);
      int16_t& c = cache[static_cast<size_t>(bin)];
      // Every colour in a bin reuses the entry found for the first colour seen in that bin, so two
      // colours in one bin always map alike.
      if (c < 0) c = static_cast<int16_t>(NearestIndex(palette, s[3 * x + 2], s[3 * x + 1], s[3 * x]));
      d[x] = static_cast<uint8_t>(c);
    }
  }
  return true;
}

}  // namespace picture::codec
