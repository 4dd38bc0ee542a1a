// The Rotate (free angle) dialog over its plain class.
#pragma once

#include "window/common/text_lookup.h"

class wxWindow;

namespace window {

// Free rotation; true when the dialog ended with OK.
bool RunAngleDialog(wxWindow* parent, const TextLookup& texts);

}  // namespace window
