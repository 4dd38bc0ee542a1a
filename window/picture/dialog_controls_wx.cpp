/*
 * Shared wx helpers for the picture dialogs. The Make functions create controls from model values
 * and give them accessible names. AddButtons wires OK to a callback that reads the controls and
 * asks the model, and Accepted turns the model's FieldError into a message box and moves the
 * focus. The colour helpers convert between COLORREF and wxColour and draw swatch bitmaps from
 * ColorSwatchPixels.
 */
#include "window/picture/dialog_controls_wx.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/colordlg.h>
#include <wx/dialog.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/textctrl.h>

#include <functional>
#include <optional>
#include <vector>

#include "window/common/accessibility_wx.h"
#include "window/common/support_wx.h"
#include "window/picture/canvas_dialog_model.h"

namespace window {

wxString KeyText(const TextLookup& texts, const wchar_t* key) { return ToWx(texts.Get(key)); }

wxChoice* MakeChoice(wxWindow* parent, int id, const ComboModel& model, const wxString& name) {
  auto* choice = new wxChoice(parent, id);
  for (const std::wstring& entry : model.entries) choice->Append(ToWx(entry));
  // A negative selection leaves the choice with no selected item.
  if (model.selection >= 0) choice->SetSelection(model.selection);
  SetAccessibleName(choice, name);
  return choice;
}

wxTextCtrl* MakeEdit(wxWindow* parent, int id, const std::wstring& text, const wxString& name, int width) {
  auto* edit = new wxTextCtrl(parent, id, ToWx(text), wxDefaultPosition, wxSize(width, -1));
  SetAccessibleName(edit, name);
  return edit;
}

void AddButtons(wxDialog& dialog, wxSizer* sizer, const TextLookup& texts, const std::function<bool()>& ok) {
  auto* buttons = new wxStdDialogButtonSizer();
  // The OK label is fixed text, while the Cancel label is looked up by key.
  auto* okButton = new wxButton(&dialog, wxID_OK, "OK");
  buttons->AddButton(okButton);
  buttons->AddButton(new wxButton(&dialog, wxID_CANCEL, KeyText(texts, L"IDCANCEL")));
  buttons->Realize();
  sizer->Add(buttons, 0, wxALL | wxALIGN_RIGHT, 8);
  // The handler holds a reference to the dialog and a copy of ok, so whatever ok captures must
  // live until ShowModal returns. Because the event is not skipped, the default OK handling does
  // not run, and the dialog ends only when ok returns true.
  okButton->Bind(wxEVT_BUTTON, [&dialog, ok](wxCommandEvent&) {
    if (ok()) dialog.EndModal(wxID_OK);
  });
}

// Whether the model took what the fields hold; when it did not, the field's
bool Accepted(wxDialog& dialog, const std::optional<FieldError>& error) {
  if (!error) return true;
  wxMessageBox(ToWx(error->message), dialog.GetTitle(), wxOK | wxICON_EXCLAMATION, &dialog);
  // The error's control number is looked up among the dialog's windows. If no window has that id,
  // only the message is shown.
  if (wxWindow* field = dialog.FindWindow(error->control)) field->SetFocus();
  return false;
}

void Finish(wxDialog& dialog, wxSizer* sizer) {
  // This must run after all controls are added, because the dialog is sized to the sizer's minimum
  // size.
  dialog.SetSizerAndFit(sizer);
  dialog.CentreOnParent();
}

wxStaticBitmap* MakeSwatch(wxWindow* parent, int id, COLORREF color, const wxString& name) {
  auto* swatch = new wxStaticBitmap(parent, id, CreateColorSwatch(48, 24, color));
  swatch->SetCursor(wxCursor(wxCURSOR_HAND));
  SetAccessibleName(swatch, name);
  return swatch;
}

COLORREF FromWxColour(const wxColour& c) {
  // This is the inverse of ToWxColour: red goes into the low byte.
  return static_cast<COLORREF>(c.Red()) | static_cast<COLORREF>(c.Green()) << 8 |
         static_cast<COLORREF>(c.Blue()) << 16;
}

wxColour ToWxColour(COLORREF c) { return wxColour(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

bool PickColour(wxWindow* parent, COLORREF& color) {
  wxColourData data;
  data.SetColour(ToWxColour(color));
  wxColourDialog dialog(parent, &data);
  if (dialog.ShowModal() != wxID_OK) return false;
  color = FromWxColour(dialog.GetColourData().GetColour());
  return true;
}


wxBitmap CreateColorSwatch(int width, int height, COLORREF color) {
  const std::vector<uint32_t> pixels = ColorSwatchPixels(width, height, color);
  if (pixels.empty()) return wxBitmap();
  // Pixels are written as packed RGB triples of three bytes each, in the image's row-major order.
  wxImage image(width, height, false);
  unsigned char* rgb = image.GetData();
  for (size_t i = 0; i < pixels.size(); ++i) {
    rgb[i * 3] = static_cast<unsigned char>(pixels[i] >> 16);
    rgb[i * 3 + 1] = static_cast<unsigned char>(pixels[i] >> 8);
    rgb[i * 3 + 2] = static_cast<unsigned char>(pixels[i]);
  }
  return wxBitmap(image);
}

}  // namespace window
