// The rename options dialog as a plain class.
#pragma once

#include <cstddef>
#include <string>

#include "app/settings.h"
#include "window/common/combo_model.h"
#include "window/common/text_lookup.h"

namespace window {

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
