/*
 * Holds the thumbnail strip's layout and button logic as arithmetic and plain state, apart from
 * any window. ThumbStripModel keeps the button paths, the paths past the limit and the cell size,
 * and turns them into grid corners and scroll bar settings. ThumbButtonState turns mouse events
 * into effects for a window to carry out. Arrange recounts the rows that VerticalBar reads, so it
 * runs first, and VerticalBar stores the visible height for callers.
 */
#include "window/archive_panel/thumb_strip.h"

#include <algorithm>

namespace window {

Size FitPictureBox(int pictureWidth, int pictureHeight, int boxWidth, int boxHeight) {
  int height = boxHeight;
  // The box changes only when both picture sides are positive and the picture exceeds the box in
  // width or height; otherwise it is returned as given, apart from the height cap.
  if (pictureWidth > 0 && pictureHeight > 0 && (pictureHeight > boxHeight || pictureWidth > boxWidth)) {
    if (pictureWidth < pictureHeight) {
      // A portrait picture keeps the box height and narrows the width by the aspect: 100 x 200
      // into 90 x 60 gives 90 / 2.0 = 45, so 45 x 60; a landscape 200 x 100 keeps the width and
      // gets 90 * 100 / 200 = 45, so 90 x 45.
      boxWidth = static_cast<int>(boxWidth / (static_cast<double>(pictureHeight) / pictureWidth));
    } else {
      height = static_cast<int>(static_cast<double>(boxWidth) * pictureHeight / pictureWidth);
    }
  }
  return Size{boxWidth, std::min(height, kStripMaxBoxHeight)};
}

Size ButtonBox(int cellWidth, int cellHeight) {
  // For a 120 x 110 cell: 90 wide and 82.5 - 20 = 62.5, truncated to 62.
  return Size{static_cast<int>(cellWidth * 0.75), static_cast<int>(cellHeight * 0.75 - 20)};
}

void ThumbStripModel::SetCellSize(int width, int height, int clientWidth) {
  paths_.clear();
  overflow_.clear();
  cellWidth_ = width;
  cellHeight_ = height;
  // A negative client width keeps the previous column count; 500 pixels with 120-wide cells gives
  // 500 / 124 = 4 columns.
  if (clientWidth >= 0) columns_ = clientWidth / (width + kStripGap);
}

bool ThumbStripModel::Add(const std::wstring& path, bool hasPictureFormat) {
  // Once 1000 pictures were counted, every later path goes to overflow and is counted whatever its
  // format; below the limit a non-picture is dropped without being counted.
  if (added_ >= kStripMaxButtons) {
    overflow_.push_back(path);
    ++added_;
    return false;
  }
  if (!hasPictureFormat) return false;
  paths_.push_back(path);
  ++added_;
  return true;
}

void ThumbStripModel::RemoveAt(int index) {
  // An index out of range is ignored; the added count is not lowered.
  if (index >= 0 && index < ButtonCount()) paths_.erase(paths_.begin() + index);
}

void ThumbStripModel::RemoveAll() {
  paths_.clear();
  overflow_.clear();
  added_ = 0;
}

std::vector<GridPoint> ThumbStripModel::Arrange(int clientWidth) {
  std::vector<GridPoint> places;
  rows_ = 0;
  int x = 0;
  int y = 0;
  for (size_t i = 0; i < paths_.size(); ++i) {
    // A row is counted when a cell starts at x == 0.
    if (x == 0) ++rows_;
    places.push_back(GridPoint{xOffset_ + x + kStripGap, yOffset_ + y + kStripGap});
    x += cellWidth_ + kStripGap;
    // Wraps when less than 80% of a cell step is left: with 120-wide cells and 500 pixels the step
    // is 124 and the threshold 99.2; after four cells x is 496, leaving 4, so rows hold four
    // cells.
    if ((cellWidth_ + kStripGap) * 0.8 > clientWidth - x) {
      x = 0;
      y += cellHeight_ + kStripGap;
    }
  }
  return places;
}

namespace {

ScrollBarSetting BarFor(int overflow) {
  ScrollBarSetting bar;
  bar.shown = true;
  // For an overflow of 26: range (26 + 14) * 1.25 = 50, page 40 * 0.25 = 10.
  bar.range = static_cast<int>((overflow + 14) * 1.25);
  bar.page = static_cast<int>((overflow + 14) * 0.25);
  return bar;
}

}  // namespace

ScrollBarSetting ThumbStripModel::HorizontalBar(const Rect& client) const {
  // How far the columns reach past the client's right edge, plus a gap: four 124-pixel columns in
  // a 400-wide client at x 0 give 496 - 400 + 4 = 100.
  const int overflow = client.x + columns_ * (cellWidth_ + kStripGap) - client.Right() + kStripGap;
  if (overflow >= 5 && ButtonCount() >= columns_) return BarFor(overflow);
  return {};
}

ScrollBarSetting ThumbStripModel::VerticalBar(const Rect& client) {
  visibleHeight_ = client.height;
  // The rows' height past the client's bottom plus 8, using the row count from the last Arrange.
  const int overflow = client.y + (cellHeight_ + kStripGap) * rows_ - client.Bottom() + 8;
  if (overflow > 4) return BarFor(overflow);
  return {};
}

// No clamping here: the result can be negative; kEnd leaves the position unchanged.
int ThumbStripModel::ScrollPosition(int position, ScrollRequest request, int thumb) {
  switch (request) {
    case ScrollRequest::kLineUp:
      return position - 1;
    case ScrollRequest::kLineDown:
      return position + 1;
    case ScrollRequest::kPageUp:
      return position - 20;
    case ScrollRequest::kPageDown:
      return position + 20;
    case ScrollRequest::kThumb:
      return thumb;
    case ScrollRequest::kEnd:
      break;
  }
  return position;
}

ThumbButtonState::Effect ThumbButtonState::MouseMove(bool trackingStarted) {
  Effect e;
  // While hovering nothing happens; only the first move after a leave starts hover.
  if (hovering_) return e;
  pressed_ = false;
  hovering_ = trackingStarted;
  e.move = -1;
  e.repaint = true;
  return e;
}

ThumbButtonState::Effect ThumbButtonState::LeftDown() {
  // The selection toggles only on a press while hovering; the repaint and the left announcement
  // happen on every left press.
  if (!pressed_ && hovering_) {
    pressed_ = true;
    selected_ = !selected_;
  }
  Effect e;
  e.repaint = true;
  e.announceLeft = true;
  return e;
}

ThumbButtonState::Effect ThumbButtonState::LeftUp() {
  if (pressed_ && hovering_) pressed_ = false;
  return {};
}

ThumbButtonState::Effect ThumbButtonState::RightDown() {
  Effect e;
  // A right press moves the button back and never changes the selection; the right announcement is
  // always made.
  if (!pressed_ && hovering_) {
    pressed_ = true;
    e.move = 1;
  }
  e.announceRight = true;
  return e;
}

ThumbButtonState::Effect ThumbButtonState::MouseLeave() {
  Effect e;
  // The move back and repaint happen only when no press is held; hover and press are cleared
  // either way.
  if (!pressed_) {
    e.move = 1;
    e.repaint = true;
  }
  pressed_ = false;
  hovering_ = false;
  return e;
}

}  // namespace window
