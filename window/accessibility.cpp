#include "window/accessibility.h"

#include <wx/dataview.h>
#include <wx/window.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

namespace window {

void SetAccessibleName(wxWindow* control, const wxString& name) {
  if (control == nullptr) return;
#ifdef __WXGTK__
  // A scrolled control (the data views) is a scrolled window around the
  // widget the user works with; both get the name.
  GtkWidget* inner = control->GetConnectWidget();
  if (auto* view = dynamic_cast<wxDataViewCtrl*>(control)) inner = view->GtkGetTreeView();
  for (GtkWidget* widget : {control->GetHandle(), inner}) {
    if (widget == nullptr) continue;
    if (AtkObject* acc = gtk_widget_get_accessible(widget)) atk_object_set_name(acc, name.utf8_str());
  }
#else
  (void)name;
#endif
}

}  // namespace window
