// The main window's small modal dialogs: the About box. (The options dialog
// is the picture side's, in picture_dialogs.h.)
#pragma once

#include "window/frame/text_lookup.h"

class wxWindow;

namespace window {

// The About box: name and version, and the two notice lines.
void ShowAboutBox(wxWindow* parent, const TextLookup& texts);

}  // namespace window
