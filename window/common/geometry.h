// Rectangles in client pixels, as the layout functions compute them.
#pragma once

namespace window {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  int Right() const { return x + width; }
  int Bottom() const { return y + height; }
  bool Contains(int px, int py) const { return px >= x && px < Right() && py >= y && py < Bottom(); }
  bool operator==(const Rect& o) const = default;
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size& o) const = default;
};

}  // namespace window
