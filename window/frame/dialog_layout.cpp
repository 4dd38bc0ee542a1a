/*
 * Computes the main dialog's geometry without touching any window. It holds the template's control
 * rectangles in dialog units and converts them to pixels. It anchors controls so they keep their
 * places when the client area resizes, widens captioned controls, and sizes the preview, tab and
 * window. AnchorLayout::Record is called once with the template's pixel rectangles and client
 * size; Apply turns any later client size into rectangles, which FitCaptions can then widen in
 * place.
 */
#include "window/frame/dialog_layout.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "window/common/ids.h"

namespace window {

namespace {

struct AnchorRule {
  int id;
  HorizontalRule h;
  VerticalRule v;
};

using H = HorizontalRule;
using V = VerticalRule;

// The order in which the controls are recorded.
constexpr AnchorRule kAnchorRules[] = {
    {kIdAddFiles, H::kLeftAndWidth, V::kBottomMarginAndHeight},
    {kIdAddFolder, H::kLeftAndWidth, V::kBottomMarginAndHeight},
    {kIdRemoveSelected, H::kLeftAndWidth, V::kBottomMarginAndHeight},
    {kIdRemoveAll, H::kLeftAndWidth, V::kBottomMarginAndHeight},
    {kIdPicturePreview, H::kLeftAndWidth, V::kBottomMarginAndHeight},
    {kIdUseFolderStructure, H::kLeftAndWidth, V::kBottomMarginAndHeight},
    {kIdDestLabel, H::kLeftAndWidth, V::kBottomMarginAndHeight},
    {kIdDestCombo, H::kLeftAndWidth, V::kBottomMarginAndHeight},
    {kIdOptions, H::kRightMarginAndWidth, V::kBottomMarginAndHeight},
    {kIdBrowse, H::kRightMarginAndWidth, V::kBottomMarginAndHeight},
    {kIdViewThumbnails, H::kRightMarginAndWidth, V::kTopAndHeight},
    {kIdViewLargeIcons, H::kRightMarginAndWidth, V::kTopAndHeight},
    {kIdViewSmallIcons, H::kRightMarginAndWidth, V::kTopAndHeight},
    {kIdViewList, H::kRightMarginAndWidth, V::kTopAndHeight},
    {kIdViewDetails, H::kRightMarginAndWidth, V::kTopAndHeight},
    {kIdStart, H::kRightMarginAndWidth, V::kBottomMarginAndHeight},
    {kIdProgress, H::kRightMarginAndWidth, V::kBottomMarginAndHeight},
    {kIdStatusText, H::kRightMarginAndWidth, V::kBottomMarginAndHeight},
    {kIdExportCount, H::kLeftAndRightMargin, V::kBottomMarginAndHeight},
    {kIdDestCombo, H::kLeftAndRightMargin, V::kBottomMarginAndHeight},
    {kIdList, H::kLeftAndRightMargin, V::kTopAndBottomMargin},
    {kIdTab, H::kLeftAndRightMargin, V::kBottomMarginAndHeight},
    {kIdPromo, H::kLeftAndWidth, V::kBottomMarginAndHeight},
};

// The destination combo never gets narrower than this.
constexpr int kMinComboWidth = 60;

// Multiplies in 64 bits so the product cannot overflow int. For example, MulDiv(7, 9, 4) gives p =
// 63 and (63 + 2) / 4 = 16. c must not be 0.
int MulDiv(int a, int b, int c) {
  const int64_t p = static_cast<int64_t>(a) * b;
  // Rounds half away from zero, as Win32's MulDiv does.
  const int64_t q = (p >= 0 ? p + c / 2 : p - c / 2) / c;
  return static_cast<int>(q);
}

}  // namespace

// A function-local static, so the map is built on the first call and shared after that.
const std::map<int, Rect>& DialogTemplateRects() {
  static const std::map<int, Rect> rects = {
      {kIdList, {5, 7, 519, 114}},
      {kIdAddFiles, {6, 126, 97, 22}},
      {kIdAddFolder, {110, 126, 97, 22}},
      {kIdRemoveSelected, {214, 126, 97, 22}},
      {kIdRemoveAll, {318, 126, 97, 22}},
      {kIdExportCount, {417, 134, 107, 8}},
      {kIdPicturePreview, {5, 153, 171, 152}},
      {kIdTab, {180, 153, 372, 148}},
      {kIdDestLabel, {7, 312, 52, 8}},
      {kIdDestCombo, {65, 310, 297, 30}},
      {kIdBrowse, {367, 306, 25, 21}},
      {kIdOptions, {397, 306, 73, 22}},
      {kIdStart, {476, 306, 73, 22}},
      {kIdUseFolderStructure, {9, 326, 199, 16}},
      {kIdStatusText, {10, 339, 269, 8}},
      {kIdProgress, {286, 337, 262, 14}},
      {kIdPromo, {5, 343, 38, 12}},
      {kIdViewThumbnails, {530, 7, 22, 22}},
      {kIdViewList, {530, 31, 22, 22}},
      {kIdViewDetails, {530, 55, 22, 22}},
      {kIdViewLargeIcons, {531, 87, 22, 22}},
      {kIdViewSmallIcons, {531, 102, 22, 22}},
  };
  return rects;
}

// Horizontal values scale by baseX/4 and vertical values by baseY/8. With baseX 6 and baseY 13,
// the list's {5, 7, 519, 114} becomes {8, 11, 779, 185}.
Rect DialogUnitsToPixels(const Rect& u, int baseX, int baseY) {
  return Rect{MulDiv(u.x, baseX, 4), MulDiv(u.y, baseY, 8), MulDiv(u.width, baseX, 4), MulDiv(u.height, baseY, 8)};
}

// Clears earlier records, so a second call replaces them. For each rule it stores the distance
// that stays fixed: x for a left edge, client width minus the right edge for a right anchor, and
// the far margin in width or height for a stretching control. records_ is keyed by id, so a later
// rule for the same id overwrites an earlier one.
void AnchorLayout::Record(const std::map<int, Rect>& rects, Size client) {
  records_.clear();
  for (const AnchorRule& rule : kAnchorRules) {
    const auto it = rects.find(rule.id);
    if (it == rects.end()) continue;
    const Rect& r = it->second;
    Anchor rec{rule.h, rule.v, 0, 0, r.width, r.height};
    switch (rule.h) {
      case H::kLeftAndWidth:
        rec.horizontal = r.x;
        break;
      case H::kLeftAndRightMargin:
        rec.horizontal = r.x;
        rec.width = client.width - r.Right();
        break;
      case H::kRightMarginAndWidth:
        // For example, with client width 800 and Start at x 700, width 73 (right edge 773), the
        // stored margin is 27.
        rec.horizontal = client.width - r.Right();
        break;
    }
    switch (rule.v) {
      case V::kBottomMarginAndHeight:
        rec.vertical = client.height - r.Bottom();
        break;
      case V::kTopAndHeight:
        rec.vertical = r.y;
        break;
      case V::kTopAndBottomMargin:
        rec.vertical = r.y;
        rec.height = client.height - r.Bottom();
        break;
    }
    records_[rule.id] = rec;
  }
}

// Reverses Record by subtracting the fixed margins from the new client size. Continuing the Start
// example, a client width of 1000 gives x = 1000 - 27 - 73 = 900. The output follows the id-keyed
// map, not the rule table.
std::map<int, Rect> AnchorLayout::Apply(Size client) const {
  std::map<int, Rect> out;
  for (const auto& [id, rec] : records_) {
    Rect r;
    switch (rec.h) {
      case H::kLeftAndWidth:
        r.x = rec.horizontal;
        r.width = rec.width;
        break;
      case H::kLeftAndRightMargin:
        r.x = rec.horizontal;
        // Here rec.width holds the right margin, not a width.
        r.width = client.width - rec.width - r.x;
        break;
      case H::kRightMarginAndWidth:
        r.x = client.width - rec.horizontal - rec.width;
        r.width = rec.width;
        break;
    }
    switch (rec.v) {
      case V::kBottomMarginAndHeight:
        r.y = client.height - rec.vertical - rec.height;
        r.height = rec.height;
        break;
      case V::kTopAndHeight:
        r.y = rec.vertical;
        r.height = rec.height;
        break;
      case V::kTopAndBottomMargin:
        r.y = rec.vertical;
        r.height = client.height - rec.height - r.y;
        break;
    }
    out[id] = r;
  }
  return out;
}

// Gaps and neighbour positions are all measured from the copy `before`, the unfitted layout, while
// `rects` changes. Controls missing from `rects` are skipped. `need` never returns less than the
// current width, so captioned controls only widen.
void FitCaptions(std::map<int, Rect>& rects, const std::map<int, int>& needed) {
  auto need = [&](int id, int width) {
    const auto it = needed.find(id);
    return it == needed.end() ? width : std::max(width, it->second);
  };
  auto has = [&](int id) { return rects.count(id) != 0; };
  const std::map<int, Rect> before = rects;
  // Nothing passes the row's right end, where Start ends (a caption of a
  // language file may be thousands of characters long).
  const int rowRight = has(kIdStart) ? before.at(kIdStart).Right() : INT_MAX;

  if (has(kIdAddFiles)) {
    Rect& add = rects[kIdAddFiles];
    // Add files may reach the row's right end but never shrinks below its template width. For
    // example, x 10, width 140, need 900 and rowRight 800 give min(900, max(140, 790)) = 790.
    add.width = std::min(need(kIdAddFiles, add.width), std::max(add.width, rowRight - add.x));
  }

  // What the bottom row can give beyond the template's widths, with the
  // combo at its least: Start takes first, then Options, Browse and the
  // Destination label; a caption that gets less than it needs is ellipsized.
  const int row[] = {kIdStart, kIdOptions, kIdBrowse};
  int extra = INT_MAX;
  if (has(kIdStart)) {
    int left = before.at(kIdStart).x;
    int taken = 0;
    int previous = kIdStart;
    for (int id : {static_cast<int>(kIdOptions), static_cast<int>(kIdBrowse), static_cast<int>(kIdDestCombo),
                   static_cast<int>(kIdDestLabel)}) {
      if (!has(id)) continue;
      const Rect& r = before.at(id);
      taken += (before.at(previous).x - r.Right()) + (id == kIdDestCombo ? std::min(r.width, kMinComboWidth) : r.width);
      left = r.x;
      previous = id;
    }
    // `extra` is the slack in the bottom row: the span from the leftmost present control to
    // rowRight, less Start's width and every other gap and width, with the combo counted at no
    // more than 60. Without Start it stays INT_MAX.
    extra = std::max(0, rowRight - left - taken - before.at(kIdStart).width);
  }
  auto grow = [&](int id) {
    Rect& r = rects[id];
    // Each call takes only what its caption lacks, out of what earlier calls left. With extra 50
    // and Start needing 30 more, Options can take at most 20.
    const int more = std::min(need(id, r.width) - r.width, extra);
    r.width += more;
    extra -= more;
  };
  for (int id : row) {
    if (has(id)) grow(id);
  }
  if (has(kIdDestLabel)) grow(kIdDestLabel);

  // The bottom row, right to left: each button ends where its right
  // neighbour now begins, less the gap the two had before.
  int previous = -1;
  for (int id : row) {
    if (!has(id)) continue;
    Rect& r = rects[id];
    int right = before.at(id).Right();
    if (previous >= 0) {
      const int gap = before.at(previous).x - before.at(id).Right();
      right = std::min(right, rects[previous].x - gap);
    }
    // Start keeps its right edge. Each following button ends at the smaller of its old right edge
    // and its widened neighbour's left edge less their old gap, and its new width then sets its
    // left edge.
    r.x = right - r.width;
    previous = id;
  }
  if (has(kIdDestCombo)) {
    Rect& combo = rects[kIdDestCombo];
    const Rect was = before.at(kIdDestCombo);
    int left = combo.x;
    int right = combo.Right();
    if (has(kIdDestLabel)) left = std::max(left, rects[kIdDestLabel].Right() + (was.x - before.at(kIdDestLabel).Right()));
    if (has(kIdBrowse)) right = std::min(right, rects[kIdBrowse].x - (before.at(kIdBrowse).x - was.Right()));
    combo.x = left;
    // The combo's left edge moves past the widened label, keeping their old gap, and its right
    // edge comes in from the moved Browse button. The width is held to at least 60 even if the
    // edges cross.
    combo.width = std::max(kMinComboWidth, right - left);
  }
}

PreviewAndTab ArrangePreviewAndTab(Size client, const Rect& preview) {
  PreviewAndTab out;
  // Example: client 1600 x 900 and preview at (8, 250) give w = clamp(608) = 560, x = 1035, h =
  // 485, so the tab is {1035, 250, 560, 485} and the preview is 1019 wide. A height or preview
  // width of 80 or less leaves that rectangle unset.
  const int w = std::clamp(client.width * 38 / 100, 480, 560);
  const int h = client.height - preview.y - 165;
  const int x = client.width - w - 5;
  if (h > 80) out.tab = Rect{x, preview.y, w, h};
  if (x - preview.x - 8 > 80) out.preview = Rect{preview.x, preview.y, x - preview.x - 8, preview.height};
  return out;
}

Size MinimumWindowSize(Size workArea) {
  return Size{std::min(1200, workArea.width), std::min(520, workArea.height)};
}

Size InitialWindowSize(Size templateWindow, Size workArea) {
  const int width = static_cast<int>(templateWindow.width * 1.45);
  return Size{std::min(width, workArea.width), std::min(templateWindow.height + 30, workArea.height)};
}

}  // namespace window
