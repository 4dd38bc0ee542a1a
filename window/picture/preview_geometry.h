// Where the picture previews put a picture: the preview control's scale
// factors and drawing rectangle, and the preview dialog's window and canvas.
#pragma once

#include "window/common/geometry.h"

namespace window {

// The drawing area's size over the picture's, per side (1.0 for a side of 0):
// the scale factors the edits are applied with in the preview.
struct PreviewFactors {
  double x = 1.0, y = 1.0;
};
PreviewFactors ComputePreviewFactors(Size area, Size picture);

// Where the edited copy is drawn in the area: centred at its own size when
// it fits both ways, else fitted to the area's width (flush left, centred
// vertically) or height (centred horizontally, flush with the top).
Rect PlacePreviewPicture(Size area, Size copy);

// The preview dialog's window: the picture's size, at least 50 a side,
// centred on the screen when it is smaller both ways, else the whole screen.
Rect PreviewDialogRect(Size picture, Size screen);

// The canvas inside the dialog's client area, keeping the picture's aspect
// and centred on the side with room to spare; empty without a picture.
Rect FitPreviewCanvas(Size client, Size picture);

}  // namespace window
