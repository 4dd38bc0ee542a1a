// The Options dialog as a plain class: codecs, resolution, resampling and
// language. It copies its settings into fields when it opens and stores them
// only when every field reads back in range.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/settings.h"
#include "window/common/combo_model.h"
#include "window/common/field_check.h"
#include "window/common/text_lookup.h"
#include "window/picture/options_language.h"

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

}  // namespace window
