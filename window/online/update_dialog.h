// The update offer: a newer version, what it brings, and a box that stops
// further offers.
#pragma once

#include <string>

#include "window/common/text_lookup.h"

class wxWindow;

namespace window {

// The update dialog for `version`, modally: online::kIdOk when the user
// chose the action button, else online::kIdCancel. Either button saves
// `disableUpdates` when the box is set.
int ShowUpdateDialog(wxWindow* parent, const std::wstring& version, const TextLookup& texts);

}  // namespace window
