// The five conversion pages as plain classes: what each field holds, what a
// click or a list change does to the fields, the settings and the enabled
// and shown state of the controls. The wx pages show the state and forward
// the events; after each handler that changes the picture they redraw the
// main window's preview.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/settings.h"
#include "window/common/combo_model.h"
#include "window/common/geometry.h"
#include "window/common/text_lookup.h"
#include "window/picture/picture_pages.h"

namespace window {

// What a page shows of a control beyond its value.
struct ControlState {
  bool enabled = true;
  bool shown = true;
};

// Size presets of the resize page: item 0 picks nothing, item 1 is the
// screen, the rest fixed sizes or percentages.
struct SizePreset {
  const wchar_t* key;   // text key, or nullptr for the fixed text
  const wchar_t* text;  // fixed text
  int width, height;    // 0 x 0 for the screen item (the desktop's size)
  int unit;             // 0 percent, 1 pixels
};
extern const std::array<SizePreset, 36> kSizePresets;
// Target sizes in KB for items 1 to 8 of the target-size list.
extern const std::array<std::pair<const wchar_t*, int>, 8> kTargetSizes;

class ResizePageModel : public ResizePageApi {
 public:
  enum : int {
    kWidthLabel = 1018, kWidth = 1017, kWidthUnit = 1021, kHeightLabel = 1019, kHeight = 1020, kHeightUnit = 1022,
    kAspect = 1023, kSwitchSides = 1024, kSmartCrop = 1025, kNotSmaller = 1027, kHeightPriority = 1028,
    kCanvas = 1113, kPresets = 1115
  };
  enum Unit : int { kPercent = 0, kPixels = 1, kKilobytes = 2 };

  explicit ResizePageModel(const TextLookup& texts);

  // The main window's side: the picture on show (0 when none) and the
  // desktop's size for the screen preset.
  int shownWidth = 0, shownHeight = 0;
  Size screen{1280, 1024};

  // ResizePageApi.
  bool SetItemText(int id, const std::wstring& text) override;
  std::wstring ItemText(int id) const override;
  int Width() const override { return width; }
  void SetWidth(int value) override { width = value; }
  int Height() const override { return height; }
  void SetHeight(int value) override { height = value; }
  ComboModel& WidthUnits() override { return widthUnits; }
  ComboModel& HeightUnits() override { return heightUnits; }
  void SetUnitFields(int widthUnit, int heightUnit) override;
  // True while either unit list is at KB.
  bool IsTargetSizeMode() const override;
  void SetTargetSizeMode(bool on) override;
  void FillSizePresets() override;
  void SetKeepAspect(int checked) override { aspect = checked != 0; }
  int KeepAspect() const override { return aspect ? 1 : 0; }

  // Events.
  void OnWidthUnitChanged(int index) { OnUnitChanged(true, index); }
  void OnHeightUnitChanged(int index) { OnUnitChanged(false, index); }
  void UpdateCropControls();  // also the smart-crop click
  void OnAspectClicked();
  void OnPresetSelected(int index);

  const ControlState& State(int id) const;
  int RememberedWidthUnit() const { return rememberedWidthUnit_; }
  int RememberedHeightUnit() const { return rememberedHeightUnit_; }

  int width = 1280, height = 1024;  // 0 to 10,000; in target-size mode the width is KB
  ComboModel widthUnits, heightUnits, presets;
  bool aspect = true, switchSides = false, smartCrop = false, notSmaller = false, heightPriority = false;

 private:
  void OnUnitChanged(bool widthList, int index);
  int PictureWidth() const { return shownWidth != 0 ? shownWidth : 1280; }
  int PictureHeight() const { return shownHeight != 0 ? shownHeight : 1024; }

  const TextLookup& texts_;
  std::map<int, std::wstring> labels_;
  std::map<int, ControlState> states_;
  int rememberedWidthUnit_ = 1, rememberedHeightUnit_ = 1;
};

// Rotation, flips, free angle and auto-rotation: straight into the settings.
struct RotatePage {
  enum : int { kRight = 10071, kLeft = 1008, kMirror = 1009, kFlip = 1010, kFreeAngle = 1011, kAutoRotate = 1116 };
  static void RotateRight(app::SettingsOptions& s);
  static void RotateLeft(app::SettingsOptions& s);
  static void Mirror(app::SettingsOptions& s) { s.flipHorizontal = !s.flipHorizontal; }
  static void Flip(app::SettingsOptions& s) { s.flipVertical = !s.flipVertical; }
  // Returns whether the five buttons are enabled (exactly when it is off).
  static bool SetAutoRotate(app::SettingsOptions& s, bool on);
};

// Grayscale, normalise and sepia toggles. A click on a check box or on the
// picture beside it (grayscale, normalise) toggles the setting; returns the
// new value for the check box.
struct EffectsPage {
  enum : int { kGrayscale = 1012, kNormalize = 1013, kSepia = 1014, kGrayPicture = 176, kNormalizePicture = 1136,
               kSepiaPicture = 1137 };
  // The control clicked; false when the click changes nothing (the sepia
  // picture).
  static bool Toggle(app::SettingsOptions& s, int control);
};

class ConvertPageModel : public ConvertPageApi {
 public:
  enum : int { kFormatLabel = 1034, kFormat = 1033, kGroup = 1145, kFolders = 1146, kMessages = 1147,
               kNameLabel = 1148, kName = 1149, kImages = 1150, kMerge = 1152 };
  explicit ConvertPageModel(const TextLookup& texts);

  bool SetItemText(int id, const std::wstring& text) override;
  std::wstring ItemText(int id) const override;
  ComboModel& Formats() override { return formats; }
  // The texts of the group and its four choices.
  void ApplyLanguage() override;

  // The page opening: the radios and boxes from the settings.
  void Open(const app::SettingsOptions& s);
  // Any change of the format list, the radios, the boxes or the name edit:
  // the four PST options into the settings; the caller saves them and has
  // the archive panel refresh.
  void StorePstOptions(app::SettingsOptions& s) const;

  ComboModel formats;
  bool messagesMode = false, includeImages = true, mergeSingle = false;

 private:
  const TextLookup& texts_;
  std::map<int, std::wstring> labels_;
};

// The Export group's layout: the group box stretched to the page's client
// area less its own left margin, and the hidden name edit 1149 widened with
// it. `rightMargin` is remembered between calls (-1 until measured).
struct ExportGroupLayout {
  Rect group;
  std::optional<Rect> nameEdit;
};
std::optional<ExportGroupLayout> LayoutExportGroup(Size client, Rect group, std::optional<Rect> nameEdit,
                                                   int& rightMargin);

// One control of a row of the Export group.
struct RowControl {
  int id = 0;
  Rect rect;
  bool visible = true;
};
// Stacks the rows from the top of the first one with the gap between the
// first two rows (6 when below 2); rows without a visible control are left
// out. Returns every control with its new rectangle.
std::vector<RowControl> StackExportRows(const std::vector<std::vector<RowControl>>& rows);

// Tools page: rename and watermarks buttons; the watermarks button starts
// disabled.
struct ToolsPage {
  enum : int { kRename = 1123, kWatermarks = 1105 };
};

}  // namespace window
