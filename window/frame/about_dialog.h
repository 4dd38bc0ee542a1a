// The About box. (The options dialog is the picture side's, in
// window/picture/options_dialog.h.)
#pragma once

#include "window/common/text_lookup.h"

class wxWindow;

namespace window {

// The About box: name and version, and the two notice lines.
void ShowAboutBox(wxWindow* parent, const TextLookup& texts);

}  // namespace window
