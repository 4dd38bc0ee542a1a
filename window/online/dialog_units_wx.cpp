/*
 * Converts a rectangle given in dialog units to pixels, converting its corner and its size
 * separately.
 */
#include "window/online/dialog_units_wx.h"

#include <wx/window.h>

namespace window {

wxRect DluRect(wxWindow* dialog, const Rect& r) {
  const wxPoint p = dialog->ConvertDialogToPixels(wxPoint(r.x, r.y));
  const wxSize s = dialog->ConvertDialogToPixels(wxSize(r.width, r.height));
  return wxRect(p, s);
}

}  // namespace window
