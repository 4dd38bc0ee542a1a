// The watermark sheet's two pages (text watermark, logo) as one plain class.
// Each page edits one block of the settings at once; the caller keeps a copy
// of the settings from before the sheet and puts it back unless the sheet
// ends with OK.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "app/settings.h"
#include "window/common/combo_model.h"
#include "window/common/text_lookup.h"

namespace window {

// The position list's keys; the index is the position code.
extern const std::array<const wchar_t*, 7> kWatermarkPositions;

class WatermarkPageModel {
 public:
  enum class Mode { kText, kLogo };
  enum : int {
    kTextEdit = 1091, kFontLabel = 1094, kOpaque = 1095, kSwatch = 1109, kLogoButton = 32785, kLogoPreview = 1106,
    kClear = 32786, kSlider = 1047, kTransparency = 1103, kPosition = 1096, kOffsetX = 1098, kOffsetY = 1100,
    kPreview = 1104, kLink = 1122, kAlignLeft = 1112, kAlignCentre = 1113, kAlignRight = 1114
  };
  static constexpr size_t kTextLimit = 1000;  // what the edit accepts
  static constexpr size_t kStoredText = 999;  // what the block keeps
  static constexpr size_t kMaxPath = 259;
  static constexpr int kOffsetLimit = 500;    // the spins' range, both ways

  WatermarkPageModel(Mode mode, app::WatermarkBlock& block) : mode_(mode), block_(block) {}

  // The page opening: fields from the block, the position list, the font
  // label, whether Clear is enabled; the ready flag comes last, so edits the
  // opening itself causes store nothing.
  void Open(const TextLookup& texts);

  void OnTextChanged(const std::wstring& text);
  void OnOffsetsChanged(int x, int y);
  void OnAlign(int align);  // 0 left, 1 centre, 2 right
  // The font dialog confirmed: its face, size (tenths of a point) and colour.
  void OnFontChosen(const LOGFONTW& font, int pointSizeTenths, COLORREF color);
  void OnOpaqueClicked(bool checked);
  void OnBackColorChosen(COLORREF color) { block_.backColor = color; }
  void OnPositionSelected(int index);
  void OnSliderReleased(int position);
  // A logo file chosen: taken when its extension is a picture format and the
  // path fits the block; otherwise refused (Clear disabled, the block keeps
  // its previous path). True when taken.
  bool OnLogoChosen(const std::wstring& path);
  void OnClear();

  Mode mode() const { return mode_; }
  bool ready() const { return ready_; }
  const app::WatermarkBlock& block() const { return block_; }

  std::wstring text;
  std::wstring path;
  std::wstring fontLabel;
  bool clearEnabled = false;
  bool opaque = false;  // the check box; the swatch shows while it is on
  int transparency = 0;
  std::wstring transparencyText;
  int offsetX = 0, offsetY = 0;
  int editAlign = 0;
  ComboModel positions;

  // Loads the logo preview (1106); false when it could not be decoded.
  std::function<bool(const std::wstring&)> loadLogoPreview;

 private:
  bool ApplyPath();

  Mode mode_;
  app::WatermarkBlock& block_;
  bool ready_ = false;
};

// The caller's side of the sheet: runs it with a copy of the settings taken
// before, and puts the copy back unless `runSheet` returns true (OK).
bool RunWithSettingsSnapshot(app::Settings& settings, const std::function<bool()>& runSheet);

}  // namespace window
