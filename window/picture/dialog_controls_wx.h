// The controls the picture dialogs share: keyed texts, named lists and
// fields, the OK and Cancel row, the range check's message and the colour
// swatch with its picker.
#pragma once

#include <wx/bitmap.h>
#include <wx/choice.h>
#include <wx/colour.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/textctrl.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/win_types.h"
#include "window/common/combo_model.h"
#include "window/common/field_check.h"
#include "window/common/text_lookup.h"

namespace window {

// The text of `key` in the current language, as wx text.
wxString KeyText(const TextLookup& texts, const wchar_t* key);

// A drop-down list filled from a combo model; named for assistive tools.
wxChoice* MakeChoice(wxWindow* parent, int id, const ComboModel& model, const wxString& name);
// A one-line field holding `text`; named for assistive tools.
wxTextCtrl* MakeEdit(wxWindow* parent, int id, const std::wstring& text, const wxString& name, int width = 80);

// The OK and Cancel row; `ok` decides whether the dialog may end.
void AddButtons(wxDialog& dialog, wxSizer* sizer, const TextLookup& texts, const std::function<bool()>& ok);
// Whether the model took what the fields hold; when it did not, the field's
// range message, with the focus back in the field.
bool Accepted(wxDialog& dialog, const std::optional<FieldError>& error);
// Fits the dialog to its sizer and centres it on its parent.
void Finish(wxDialog& dialog, wxSizer* sizer);

// A bitmap of the size filled with the colour; an invalid bitmap for an
// empty size.
wxBitmap CreateColorSwatch(int width, int height, COLORREF color);
// A clickable colour swatch.
wxStaticBitmap* MakeSwatch(wxWindow* parent, int id, COLORREF color, const wxString& name);
COLORREF FromWxColour(const wxColour& c);
wxColour ToWxColour(COLORREF c);
// The colour dialog over `color`; true, with `color` changed, on OK.
bool PickColour(wxWindow* parent, COLORREF& color);

}  // namespace window
