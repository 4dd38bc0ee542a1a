// The image kit's picture: a device-independent bitmap (1, 4 or 8 bits a pixel
// with a palette, or 24 bits as blue, green, red), rows stored bottom-up and
// padded to four bytes, with an optional separate alpha plane, resolution,
// encoder options, the frame of a multi-frame file it holds, and the text of
// its last error. Codecs, transforms and text drawing all work on this class.
//
// Rows are counted from the bottom (row 0 is the lowest row) wherever a method
// takes a y coordinate, except Crop, Expand and DrawStringEx, which take
// rectangles and positions from the top as their callers think of them.
//
// A picture belongs to one thread at a time; separate pictures may be used on
// separate threads at once (the kit keeps no shared mutable state apart from
// the process-wide memory limit).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "picture/image_format.h"
#include "picture/xfile.h"
#include "platform/result.h"
#include "platform/win_types.h"

namespace picture {

struct RGBQUAD {
  uint8_t rgbBlue = 0;
  uint8_t rgbGreen = 0;
  uint8_t rgbRed = 0;
  uint8_t rgbReserved = 0;  // alpha where a method says so
  friend bool operator==(const RGBQUAD&, const RGBQUAD&) = default;
};

inline RGBQUAD MakeRgb(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 0) {
  return RGBQUAD{b, g, r, a};
}

// Interpolation methods of Resample2 and Rotate2 (the numbers the option
// dialogs store, 1 to 18).
enum InterpolationMethod : int {
  IM_NEAREST_NEIGHBOUR = 1,
  IM_BILINEAR = 2,
  IM_BSPLINE = 3,
  IM_BICUBIC = 4,   // "hard": a sharper cubic
  IM_BICUBIC2 = 5,  // "soft"
  IM_LANCZOS = 6,
  IM_BOX = 7,
  IM_HERMITE = 8,
  IM_HAMMING = 9,
  IM_SINC = 10,
  IM_BLACKMAN = 11,
  IM_BESSEL = 12,
  IM_GAUSSIAN = 13,
  IM_QUADRATIC = 14,
  IM_MITCHELL = 15,
  IM_CATROM = 16,
  IM_HANNING = 17,
  IM_POWER = 18,
};

// What a sample outside the picture reads as (resampling edges, rotation).
enum OverflowMethod : int {
  OM_COLOR = 1,        // the replacement colour given to the call
  OM_BACKGROUND = 2,   // the replacement colour, else the background colour, else white
  OM_TRANSPARENT = 3,  // fully transparent (an alpha plane is created)
  OM_WRAP = 4,         // the picture tiles
  OM_REPEAT = 5,       // the nearest edge pixel
  OM_MIRROR = 6,       // the picture reflected at its edges
};

// Mix operations the engine uses: the source layer is laid over this picture.
enum MixOperation : int {
  // Source pixels replace this picture's, except where the source is
  // transparent (its transparent palette index, or alpha 0 when it has alpha).
  MIX_COPY_OPAQUE = 6,
  // result = (this x (255 - a) + source x a) / 255 per channel, a being the
  // source pixel's alpha (255 without an alpha plane).
  MIX_ALPHA_BLEND = 9,
};

// JPEG encoder option bits (SetCodecOption with IMAGE_FORMAT_JPG).
inline constexpr uint32_t JPEG_OPTION_BASELINE = 1;
inline constexpr uint32_t JPEG_OPTION_OPTIMIZE = 8;
inline constexpr uint32_t JPEG_OPTION_PROGRESSIVE = 16;
// GIF encoder options.
inline constexpr uint32_t GIF_OPTION_LZW = 0;
inline constexpr uint32_t GIF_OPTION_NONE = 1;
inline constexpr uint32_t GIF_OPTION_RLE = 2;
// PNG encoder options.
inline constexpr uint32_t PNG_OPTION_INTERLACE = 1;
// TIFF encoder options are TIFF compression codes; 0 picks one per picture.
inline constexpr uint32_t TIFF_OPTION_AUTO = 0;

// Text alignment of DrawStringEx.
inline constexpr int TEXT_ALIGN_LEFT = 0;
inline constexpr int TEXT_ALIGN_CENTER = 1;
inline constexpr int TEXT_ALIGN_RIGHT = 2;

// One block of text for DrawStringEx.
struct CXTEXTINFO {
  std::wstring text;        // lines end at CR LF, CR or LF (SplitTextLines)
  LOGFONTW font{};          // face, height (negative: em size in pixels), weight, italic, ...
  COLORREF textColor = 0;   // 0x00BBGGRR
  int align = TEXT_ALIGN_LEFT;
  bool smooth = false;      // reserved: glyphs are always drawn anti-aliased
  bool opaque = false;      // draw a box behind the text
  COLORREF backColor = 0xFFFFFF;
  float backOpacity = 0.0f;  // share of the picture that shows through the box, 0 to 1
  int outlineWidth = 0;      // reserved
  int rounding = 0;          // reserved
};

// Width and height in pixels of one line of text in a font (see MeasureText).
struct TextExtent {
  int width = 0;
  int height = 0;
};

// A block of lines as DrawStringEx lays it out: its width and height, and
// the height of its tallest line.
struct TextBlockExtent {
  int width = 0;
  int height = 0;
  int lineHeight = 0;
};

// The lines of a text: a line ends at a carriage return and line feed, at a
// carriage return alone or at a line feed alone. Measuring and drawing both
// break lines by this rule.
std::vector<std::wstring> SplitTextLines(const std::wstring& text);

// The largest pixel buffer (or decoder work buffer) the kit allocates; every
// decoder checks the size a file declares against it before allocating.
size_t GetMaxPictureBytes();
void SetMaxPictureBytes(size_t bytes);

// The most pixels a decoded picture may have. Decoders check the size a
// file declares against it before they decode anything: decoding costs time
// and memory in proportion to the pixels, and a few kilobytes of compressed
// data can declare billions of them (ImageMagick's resource limits serve the
// same end). A picture may carry a smaller limit of its own
// (CxImage::SetMaxPixels), for a caller that decodes files it does not trust.
inline constexpr uint64_t kDefaultMaxPicturePixels = 256'000'000;
uint64_t GetMaxPicturePixels();
void SetMaxPicturePixels(uint64_t pixels);

// The most memory the kit's pixel buffers and large work buffers may hold at
// once, all pictures of the process together (the command-line converter
// runs one conversion a process, so this bounds one conversion). A buffer
// that would pass it is refused like an allocation that failed: a hostile
// file ends with an error instead of taking the machine's memory.
size_t GetMemoryBudget();
void SetMemoryBudget(size_t bytes);
// Bytes charged against the budget now.
size_t GetMemoryInUse();
// The budget when nothing sets one: half the machine's memory, at most 4 GiB.
size_t DefaultMemoryBudget();

// The most pixels a vector picture (a metafile) is drawn with. A metafile
// of a few bytes may declare any page, and drawing it costs in proportion to
// the page: a larger page is drawn smaller when the decode size hint asks
// for no more than this, and refused otherwise.
inline constexpr uint64_t kDefaultMaxVectorPixels = 8'000'000;
uint64_t GetMaxVectorPixels();
void SetMaxVectorPixels(uint64_t pixels);

// A JPEG's structure is bounded as libjpeg-turbo's own tools bound it: a
// file with more scans than this, or more application and comment markers,
// is refused. Every scan of a progressive file walks the whole picture
// again, so a small file repeating one scan could otherwise keep a decoder
// busy for hours; encoders write about ten scans and a few markers.
inline constexpr uint32_t kMaxJpegScans = 500;
inline constexpr uint32_t kMaxJpegMarkers = 1000;
// A scan costs in proportion to the 8 x 8 blocks it covers, so a large
// picture is refused after fewer scans: together they may cover the
// picture's blocks at most kMaxJpegScanPasses times (encoders' files cover
// them 5 to 10 times), once they have covered kJpegFreeScanBlocks, which
// small pictures never reach.
inline constexpr uint32_t kMaxJpegScanPasses = 50;
inline constexpr uint64_t kJpegFreeScanBlocks = uint64_t{1} << 20;

// The error text of a decode stopped through its picture's cancel flag.
inline constexpr const char* kDecodeCancelledText = "Decode: cancelled";

// What the last JPEG decode on this thread walked and why it ended; tests
// and callers that tell a stopped decode from a refused one read it.
struct JpegDecodeReport {
  enum class End { kNone, kDecoded, kFailed, kCancelled, kTooManyScans, kTooManyMarkers };
  End end = End::kNone;
  uint32_t scans = 0;    // scans begun
  uint32_t markers = 0;  // application and comment markers read
  uint64_t blocks = 0;   // 8 x 8 blocks the scans begun cover
};
JpegDecodeReport LastJpegDecodeReport();
// Called on this thread as each JPEG scan begins, with its number from 1
// (tests act there, in the middle of a decode); empty for none.
void SetJpegScanHook(std::function<void(uint32_t scan)> hook);

// The page size in pixels a metafile declares (at the kit's 96 dots per
// inch), read without drawing it; false when the bytes are no metafile the
// kit can read or its player cannot be loaded.
bool ReadMetafilePageSize(const uint8_t* data, size_t size, uint32_t& width, uint32_t& height);

// The entry of an icon file whose picture is the widest, by the sizes the
// pictures' headers declare (the first of equals), so that only that one
// is decoded; -1 when the bytes are no icon.
int WidestIconEntry(const uint8_t* data, size_t size);

// A charge of `bytes` against the memory budget for as long as it lives;
// ok() is false when the budget could not take it (nothing is then charged).
class MemoryCharge {
 public:
  MemoryCharge() = default;
  explicit MemoryCharge(size_t bytes);
  MemoryCharge(const MemoryCharge&) = delete;
  MemoryCharge& operator=(const MemoryCharge&) = delete;
  MemoryCharge(MemoryCharge&& other) noexcept : bytes_(other.bytes_), ok_(other.ok_) { other.bytes_ = 0; }
  MemoryCharge& operator=(MemoryCharge&& other) noexcept;
  ~MemoryCharge();
  bool ok() const { return ok_; }

 private:
  size_t bytes_ = 0;
  bool ok_ = true;
};

// A byte buffer charged against the memory budget; it gives its charge back
// when freed.
struct ChargedDelete {
  size_t bytes = 0;
  void operator()(uint8_t* p) const;
};
using ChargedBuffer = std::unique_ptr<uint8_t[], ChargedDelete>;
// An uninitialised buffer, or null when the budget or the allocator refuses it.
ChargedBuffer AllocateCharged(size_t bytes);

class CxImage;
// Takes one decoded frame; false to end the decode.
using FrameSink = std::function<bool(std::unique_ptr<CxImage>)>;

class CxImage {
 public:
  // Wide paths have at most this many characters and a terminator here.
  static constexpr size_t kFileNameChars = 260;

  // The path given to the last Load (empty until then, and empty for a path
  // of 260 characters or more); read by the camera RAW step only.
  wchar_t szFileName[kFileNameChars];
  // EXIF orientation (1 to 8, 0 without a tag) of the last JPEG decoded with
  // the explicit JPEG type; 1 in a new picture.
  int32_t nExifOrientation;

  explicit CxImage(uint32_t imageType = IMAGE_FORMAT_UNKNOWN);
  // A copy of pixels, palette, alpha and settings; the file name stays empty.
  CxImage(const CxImage& source);
  CxImage& operator=(const CxImage& source);
  ~CxImage();

  // Clears everything (no pixels, defaults: quality 90, 96 dpi, no
  // transparent index), sets the type, orientation 1 and an empty file name.
  void Startup(uint32_t imageType);

  // Makes an empty picture of that size and depth (1, 4, 8 or 24); pixels
  // are zero, a palette picture gets a grey ramp. Returns the pixel buffer,
  // or null (with the error text set) for a bad size or one over the limit.
  uint8_t* Create(uint32_t width, uint32_t height, uint32_t bpp, uint32_t imageType = 0);
  // Builds the picture from caller pixels: `bytesPerLine` bytes a row, 24-bit
  // samples blue, green, red (32-bit ones also alpha); `flipVertical` means
  // the first row of the array is the top of the picture. True on success.
  bool CreateFromArray(const uint8_t* array, uint32_t width, uint32_t height, uint32_t bpp,
                       uint32_t bytesPerLine, bool flipVertical);
  // Frees pixels and alpha; keeps the settings. Returns false when nothing was held.
  bool Destroy();

  // Copies another picture into this one; the selection argument is accepted
  // for the callers' sake (the kit keeps no selections). The frame counters
  // come along when copyFrames is set. Orientation comes along; the file name never.
  void Copy(const CxImage& src, bool copyPixels = true, bool copySelection = true,
            bool copyAlpha = true, bool copyFrames = false);
  // Moves the pixels, palette, alpha and settings of `from` into this picture
  // and leaves `from` empty. The file name and orientation of this picture stay.
  bool Transfer(CxImage& from, bool transferFrames = true);

  bool IsValid() const { return pixels_ != nullptr; }
  uint32_t GetWidth() const { return width_; }
  uint32_t GetHeight() const { return height_; }
  uint32_t GetBpp() const { return bpp_; }
  // Bytes of one stored row (padded to four bytes).
  uint32_t GetEffWidth() const { return effWidth_; }
  uint32_t GetType() const { return type_; }
  void SetType(uint32_t type) { type_ = type; }
  size_t GetSize() const { return static_cast<size_t>(effWidth_) * height_; }
  // Row `y` counted from the bottom, or the first row when y is 0.
  uint8_t* GetBits(uint32_t y = 0);
  const uint8_t* GetBits(uint32_t y = 0) const;

  // Palette (bpp <= 8 only; 2^bpp entries).
  uint32_t GetNumColors() const { return bpp_ <= 8 && pixels_ ? (1u << bpp_) : 0; }
  RGBQUAD* GetPalette() { return palette_.empty() ? nullptr : palette_.data(); }
  const RGBQUAD* GetPalette() const { return palette_.empty() ? nullptr : palette_.data(); }
  void SetPalette(const RGBQUAD* colors, uint32_t count);
  void SetPaletteColor(uint8_t index, RGBQUAD color);
  RGBQUAD GetPaletteColor(uint8_t index) const;
  void SetGrayPalette();
  // True for a palette picture whose entries are a rising grey ramp.
  bool IsGrayScale() const;

  // Pixel access, y counted from the bottom; outside the picture a read gives
  // black (the index 0) and a write does nothing.
  uint8_t GetPixelIndex(int32_t x, int32_t y) const;
  void SetPixelIndex(int32_t x, int32_t y, uint8_t index);
  RGBQUAD GetPixelColor(int32_t x, int32_t y, bool getAlpha = true) const;
  void SetPixelColor(int32_t x, int32_t y, RGBQUAD color, bool setAlpha = false);
  bool IsInside(int32_t x, int32_t y) const {
    return x >= 0 && y >= 0 && static_cast<uint32_t>(x) < width_ && static_cast<uint32_t>(y) < height_;
  }

  // Transparent palette index (GIF, palette PNG), -1 for none.
  int32_t GetTransIndex() const { return transIndex_; }
  void SetTransIndex(int32_t index) { transIndex_ = index; }
  // Background colour (used by the background overflow method), unset at first.
  void SetBkgColor(RGBQUAD color) { bkgColor_ = color; hasBkgColor_ = true; }
  bool GetBkgColor(RGBQUAD* color) const;

  // Alpha plane: width x height bytes, rows from the bottom.
  bool AlphaCreate();
  void AlphaDelete();
  bool AlphaIsValid() const { return alpha_ != nullptr; }
  void AlphaSet(uint8_t level);
  uint8_t AlphaGet(int32_t x, int32_t y) const;
  uint8_t* AlphaGetPointer(int32_t x = 0, int32_t y = 0);
  const uint8_t* AlphaGetPointer(int32_t x = 0, int32_t y = 0) const;
  uint8_t AlphaGetMax() const { return alphaMax_; }

  // Resolution in dots per inch.
  uint32_t GetXDPI() const { return xDpi_; }
  uint32_t GetYDPI() const { return yDpi_; }
  void SetXDPI(int32_t dpi);
  void SetYDPI(int32_t dpi);

  // Encoder settings.
  void SetJpegQuality(uint8_t quality) { jpegQuality_ = quality; }
  uint8_t GetJpegQuality() const { return jpegQuality_; }
  // Stores an encoder option for one format id (0: the picture's own type).
  bool SetCodecOption(uint32_t option, uint32_t imageType = 0);
  uint32_t GetCodecOption(uint32_t imageType = 0) const;

  // Frames of multi-frame files (GIF, TIFF, ICO, MNG): which one a decode
  // takes, and how many the last decode found.
  void SetFrame(int32_t frame) { frame_ = frame; }
  int32_t GetFrame() const { return frame_; }
  int32_t GetNumFrames() const { return numFrames_; }
  void SetNumFrames(int32_t count) { numFrames_ = count; }
  // Delay of an animation frame in hundredths of a second.
  uint32_t GetFrameDelay() const { return frameDelay_; }
  void SetFrameDelay(uint32_t delay) { frameDelay_ = delay; }

  // Decoding at a reduced size: a JPEG is decoded at the smallest of 1/8,
  // 1/4, 1/2 or full size that still covers minWidth x minHeight (the codec
  // scales in the frequency domain, which is far cheaper than decoding all
  // pixels and filtering them away), and a metafile is drawn at the smallest
  // scale of its page that covers it. 0 x 0 (the default) decodes in full.
  // Other formats ignore it.
  void SetDecodeSizeHint(uint32_t minWidth, uint32_t minHeight) {
    hintWidth_ = minWidth;
    hintHeight_ = minHeight;
  }
  uint32_t GetDecodeHintWidth() const { return hintWidth_; }
  uint32_t GetDecodeHintHeight() const { return hintHeight_; }

  // The most pixels a decode into this picture may declare: the smaller of
  // this limit and the process's (GetMaxPicturePixels); 0, the default,
  // leaves the process's alone. A file declaring more fails before anything
  // is decoded.
  void SetMaxPixels(uint64_t pixels) { maxPixels_ = pixels; }
  uint64_t GetMaxPixels() const;

  // A flag another thread may set to stop a decode into this picture (null,
  // the default: none). Decoders look at it between steps of their work (a
  // JPEG at every scan and row, a PNG at every row, a GIF at every frame, a
  // metafile as it is played) and end with kDecodeCancelledText. The flag
  // must outlive the decode.
  void SetCancelFlag(const std::atomic<bool>* flag) { cancel_ = flag; }
  bool IsCancelled() const { return cancel_ != nullptr && cancel_->load(std::memory_order_relaxed); }

  const char* GetLastError() const { return lastError_.c_str(); }
  void SetLastError(std::string text) { lastError_ = std::move(text); }

  // Decoding. Load opens the path and decodes it with the given type, then
  // falls back to format detection (type 0). True when a picture was decoded;
  // otherwise GetLastError tells why and the picture keeps what it held
  // (every decoder works on a picture of its own and hands it over only
  // when it succeeded).
  bool Load(const wchar_t* path, uint32_t imageType = 0);
  bool Load(const std::wstring& path, uint32_t imageType = 0) { return Load(path.c_str(), imageType); }
  // Decodes from the file object's position with one decoder (or all, for
  // type 0, then the camera RAW step).
  bool Decode(CxFile* file, uint32_t imageType);
  bool Decode(const uint8_t* data, size_t size, uint32_t imageType);
  // Every frame of a multi-frame file (`imageType` given), each a picture of
  // its own decoded with this picture's settings and handed to `take` as it
  // is done: a GIF's in one pass, as each frame is composed over the ones
  // before it; other formats' frame by frame. False, with the error text set
  // here, when a frame cannot be decoded; false too when `take` answers
  // false, which ends the decode there.
  bool DecodeEachFrame(const uint8_t* data, size_t size, uint32_t imageType,
                       const FrameSink& take);

  // Encoding. Save writes a temporary file beside the target and renames it
  // over the target only when encoding succeeded, so a failed save leaves no
  // file and never touches an existing one. True when the file was written.
  // EncodeToBytes and SaveFile answer with the bytes or why not and leave
  // GetLastError alone; Encode and Save are the same, keeping the error for
  // GetLastError (a failed Encode leaves `out` empty).
  platform::Result<std::vector<uint8_t>, std::string> EncodeToBytes(uint32_t imageType) const;
  platform::TextStatus SaveFile(const std::string& path, uint32_t imageType) const;
  bool Save(const wchar_t* path, uint32_t imageType);
  bool Save(const std::wstring& path, uint32_t imageType) { return Save(path.c_str(), imageType); }
  bool Encode(CxFile* file, uint32_t imageType);
  bool Encode(std::vector<uint8_t>& out, uint32_t imageType);
  // Several pictures as one multi-page TIFF or one animated GIF.
  static bool Encode(CxFile* file, CxImage** images, int count, uint32_t imageType,
                     std::string* error = nullptr);
  static bool EncodeFrames(std::vector<uint8_t>& out, CxImage** images, int count,
                           uint32_t imageType, std::string* error = nullptr);
  // True for the ids the kit can encode.
  static bool IsEncodable(uint32_t imageType);

  // Geometry. All work in place unless a destination is given; all return
  // false (picture unchanged) when the picture is empty or an argument is bad.
  // Resample2: every method and overflow mode; does nothing and succeeds when
  // the size is unchanged; fails when a side is below 1. With averaging
  // disabled, nearest-neighbour mode takes one source pixel; enabled, it
  // averages the pixels the output pixel covers.
  bool Resample2(int32_t newWidth, int32_t newHeight, int method = IM_BICUBIC2,
                 int overflow = OM_REPEAT, CxImage* dest = nullptr, bool disableAveraging = false);
  // Mode 1 is bilinear, 2 nearest neighbour, 0 (and anything else) bicubic.
  bool Resample(int32_t newWidth, int32_t newHeight, int mode = 1, CxImage* dest = nullptr);
  // Shrinks (never enlarges) to fit width x height keeping the aspect ratio,
  // then centres the result on a canvas of exactly that size in the colour.
  bool Thumbnail(int32_t width, int32_t height, RGBQUAD canvasColor, CxImage* dest = nullptr);
  // Keeps the rectangle [left, right) x [top, bottom), rows from the top.
  bool Crop(int32_t left, int32_t top, int32_t right, int32_t bottom, CxImage* dest = nullptr);
  // Adds borders of the colour (a palette picture takes the nearest entry).
  bool Expand(int32_t left, int32_t top, int32_t right, int32_t bottom, RGBQUAD canvasColor,
              CxImage* dest = nullptr);
  bool RotateLeft(CxImage* dest = nullptr);   // a quarter turn counter-clockwise
  bool RotateRight(CxImage* dest = nullptr);  // a quarter turn clockwise
  bool Rotate180(CxImage* dest = nullptr);
  bool Flip(bool flipSelection = false, bool flipAlpha = true);  // top to bottom
  bool Mirror(bool mirrorSelection = false, bool mirrorAlpha = true);  // left to right
  // Turns clockwise by `angle` degrees. keepOriginalSize keeps the canvas,
  // otherwise it grows to hold the whole turned picture; uncovered places
  // follow the overflow method. Right angles are done exactly when asked.
  bool Rotate2(float angle, CxImage* dest = nullptr, int interpolation = IM_BILINEAR,
               int overflow = OM_BACKGROUND, const RGBQUAD* replacementColor = nullptr,
               bool optimizeRightAngles = true, bool keepOriginalSize = false);

  // Colour.
  bool GrayScale();  // to an 8-bit grey palette picture (alpha kept)
  // method 0: one stretch of all channels together; 1: each channel on its
  // own; 2: by luminance. `threshold` (0 to 1) ignores that share of the
  // darkest and lightest samples.
  bool HistogramStretch(int32_t method = 0, double threshold = 0.0);
  bool IncreaseBpp(uint32_t bpp);  // 1/4/8 -> 4/8/24
  // To 8 bits or fewer with an optimised palette (24-bit input only).
  bool DecreaseBpp(uint32_t bpp);
  // Lays `source` over this picture: this picture's pixel (x, y) meets the
  // source pixel (x + xOffset, y + yOffset), both counted from the
  // bottom-left; pixels the source does not cover stay. mixAlpha also blends
  // the source's alpha into this picture's alpha plane.
  bool Mix(const CxImage& source, int op, int32_t xOffset = 0, int32_t yOffset = 0,
           bool mixAlpha = false);
  // Fills the 4-connected area around (x, y) (rows from the bottom) whose
  // colours lie within `tolerance` of the start colour; opacity 255 replaces,
  // less blends. selectFilled is accepted for the callers' sake.
  bool FloodFill(int32_t x, int32_t y, RGBQUAD color, uint8_t tolerance = 0,
                 uint8_t opacity = 255, bool selectFilled = false);

  // Draws a block of text whose lower edge lies on row y counted from the
  // top; left-aligned text starts at x, centred text is centred on x,
  // right-aligned text ends at x. `hdc` is unused (there is no device
  // context). setAlpha makes drawn pixels opaque in an alpha plane.
  bool DrawStringEx(void* hdc, int32_t x, int32_t y, const CXTEXTINFO* info, bool setAlpha = false);
  // The size of one line of text in a font; the height is the line's height
  // (the tallest font its characters are drawn with).
  static TextExtent MeasureText(const LOGFONTW& font, const std::wstring& line);
  // The size of a block of lines as DrawStringEx lays it out, and of its
  // tallest line, from one layout.
  static TextBlockExtent MeasureTextBlock(const LOGFONTW& font, const std::wstring& text);

  // Pixels as rows from the top, four bytes a pixel (red, green, blue,
  // alpha), for the views that draw a picture.
  std::vector<uint8_t> ToRgba() const;

 private:
  void CopySettingsFrom(const CxImage& src);
  void ReleasePixels();
  bool DecodeWithType(const uint8_t* data, size_t size, uint32_t imageType);
  bool DecodeCameraRaw();

  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t bpp_ = 0;
  uint32_t effWidth_ = 0;
  uint32_t type_ = 0;
  ChargedBuffer pixels_;
  std::vector<RGBQUAD> palette_;
  ChargedBuffer alpha_;
  uint8_t alphaMax_ = 255;
  uint32_t xDpi_ = 96;
  uint32_t yDpi_ = 96;
  uint8_t jpegQuality_ = 90;
  uint32_t codecOptions_[24] = {};
  int32_t frame_ = 0;
  int32_t numFrames_ = 0;
  uint32_t frameDelay_ = 0;
  int32_t transIndex_ = -1;
  RGBQUAD bkgColor_{};
  bool hasBkgColor_ = false;
  uint32_t hintWidth_ = 0;
  uint32_t hintHeight_ = 0;
  uint64_t maxPixels_ = 0;
  const std::atomic<bool>* cancel_ = nullptr;
  std::string lastError_;
};

}  // namespace picture
