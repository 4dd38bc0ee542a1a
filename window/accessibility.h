// Accessible names. GTK gives a button or a label its caption as its
// accessible name, but an entry, a combo box, a tree or an icon-only button
// has none; assistive tools (and our tests, which drive the window through
// them) then cannot tell them apart.
#pragma once

#include <wx/string.h>

class wxWindow;

namespace window {

// Gives `control` the accessible name `name`.
void SetAccessibleName(wxWindow* control, const wxString& name);

}  // namespace window
