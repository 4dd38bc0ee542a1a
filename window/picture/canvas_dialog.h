// The Canvas Size dialog over its plain class.
#pragma once

#include "window/common/text_lookup.h"

class wxWindow;

namespace window {

// Canvas size; true when the dialog ended with OK.
bool RunCanvasDialog(wxWindow* parent, const TextLookup& texts);

}  // namespace window
