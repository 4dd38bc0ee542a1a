// The promotion dialog apart from wx: the HTML it shows and where each
// control goes (its picture: promo_picture.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "window/common/geometry.h"
#include "window/online/promo_picture.h"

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

// The fallback picture (bitmap resource 22225).
inline constexpr int kPromoFallbackBitmap = 22225;
inline constexpr int kPromoFallbackHeight = 264;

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
  // The most client area the dialog may take (the screen's work area less
  // the window's frame); empty: no limit.
  Size fitWithin;
};

struct PromoLayout {
  Rect picture, html, download, remindLater, noThanks, close, option;
  bool remindLaterShown = false;
  bool optionShown = false;
  Size client;  // the dialog's new size
  // What the picture's laid-out size was multiplied by to fit (1 when it
  // fits as it is); the picture is shown shrunk by the same factor.
  double pictureScale = 1.0;
};

// Steps 1 to 9 of the promotion dialog's layout. When the dialog would not
// fit `fitWithin`, the picture's laid-out size shrinks, keeping its shape,
// until the whole dialog does; the dialog keeps at least the width its
// buttons were laid out for (860, or all there is).
PromoLayout LayOutPromoDialog(const PromoLayoutInput& in);

}  // namespace window
