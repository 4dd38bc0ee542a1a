/*
 * Computes the archive panel's rectangles from the client size and measured widths, without any
 * window calls. LayoutPanel places the tree, splitter and list. It then hands the row under them
 * to LayoutFilterRow, which tries FitFilterRow with the date controls and falls back to the row
 * without them. LayoutPanel also places the options area through LayoutOptionsArea once that area
 * exists. Splitter keeps the drag's start point and the last width it reported, so Drag returns a
 * width only when it changed.
 */
#include "window/archive_panel/panel_layout.h"

#include <algorithm>

namespace window {

namespace {

constexpr int kGap = 6;
constexpr int kRowHeight = 32;

// Removes what the overflow asks of one width, down to its minimum.
void Shrink(int& width, int minimum, int& overflow) {
  // A width already at or under its minimum gives nothing: take is then zero or negative and
  // neither value changes.
  const int take = std::min(overflow, width - minimum);
  if (take > 0) {
    width -= take;
    overflow -= take;
  }
}

}  // namespace

// A 30-pixel text gets 46 pixels; a 40-pixel one gets 50.
int DateLabelWidth(int textWidth) { return std::max(46, textWidth + 10); }
int ToLabelWidth(int textWidth) { return std::max(14, textWidth + 10); }

int PickerWidth(int idealWidth, int dateTextWidth, int edge, int menuCheck, int vscroll) {
  if (idealWidth <= 0 && dateTextWidth <= 0) return 96;
  // With date text 100, edge 2, check 15 and scroll bar 17, the need is 100+8+15+17+14 = 154,
  // which wins over a smaller ideal width and stays under 240.
  const int needed = dateTextWidth > 0 ? dateTextWidth + 4 * edge + menuCheck + vscroll + 14 : 0;
  return std::clamp(std::max(idealWidth, needed), 96, 240);
}

int FitFilterRow(FilterWidths& w, int available, bool withDates, const FilterMeasures& m) {
  // Each fit starts from the default widths, so the second call without dates does not inherit the
  // first call's shrinking.
  w = FilterWidths{};
  w.picker = m.pickerWidth;
  // The preset is never narrower than its measured need, even when that exceeds the default 132.
  w.preset = std::max(w.preset, m.presetWidth);
  int need = w.label + w.field + w.text + m.applyWidth + 3 * kGap;
  if (withDates) need += m.dateLabelWidth + w.preset + 2 * w.picker + m.toLabelWidth + 40;
  // Without dates the defaults need 110+120+180+84+18 = 512; with 480 available the overflow is
  // 32, and only the text shrinks, to 148.
  int overflow = need - available;
  if (overflow <= 0) return 0;
  Shrink(w.text, 90, overflow);
  if (withDates) {
    Shrink(w.preset, std::max(92, m.presetWidth), overflow);
    // Both pickers share one width, so each pixel taken frees two.
    const int take = std::min((overflow + 1) / 2, w.picker - 78);
    if (take > 0 && overflow > 0) {
      w.picker -= take;
      overflow -= 2 * take;
    }
  }
  if (overflow > 0) Shrink(w.field, 84, overflow);
  if (overflow > 0) Shrink(w.label, 62, overflow);
  return std::max(0, overflow);
}

FilterRowLayout LayoutFilterRow(int x, int top, int end, bool datesAllowed, const FilterMeasures& m) {
  FilterRowLayout row;
  // A row starting near the right edge still gets 120 pixels and then runs past end.
  const int available = std::max(120, end - x);
  FilterWidths w;
  // Dates stay only if the whole row fits after every shrink; any overflow left drops them, and
  // the row is fitted again without them.
  bool dates = datesAllowed && FitFilterRow(w, available, true, m) == 0;
  if (!dates) FitFilterRow(w, available, false, m);
  row.datesShown = dates;

  int cx = x;
  auto place = [&](Rect& r, int width) {
    r = Rect{cx, top, width, kRowHeight};
    cx += width + kGap;
  };
  place(row.label, w.label);
  place(row.field, w.field);
  place(row.text, w.text);
  place(row.apply, m.applyWidth);
  row.right = row.apply.Right();
  if (dates) {
    // The date group starts 16 pixels after Apply instead of the usual 6-pixel gap.
    cx = row.apply.Right() + 16;
    place(row.dateLabel, m.dateLabelWidth);
    place(row.preset, w.preset);
    place(row.from, w.picker);
    place(row.toLabel, m.toLabelWidth);
    place(row.to, w.picker);
    row.right = row.to.Right();
  }
  return row;
}

OptionsAreaLayout LayoutOptionsArea(const OptionsAreaInput& in) {
  OptionsAreaLayout o;
  // The area starts 12 pixels below the later of the tree's bottom plus 36 and the add button's
  // bottom.
  int top = std::max(in.treeBottom + 36, in.addButton ? in.addButton->Bottom() : in.treeBottom + 36) + 12;
  int bottom = in.destLabelTop ? *in.destLabelTop - 10 : in.client.height - 8;
  // The area stays at least 40 pixels tall even when the destination label sits higher.
  bottom = std::max(bottom, top + 40);
  const int left = 16;
  const int right = in.client.width - 8;
  const int available = std::max(300, right - left);
  const int labelH = std::max(18, in.fontHeight + 4);
  const int checkH = std::max(20, in.fontHeight + 6);

  // The preview takes two fifths of the width, held between 180 and 460, then is cut so 360 pixels
  // remain, but never below 160: with 1000 available, 400 stays 400.
  int previewW = std::max(std::min(available * 2 / 5, 460), 180);
  previewW = std::min(previewW, std::max(160, available - 360));
  o.preview = Rect{left, top, previewW, bottom - top};

  const int gx = left + previewW + 14;
  const int gw = std::max(200, right - gx);
  o.title = Rect{gx, top, gw, labelH};
  o.criteria = Rect{gx, o.title.Bottom() + 4, gw, labelH};
  const int colW = std::max(90, (gw - 14) / 2);
  const int col2 = gx + colW + 14;
  int y1 = o.criteria.Bottom() + 4;
  int y2 = y1;
  for (Rect* r : {&o.subject, &o.sender, &o.recipients, &o.body}) {
    *r = Rect{gx, y1, colW, checkH};
    y1 += checkH + 4;
  }
  for (Rect* r : {&o.date, &o.attachments, &o.prefixes}) {
    *r = Rect{col2, y2, colW, checkH};
    y2 += checkH + 4;
  }
  // Both loops leave y four pixels under their last box.
  const int y = std::max(y1, y2);
  // A group narrower than 260 gives the keep label what is left after 150 pixels, at least 60.
  const int keepLabelW = gw < 260 ? std::max(60, gw - 150) : 110;
  o.keepLabel = Rect{gx, y + 9, keepLabelW, labelH};
  const int comboX = gx + keepLabelW + 6;
  const int comboW = std::max(120, gx + gw - comboX);
  o.keepCombo = Rect{comboX, y + 6, comboW, in.comboHeight};
  o.scopeLabel = Rect{gx, o.keepCombo.Bottom() + 12, keepLabelW, labelH};
  o.scopeRadio = Rect{comboX, o.keepCombo.Bottom() + 10, comboW, checkH};
  o.duplicatesArchive = Rect{gx, o.scopeRadio.Bottom() + 10, gw, checkH};
  o.report = Rect{gx, o.duplicatesArchive.Bottom() + 4, gw, checkH};
  return o;
}

PanelLayout LayoutPanel(const PanelLayoutInput& in) {
  PanelLayout out;
  // The captured top keeps the list where it was made; without it the list's current top is used.
  const int top = in.capturedListTop > 0 ? in.capturedListTop : in.listTop;
  // Without the add button the bottom is the list's bottom plus 16.
  int bottom = in.addButton ? in.addButton->y - 4 : in.listBottom + 20 - 4;
  if (top >= bottom) bottom = top + 24;
  const int height = std::max(24, bottom - top);
  const int tw = in.treeWidth;

  out.tree = Rect{5, top, tw, height};
  out.splitter = Rect{5 + tw, top, 7, height};
  const int listX = 5 + tw + 11;
  out.list = Rect{listX, top, std::max(120, (in.client.width - 5) - listX), height};

  const int rowTop = out.tree.Bottom() + 4;
  // The row leaves room for the export count beside it: 72 pixels, or what
  // the count's text needs in this font and language.
  const int reserve = std::max(72, in.exportCountTextWidth + 20);
  const int end = std::max(in.client.width - 5 - reserve, 5 + tw + 211);
  int x = listX;
  // When fewer than 947 pixels lie right of the tree, the row moves left, to at most end - 936,
  // but never past the add button's right edge plus 12.
  if (end - (5 + tw) < 947) {
    const int limit = (in.addButton && in.addButton->Right() > 5) ? in.addButton->Right() + 12 : 5;
    x = std::max(std::min(listX, end - 936), limit);
  }
  out.filter = LayoutFilterRow(x, rowTop, end, in.datesAllowed, in.filter);

  // The count keeps the last 200 pixels, or what its text needs.
  const int countX =
      std::max(out.filter.right + 12, in.client.width - 5 - std::max(200, in.exportCountTextWidth + 8));
  // The width runs to the client's edge less 8, at least 60.
  out.exportCount = Rect{countX, rowTop, std::max(60, (in.client.width - 5) - countX - 8), kRowHeight};

  if (in.optionsCreated) {
    OptionsAreaInput o;
    o.client = in.client;
    o.treeBottom = out.tree.Bottom();
    o.addButton = in.addButton;
    o.destLabelTop = in.destLabelTop;
    o.fontHeight = in.fontHeight;
    o.comboHeight = in.comboHeight;
    out.options = LayoutOptionsArea(o);
  }
  return out;
}

bool Splitter::HitTest(const Rect& bar, int x, int y) {
  const Rect zone{bar.x - 2, bar.y, bar.width + 4, bar.height};
  return zone.Contains(x, y);
}

void Splitter::Begin(int x, int treeWidth) {
  dragging_ = true;
  startX_ = x;
  startWidth_ = treeWidth;
  width_ = treeWidth;
}

std::optional<int> Splitter::Drag(int x) {
  if (!dragging_) return std::nullopt;
  // The width is the start width plus the pointer's travel: Begin at x 800 with 600 and Drag to
  // 700 gives 500; Drag to 500 gives 300, held at 420.
  const int width = std::clamp(startWidth_ + (x - startX_), kMinTreeWidth, kMaxTreeWidth);
  // Repeated moves beyond a limit give the same clamped width, so they report nothing.
  if (width == width_) return std::nullopt;
  width_ = width;
  return width;
}

}  // namespace window
