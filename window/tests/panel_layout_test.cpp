#include "window/archive_panel/panel_layout.h"

#include <gtest/gtest.h>

namespace window {
namespace {

PanelLayoutInput Input(int width, int height, int treeWidth = kInitialTreeWidth) {
  PanelLayoutInput in;
  in.client = {width, height};
  in.treeWidth = treeWidth;
  in.listTop = 13;
  in.listBottom = 227;
  in.addButton = Rect{11, 236, 170, 41};
  in.filter = FilterMeasures{DateLabelWidth(34), ToLabelWidth(6), PickerWidth(0, 80, 2, 15, 17)};
  in.destLabelTop = height - 80;
  in.optionsCreated = true;
  return in;
}

TEST(PanelLayout, MeasuredWidths) {
  EXPECT_EQ(DateLabelWidth(20), 46);
  EXPECT_EQ(DateLabelWidth(50), 60);
  EXPECT_EQ(ToLabelWidth(2), 14);
  EXPECT_EQ(PickerWidth(0, 0, 2, 15, 17), 96);
  EXPECT_EQ(PickerWidth(0, 80, 2, 15, 17), 80 + 8 + 15 + 17 + 14);
  EXPECT_EQ(PickerWidth(150, 80, 2, 15, 17), 150);
  EXPECT_EQ(PickerWidth(400, 0, 2, 15, 17), 240);
  EXPECT_EQ(PickerWidth(10, 0, 2, 15, 17), 96);
}

TEST(PanelLayout, TreeSplitterAndListAtSeveralSizes) {
  struct Case {
    int width, treeWidth;
    int listX, listWidth;
  };
  for (const Case c : {Case{1400, 600, 616, 779}, Case{1024, 600, 616, 403}, Case{700, 600, 616, 120},
                       Case{1900, 1000, 1016, 879}}) {
    const PanelLayout l = LayoutPanel(Input(c.width, 760, c.treeWidth));
    EXPECT_EQ(l.tree, (Rect{5, 13, c.treeWidth, 236 - 4 - 13}));
    EXPECT_EQ(l.splitter, (Rect{5 + c.treeWidth, 13, 7, 219}));
    EXPECT_EQ(l.list, (Rect{c.listX, 13, c.listWidth, 219}));
    EXPECT_EQ(l.filter.label.y, l.tree.Bottom() + 4);
    EXPECT_GE(l.exportCount.width, 60);
    EXPECT_EQ(l.exportCount.x, std::max(l.filter.right + 12, c.width - 205));
  }
  // A long count text takes room from the filter row, which then drops its
  // dates before the count is cut.
  PanelLayoutInput counted = Input(1400, 760);
  counted.exportCountTextWidth = 150;
  const PanelLayout withCount = LayoutPanel(counted);
  EXPECT_LE(withCount.filter.right, 1400 - 5 - 170);
  EXPECT_GE(withCount.exportCount.width, 150);
  counted.exportCountTextWidth = 260;  // wider than the 200 pixels the count keeps
  EXPECT_GE(LayoutPanel(counted).exportCount.width, 260);

  // A tiny client still gives tree and list 24 pixels, the options area 40.
  PanelLayoutInput tiny = Input(300, 100);
  tiny.addButton = Rect{11, 5, 170, 41};
  const PanelLayout l = LayoutPanel(tiny);
  EXPECT_EQ(l.tree.height, 24);
  EXPECT_EQ(l.list.width, 120);
  ASSERT_TRUE(l.options);
  EXPECT_GE(l.options->preview.height, 40);
}

TEST(PanelLayout, FilterRowShrinksInOrderThenDropsTheDates) {
  const FilterMeasures m{60, 20, 130};
  FilterWidths w;
  // Everything fits: start widths.
  EXPECT_EQ(FitFilterRow(w, 2000, true, m), 0);
  EXPECT_EQ(w.text, 180);
  // need with dates = 110+120+180+102 + 60+132+260+20+40 = 1024.
  EXPECT_EQ(FitFilterRow(w, 1024 - 50, true, m), 0);
  EXPECT_EQ(w.text, 130);  // the filter text gives first
  EXPECT_EQ(FitFilterRow(w, 1024 - 130, true, m), 0);
  EXPECT_EQ(w.text, 90);
  EXPECT_EQ(w.preset, 92);
  EXPECT_EQ(w.picker, 130);
  EXPECT_EQ(FitFilterRow(w, 1024 - 135, true, m), 0);
  EXPECT_EQ(w.picker, 127);  // half the rest, rounded up, from each picker
  EXPECT_EQ(FitFilterRow(w, 1024 - 300, true, m), 0);
  EXPECT_EQ(w.picker, 78);
  EXPECT_EQ(w.field, 84);
  EXPECT_EQ(w.label, 80);
  EXPECT_EQ(FitFilterRow(w, 600, true, m), 106);  // what even the minimums leave

  // Too narrow for the dates: the row without them, dates hidden.
  const FilterRowLayout narrow = LayoutFilterRow(100, 50, 700, true, m);
  EXPECT_FALSE(narrow.datesShown);
  EXPECT_EQ(narrow.label, (Rect{100, 50, 110, 32}));
  EXPECT_EQ(narrow.apply.x, 100 + 110 + 6 + 120 + 6 + 180 + 6);
  EXPECT_EQ(narrow.right, narrow.apply.Right());
  const FilterRowLayout wide = LayoutFilterRow(100, 50, 1300, true, m);
  EXPECT_TRUE(wide.datesShown);
  EXPECT_EQ(wide.dateLabel.x, wide.apply.Right() + 16);
  EXPECT_EQ(wide.to.width, wide.from.width);
  EXPECT_EQ(wide.right, wide.to.Right());
  EXPECT_FALSE(LayoutFilterRow(100, 50, 1300, false, m).datesShown);
  // Never less than 120 pixels assumed.
  const FilterRowLayout none = LayoutFilterRow(100, 50, 90, true, m);
  EXPECT_EQ(none.text.width, 90);
  // A caption longer than the Apply button's 84 pixels widens it.
  FilterMeasures longApply = m;
  longApply.applyWidth = 120;
  EXPECT_EQ(LayoutFilterRow(100, 50, 1300, true, longApply).apply.width, 120);
  // A preset entry longer than the choice ("Gesamter Zeitraum") widens it,
  // and the choice never shrinks below what its entries need.
  FilterMeasures longPreset = m;
  longPreset.presetWidth = 160;
  EXPECT_EQ(FitFilterRow(w, 2000, true, longPreset), 0);
  EXPECT_EQ(w.preset, 160);
  EXPECT_EQ(FitFilterRow(w, 1024 - 300, true, longPreset), 50);  // the preset keeps its width
  EXPECT_EQ(w.preset, 160);
  EXPECT_EQ(w.picker, 78);
}

TEST(PanelLayout, OptionsArea) {
  OptionsAreaInput in;
  in.client = {1400, 760};
  in.treeBottom = 232;
  in.addButton = Rect{11, 236, 170, 41};
  in.destLabelTop = 680;
  in.fontHeight = 15;
  in.comboHeight = 30;
  const OptionsAreaLayout o = LayoutOptionsArea(in);
  EXPECT_EQ(o.preview, (Rect{16, 277 + 12, 460, 670 - 289}));  // 2/5 capped at 460
  EXPECT_EQ(o.title.x, 16 + 460 + 14);
  EXPECT_EQ(o.title.width, 1392 - o.title.x);
  EXPECT_EQ(o.subject.height, 21);
  EXPECT_EQ(o.date.x, o.subject.x + o.subject.width + 14);
  EXPECT_EQ(o.body.y, o.subject.y + 3 * 25);
  EXPECT_EQ(o.keepLabel.y, o.body.Bottom() + 4 + 9);
  EXPECT_EQ(o.keepCombo.x, o.keepLabel.Right() + 6);
  EXPECT_EQ(o.scopeRadio.y, o.keepCombo.Bottom() + 10);
  EXPECT_EQ(o.report.y, o.duplicatesArchive.Bottom() + 4);

  in.client = {700, 760};  // narrow: the preview gives way to the group
  EXPECT_EQ(LayoutOptionsArea(in).preview.width, 270);
  in.client = {400, 760};
  EXPECT_EQ(LayoutOptionsArea(in).preview.width, 160);
}

TEST(Splitter, ClampsAndReportsOnlyChanges) {
  Splitter s;
  EXPECT_FALSE(s.Drag(10));
  s.Begin(605, 600);
  EXPECT_EQ(s.Drag(705), 700);
  EXPECT_FALSE(s.Drag(705));
  EXPECT_EQ(s.Drag(0), kMinTreeWidth);
  EXPECT_EQ(s.Drag(9000), kMaxTreeWidth);
  s.End();
  EXPECT_FALSE(s.Dragging());
}

}  // namespace
}  // namespace window
