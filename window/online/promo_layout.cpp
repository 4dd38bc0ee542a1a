/*
 * Turns the server's promotion into the HTML the dialog shows and the rectangles its controls
 * take. LayOutAtPictureSize stacks the text, the optional option box and one row of buttons under
 * a picture W x H. LayOutPromoDialog first lays out at the picture's own size and, only if the
 * result overflows fitWithin, shrinks the picture and lays out again.
 */
#include "window/online/promo_layout.h"

#include <algorithm>
#include <cstdint>

#include "online/promo_html.h"

namespace window {

std::wstring PromoHtml(const std::wstring& html, bool optionToggled, bool optionChecked, const std::wstring& fallback) {
  online::BoundedPromoHtml page = online::BoundPromoHtml(html);
  // The fallback is used only when the bounded server text has nothing to read and a fallback
  // exists.
  if (!page.hasText && !fallback.empty()) page = online::BoundPromoHtml(fallback);
  std::wstring out = L"<div style='padding: 5pt;'>" + page.html + L"</div>";
  // The replacement covers every '6' character in the whole string, markup included.
  if (optionToggled && !optionChecked) std::replace(out.begin(), out.end(), L'6', L'3');
  return out;
}

namespace {

PromoLayout LayOutAtPictureSize(const PromoLayoutInput& in) {
  PromoLayout out;
  const int W = in.picture.width;
  const int H = in.picture.height;
  out.picture = Rect{0, 0, W, H};
  // When there is no image path, the text is as tall as the picture; otherwise it keeps the
  // template's height.
  out.html = Rect{10, H, W - 40, in.imagePathEmpty ? H : in.html.height};
  int y0 = out.html.y + out.html.height + 20;
  out.option = in.option;
  out.optionShown = in.showOptionBox;
  if (in.showOptionBox) {
    out.option.x = 20;
    out.option.y = out.html.y + out.html.height;
    y0 = out.option.y + out.option.height + 20;
  }
  out.download = Rect{20, y0, in.download.width, in.download.height};
  const int b = in.download.width;
  int next = b + 40;
  out.remindLaterShown = in.pictureLoaded;
  out.remindLater = Rect{b + 40, y0, in.download.width, in.download.height};
  // With a download width of 100, Remind later sits at x=140; No thanks sits at 260 when the
  // picture loaded, otherwise at 140, in the hidden button's place.
  if (in.pictureLoaded) next = 2 * b + 60;
  out.noThanks = Rect{next, y0, in.download.width, in.download.height};
  out.close = Rect{W - in.close.width - 20, y0, in.close.width, in.close.height};
  // This equals close.y + 2 * close.height: with y=500 and h=30 the client is 560 high.
  out.client = Size{W, 2 * (out.close.y + out.close.height) - out.close.y};
  return out;
}

}  // namespace

PromoLayout LayOutPromoDialog(const PromoLayoutInput& in) {
  PromoLayout out = LayOutAtPictureSize(in);
  const Size fit = in.fitWithin;
  const Size picture = in.picture;
  if (fit.width <= 0 || fit.height <= 0 || picture.width <= 0 || picture.height <= 0 ||
      (out.client.width <= fit.width && out.client.height <= fit.height)) {
    return out;
  }
  // The dialog's height grows with the picture's: by H, and by H again when
  // the text is as high as the picture.
  const int perHeight = in.imagePathEmpty ? 2 : 1;
  // For example, a client 540 high with a 400-high picture and perHeight 1 leaves rest=140 that
  // does not scale.
  const int rest = out.client.height - perHeight * picture.height;
  // Clamped to 0..1, so the picture never grows; if rest exceeds the fit height, the ratio goes
  // negative and the scale becomes 0.
  const double scale =
      std::clamp(std::min(static_cast<double>(fit.width) / picture.width,
                          static_cast<double>(fit.height - rest) / (static_cast<double>(perHeight) * picture.height)),
                 0.0, 1.0);
  PromoLayoutInput fitted = in;
  // The width floor can keep the width above width * scale, so the picture's shape holds only when
  // the scaled width is at least the floor.
  fitted.picture.width = std::max(std::min(kPromoMinWidth, fit.width), static_cast<int>(picture.width * scale));
  fitted.picture.height = std::max(1, static_cast<int>(picture.height * scale));
  out = LayOutAtPictureSize(fitted);
  // The caller shrinks the decoded picture by this same factor.
  out.pictureScale = scale;
  return out;
}

}  // namespace window
