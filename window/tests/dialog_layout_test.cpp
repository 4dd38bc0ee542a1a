#include "window/frame/dialog_layout.h"

#include <gtest/gtest.h>

#include "window/common/ids.h"

namespace window {
namespace {

// The template in pixels for a 7 x 15 font, recorded at its own size.
struct Recorded {
  Recorded() {
    for (const auto& [id, units] : DialogTemplateRects()) rects[id] = DialogUnitsToPixels(units, 7, 15);
    client = Size{DialogUnitsToPixels({0, 0, kDialogTemplateSize.width, kDialogTemplateSize.height}, 7, 15).width,
                  DialogUnitsToPixels({0, 0, kDialogTemplateSize.width, kDialogTemplateSize.height}, 7, 15).height};
    layout.Record(rects, client);
  }
  std::map<int, Rect> rects;
  Size client;
  AnchorLayout layout;
};

TEST(DialogLayout, AnchorsAtSeveralSizes) {
  const Recorded t;
  EXPECT_EQ(t.client, (Size{975, 666}));
  EXPECT_EQ(t.layout.Apply(t.client), t.rects) << "the template's own size changes nothing";

  for (const Size client : {Size{1400, 700}, Size{1900, 1000}, Size{1000, 500}}) {
    SCOPED_TRACE(client.width);
    const int dx = client.width - t.client.width;
    const int dy = client.height - t.client.height;
    const std::map<int, Rect> r = t.layout.Apply(client);
    auto moved = [&](int id, int mx, int my, int gw, int gh) {
      const Rect& a = t.rects.at(id);
      EXPECT_EQ(r.at(id), (Rect{a.x + mx, a.y + my, a.width + gw, a.height + gh})) << id;
    };
    moved(kIdStart, dx, dy, 0, 0);          // with the bottom-right corner
    moved(kIdOptions, dx, dy, 0, 0);
    moved(kIdBrowse, dx, dy, 0, 0);
    moved(kIdDestCombo, 0, dy, dx, 0);      // stretches, the second record counts
    moved(kIdExportCount, 0, dy, dx, 0);
    moved(kIdList, 0, 0, dx, dy);           // both ways
    moved(kIdAddFiles, 0, dy, 0, 0);        // stays left
    moved(kIdDestLabel, 0, dy, 0, 0);
    moved(kIdViewDetails, dx, 0, 0, 0);     // top right
    moved(kIdPromo, 0, dy, 0, 0);
  }
}

TEST(DialogLayout, PreviewColumnAndTab) {
  const Rect preview{8, 286, 300, 285};
  // 38 % clamped to 480..560.
  EXPECT_EQ(ArrangePreviewAndTab({1000, 700}, preview).tab->width, 480);
  EXPECT_EQ(ArrangePreviewAndTab({1400, 700}, preview).tab->width, 532);
  EXPECT_EQ(ArrangePreviewAndTab({2000, 700}, preview).tab->width, 560);
  const PreviewAndTab a = ArrangePreviewAndTab({1400, 700}, preview);
  EXPECT_EQ(*a.tab, (Rect{1400 - 532 - 5, 286, 532, 700 - 286 - 165}));
  EXPECT_EQ(*a.preview, (Rect{8, 286, 1400 - 532 - 5 - 8 - 8, 285}));
  // A client bottom no more than 245 pixels below the preview's top leaves
  // the tab where it is; a narrow client leaves the preview.
  EXPECT_FALSE(ArrangePreviewAndTab({1400, 286 + 245}, preview).tab);
  EXPECT_TRUE(ArrangePreviewAndTab({1400, 286 + 246}, preview).tab);
  EXPECT_FALSE(ArrangePreviewAndTab({570, 700}, preview).preview);
}

TEST(DialogLayout, SizeLimitsFitTheScreen) {
  EXPECT_EQ(MinimumWindowSize({1920, 1050}), (Size{1200, 520}));
  EXPECT_EQ(MinimumWindowSize({1024, 740}), (Size{1024, 520}));
  EXPECT_EQ(MinimumWindowSize({800, 480}), (Size{800, 480}));
  EXPECT_EQ(InitialWindowSize({1000, 700}, {1920, 1050}), (Size{1450, 730}));
  EXPECT_EQ(InitialWindowSize({1000, 700}, {1024, 740}), (Size{1024, 730}));
  EXPECT_EQ(InitialWindowSize({1000, 800}, {1024, 740}), (Size{1024, 740}));
}

}  // namespace
}  // namespace window

namespace window {
namespace {

TEST(DialogLayout, LongCaptionsPushTheirNeighbours) {
  std::map<int, Rect> r = {
      {kIdDestLabel, {12, 600, 91, 15}}, {kIdDestCombo, {114, 596, 600, 30}}, {kIdBrowse, {724, 590, 44, 39}},
      {kIdOptions, {778, 590, 128, 41}}, {kIdStart, {916, 590, 128, 41}},    {kIdAddFiles, {11, 236, 170, 41}}};
  const std::map<int, Rect> same = r;
  FitCaptions(r, {{kIdStart, 100}, {kIdOptions, 128}});  // everything fits: nothing moves
  EXPECT_EQ(r, same);

  FitCaptions(r, {{kIdStart, 300}, {kIdOptions, 150}, {kIdDestLabel, 200}, {kIdAddFiles, 240}});
  EXPECT_EQ(r[kIdStart], (Rect{1044 - 300, 590, 300, 41}));
  EXPECT_EQ(r[kIdOptions], (Rect{744 - 10 - 150, 590, 150, 41}));
  EXPECT_EQ(r[kIdBrowse], (Rect{584 - 10 - 44, 590, 44, 39}));
  EXPECT_EQ(r[kIdDestLabel].width, 200);
  EXPECT_EQ(r[kIdDestCombo].x, 212 + 11);
  EXPECT_EQ(r[kIdDestCombo].Right(), 530 - 10);
  EXPECT_EQ(r[kIdAddFiles].width, 240);
}

TEST(DialogLayout, CaptionsNeverPushControlsOutOfTheRow) {
  std::map<int, Rect> r = {
      {kIdDestLabel, {12, 600, 91, 15}}, {kIdDestCombo, {114, 596, 600, 30}}, {kIdBrowse, {724, 590, 44, 39}},
      {kIdOptions, {778, 590, 128, 41}}, {kIdStart, {916, 590, 128, 41}},    {kIdAddFiles, {11, 236, 170, 41}}};
  // A caption of 4,095 characters, and long ones everywhere.
  FitCaptions(r, {{kIdStart, 30000}, {kIdOptions, 5000}, {kIdDestLabel, 5000}, {kIdAddFiles, 30000}});
  // The row's room beyond the template (1,032 wide, 492 taken at least) goes to Start.
  EXPECT_EQ(r[kIdStart], (Rect{1044 - 668, 590, 668, 41}));
  EXPECT_EQ(r[kIdOptions], (Rect{376 - 10 - 128, 590, 128, 41}));
  EXPECT_EQ(r[kIdBrowse], (Rect{238 - 10 - 44, 590, 44, 39}));
  EXPECT_EQ(r[kIdDestLabel], (Rect{12, 600, 91, 15}));
  EXPECT_EQ(r[kIdDestCombo], (Rect{114, 596, 60, 30}));
  EXPECT_EQ(r[kIdAddFiles], (Rect{11, 236, 1044 - 11, 41}));
  // Left to right, nothing overlaps and everything lies within the row.
  EXPECT_LE(r[kIdDestLabel].Right(), r[kIdDestCombo].x);
  EXPECT_LE(r[kIdDestCombo].Right(), r[kIdBrowse].x);
  EXPECT_LE(r[kIdBrowse].Right(), r[kIdOptions].x);
  EXPECT_LE(r[kIdOptions].Right(), r[kIdStart].x);

  // What is left after Start goes to Options, then to the label.
  std::map<int, Rect> s = {
      {kIdDestLabel, {12, 600, 91, 15}}, {kIdDestCombo, {114, 596, 600, 30}}, {kIdBrowse, {724, 590, 44, 39}},
      {kIdOptions, {778, 590, 128, 41}}, {kIdStart, {916, 590, 128, 41}}};
  FitCaptions(s, {{kIdStart, 428}, {kIdOptions, 328}, {kIdDestLabel, 5000}});
  EXPECT_EQ(s[kIdStart].width, 428);
  EXPECT_EQ(s[kIdOptions].width, 328);
  EXPECT_EQ(s[kIdDestLabel].width, 91 + 40);
  EXPECT_EQ(s[kIdDestCombo].width, 60);
}

}  // namespace
}  // namespace window
