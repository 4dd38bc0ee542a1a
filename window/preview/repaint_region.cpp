#include "window/preview/repaint_region.h"

#include <algorithm>

namespace window {

namespace {

Rect Intersect(const Rect& a, const Rect& b) {
  const int left = std::max(a.x, b.x);
  const int top = std::max(a.y, b.y);
  const int right = std::min(a.Right(), b.Right());
  const int bottom = std::min(a.Bottom(), b.Bottom());
  if (right <= left || bottom <= top) return Rect{};
  return Rect{left, top, right - left, bottom - top};
}

bool Empty(const Rect& r) { return r.width <= 0 || r.height <= 0; }

bool Inside(const Rect& inner, const Rect& outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.Right() <= outer.Right() && inner.Bottom() <= outer.Bottom();
}

}  // namespace

bool WholeRedrawPolicy::OnParentRepaint(const Rect& child, Size parentClient, const std::vector<Rect>& damaged) {
  // Only what the parent can show is ever repainted: a part beyond its edge
  // would never be seen repainted, and waiting for it would redraw for ever.
  const Rect visible = Intersect(child, Rect{0, 0, parentClient.width, parentClient.height});
  if (Empty(visible)) return false;
  const bool reaches = std::any_of(damaged.begin(), damaged.end(),
                                   [&](const Rect& r) { return !Empty(Intersect(r, visible)); });
  if (!reaches) return false;
  // Nothing but the child's own place (and places away from it) repainted.
  const bool onlyChild = std::all_of(damaged.begin(), damaged.end(),
                                     [&](const Rect& r) { return Empty(Intersect(r, visible)) || Inside(r, visible); });
  if (redrawAsked_ && onlyChild) {
    redrawAsked_ = false;  // the repaint the whole redraw caused
    return false;
  }
  redrawAsked_ = true;
  return true;
}

}  // namespace window
