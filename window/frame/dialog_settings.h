// The main dialog's own values under the settings key: the last destination
// folder and the choices of the picture pages. Read at start-up, written at
// every Start of a run and when the window closes.
#pragma once

#include <string>

#include "window/common/combo_model.h"
#include "window/picture/picture_pages.h"

namespace app {
class Settings;
}  // namespace app

namespace window {

// The registry value names, in the order both operations handle them.
inline constexpr wchar_t kValueLastDir[] = L"LastDir";
inline constexpr wchar_t kValueWidth[] = L"width";
inline constexpr wchar_t kValueHeight[] = L"height";
inline constexpr wchar_t kValueWidthType[] = L"widthType";
inline constexpr wchar_t kValueHeightType[] = L"heightType";
inline constexpr wchar_t kValueFormat[] = L"format";
inline constexpr wchar_t kValueCase[] = L"_case";
inline constexpr wchar_t kValueUsePrefix[] = L"usePrefix";
inline constexpr wchar_t kValueUseSuffix[] = L"useSuffix";
inline constexpr wchar_t kValueCanvasWidth[] = L"canvas.width";
inline constexpr wchar_t kValueCanvasHeight[] = L"canvas.height";
inline constexpr wchar_t kValueCanvasUse[] = L"canvas.use";
inline constexpr wchar_t kValueBgColor[] = L"bgcolor";
inline constexpr wchar_t kValuePrefix[] = L"prefix";
inline constexpr wchar_t kValueSuffix[] = L"suffix";

// Where the values live.
struct DialogSettingsPlaces {
  ComboModel* destination = nullptr;  // combo 1036
  ResizePageApi* resize = nullptr;
  ConvertPageApi* convert = nullptr;
  app::Settings* settings = nullptr;
};

// Reads the values into their places. The key is created when missing; a
// key that cannot be opened or created leaves everything as it is; a value
// that is missing or of the wrong size leaves its place as it is. Texts are
// read whole, whatever their length. `overwriteDirText` is the current text
// of "OVERWRITE_DIR", which is never taken as a folder.
void LoadDialogSettings(const DialogSettingsPlaces& places, const std::wstring& overwriteDirText);

// Writes the values. "LastDir" is not written while the destination is the
// "OVERWRITE_DIR" entry, so the folder stored before stays; a combo without
// selection stores -1. Failures are silent.
void SaveDialogSettings(const DialogSettingsPlaces& places, const std::wstring& overwriteDirText);

}  // namespace window
