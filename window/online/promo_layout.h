// The promotion dialog apart from wx: the size its picture is laid out at,
// the checks a server's picture passes before it is decoded, the HTML it
// shows, and where each control goes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "window/frame/geometry.h"

namespace window {

// The dialog's controls (its template's numbers).
enum PromoDialogId : int {
  kIdPromoDownload = 1,
  kIdPromoClose = 2,
  kIdPromoPicture = 12094,
  kIdPromoHtml = 12322,
  kIdPromoRemindLater = 22223,
  kIdPromoNoThanks = 22224,
  kIdPromoOption = 123132,  // above 0x7FFF: the window maps it through ToWxId
};

// Dialog results.
inline constexpr int kPromoResultDownload = 1;
inline constexpr int kPromoResultLater = 2;

// The fallback picture (bitmap resource 22225) and the width a picture is
// laid out at, at least.
inline constexpr int kPromoFallbackBitmap = 22225;
inline constexpr int kPromoMinWidth = 860;
inline constexpr int kPromoFallbackHeight = 264;

// A picture larger than this on either side, before or after the layout
// rule, counts as unreadable: its decoding alone could exhaust memory.
inline constexpr int kPromoMaxPictureSide = 4096;

// The size of a PNG, JPEG, GIF or BMP picture as its header declares it;
// nothing for any other or a damaged header. A GIF's size is its canvas
// grown to hold every one of its frames (ScanGif), as the decoder grows it,
// so that no frame of it escapes the size check.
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
// the frame at its corner), so that the decoder, which reads every frame of
// a file, reads that one.
std::vector<unsigned char> FirstGifFrame(const std::vector<unsigned char>& bytes, const GifLayout& gif);

// The laid-out size of a picture of w x h pixels: W = max(860, w),
// H = h * W / w. Nothing when the picture counts as unreadable: a side of
// 0, a side above 4,096, or a laid-out height above 4,096.
std::optional<Size> PromoPictureLayoutSize(int w, int h);

// "<div style='padding: 5pt;'>" + html + "</div>"; with `optionToggled`
// and the option box clear, every "6" of it becomes "3". The server's html
// is bounded first (online::BoundPromoHtml), so that the view lays it out in
// bounded time and memory; when nothing of it is left to read, `fallback`
// (the promotion's default text) stands in its place.
std::wstring PromoHtml(const std::wstring& html, bool optionToggled = false, bool optionChecked = false,
                       const std::wstring& fallback = {});

// What the layout works from, in client pixels.
struct PromoLayoutInput {
  Size picture;             // W x H
  bool imagePathEmpty = false;
  bool pictureLoaded = false;  // the picture came from the promotion's file
  bool showOptionBox = false;
  Rect html;                // 12322 as the template placed it
  Rect download;            // 1
  Rect close;               // 2
  Rect option;              // 123132
};

struct PromoLayout {
  Rect picture, html, download, remindLater, noThanks, close, option;
  bool remindLaterShown = false;
  bool optionShown = false;
  Size client;  // the dialog's new size
};

// Steps 1 to 9 of the promotion dialog's layout.
PromoLayout LayOutPromoDialog(const PromoLayoutInput& in);

}  // namespace window
