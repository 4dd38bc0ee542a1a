// The main dialog's geometry: its template, the anchoring of its controls to
// the client edges, the preview column beside the hidden tab control, and the
// window's size limits. Pure functions of sizes, so they are tested without a
// display.
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "window/common/geometry.h"

namespace window {

// The template's controls in dialog units (x, y, width, height), and the
// template's client size.
const std::map<int, Rect>& DialogTemplateRects();
inline constexpr Size kDialogTemplateSize{557, 355};

// Dialog units to pixels for a font whose average character is `baseX`
// pixels wide and `baseY` high (rounded as MulDiv rounds).
Rect DialogUnitsToPixels(const Rect& units, int baseX, int baseY);

enum class HorizontalRule { kLeftAndWidth, kLeftAndRightMargin, kRightMarginAndWidth };
enum class VerticalRule { kBottomMarginAndHeight, kTopAndHeight, kTopAndBottomMargin };

// The layout record: how each anchored control keeps its place when the
// client area changes. Taken once from the template's layout.
class AnchorLayout {
 public:
  // Records every anchored control from its rectangle in a client area of
  // `client`, in the fixed order (the destination combo twice; the second,
  // stretching record counts). Controls missing from `rects` are skipped.
  void Record(const std::map<int, Rect>& rects, Size client);

  // The rectangle of every recorded control in a client area of `client`.
  std::map<int, Rect> Apply(Size client) const;

  bool Empty() const { return records_.empty(); }

 private:
  struct Anchor {
    HorizontalRule h;
    VerticalRule v;
    int horizontal;  // left edge, or distance to the right
    int vertical;    // top edge, or distance to the bottom
    int width;       // width, or distance to the right for a stretching control
    int height;      // height, or distance to the bottom for a stretching control
  };
  std::map<int, Anchor> records_;
};

// Widens the captioned controls whose text needs more room than the
// template gives (a language with longer words): Add files and the
// Destination label grow to the right; Start, Options and Browse grow to the
// left, each pushing its left neighbour and keeping the gaps between them;
// the destination combo gives way on both sides, down to 60 pixels. No
// control grows past what its row can give: the row ends where Start ends,
// and of the bottom row's room Start takes first, then Options, Browse and
// the Destination label. A control left narrower than `needed` says is to
// show its caption ellipsized. `needed` holds the width each caption needs.
void FitCaptions(std::map<int, Rect>& rects, const std::map<int, int>& needed);

// The hidden tab control and the picture preview place in a client area:
// the preview column is 38 % of the client width, kept between 480 and 560
// pixels. Each rectangle is given only when it moves.
struct PreviewAndTab {
  std::optional<Rect> tab;
  std::optional<Rect> preview;
};
PreviewAndTab ArrangePreviewAndTab(Size client, const Rect& preview);

// The window's smallest size: 1,200 x 520 pixels, but never more than the
// screen's work area, or Start would lie beyond a small screen's edge.
Size MinimumWindowSize(Size workArea);

// The size the window starts with: 1.45 times as wide as the template's
// window and 30 pixels higher, limited to the work area.
Size InitialWindowSize(Size templateWindow, Size workArea);

}  // namespace window
