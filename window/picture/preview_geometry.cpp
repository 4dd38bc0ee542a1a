/*
 * Pure layout arithmetic for the preview control and dialog: scale factors, where a picture sits
 * inside an area, the dialog's initial size and the canvas fitted to the dialog.
 */
#include "window/picture/preview_geometry.h"

#include <algorithm>

namespace window {

// The area-to-picture ratio on each axis, e.g. area 200×100 and picture 400×400 give 0.5 and 0.25;
// a zero picture side leaves that factor at its default.
PreviewFactors ComputePreviewFactors(Size area, Size picture) {
  PreviewFactors f;
  if (picture.width != 0) f.x = static_cast<double>(area.width) / picture.width;
  if (picture.height != 0) f.y = static_cast<double>(area.height) / picture.height;
  return f;
}

Rect PlacePreviewPicture(Size area, Size copy) {
  if (copy.width <= 0 || copy.height <= 0) return Rect{};
  // A picture smaller on both axes is centred unscaled; otherwise it is fitted, keeping its
  // aspect.
  if (copy.width < area.width && copy.height < area.height)
    return Rect{(area.width - copy.width) / 2, (area.height - copy.height) / 2, copy.width, copy.height};
  const float widthRatio = static_cast<float>(area.width) / static_cast<float>(copy.width);
  const float heightRatio = static_cast<float>(area.height) / static_cast<float>(copy.height);
  if (widthRatio <= heightRatio) {
    // 64-bit products keep large sizes from overflowing; e.g. area 300×200 and copy 600×300 give h
    // = 150 and Rect{0, 25, 300, 150}.
    const int h = static_cast<int>(static_cast<long long>(area.width) * copy.height / copy.width);
    return Rect{0, (area.height - h) / 2, area.width, h};
  }
  const int w = static_cast<int>(static_cast<long long>(area.height) * copy.width / copy.height);
  return Rect{(area.width - w) / 2, 0, w, area.height};
}

Rect PreviewDialogRect(Size picture, Size screen) {
  // Each side is at least 50; a rect that would not fit strictly inside the screen becomes the
  // whole screen at the origin.
  const int w = std::max(50, picture.width), h = std::max(50, picture.height);
  if (w < screen.width && h < screen.height) return Rect{(screen.width - w) / 2, (screen.height - h) / 2, w, h};
  return Rect{0, 0, screen.width, screen.height};
}

Rect FitPreviewCanvas(Size client, Size picture) {
  if (picture.width <= 0 || picture.height <= 0 || client.width <= 0 || client.height <= 0) return Rect{};
  const float a = static_cast<float>(picture.height) / static_cast<float>(picture.width);
  // A picture relatively taller than the client fills the height; e.g. client 400×300, picture
  // 100×200: a = 2 > 0.75, so w = 150 and Rect{125, 0, 150, 300}.
  if (a > static_cast<float>(client.height) / static_cast<float>(client.width)) {
    const int w = static_cast<int>(static_cast<float>(client.height) / a);
    return Rect{(client.width - w) / 2, 0, w, client.height};
  }
  const int h = static_cast<int>(static_cast<float>(client.width) * a);
  return Rect{0, (client.height - h) / 2, client.width, h};
}

}  // namespace window
