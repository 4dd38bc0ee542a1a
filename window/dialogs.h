// The main window's small modal dialogs: the About box and the language
// choice of the options dialog.
#pragma once

#include <functional>

#include "window/text_lookup.h"

class wxWindow;

namespace window {

// The About box: name and version, and the two notice lines.
void ShowAboutBox(wxWindow* parent, const TextLookup& texts);

// The options dialog's language choice; `updateCaption` re-applies the
// window's texts when the language changed. The settings are saved on OK.
void ShowOptionsDialog(wxWindow* parent, const TextLookup& texts, const std::function<void()>& updateCaption);

}  // namespace window
