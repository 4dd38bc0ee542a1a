// The main dialog's texts: caption, menu texts and control texts, all looked
// up by key so that the window can switch language while it runs.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "window/common/combo_model.h"
#include "window/common/text_lookup.h"
#include "window/picture/picture_pages.h"

namespace window {

struct MenuTitleText {
  int position;  // 0-based position on the menu bar
  std::wstring text;
};

struct MenuItemText {
  int command;
  std::wstring text;
};

struct MenuTexts {
  std::vector<MenuTitleText> titles;
  std::vector<MenuItemText> items;  // a command the menu lacks is skipped by the caller
};

// Every menu title and item text, in the order they are applied.
MenuTexts BuildMenuTexts(const TextLookup& texts);

// The caption: the application's name alone.
std::wstring CaptionText(const TextLookup& texts);

// "APP_NAME APP_VER": the first line of the About box.
std::wstring NameAndVersionLine(const TextLookup& texts);

// What the language switch works on: the dialog's own texts and combo and
// the picture pages.
struct DialogTextState {
  std::map<int, std::wstring> controlTexts;  // caption per control id of the main dialog
  ComboModel destination;                    // combo 1036, with its edit field
  std::vector<std::wstring> tabs;            // items of tab control 1134
  PicturePages pages;
};

// The main dialog's controls whose captions come from keys, with their keys,
// in the order they are set.
const std::vector<std::pair<int, const wchar_t*>>& DialogCaptionKeys();

// ApplyLanguage's steps 1 to 10 on `state`: remembers the selections and the
// destination, sets every control text, calls `updateExportCount` (step 4),
// refills the unit, format and destination combos and the tabs, keeping the
// user's choices. The destination keeps its entries in order and the chosen
// entry or the typed text; a typed text selects an entry only when it equals
// it exactly (folder names differ by case on this system).
void ApplyLanguageTexts(DialogTextState& state, const TextLookup& texts, const std::function<void()>& updateExportCount);

}  // namespace window
