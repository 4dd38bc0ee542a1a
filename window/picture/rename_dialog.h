// The rename options dialog over its plain class.
#pragma once

#include "window/common/text_lookup.h"

class wxWindow;

namespace window {

void RunRenameDialog(wxWindow* parent, const TextLookup& texts);

}  // namespace window
