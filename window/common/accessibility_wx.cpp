#include "window/common/accessibility_wx.h"

#include <wx/dataview.h>
#include <wx/window.h>

#include <string>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

namespace window {

#ifdef __WXGTK__
namespace {

// Names the toggle buttons among a widget's parts, the inner ones included.
void NameToggleButtons(GtkWidget* widget, const char* name) {
  if (GTK_IS_TOGGLE_BUTTON(widget)) {
    if (AtkObject* acc = gtk_widget_get_accessible(widget)) atk_object_set_name(acc, name);
    return;
  }
  if (!GTK_IS_CONTAINER(widget)) return;
  gtk_container_forall(
      GTK_CONTAINER(widget), [](GtkWidget* part, gpointer text) { NameToggleButtons(part, static_cast<const char*>(text)); },
      const_cast<char*>(name));
}

}  // namespace
#endif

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
  // Tab reaches a combo box's button, which GTK names nothing and lists
  // under no parent: named as its combo box, it reads as the control.
  if (GtkWidget* handle = control->GetHandle(); handle != nullptr && GTK_IS_COMBO_BOX(handle)) {
    NameToggleButtons(handle, name.utf8_str());
  }
#else
  (void)name;
#endif
}

void SetAccessibleNameWithParts(wxWindow* control, const wxString& name) {
  if (control == nullptr) return;
  SetAccessibleName(control, name);
  for (wxWindow* part : control->GetChildren()) SetAccessibleNameWithParts(part, name);
}

#ifdef __WXGTK__
namespace {

// A cell's text: its own name, else that of the first of its parts that has
// one (a column of an icon and a text is a cell of two).
std::string CellText(AtkObject* cell) {
  if (cell == nullptr) return std::string();
  if (const char* name = atk_object_get_name(cell); name != nullptr && *name != '\0') return name;
  const int parts = atk_object_get_n_accessible_children(cell);
  for (int i = 0; i < parts; ++i) {
    AtkObject* part = atk_object_ref_accessible_child(cell, i);
    std::string text = CellText(part);
    if (part != nullptr) g_object_unref(part);
    if (!text.empty()) return text;
  }
  return std::string();
}

}  // namespace
#endif

void NameCellsByRow(wxDataViewCtrl* view, int checkColumn, int labelColumn) {
#ifdef __WXGTK__
  if (view == nullptr || view->GtkGetTreeView() == nullptr) return;
  AtkObject* acc = gtk_widget_get_accessible(view->GtkGetTreeView());
  if (acc == nullptr || !ATK_IS_TABLE(acc)) return;
  AtkTable* table = ATK_TABLE(acc);
  const int columns = atk_table_get_n_columns(table);
  if (checkColumn >= columns || labelColumn >= columns) return;
  const int rows = atk_table_get_n_rows(table);
  for (int row = 0; row < rows; ++row) {
    AtkObject* label = atk_table_ref_at(table, row, labelColumn);
    AtkObject* check = checkColumn >= 0 ? atk_table_ref_at(table, row, checkColumn) : nullptr;
    // Its parts' text: a name of its own, set earlier, is out of date
    // once the text changed.
    std::string text;
    if (label != nullptr) {
      atk_object_set_name(label, "");
      text = CellText(label);
      if (!text.empty()) atk_object_set_name(label, text.c_str());
    }
    if (check != nullptr && !text.empty()) atk_object_set_name(check, text.c_str());
    if (label != nullptr) g_object_unref(label);
    if (check != nullptr) g_object_unref(check);
  }
#else
  (void)view;
  (void)checkColumn;
  (void)labelColumn;
#endif
}

}  // namespace window
