#include "window/common/accessibility_wx.h"

#include <wx/dataview.h>
#include <wx/window.h>

#include <string>
#include <utility>
#include <vector>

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

// A control whose focus lies in an inner part that assistive tools do not
// see as the control (a combo box's button, the browser inside the
// preview) says itself that it is focusable and, while a part of it holds
// the focus, focused. Its accessible object's class answers the states; the
// original answer of each class changed is kept here, by class.
constexpr char kFocusWidgetKey[] = "tamberlyn-focus-widget";

using StateSetFunction = AtkStateSet* (*)(AtkObject*);
std::vector<std::pair<GType, StateSetFunction>>& OriginalStateSets() {
  static std::vector<std::pair<GType, StateSetFunction>> originals;
  return originals;
}

bool HoldsFocus(GtkWidget* widget) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  if (!GTK_IS_WINDOW(top)) return false;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(top));
  return focus != nullptr && gtk_widget_has_focus(focus) && (focus == widget || gtk_widget_is_ancestor(focus, widget));
}

AtkStateSet* StateSetWithFocus(AtkObject* acc) {
  StateSetFunction original = nullptr;
  for (GType type = G_OBJECT_TYPE(acc); type != 0 && original == nullptr; type = g_type_parent(type)) {
    for (const auto& [changed, function] : OriginalStateSets()) {
      if (changed == type) original = function;
    }
  }
  AtkStateSet* states = original != nullptr ? original(acc) : atk_state_set_new();
  if (auto* widget = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(acc), kFocusWidgetKey))) {
    atk_state_set_add_state(states, ATK_STATE_FOCUSABLE);
    if (HoldsFocus(widget)) atk_state_set_add_state(states, ATK_STATE_FOCUSED);
  }
  return states;
}

gboolean OnPartFocus(GtkWidget*, GdkEventFocus* event, gpointer acc) {
  atk_object_notify_state_change(ATK_OBJECT(acc), ATK_STATE_FOCUSED, event->in != 0);
  return FALSE;
}

void ReportFocusOfParts(GtkWidget* widget, AtkObject* acc) {
  if (gtk_widget_get_can_focus(widget)) {
    g_signal_connect(widget, "focus-in-event", G_CALLBACK(OnPartFocus), acc);
    g_signal_connect(widget, "focus-out-event", G_CALLBACK(OnPartFocus), acc);
  }
  if (!GTK_IS_CONTAINER(widget)) return;
  gtk_container_forall(
      GTK_CONTAINER(widget), [](GtkWidget* part, gpointer data) { ReportFocusOfParts(part, static_cast<AtkObject*>(data)); },
      acc);
}

}  // namespace

void ReportFocusAsControl(GtkWidget* control) {
  if (control == nullptr) return;
  AtkObject* acc = gtk_widget_get_accessible(control);
  if (acc == nullptr || g_object_get_data(G_OBJECT(acc), kFocusWidgetKey) != nullptr) return;
  AtkObjectClass* type = ATK_OBJECT_GET_CLASS(acc);
  if (type->ref_state_set != StateSetWithFocus) {
    OriginalStateSets().emplace_back(G_OBJECT_TYPE(acc), type->ref_state_set);
    type->ref_state_set = StateSetWithFocus;
  }
  g_object_set_data(G_OBJECT(acc), kFocusWidgetKey, control);
  ReportFocusOfParts(control, acc);
}

void MarkAsDialog(wxWindow* window) {
  if (window == nullptr || window->GetHandle() == nullptr) return;
  // Only what GTK calls a frame: a file chooser keeps its own role.
  AtkObject* acc = gtk_widget_get_accessible(window->GetHandle());
  if (acc != nullptr && atk_object_get_role(acc) == ATK_ROLE_FRAME) atk_object_set_role(acc, ATK_ROLE_DIALOG);
}
#else
void MarkAsDialog(wxWindow*) {}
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
    // A screen reader asks the combo box itself whether it has the focus.
    ReportFocusAsControl(handle);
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
