// A promotion from the maker's server: its picture, its text and the
// download, remind-later and no-thanks buttons.
#pragma once

#include "online/promo.h"
#include "window/common/text_lookup.h"

class wxWindow;

namespace window {

// A downloaded promotion, modally: 1 when the user chose the download
// button (its link is then open), else 2. "No, thanks" blocks it.
int ShowPromoDialog(wxWindow* parent, const online::CPromo& promo, const TextLookup& texts);

}  // namespace window
