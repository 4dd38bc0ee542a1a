// The picture option dialogs as plain classes: Options (codecs, resolution,
// resampling, language), Rotate (free angle) and Canvas Size, and the rename
// options. Each copies its settings into fields when it opens and stores
// them only when every field reads back in range; the wx dialogs show the
// fields and forward the user's actions.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/settings.h"
#include "window/frame/combo_model.h"
#include "window/frame/field_check.h"
#include "window/frame/options_language.h"
#include "window/frame/text_lookup.h"

namespace app {
class LocaleManagerBase;
}  // namespace app

namespace window {

// TIFF compression choices: name (a text key for the first two, a fixed
// name for the rest) and the TIFF code stored.
struct TiffCompressionItem {
  const wchar_t* key;   // text key, or nullptr for a fixed name
  const wchar_t* name;  // the fixed name (English of the key for the first two)
  uint16_t code;
};
extern const std::array<TiffCompressionItem, 7> kTiffCompressions;
// The index of `code` in the table, -1 when it has none.
int TiffIndexOfCode(int code);
// The code of list index `index`; no selection (below 0) counts as "Auto".
uint16_t TiffCodeOfIndex(int index);

// The resampling list: keys INTERPOL1 to INTERPOL18, item i is method i + 1.
inline constexpr int kInterpolationCount = 18;
std::wstring InterpolationKey(int method);

class OptionsDlgModel {
 public:
  // Control ids.
  enum : int {
    kQuality = 1046, kQualitySlider = 1047, kBaseline = 1048, kProgressive = 1049, kOptimize = 1051,
    kTiff = 1028, kPngPlain = 1064, kPngInterlaced = 1065, kGifLzw = 1061, kGifNone = 1062, kGifRle = 1063,
    kXDpi = 1069, kYDpi = 1072, kInterpolation = 1024, kLanguage = 1026
  };

  // The dialog opening: fields from the settings, the lists filled. The
  // language list is built by making each language current in turn; the
  // language current before is current again afterwards.
  void Open(const app::SettingsOptions& settings, const std::wstring& locale, app::LocaleManagerBase& manager);

  // The slider let go: its position becomes the quality.
  void OnSliderReleased(int position);

  // OK: reads every field; a field out of range is returned and nothing is
  // stored. Otherwise stores the options, switches the language when another
  // entry was chosen (calling `updateCaption`) and returns nullopt; the
  // caller then saves the settings.
  std::optional<FieldError> Ok(app::Settings& settings, app::LocaleManagerBase& manager,
                               const std::function<void()>& updateCaption);

  std::wstring quality;  // edit 1046
  int sliderPosition = 1;
  bool progressive = false;
  bool optimize = false;
  ComboModel tiff;
  int pngInterlace = 0;  // 0 plain, 1 interlaced
  int gifOption = 0;     // 0 LZW, 1 none, 2 RLE
  std::wstring xDpi, yDpi;
  ComboModel interpolation;
  ComboModel language;

 private:
  LanguageChoice languages_;
};

// Free rotation: the seven interpolation items and the seven overflow items.
struct AngleMethodItem {
  const wchar_t* key;
  int method;  // the image kit's method number
};
extern const std::array<AngleMethodItem, 7> kAngleInterpolations;
extern const std::array<AngleMethodItem, 7> kAngleOverflows;

class AngleDlgModel {
 public:
  enum : int { kAngle = 1080, kInterpolation = 1081, kOverflow = 1082, kKeepSize = 1083 };

  // Fields from the settings; both lists open at the items stored (the first
  // item when none matches), so OK after changing the angle alone keeps them.
  void Open(const app::SettingsOptions& settings, const TextLookup& texts);
  // Angle 0 to 360; stored truncated toward zero.
  std::optional<FieldError> Ok(app::SettingsOptions& settings) const;

  std::wstring angle;
  bool keepSize = false;
  ComboModel interpolation;
  ComboModel overflow;
};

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

class RenameDialogModel {
 public:
  enum : int { kPrefixCheck = 1027, kSuffixCheck = 1028, kPrefix = 1029, kSuffix = 1030, kCase = 1032 };
  static constexpr size_t kMaxAffix = 259;

  // Flags and texts from the settings, the case list filled.
  void Open(const app::SettingsOptions& settings, const TextLookup& texts);
  bool PrefixEnabled() const { return usePrefix; }
  bool SuffixEnabled() const { return useSuffix; }
  // Stores flags, texts (each cut to 259 characters) and the case.
  void Ok(app::SettingsOptions& settings) const;

  bool usePrefix = false;
  bool useSuffix = false;
  std::wstring prefix, suffix;
  ComboModel nameCase;
};

}  // namespace window
