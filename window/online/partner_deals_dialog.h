// The partner deals page with its two link buttons placed in the page.
#pragma once

#include "window/common/text_lookup.h"

class wxWindow;

namespace window {

// The partner deals page, modally; it ends through its close box or Escape.
void ShowPartnerDealsDialog(wxWindow* parent, const TextLookup& texts);

}  // namespace window
