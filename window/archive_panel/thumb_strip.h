// The thumbnail strip's geometry and its buttons' mouse states, apart from
// the windows: the grid of cells, the 1000-picture limit, the scroll bars,
// scrolling, the reduced picture's box, and hover, press and selection.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "window/common/geometry.h"

namespace window {

struct GridPoint {
  int x = 0;
  int y = 0;
  bool operator==(const GridPoint&) const = default;
};

inline constexpr int kStripGap = 4;
inline constexpr int kStripMaxButtons = 1000;
inline constexpr int kStripMaxBoxHeight = 67;

// The box a button's picture is reduced to: `boxWidth` x `boxHeight` made to
// fit the picture's aspect, never higher than 67.
Size FitPictureBox(int pictureWidth, int pictureHeight, int boxWidth, int boxHeight);

// The box of a new button in a cell: 3/4 of the cell, 20 pixels less high.
Size ButtonBox(int cellWidth, int cellHeight);

struct ScrollBarSetting {
  bool shown = false;
  int range = 0;  // 0 .. range
  int page = 0;
};

class ThumbStripModel {
 public:
  // Forgets every button and overflow path and sets the cell size; the
  // columns follow the client width.
  void SetCellSize(int width, int height, int clientWidth);
  // Counts one added picture. True when it gets a button (below the limit
  // and a picture format); beyond the limit the path is kept as overflow.
  bool Add(const std::wstring& path, bool hasPictureFormat);
  void RemoveAt(int index);
  void RemoveAll();

  // The buttons' top-left corners for the client width, from the offsets;
  // counts the rows.
  std::vector<GridPoint> Arrange(int clientWidth);
  // The bars for the client rectangle (the visible height is kept).
  ScrollBarSetting HorizontalBar(const Rect& client) const;
  ScrollBarSetting VerticalBar(const Rect& client);

  // The new position after a scroll request: a line is 1, a page 20, a
  // thumb position is taken as it is.
  enum class ScrollRequest { kLineUp, kLineDown, kPageUp, kPageDown, kThumb, kEnd };
  static int ScrollPosition(int position, ScrollRequest request, int thumb);
  // The vertical position after a wheel turn of `delta` (120 a notch).
  static int WheelPosition(int position, int delta) { return position - (delta / 120) * 5; }
  void SetOffsets(int x, int y) {
    xOffset_ = x;
    yOffset_ = y;
  }

  int Columns() const { return columns_; }
  int Rows() const { return rows_; }
  int CellWidth() const { return cellWidth_; }
  int CellHeight() const { return cellHeight_; }
  int VisibleHeight() const { return visibleHeight_; }
  int PicturesAdded() const { return added_; }
  int ButtonCount() const { return static_cast<int>(paths_.size()); }
  const std::vector<std::wstring>& ButtonPaths() const { return paths_; }
  const std::vector<std::wstring>& OverflowPaths() const { return overflow_; }

 private:
  int xOffset_ = 0;
  int yOffset_ = 0;
  int columns_ = 0;
  int rows_ = 0;
  int cellWidth_ = 0;
  int cellHeight_ = 0;
  int visibleHeight_ = 0;
  int added_ = 0;
  std::vector<std::wstring> paths_;
  std::vector<std::wstring> overflow_;
};

// One button's mouse states and what each event asks the window to do.
class ThumbButtonState {
 public:
  struct Effect {
    int move = 0;  // -1: 2 pixels left and up, +1: right and down
    bool repaint = false;
    bool announceLeft = false;
    bool announceRight = false;
  };
  Effect MouseMove(bool trackingStarted);
  Effect LeftDown();
  Effect LeftUp();
  Effect RightDown();
  Effect MouseLeave();
  // Cancels hover tracking (the button repaints).
  void CancelHover() { hovering_ = false; }

  bool Hovering() const { return hovering_; }
  bool Pressed() const { return pressed_; }
  bool Selected() const { return selected_; }

 private:
  bool hovering_ = false;
  bool pressed_ = false;
  bool selected_ = false;
};

}  // namespace window
