// What the update dialog shows and what its buttons do, apart from wx:
// texts, picture, visibility of the check box, fonts and the colour rule.
#pragma once

#include <string>

#include "window/common/text_lookup.h"

namespace app {
class SettingsBase;
}  // namespace app

namespace window {

// The dialog's controls (its template's numbers).
enum UpdateDialogId : int {
  kIdUpdateAction = 7,
  kIdUpdateCancel = 2,
  kIdUpdateHeading = 1088,
  kIdUpdateMessage = 1109,
  kIdUpdatePicture = 12131,
  kIdUpdateCheck = 123132,  // above 0x7FFF: the window maps it through ToWxId
};

// Resources of the dialog.
inline constexpr int kIconMajorUpdate = 10172;  // shown at 128 pixels
inline constexpr int kIconMinorUpdate = 10174;  // shown at 256 pixels
inline constexpr int kIconBuyNow = 6199;        // on the action button of a major update

struct FontSpec {
  int weight = 400;       // 700 is bold
  int pixelHeight = 0;    // character height in pixels
  std::wstring face;      // empty: the dialog's own face
};

struct UpdateDialogModel {
  bool major = false;          // the whole-number part of the version grew
  std::wstring caption;        // "UPDATE"
  std::wstring heading;        // the direction mark, "UPDATE" + " - v" + version
  std::wstring message;        // "UPDATE_INFO", for a major update with "MAJOR_UPDATE_INFO" after an empty line
  // The direction of the dialog's own sentences (U+200E or U+200F), taken
  // from the language's text: the heading starts with it, and each line of
  // the message, once wrapped, is started with it (online::DirectLines).
  wchar_t direction = L'\u200E';
  std::wstring actionText;     // "ID_HELP_ORDERONLINE" (major) or "UPDATE"
  std::wstring cancelText;     // "IDCANCEL"
  std::wstring checkText;      // "DONT_UPDATE"
  int pictureIcon = kIconMinorUpdate;
  int pictureSize = 256;
  int actionIcon = 0;          // 0: none
  bool checkVisible = true;    // hidden for a major update unless `onceMajorUpdate`
  FontSpec headingFont{700, 25, L"Segoe UI Light"};
  FontSpec messageFont{400, 20, {}};
  FontSpec actionFont{700, 20, {}};
  FontSpec cancelFont{400, 20, {}};
};

// `serverVersion` is the server's text: shown isolated (IsolateServerText),
// so that no control, separator or right-to-left letter in it turns the
// dialog's own words around.
UpdateDialogModel BuildUpdateDialogModel(const std::wstring& serverVersion, const TextLookup& texts,
                                         bool onceMajorUpdate);

// Replaces, in one pass over `format`, "%s" by `version`, "%d" by
// `discount` and "%%" by "%"; a placeholder that arrives inside `version`
// stays as it is. Any other "%" stays too.
std::wstring FillUpdateText(const std::wstring& format, const std::wstring& version, const std::wstring& discount);

// The heading and message are drawn blue, RGB(0, 122, 217), when the red
// component of the theme colour standing for the skin's colour 3039 (the
// window background) is below 0x80.
bool UpdateTextIsBlue(unsigned char red);

// Either button: a set check box sets `disableUpdates` and saves the
// settings; a clear one changes nothing.
void FinishUpdateDialog(bool checkBoxSet, app::SettingsBase& settings);

}  // namespace window
