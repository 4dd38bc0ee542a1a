// Accessible names. GTK gives a button or a label its caption as its
// accessible name, but an entry, a combo box, a tree or an icon-only button
// has none; assistive tools (and our tests, which drive the window through
// them) then cannot tell them apart.
#pragma once

#include <wx/string.h>

#ifdef __WXGTK__
typedef struct _GtkWidget GtkWidget;
#endif

class wxDataViewCtrl;
class wxWindow;

namespace window {

// Gives `control` the accessible name `name`; a combo box's inner button,
// which is what Tab reaches in it, gets the name too.
void SetAccessibleName(wxWindow* control, const wxString& name);
// The same for a control made of several (a date picker: a text field and
// a button) and each of its parts, which is what a user reaches.
void SetAccessibleNameWithParts(wxWindow* control, const wxString& name);

// A dialog window reads as a dialog to assistive tools (GTK reports some
// as frames); one with a role of its own (a file chooser) keeps it.
void MarkAsDialog(wxWindow* window);

#ifdef __WXGTK__
// For a control whose focus lies in an inner part that assistive tools do
// not take for the control (the browser inside the preview; a combo box's
// button, done by SetAccessibleName): the control's accessible object says
// it is focusable and, while a part of it holds the focus, focused, and
// tells when that changes. (The browser answers tools' questions about its
// states from its own process; there only the telling reaches them.)
void ReportFocusAsControl(GtkWidget* control);
#endif

// Names the cells of column `labelColumn` of a tree or list view after
// their text, a cell of an icon and a text included (GTK names only its
// parts), and those of column `checkColumn` (-1: none) after the same
// row's text, so that a check box reads as what it checks. Visible columns
// count from 0. Run again after rows or texts change: a name given stays.
void NameCellsByRow(wxDataViewCtrl* view, int checkColumn, int labelColumn);

}  // namespace window
