// Accessible names. GTK gives a button or a label its caption as its
// accessible name, but an entry, a combo box, a tree or an icon-only button
// has none; assistive tools (and our tests, which drive the window through
// them) then cannot tell them apart.
#pragma once

#include <wx/string.h>

class wxDataViewCtrl;
class wxWindow;

namespace window {

// Gives `control` the accessible name `name`.
void SetAccessibleName(wxWindow* control, const wxString& name);
// The same for a control made of several (a date picker: a text field and
// a button) and each of its parts, which is what a user reaches.
void SetAccessibleNameWithParts(wxWindow* control, const wxString& name);

// Names the cells of column `checkColumn` of a tree or list view after the
// text of the same row's cell in `labelColumn` (visible columns counted
// from 0), so that a check box reads as what it checks. Run again after
// rows or texts change.
void NameCheckCellsByRow(wxDataViewCtrl* view, int checkColumn, int labelColumn);

}  // namespace window
