/*
 * Implements the picture object and the process-wide limits that every decode and allocation
 * checks. The limits and a memory budget live in atomics. Charge and Uncharge keep a running total
 * against the budget, and AllocateCharged ties each buffer to its charge through a deleter that
 * gives the charge back. CxImage builds its pixel and alpha buffers through that path and
 * addresses bottom-up rows padded to four bytes. Load and Decode turn a file into bytes lent by
 * the file object and pass them to the byte decoder. Save encodes to memory, writes a temporary
 * file and renames it over the target.
 */
#include "picture/ximage.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "platform/file_io.h"
#include "platform/path_text.h"
#include "platform/text.h"

namespace picture {
namespace {

// 2 GiB: a 24-bit picture of about 700 megapixels. Pictures declaring more are
// refused before anything is allocated.
std::atomic<size_t> g_maxPictureBytes{size_t{1} << 31};
std::atomic<uint64_t> g_maxVectorPixels{kDefaultMaxVectorPixels};
std::atomic<uint64_t> g_maxPicturePixels{kDefaultMaxPicturePixels};

// Each row is rounded up to a whole number of 32-bit words, and the 64-bit product cannot
// overflow. For example, width 3 at 24 bpp is 72 bits: (72 + 31) / 32 = 3 words, so 12 bytes.
// Width 10 at 1 bpp is (10 + 31) / 32 = 1 word, so 4 bytes.
uint32_t RowBytes(uint32_t width, uint32_t bpp) {
  return static_cast<uint32_t>(((static_cast<uint64_t>(width) * bpp + 31) / 32) * 4);
}

// The budget is set at static initialisation from the machine's memory; SetMemoryBudget may
// replace it later.
std::atomic<size_t> g_memoryBudget{DefaultMemoryBudget()};
std::atomic<size_t> g_memoryInUse{0};

// The charge is added only if the total stays within the budget. Testing bytes against the budget
// first keeps budget - bytes from wrapping. A failed compare_exchange_weak reloads `now`, so the
// test reruns against the current total. For example, with a budget of 100 and 70 in use, a
// request of 40 fails because 70 > 60.
bool Charge(size_t bytes) {
  size_t now = g_memoryInUse.load();
  do {
    if (bytes > g_memoryBudget.load() || now > g_memoryBudget.load() - bytes) return false;
  } while (!g_memoryInUse.compare_exchange_weak(now, now + bytes));
  return true;
}

// Callers must give back exactly what they charged; the deleters and MemoryCharge store that
// amount for this.
void Uncharge(size_t bytes) { g_memoryInUse.fetch_sub(bytes); }

ChargedBuffer Allocate(size_t bytes) { return AllocateCharged(bytes); }

}  // namespace

uint64_t GetMaxVectorPixels() { return g_maxVectorPixels.load(); }
void SetMaxVectorPixels(uint64_t pixels) { g_maxVectorPixels.store(pixels); }

uint64_t GetMaxPicturePixels() { return g_maxPicturePixels.load(); }
void SetMaxPicturePixels(uint64_t pixels) { g_maxPicturePixels.store(pixels); }

size_t GetMaxPictureBytes() { return g_maxPictureBytes.load(); }
void SetMaxPictureBytes(size_t bytes) { g_maxPictureBytes.store(bytes); }

size_t DefaultMemoryBudget() {
  constexpr size_t kCap = size_t{4} << 30;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return kCap;
  // The page count is halved before multiplying, which keeps the product smaller. For example,
  // 4194304 pages of 4096 bytes give 8 GiB, and the 4 GiB cap wins.
  const size_t half = static_cast<size_t>(pages) / 2 * static_cast<size_t>(pageSize);
  return std::min(kCap, half);
}
size_t GetMemoryBudget() { return g_memoryBudget.load(); }
void SetMemoryBudget(size_t bytes) { g_memoryBudget.store(bytes); }
size_t GetMemoryInUse() { return g_memoryInUse.load(); }

// A refused charge stores 0 bytes, so the destructor gives nothing back.
MemoryCharge::MemoryCharge(size_t bytes) : bytes_(bytes), ok_(Charge(bytes)) {
  if (!ok_) bytes_ = 0;
}

// This object's own charge is returned before it takes over the other's. Zeroing the other's bytes
// means only one of the two returns that charge.
MemoryCharge& MemoryCharge::operator=(MemoryCharge&& other) noexcept {
  if (this != &other) {
    if (bytes_) Uncharge(bytes_);
    bytes_ = other.bytes_;
    ok_ = other.ok_;
    other.bytes_ = 0;
  }
  return *this;
}

MemoryCharge::~MemoryCharge() {
  if (bytes_) Uncharge(bytes_);
}

// The charge travels in the deleter, so freeing the buffer returns exactly the bytes it was
// charged; null buffers carry 0.
void ChargedDelete::operator()(uint8_t* p) const {
  delete[] p;
  if (bytes) Uncharge(bytes);
}

ChargedBuffer AllocateCharged(size_t bytes) {
  // The budget is checked before memory is asked for. nothrow new turns an allocation failure into
  // null, and the charge is then returned.
  if (!Charge(bytes)) return ChargedBuffer(nullptr, ChargedDelete{0});
  auto* p = new (std::nothrow) uint8_t[bytes];
  if (!p) {
    Uncharge(bytes);
    return ChargedBuffer(nullptr, ChargedDelete{0});
  }
  // Large buffers on huge pages where the system offers them on request:
  // touching a 64 MB picture page by page took a second on a virtual
  // machine, where each first touch of a 4 KiB page traps.
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  // Only whole 2 MiB pages inside the buffer get the advice. The start is rounded up and the end
  // rounded down. For example, a buffer at 0x300100 of 8 MiB gives 0x400000 to 0xA00000, which is
  // 6 MiB. The result of madvise is ignored.
  if (bytes >= 2 * kHuge) {
    const uintptr_t first = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHuge - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
  return ChargedBuffer(p, ChargedDelete{bytes});
}

CxImage::CxImage(uint32_t imageType) { Startup(imageType); }

// Startup first gives every member a defined value, including the empty file name, before Copy
// fills in the rest.
CxImage::CxImage(const CxImage& source) {
  Startup(source.type_);
  Copy(source, true, true, true, true);
}

CxImage& CxImage::operator=(const CxImage& source) {
  if (this != &source) Copy(source, true, true, true, true);
  return *this;
}

CxImage::~CxImage() = default;

// Resets to defaults but leaves the cancel flag cleared and the pixels released. The maximum alpha
// of 255 is what new alpha planes are filled with.
void CxImage::Startup(uint32_t imageType) {
  ReleasePixels();
  width_ = height_ = bpp_ = effWidth_ = 0;
  type_ = imageType;
  alphaMax_ = 255;
  xDpi_ = yDpi_ = 96;
  jpegQuality_ = 90;
  std::fill(std::begin(codecOptions_), std::end(codecOptions_), 0u);
  frame_ = 0;
  numFrames_ = 0;
  frameDelay_ = 0;
  transIndex_ = -1;
  bkgColor_ = RGBQUAD{};
  hasBkgColor_ = false;
  hintWidth_ = hintHeight_ = 0;
  maxPixels_ = 0;
  cancel_ = nullptr;
  lastError_.clear();
  nExifOrientation = 1;
  szFileName[0] = L'\0';
}

void CxImage::ReleasePixels() {
  pixels_.reset();
  alpha_.reset();
  palette_.clear();
}

uint8_t* CxImage::Create(uint32_t width, uint32_t height, uint32_t bpp, uint32_t imageType) {
  // The dimensions are cleared before the checks, so a failed Create leaves an empty picture, not
  // the old one.
  ReleasePixels();
  width_ = height_ = bpp_ = effWidth_ = 0;
  if (width == 0 || height == 0) {
    lastError_ = "CxImage::Create : width and height must be greater than zero";
    return nullptr;
  }
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24) {
    lastError_ = "CxImage::Create : invalid bit depth";
    return nullptr;
  }
  const uint64_t row = RowBytes(width, bpp);
  const uint64_t bytes = row * height;
  // Besides the buffer size, width x height is bounded too; that is the size of an alpha plane.
  // For example, 100 x 50 at 24 bpp has rows of 300 bytes and 15000 bytes in all.
  if (bytes > GetMaxPictureBytes() || static_cast<uint64_t>(width) * height > GetMaxPictureBytes()) {
    lastError_ = "CxImage::Create : picture too large for the memory limit";
    return nullptr;
  }
  auto buffer = Allocate(static_cast<size_t>(bytes));
  if (!buffer) {
    lastError_ = "CxImage::Create : can't allocate memory (memory limit reached)";
    return nullptr;
  }
  // Zeroed because AllocateCharged hands out uninitialised memory.
  std::memset(buffer.get(), 0, static_cast<size_t>(bytes));
  pixels_ = std::move(buffer);
  width_ = width;
  height_ = height;
  bpp_ = bpp;
  effWidth_ = static_cast<uint32_t>(row);
  // Type 0 keeps the picture's current type.
  if (imageType) type_ = imageType;
  if (bpp <= 8) SetGrayPalette();
  return pixels_.get();
}

bool CxImage::CreateFromArray(const uint8_t* array, uint32_t width, uint32_t height,
                              uint32_t bpp, uint32_t bytesPerLine, bool flipVertical) {
  if (!array) return false;
  // 32-bit input is stored as a 24-bit picture plus an alpha plane, reading four bytes a pixel
  // from the array.
  const bool withAlpha = bpp == 32;
  if (!Create(width, height, withAlpha ? 24 : bpp)) return false;
  if (withAlpha && !AlphaCreate()) return false;
  // Without alpha, each row copies the smaller of the caller's stride and the stored row. With
  // alpha, the stored row receives 3 bytes a pixel.
  const uint32_t copyBytes = withAlpha ? width * 3 : std::min(bytesPerLine, effWidth_);
  for (uint32_t y = 0; y < height; ++y) {
    // Stored row y, counted from the bottom, reads array row height - 1 - y when flipped. With a
    // height of 4, row 0 reads array row 3.
    const uint8_t* src = array + static_cast<size_t>(flipVertical ? height - 1 - y : y) * bytesPerLine;
    uint8_t* dst = GetBits(y);
    if (!withAlpha) {
      std::memcpy(dst, src, copyBytes);
      continue;
    }
    // Alpha rows are width bytes with no padding.
    uint8_t* a = AlphaGetPointer(0, static_cast<int32_t>(y));
    for (uint32_t x = 0; x < width; ++x) {
      dst[3 * x] = src[4 * x];
      dst[3 * x + 1] = src[4 * x + 1];
      dst[3 * x + 2] = src[4 * x + 2];
      a[x] = src[4 * x + 3];
    }
  }
  return true;
}

bool CxImage::Destroy() {
  const bool had = pixels_ != nullptr;
  ReleasePixels();
  width_ = height_ = bpp_ = effWidth_ = 0;
  return had;
}

// The pixels, frame counters, cancel flag, file name and orientation are not part of the settings
// copied here.
void CxImage::CopySettingsFrom(const CxImage& src) {
  type_ = src.type_;
  alphaMax_ = src.alphaMax_;
  xDpi_ = src.xDpi_;
  yDpi_ = src.yDpi_;
  jpegQuality_ = src.jpegQuality_;
  std::copy(std::begin(src.codecOptions_), std::end(src.codecOptions_), std::begin(codecOptions_));
  frameDelay_ = src.frameDelay_;
  transIndex_ = src.transIndex_;
  bkgColor_ = src.bkgColor_;
  hasBkgColor_ = src.hasBkgColor_;
  hintWidth_ = src.hintWidth_;
  hintHeight_ = src.hintHeight_;
  maxPixels_ = src.maxPixels_;
  lastError_ = src.lastError_;
}

uint64_t CxImage::GetMaxPixels() const {
  const uint64_t process = GetMaxPicturePixels();
  // A limit of 0 means none, otherwise the smaller wins. A per-picture limit of 1000000 under the
  // default process limit gives 1000000.
  return maxPixels_ != 0 && maxPixels_ < process ? maxPixels_ : process;
}

void CxImage::Copy(const CxImage& src, bool copyPixels, bool /*copySelection*/, bool copyAlpha,
                   bool copyFrames) {
  if (&src == this) return;
  // Whatever this picture held is dropped even when the source has no pixels.
  ReleasePixels();
  width_ = height_ = bpp_ = effWidth_ = 0;
  CopySettingsFrom(src);
  if (copyFrames) {
    frame_ = src.frame_;
    numFrames_ = src.numFrames_;
  }
  if (src.pixels_) {
    // The size is always copied; the pixels only when asked.
    if (Create(src.width_, src.height_, src.bpp_)) {
      if (copyPixels) std::memcpy(pixels_.get(), src.pixels_.get(), src.GetSize());
      // The source palette replaces the grey ramp that Create set.
      palette_ = src.palette_;
      if (copyAlpha && src.alpha_ && AlphaCreate())
        std::memcpy(alpha_.get(), src.alpha_.get(), static_cast<size_t>(width_) * height_);
    }
  }
  nExifOrientation = src.nExifOrientation;
}

bool CxImage::Transfer(CxImage& from, bool transferFrames) {
  if (&from == this) return true;
  ReleasePixels();
  CopySettingsFrom(from);
  width_ = from.width_;
  height_ = from.height_;
  bpp_ = from.bpp_;
  effWidth_ = from.effWidth_;
  // The buffers move with their deleters, so their budget charges move too and nothing new is
  // charged.
  pixels_ = std::move(from.pixels_);
  palette_ = std::move(from.palette_);
  alpha_ = std::move(from.alpha_);
  if (transferFrames) {
    frame_ = from.frame_;
    numFrames_ = from.numFrames_;
  }
  // Leaves `from` in a definite empty state, since a moved-from vector is only valid, not
  // necessarily empty.
  from.ReleasePixels();
  from.width_ = from.height_ = from.bpp_ = from.effWidth_ = 0;
  return true;
}

uint8_t* CxImage::GetBits(uint32_t y) {
  // Row 0 is allowed as the buffer start; any other row must lie below the height. Without pixels
  // the result is null.
  if (!pixels_ || (y && y >= height_)) return nullptr;
  return pixels_.get() + static_cast<size_t>(y) * effWidth_;
}

const uint8_t* CxImage::GetBits(uint32_t y) const {
  if (!pixels_ || (y && y >= height_)) return nullptr;
  return pixels_.get() + static_cast<size_t>(y) * effWidth_;
}

void CxImage::SetPalette(const RGBQUAD* colors, uint32_t count) {
  if (bpp_ == 0 || bpp_ > 8 || !colors) return;
  // At most 2^bpp colours are copied and the rest stay black. At 4 bpp a count of 20 copies 16; a
  // count of 3 copies 3 and leaves 13 black.
  const uint32_t n = std::min(count, 1u << bpp_);
  palette_.assign(1u << bpp_, RGBQUAD{});
  std::copy(colors, colors + n, palette_.begin());
}

void CxImage::SetPaletteColor(uint8_t index, RGBQUAD color) {
  // An index past the palette is ignored, and it reads as black in GetPaletteColor.
  if (index < palette_.size()) palette_[index] = color;
}

RGBQUAD CxImage::GetPaletteColor(uint8_t index) const {
  return index < palette_.size() ? palette_[index] : RGBQUAD{};
}

void CxImage::SetGrayPalette() {
  if (bpp_ == 0 || bpp_ > 8) return;
  const uint32_t n = 1u << bpp_;
  palette_.assign(n, RGBQUAD{});
  for (uint32_t i = 0; i < n; ++i) {
    // Entries are evenly spaced from 0 to 255: at 1 bpp 0 and 255, at 4 bpp steps of 17. n - 1 is
    // at least 1 because bpp is at least 1.
    const auto v = static_cast<uint8_t>(i * 255 / (n - 1));
    palette_[i] = RGBQUAD{v, v, v, 0};
  }
}

bool CxImage::IsGrayScale() const {
  if (bpp_ == 0 || bpp_ > 8 || palette_.empty()) return false;
  int prev = -1;
  for (const auto& c : palette_) {
    if (c.rgbRed != c.rgbGreen || c.rgbGreen != c.rgbBlue) return false;
    // Entries must not fall, so a falling grey ramp is not counted as grey scale.
    if (c.rgbRed < prev) return false;
    prev = c.rgbRed;
  }
  return true;
}

uint8_t CxImage::GetPixelIndex(int32_t x, int32_t y) const {
  if (!pixels_ || bpp_ > 8 || !IsInside(x, y)) return 0;
  const uint8_t* row = pixels_.get() + static_cast<size_t>(y) * effWidth_;
  switch (bpp_) {
    case 8: return row[x];
    // At 4 bpp the even x is the high nibble. At 1 bpp the leftmost pixel is the most significant
    // bit. For example, at 4 bpp x = 3 is the low nibble of byte 1.
    case 4: return static_cast<uint8_t>((row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F);
    default: return static_cast<uint8_t>((row[x >> 3] >> (7 - (x & 7))) & 1);
  }
}

void CxImage::SetPixelIndex(int32_t x, int32_t y, uint8_t index) {
  if (!pixels_ || bpp_ > 8 || !IsInside(x, y)) return;
  uint8_t* row = pixels_.get() + static_cast<size_t>(y) * effWidth_;
  switch (bpp_) {
    case 8: row[x] = index; break;
    case 4: {
      const int shift = (x & 1) ? 0 : 4;
      // The nibble or bit is cleared first, then the masked index is put in, so the neighbouring
      // pixels in the byte stay.
      row[x >> 1] = static_cast<uint8_t>((row[x >> 1] & ~(0x0F << shift)) | ((index & 0x0F) << shift));
      break;
    }
    default: {
      const int shift = 7 - (x & 7);
      row[x >> 3] = static_cast<uint8_t>((row[x >> 3] & ~(1 << shift)) | ((index & 1) << shift));
    }
  }
}

RGBQUAD CxImage::GetPixelColor(int32_t x, int32_t y, bool getAlpha) const {
  RGBQUAD c{};
  if (!pixels_ || !IsInside(x, y)) return c;
  if (bpp_ <= 8) {
    c = GetPaletteColor(GetPixelIndex(x, y));
  } else {
    const uint8_t* p = pixels_.get() + static_cast<size_t>(y) * effWidth_ + 3 * static_cast<size_t>(x);
    // Stored order is blue, green, red, the same as the RGBQUAD fields.
    c = RGBQUAD{p[0], p[1], p[2], 0};
  }
  // Alpha comes from the plane; without a plane it is alphaMax_ (opaque); it is 0 when not asked
  // for.
  c.rgbReserved = getAlpha ? (alpha_ ? AlphaGet(x, y) : alphaMax_) : 0;
  return c;
}

void CxImage::SetPixelColor(int32_t x, int32_t y, RGBQUAD color, bool setAlpha) {
  if (!pixels_ || !IsInside(x, y)) return;
  if (bpp_ <= 8) {
    // Nearest palette entry.
    int best = 0;
    // The nearest palette entry is found by squared RGB distance, and the first minimum wins; an
    // exact match stops the search. With a black and white palette, 200,200,200 picks white (3 x
    // 55² against 3 x 200²). An empty palette gives index 0.
    int bestDist = 1 << 30;
    for (size_t i = 0; i < palette_.size(); ++i) {
      const int dr = palette_[i].rgbRed - color.rgbRed;
      const int dg = palette_[i].rgbGreen - color.rgbGreen;
      const int db = palette_[i].rgbBlue - color.rgbBlue;
      const int d = dr * dr + dg * dg + db * db;
      if (d < bestDist) {
        bestDist = d;
        best = static_cast<int>(i);
        if (d == 0) break;
      }
    }
    SetPixelIndex(x, y, static_cast<uint8_t>(best));
  } else {
    uint8_t* p = pixels_.get() + static_cast<size_t>(y) * effWidth_ + 3 * static_cast<size_t>(x);
    p[0] = color.rgbBlue;
    p[1] = color.rgbGreen;
    p[2] = color.rgbRed;
  }
  // Alpha is written from rgbReserved only when asked and only if a plane exists.
  if (setAlpha && alpha_) alpha_[static_cast<size_t>(y) * width_ + x] = color.rgbReserved;
}

bool CxImage::GetBkgColor(RGBQUAD* color) const {
  if (!hasBkgColor_) return false;
  if (color) *color = bkgColor_;
  return true;
}

bool CxImage::AlphaCreate() {
  if (!pixels_) return false;
  if (alpha_) return true;
  // The plane is width x height bytes with no padding, filled with alphaMax_ so that a new plane
  // is opaque.
  const size_t n = static_cast<size_t>(width_) * height_;
  alpha_ = Allocate(n);
  if (!alpha_) return false;
  std::memset(alpha_.get(), alphaMax_, n);
  return true;
}

void CxImage::AlphaDelete() { alpha_.reset(); }

void CxImage::AlphaSet(uint8_t level) {
  if (alpha_) std::memset(alpha_.get(), level, static_cast<size_t>(width_) * height_);
}

uint8_t CxImage::AlphaGet(int32_t x, int32_t y) const {
  if (!alpha_ || !IsInside(x, y)) return 0;
  return alpha_[static_cast<size_t>(y) * width_ + x];
}

uint8_t* CxImage::AlphaGetPointer(int32_t x, int32_t y) {
  if (!alpha_ || !IsInside(x, y)) return nullptr;
  return alpha_.get() + static_cast<size_t>(y) * width_ + x;
}

const uint8_t* CxImage::AlphaGetPointer(int32_t x, int32_t y) const {
  if (!alpha_ || !IsInside(x, y)) return nullptr;
  return alpha_.get() + static_cast<size_t>(y) * width_ + x;
}

// A dpi of zero or below falls back to 96.
void CxImage::SetXDPI(int32_t dpi) { xDpi_ = dpi <= 0 ? 96u : static_cast<uint32_t>(dpi); }
void CxImage::SetYDPI(int32_t dpi) { yDpi_ = dpi <= 0 ? 96u : static_cast<uint32_t>(dpi); }

bool CxImage::SetCodecOption(uint32_t option, uint32_t imageType) {
  if (imageType == 0) imageType = type_;
  // The type indexes a table of 24 slots, and 0 stands for the picture's own type. A type outside
  // the table is refused, while GetCodecOption answers 0 for it.
  if (imageType >= std::size(codecOptions_)) return false;
  codecOptions_[imageType] = option;
  return true;
}

uint32_t CxImage::GetCodecOption(uint32_t imageType) const {
  if (imageType == 0) imageType = type_;
  return imageType < std::size(codecOptions_) ? codecOptions_[imageType] : 0;
}

std::vector<uint8_t> CxImage::ToRgba() const {
  std::vector<uint8_t> out;
  if (!pixels_) return out;
  out.resize(static_cast<size_t>(width_) * height_ * 4);
  for (uint32_t y = 0; y < height_; ++y) {
    // Stored rows run from the bottom, so row y goes to output row height - 1 - y. Each pixel goes
    // through GetPixelColor, which looks up palettes and supplies alpha.
    uint8_t* d = out.data() + static_cast<size_t>(height_ - 1 - y) * width_ * 4;
    for (uint32_t x = 0; x < width_; ++x) {
      const RGBQUAD c = GetPixelColor(static_cast<int32_t>(x), static_cast<int32_t>(y), true);
      d[4 * x] = c.rgbRed;
      d[4 * x + 1] = c.rgbGreen;
      d[4 * x + 2] = c.rgbBlue;
      d[4 * x + 3] = c.rgbReserved;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Decoding

bool CxImage::Load(const wchar_t* path, uint32_t imageType) {
  // A null path is treated as an empty one.
  const std::wstring wide = path ? path : L"";
  // A path that does not fit the member is not stored (never cut: a cut path
  // would name another file); only the camera RAW step reads it.
  if (wide.size() < kFileNameChars) {
    // The path is stored only when shorter than the buffer, so the terminator still fits.
    std::copy(wide.begin(), wide.end(), szFileName);
    szFileName[wide.size()] = L'\0';
  } else {
    szFileName[0] = L'\0';
  }
  const std::string narrow = platform::NarrowPath(wide);

  // Only these type ids get a first attempt with their own decoder. Every other id, and any failed
  // attempt, goes on to format detection.
  const bool supported = (imageType >= 1 && imageType <= 15) || imageType == 17 ||
                         imageType == 18 || imageType == 19;
  if (supported) {
    CxIOFile file;
    if (!file.Open(narrow, "rb")) {
      lastError_ = "Load: can't open the file";
      return false;
    }
    if (Decode(&file, imageType)) return true;
  }
  // If detection fails too, the explicit decoder's error is restored for a request with a type,
  // since it says why the requested format failed.
  const std::string keptError = lastError_;
  CxIOFile file;
  // The file is opened again, so detection reads from the start even after a failed first attempt.
  if (!file.Open(narrow, "rb")) {
    lastError_ = "Load: can't open the file";
    return false;
  }
  const bool ok = Decode(&file, IMAGE_FORMAT_UNKNOWN);
  if (!ok && imageType != IMAGE_FORMAT_UNKNOWN) lastError_ = keptError;
  return ok;
}

bool CxImage::Decode(CxFile* file, uint32_t imageType) {
  if (!file) {
    lastError_ = "null file handler";
    return false;
  }
  std::vector<uint8_t> scratch;
  const uint8_t* data = nullptr;
  size_t size = 0;
  // View lends the bytes from the current position, mapped or copied into `scratch`. Both the
  // scratch vector and the file object outlive the byte decode below, so the pointer stays valid
  // throughout.
  if (!file->View(&data, &size, scratch)) {
    lastError_ = "Decode: can't read the file";
    return false;
  }
  return Decode(data, size, imageType);
}

// ---------------------------------------------------------------------------
// Encoding

bool CxImage::IsEncodable(uint32_t imageType) {
  switch (imageType) {
    case IMAGE_FORMAT_BMP: case IMAGE_FORMAT_GIF: case IMAGE_FORMAT_JPG: case IMAGE_FORMAT_PNG:
    case IMAGE_FORMAT_ICO: case IMAGE_FORMAT_TIF: case IMAGE_FORMAT_TGA: case IMAGE_FORMAT_PCX:
    case IMAGE_FORMAT_WBMP: case IMAGE_FORMAT_JP2: case IMAGE_FORMAT_JPC: case IMAGE_FORMAT_PGX:
    case IMAGE_FORMAT_PNM: case IMAGE_FORMAT_RAS:
      return true;
    default:
      return false;
  }
}

bool CxImage::Encode(std::vector<uint8_t>& out, uint32_t imageType) {
  // The error text from EncodeToBytes moves into lastError_, and `out` is cleared.
  auto encoded = EncodeToBytes(imageType);
  if (!encoded) {
    lastError_ = std::move(encoded).error();
    out.clear();
    return false;
  }
  out = std::move(encoded).value();
  return true;
}

bool CxImage::Encode(CxFile* file, uint32_t imageType) {
  if (!file) {
    lastError_ = "null file handler";
    return false;
  }
  std::vector<uint8_t> out;
  if (!Encode(out, imageType)) return false;
  // The whole encoding is written as one item, so Write answers 1 or 0; an empty encoding writes
  // nothing and succeeds.
  if (!out.empty() && file->Write(out.data(), out.size(), 1) != 1) {
    lastError_ = "Encode: can't write the file";
    return false;
  }
  return true;
}

bool CxImage::Encode(CxFile* file, CxImage** images, int count, uint32_t imageType,
                     std::string* error) {
  if (!file) {
    if (error) *error = "null file handler";
    return false;
  }
  std::vector<uint8_t> out;
  if (!EncodeFrames(out, images, count, imageType, error)) return false;
  // Errors go to the caller's string only, since this static call has no picture of its own to
  // keep them.
  if (file->Write(out.data(), out.size(), 1) != 1) {
    if (error) *error = "Encode: can't write the file";
    return false;
  }
  return true;
}

bool CxImage::Save(const wchar_t* path, uint32_t imageType) {
  // A null path becomes an empty one, which SaveFile refuses.
  platform::TextStatus saved = SaveFile(platform::NarrowPath(path ? path : L""), imageType);
  if (!saved) lastError_ = std::move(saved).error();
  return saved.ok();
}

platform::TextStatus CxImage::SaveFile(const std::string& target, uint32_t imageType) const {
  // An empty name is refused before any encoding work.
  if (target.empty()) return platform::Fail("Save: no file name");
  auto encoded = EncodeToBytes(imageType);
  if (!encoded) return platform::Fail(std::move(encoded).error());
  const std::vector<uint8_t>& out = *encoded;

  // Written under a temporary name in the target's folder and renamed over the
  // target only when complete, so the target is either the old file or the
  // whole new one.
  std::string temp = target + ".XXXXXX";
  // mkstemp replaces the XXXXXX and creates the file exclusively. Being in the target's folder
  // keeps the rename on one file system.
  const int fd = mkstemp(temp.data());
  if (fd < 0) return platform::Fail("Save: can't create the file");
  // mkstemp creates the file with mode 0600. The umask is read by setting it and putting it back,
  // so fchmod can give the file the mode a normal create would. A umask of 022 gives 0644.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  const bool written =
      platform::WriteAll(fd, std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
  // close is checked because write errors can surface there. Any failure removes the temporary
  // file and leaves the target as it was, and the rename happens only after a clean close.
  if (close(fd) != 0 || !written || rename(temp.c_str(), target.c_str()) != 0) {
    unlink(temp.c_str());
    return platform::Fail("Save: can't write the file");
  }
  return {};
}

}  // namespace picture
