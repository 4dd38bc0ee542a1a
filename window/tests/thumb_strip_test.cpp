#include "window/archive_panel/thumb_strip.h"

#include <gtest/gtest.h>

namespace window {
namespace {

TEST(ThumbStrip, PictureBoxesKeepTheAspectAndAreAtMost67High) {
  struct Case {
    int w, h, boxW, boxH;
    Size expected;
  } cases[] = {
      {2000, 1000, 90, 55, {90, 45}},  // wide: the height follows the width
      {1000, 2000, 90, 55, {45, 55}},  // high: the width follows the height
      {50, 40, 90, 55, {90, 55}},      // smaller than the box: the box stays
      {1000, 1000, 120, 120, {120, 67}},
      {50, 40, 90, 100, {90, 67}},     // a box above 67 is cut
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FitPictureBox(c.w, c.h, c.boxW, c.boxH), c.expected) << c.w << "x" << c.h;
  }
  EXPECT_EQ(ButtonBox(120, 120), (Size{90, 70}));
}

TEST(ThumbStrip, CellsFillRowsAndTheLimitKeepsOverflowPaths) {
  ThumbStripModel strip;
  strip.SetCellSize(100, 120, 430);
  EXPECT_EQ(strip.Columns(), 4);  // 430 / 104
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(strip.Add(L"p" + std::to_wstring(i) + L".jpg", true));
  EXPECT_FALSE(strip.Add(L"notes.txt", false));  // no picture: no button, not counted
  EXPECT_EQ(strip.PicturesAdded(), 6);
  const std::vector<GridPoint> places = strip.Arrange(430);
  // A new row starts when less than 0.8 of a cell is left.
  EXPECT_EQ(places, (std::vector<GridPoint>{{4, 4}, {108, 4}, {212, 4}, {316, 4}, {4, 128}, {108, 128}}));
  EXPECT_EQ(strip.Rows(), 2);
  strip.SetOffsets(-10, -30);
  EXPECT_EQ(strip.Arrange(430)[4], (GridPoint{-6, 98}));

  ThumbStripModel full;
  full.SetCellSize(100, 120, 430);
  for (int i = 0; i < 1000; ++i) full.Add(L"x.png", true);
  EXPECT_FALSE(full.Add(L"the1001st.png", true));
  EXPECT_FALSE(full.Add(L"notes.txt", false));  // past the limit every path is kept
  EXPECT_EQ(full.ButtonCount(), 1000);
  EXPECT_EQ(full.PicturesAdded(), 1002);
  EXPECT_EQ(full.OverflowPaths(), (std::vector<std::wstring>{L"the1001st.png", L"notes.txt"}));
  full.RemoveAll();
  EXPECT_EQ(full.PicturesAdded(), 0);
  EXPECT_TRUE(full.OverflowPaths().empty());
}

TEST(ThumbStrip, ScrollBarsAppearOnlyWhenTheCellsOverflow) {
  ThumbStripModel strip;
  strip.SetCellSize(100, 120, 300);  // 2 columns
  for (int i = 0; i < 5; ++i) strip.Add(L"p.jpg", true);
  strip.Arrange(300);
  // A third cell still starts in the row (92 pixels left, more than 0.8 of a
  // cell), so five make two rows.
  EXPECT_EQ(strip.Rows(), 2);
  const ScrollBarSetting v = strip.VerticalBar(Rect{0, 0, 300, 200});
  // 2 rows of 124 + 8 - 200 = 56 over.
  EXPECT_TRUE(v.shown);
  EXPECT_EQ(v.range, 87);
  EXPECT_EQ(v.page, 17);
  EXPECT_EQ(strip.VisibleHeight(), 200);
  EXPECT_FALSE(strip.VerticalBar(Rect{0, 0, 300, 500}).shown);
  // 2 x 104 + 4 - 200 = 12 over, with as many buttons as columns.
  EXPECT_TRUE(strip.HorizontalBar(Rect{0, 0, 200, 500}).shown);
  EXPECT_FALSE(strip.HorizontalBar(Rect{0, 0, 300, 500}).shown);

  using R = ThumbStripModel::ScrollRequest;
  EXPECT_EQ(ThumbStripModel::ScrollPosition(50, R::kLineDown, 0), 51);
  EXPECT_EQ(ThumbStripModel::ScrollPosition(50, R::kPageUp, 0), 30);
  EXPECT_EQ(ThumbStripModel::ScrollPosition(50, R::kThumb, 7), 7);
  EXPECT_EQ(ThumbStripModel::WheelPosition(50, -240), 60);
  EXPECT_EQ(ThumbStripModel::WheelPosition(50, 120), 45);
}

TEST(ThumbStrip, ButtonsLiftUnderTheMouseAndToggleOncePerPress) {
  ThumbButtonState b;
  ThumbButtonState::Effect e = b.MouseMove(true);
  EXPECT_EQ(e.move, -1);
  EXPECT_TRUE(b.Hovering());
  EXPECT_EQ(b.MouseMove(true).move, 0);  // already lifted
  e = b.LeftDown();
  EXPECT_TRUE(b.Selected());
  EXPECT_TRUE(e.announceLeft);
  b.LeftDown();  // a second press during the same press does not toggle
  EXPECT_TRUE(b.Selected());
  b.LeftUp();
  b.LeftDown();
  EXPECT_FALSE(b.Selected());
  b.LeftUp();
  e = b.MouseLeave();
  EXPECT_EQ(e.move, 1);
  EXPECT_FALSE(b.Hovering());
  // Without hovering a press changes nothing but is still announced.
  e = b.LeftDown();
  EXPECT_FALSE(b.Selected());
  EXPECT_TRUE(e.announceLeft);
  e = b.RightDown();
  EXPECT_EQ(e.move, 0);
  EXPECT_TRUE(e.announceRight);
}

}  // namespace
}  // namespace window
