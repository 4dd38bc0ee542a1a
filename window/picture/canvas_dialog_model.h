// The Canvas Size dialog as a plain class, and its colour swatch.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/settings.h"
#include "window/common/combo_model.h"
#include "window/common/field_check.h"
#include "window/common/text_lookup.h"

namespace window {

// Canvas size: the 14 standard sizes after "Pick a Standard Size".
struct CanvasSize {
  const wchar_t* text;
  int width, height;
};
extern const std::array<CanvasSize, 14> kCanvasSizes;

class CanvasDlgModel {
 public:
  enum : int { kUse = 1114, kWidth = 1100, kHeight = 1102, kSizes = 1115, kSwatch = 1109 };
  // The controls the check box enables.
  static constexpr std::array<int, 9> kCanvasControls = {1042, 1043, 1044, 1100, 1102, 1101, 1103, 1115, 1109};

  void Open(const app::SettingsOptions& settings, const TextLookup& texts);
  // A standard size chosen: its numbers go to the fields and the list shows
  // its first item again.
  void OnSizeSelected(int index);
  std::optional<FieldError> Ok(app::SettingsOptions& settings) const;
  bool ControlsEnabled() const { return use; }

  bool use = false;
  std::wstring width, height;
  COLORREF color = 0;
  ComboModel sizes;
};

// A solid swatch of a colour as 0x00RRGGBB pixels, rows from the top.
std::vector<uint32_t> ColorSwatchPixels(int width, int height, COLORREF color);

}  // namespace window
