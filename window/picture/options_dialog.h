// The picture Options dialog over its plain class.
#pragma once

#include <functional>

#include "window/common/text_lookup.h"

class wxWindow;

namespace window {

// The options dialog; saves the settings on OK. `updateCaption` re-applies
// the window's texts after a change of language.
void RunOptionsDialog(wxWindow* parent, const TextLookup& texts, const std::function<void()>& updateCaption);

}  // namespace window
