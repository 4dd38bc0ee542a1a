#include "window/preview/repaint_region.h"

#include <gtest/gtest.h>

namespace window {
namespace {

// The message preview's place in a 1280x696 panel, as the window lays it out.
constexpr Rect kPreview{16, 319, 460, 291};
constexpr Size kClient{1280, 696};

// What the parent's repaints since the start ask for, one answer each.
std::vector<bool> Answers(const Rect& child, Size client, const std::vector<std::vector<Rect>>& repaints) {
  WholeRedrawPolicy policy;
  std::vector<bool> answers;
  for (const auto& damaged : repaints) answers.push_back(policy.OnParentRepaint(child, client, damaged));
  return answers;
}

TEST(WholeRedrawPolicy, EveryRepaintReachingTheChildAsksOnceAndItsOwnRepaintEndsIt) {
  struct Case {
    const char* what;
    std::vector<std::vector<Rect>> repaints;
    std::vector<bool> redraw;
  };
  const Case cases[] = {
      {"repaints away from it, one touching its right edge from outside",
       {{}, {{1138, 604, 128, 41}}, {{476, 300, 100, 100}}}, {false, false, false}},
      {"a closed message box over its right edge, then the whole redraw's own repaint",
       {{{453, 269, 813, 376}}, {kPreview}}, {true, false}},
      {"a rectangle around the whole child, which may hide a strip of it",
       {{{11, 261, 1265, 420}}, {kPreview}}, {true, false}},
      {"the own repaint merged with another, then alone",
       {{{300, 274, 302, 152}}, {{16, 319, 1250, 326}}, {kPreview}}, {true, true, false}},
      {"a small window inside it closing, with no redraw outstanding",
       {{{100, 400, 50, 50}}, {kPreview}, {{100, 400, 50, 50}}}, {true, false, true}},
      {"the own repaint and one far away in separate rectangles",
       {{{453, 269, 813, 376}}, {kPreview, {1138, 604, 128, 41}}}, {true, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Answers(kPreview, kClient, c.repaints), c.redraw) << c.what;
  }
}

// A child reaching past the parent's edge is done once its visible part is
// repainted (else it would be redrawn for ever); one wholly outside, or of
// no size, never asks.
TEST(WholeRedrawPolicy, CountsOnlyThePartTheParentShows) {
  const Rect overhanging{1000, 600, 460, 291};
  EXPECT_EQ(Answers(overhanging, kClient, {{{900, 500, 200, 200}}, {{1000, 600, 280, 96}}}),
            (std::vector<bool>{true, false}));
  EXPECT_EQ(Answers({1300, 0, 100, 100}, kClient, {{{0, 0, 1280, 696}}}), std::vector<bool>{false});
  EXPECT_EQ(Answers({16, 319, 0, 291}, kClient, {{{0, 0, 20, 400}}}), std::vector<bool>{false});
  EXPECT_EQ(Answers(kPreview, Size{}, {{{0, 0, 100, 400}}}), std::vector<bool>{false});
}

}  // namespace
}  // namespace window
