#include "window/archive_panel/list_columns.h"

#include <gtest/gtest.h>

#include <numeric>

namespace window {
namespace {

int Sum(const ColumnWidths& w) { return std::accumulate(w.begin(), w.end(), 0); }

// The list is as wide as the window leaves it: at 1366x768 (about 640
// pixels), at 1600x1000 (790) and on a wide screen. Every column fits the
// list and none drops below its least width.
TEST(ListColumnsTest, ColumnsFitTheListDownToTheirLeastWidths) {
  for (int width : {300, 470, 640, 790, 1010, 1200, 2400}) {
    const ColumnWidths w = FitMessageColumns(width);
    for (int i = 0; i < kColumnCount; ++i) EXPECT_GE(w[i], kColumnLeast[i]) << width << " column " << i;
    const int least = Sum(kColumnLeast);
    if (width >= least) {
      EXPECT_EQ(Sum(w), width) << width;
    } else {
      EXPECT_EQ(w, kColumnLeast) << width;  // too narrow: the list scrolls sideways
    }
  }
  // Room to spare goes to the subject alone.
  const ColumnWidths wide = FitMessageColumns(2400);
  EXPECT_EQ(wide[kColFrom], kColumnPreferred[kColFrom]);
  EXPECT_EQ(wide[kColSubject], 2400 - Sum(kColumnPreferred) + kColumnPreferred[kColSubject]);
  EXPECT_EQ(FitMessageColumns(-5), kColumnLeast);
}

}  // namespace
}  // namespace window
