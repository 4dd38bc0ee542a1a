// The Rotate (free angle) dialog as a plain class.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "app/settings.h"
#include "window/common/combo_model.h"
#include "window/common/field_check.h"
#include "window/common/text_lookup.h"

namespace window {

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

}  // namespace window
