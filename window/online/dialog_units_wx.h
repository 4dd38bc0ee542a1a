// Places of the online dialogs' templates, in dialog units.
#pragma once

#include <wx/gdicmn.h>

#include "window/common/geometry.h"

class wxWindow;

namespace window {

// Dialog units of the dialog's own font, converted by wx as Windows does.
wxRect DluRect(wxWindow* dialog, const Rect& r);

}  // namespace window
