// The watermark sheet: a text page and a logo page over their plain class,
// each with a preview.
#pragma once

#include <string>

#include "window/common/text_lookup.h"

class wxWindow;

namespace window {

// The watermark sheet over the picture at `picturePath` (empty: none). The
// settings are restored unless it ends with OK; true when it did.
bool RunWatermarkDialog(wxWindow* parent, const TextLookup& texts, const std::wstring& picturePath);

}  // namespace window
