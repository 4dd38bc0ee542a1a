// A promotion's picture, as the server's download left it on disk: checked
// from its header before anything is decoded, then decoded by the picture
// kit's own decoders (bounded and fuzzed), so that nothing a server sends
// reaches a decoder that trusts its input. The window gets decoded pixels
// only.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "online/transfer_limits.h"
#include "window/common/geometry.h"

namespace window {

// The width a picture is laid out at, at least.
inline constexpr int kPromoMinWidth = 860;

// A picture larger than this on either side, before or after the layout
// rule, counts as unreadable: its decoding alone could exhaust memory
// (4,096 x 4,096 pixels of 4 bytes are 64 MiB).
inline constexpr int kPromoMaxPictureSide = 4096;

// The most a promotion's picture file may hold, as its download allows.
inline constexpr size_t kPromoMaxPictureBytes = online::kPictureMaxBytes;

// What a picture's header says: the kit's format id (IMAGE_FORMAT_PNG,
// ..._JPG, ..._GIF, ..._BMP, ..._ICO) and the size the decoded picture has.
struct PictureHeader {
  int format = 0;
  Size size;
};

// The header of a PNG, JPEG, GIF, BMP or ICO picture; nothing for any other
// or a damaged header. A GIF's size is its canvas grown to hold every one of
// its frames (ScanGif), so that no frame of it escapes the size check; an
// icon's is that of its first picture (a bitmap body or a whole PNG), the
// one the kit decodes.
std::optional<PictureHeader> ReadPictureHeader(const std::vector<unsigned char>& bytes);
std::optional<Size> ReadPictureHeaderSize(const std::vector<unsigned char>& bytes);

// Where the frames of a GIF lie, read from its blocks without decoding any.
struct GifLayout {
  Size canvas;   // the logical screen, grown to hold every frame
  Size first;    // the first frame's own size
  size_t frames = 0;
  size_t firstImage = 0, firstImageEnd = 0;        // its image block, colour table and data included
  size_t firstControl = 0, firstControlLength = 0;  // its graphic control block; length 0 when none
};

// Walks every block of a GIF; nothing when it is no GIF, has no frame, a
// frame of width or height 0, or ends inside a block.
std::optional<GifLayout> ScanGif(const std::vector<unsigned char>& bytes);

// A GIF of only the first frame of `bytes` (its canvas that frame's size,
// the frame at its corner): the dialog shows that frame alone, and a file of
// 10 MiB may hold hundreds of large ones.
std::vector<unsigned char> FirstGifFrame(const std::vector<unsigned char>& bytes, const GifLayout& gif);

// The laid-out size of a picture of w x h pixels: W = max(860, w),
// H = h * W / w. Nothing when the picture counts as unreadable: a side of
// 0, a side above 4,096, or a laid-out height above 4,096.
std::optional<Size> PromoPictureLayoutSize(int w, int h);

// A picture read and checked, not yet decoded.
struct PromoPictureSource {
  std::vector<unsigned char> bytes;  // what the decoder reads: for a GIF, its first frame alone
  int format = 0;                    // the kit's format id
  Size declared;                     // the size the decoded picture must have
  Size laidOut;                      // PromoPictureLayoutSize of it
};

// Checks a picture without decoding it. False when it is larger than a
// download may be (10 MiB), no PNG, JPEG, GIF, BMP or ICO, or declares a
// size the layout refuses (so a picture declaring 100,000 x 100,000 pixels,
// or a GIF any of whose frames is larger than the dialog may show, is never
// decoded). Cheap: the window's thread may call it.
bool CheckPromoPictureBytes(std::vector<unsigned char> bytes, PromoPictureSource& source);
// The same for the file at `path`; false too when it cannot be read.
bool CheckPromoPicture(const std::wstring& path, PromoPictureSource& source);

// Decoded pixels, rows from the top, three bytes a pixel (red, green, blue).
struct PromoPixels {
  Size size;
  std::vector<uint8_t> rgb;
  bool Valid() const {
    return size.width > 0 && size.height > 0 && rgb.size() == size_t{3} * size.width * size.height;
  }
};

// The size a picture of `declared` pixels is shown at when its laid-out
// size shrinks by `scale` (at most 1): each side scaled, at least 1.
Size ShownPictureSize(Size declared, double scale);

// Decodes a checked picture with the kit's decoder of its format and
// shrinks it to `shown` (no larger than the declared size; its
// declared size when empty), averaging the pixels each shown pixel covers.
// Transparent pixels lie on white, the dialog's colour. Invalid when it
// cannot be decoded, decodes to another size than declared, or `cancelled`
// turned true: the flag is looked at before decoding, by the decoder as it
// works (a JPEG at every scan and row), after decoding and at every shown
// row, so a cancelled decode stops at its next step and hands nothing on.
// Any thread; one decode at a time per source.
PromoPixels DecodePromoPicture(const PromoPictureSource& source, Size shown = {},
                               const std::atomic<bool>* cancelled = nullptr);

}  // namespace window
