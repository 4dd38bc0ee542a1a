// The archive panel's geometry: folder tree, splitter and message list on
// top, the filter row beside the export count under them, and the preview
// beside the duplicate options below. Pure functions of the client size and
// of measured widths, so they are tested without a display.
#pragma once

#include <optional>

#include "window/common/geometry.h"

namespace window {

// Limits of the splitter: the tree's width while dragging.
inline constexpr int kMinTreeWidth = 420;
inline constexpr int kMaxTreeWidth = 1680;
inline constexpr int kInitialTreeWidth = 600;

// The widths the filter row's date controls need in the current font.
struct FilterMeasures {
  int dateLabelWidth = 46;  // text width + 10, at least 46
  int toLabelWidth = 14;    // text width + 10, at least 14
  int pickerWidth = 96;     // see PickerWidth
  int applyWidth = 84;      // the Apply button: 84, or what its caption needs
  // What the date preset choice needs to show its longest entry whole (0:
  // not measured); it is never made narrower.
  int presetWidth = 0;
};

// The label widths from their text widths.
int DateLabelWidth(int textWidth);
int ToLabelWidth(int textWidth);

// A date picker's width: the larger of its own ideal width and what a long
// date needs beside the drop-down parts, kept between 96 and 240; 96 when
// nothing could be measured (both values 0).
int PickerWidth(int idealWidth, int dateTextWidth, int edge, int menuCheck, int vscroll);

// The start widths of the filter row and what one fit leaves of them.
struct FilterWidths {
  int label = 110;
  int field = 120;
  int text = 180;
  int preset = 132;
  int picker = 96;
};

// Takes width away from the row until it fits `available`, in the fixed
// order (filter text, with dates the preset and the pickers, the field
// choice, the label), each down to its minimum. Returns the overflow that
// remains (0 when the row fits).
int FitFilterRow(FilterWidths& widths, int available, bool withDates, const FilterMeasures& measures);

struct FilterRowLayout {
  Rect label, field, text, apply;
  Rect dateLabel, preset, from, toLabel, to;
  bool datesShown = false;
  int right = 0;  // the row's right end
};

// The filter row from `x` to at most `end` at `top`. Dates are shown only
// when `datesAllowed` (the filter text and the from-date picker exist) and
// the row fits with them.
FilterRowLayout LayoutFilterRow(int x, int top, int end, bool datesAllowed, const FilterMeasures& measures);

struct OptionsAreaInput {
  Size client;
  int treeBottom = 0;
  std::optional<Rect> addButton;    // button 1003
  std::optional<int> destLabelTop;  // static 1035
  int fontHeight = 15;              // tmHeight of the options group's font
  int comboHeight = 30;             // a closed combo box's height
};

struct OptionsAreaLayout {
  Rect preview;
  Rect title, criteria;
  Rect subject, sender, recipients, body;  // first column
  Rect date, attachments, prefixes;        // second column
  Rect keepLabel, keepCombo;
  Rect scopeLabel, scopeRadio;
  Rect duplicatesArchive, report;
};

OptionsAreaLayout LayoutOptionsArea(const OptionsAreaInput& in);

struct PanelLayoutInput {
  Size client;
  int treeWidth = kInitialTreeWidth;
  int capturedListTop = 0;  // the list's top when the panel was made; 0 when not captured
  int listTop = 0;          // the list's current top
  int listBottom = 0;       // the list's current bottom
  std::optional<Rect> addButton;
  FilterMeasures filter;
  bool datesAllowed = true;
  std::optional<int> destLabelTop;
  int fontHeight = 15;
  int comboHeight = 30;
  bool optionsCreated = false;
  // The width of the longest export-count text; the filter row leaves room
  // for it (at least the 72 pixels the row always leaves).
  int exportCountTextWidth = 0;
};

struct PanelLayout {
  Rect tree, splitter, list;
  FilterRowLayout filter;
  Rect exportCount;
  std::optional<OptionsAreaLayout> options;  // once the options group exists
};

PanelLayout LayoutPanel(const PanelLayoutInput& in);

// The splitter between tree and list.
class Splitter {
 public:
  // True when (x, y) lies on the bar, widened by 2 pixels on both sides.
  static bool HitTest(const Rect& bar, int x, int y);

  void Begin(int x, int treeWidth);
  // The tree width for the pointer at `x`, kept between the limits; nullopt
  // when not dragging or when the width did not change.
  std::optional<int> Drag(int x);
  void End() { dragging_ = false; }
  bool Dragging() const { return dragging_; }

 private:
  bool dragging_ = false;
  int startX_ = 0;
  int startWidth_ = 0;
  int width_ = 0;
};

}  // namespace window
