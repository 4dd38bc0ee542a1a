// When a child window that draws itself (the message preview's browser)
// must be redrawn whole after its parent repaints.
#pragma once

#include <vector>

#include "window/common/geometry.h"

namespace window {

// WebKitGTK's composited view draws nothing into a repaint that reaches only
// part of it (a box or window over it closing, a control beside it redrawn):
// that part stays in the parent's colour until the view is redrawn whole.
// wx reports the parent's repaint only as the rectangle around it, which
// may cover the child even when the true region touched a strip of it, so
// every repaint reaching the child asks for a whole redraw, except the one
// that whole redraw itself causes.
class WholeRedrawPolicy {
 public:
  // `damaged` in the parent's client pixels; true when the child must be
  // redrawn whole now.
  bool OnParentRepaint(const Rect& child, Size parentClient, const std::vector<Rect>& damaged);

 private:
  bool redrawAsked_ = false;  // a whole redraw whose own repaint is still to come
};

}  // namespace window
