/*
 * Builds the wx Canvas Size dialog over a CanvasDlgModel opened from the global settings. Unlike
 * the spin fields, the use check box, the standard-size list and the colour swatch update the
 * model at once through their handlers. A shared enable step greys the size and colour controls
 * and redraws the swatch from the model. OK copies only the two spin fields back before the model
 * checks and stores everything.
 */
#include "window/picture/canvas_dialog.h"

#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>

#include "app/settings.h"
#include "window/common/accessibility_wx.h"
#include "window/common/support_wx.h"
#include "window/picture/canvas_dialog_model.h"
#include "window/picture/dialog_controls_wx.h"

namespace window {

bool RunCanvasDialog(wxWindow* parent, const TextLookup& texts) {
  CanvasDlgModel model;
  model.Open(app::theSettings, texts);
  wxDialog dialog(parent, wxID_ANY, KeyText(texts, L"CANV_SIZE"));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto* use = new wxCheckBox(&dialog, CanvasDlgModel::kUse, KeyText(texts, L"USE_CANVAS"));
  use->SetValue(model.use);
  sizer->Add(use, 0, wxALL, 12);
  auto* grid = new wxFlexGridSizer(2, 8, 8);
  grid->AddGrowableCol(1);
  auto spin = [&](int id, const std::wstring& value, const wchar_t* key) {
    // Each spin control shows the model's text and is limited to 1 to 10000, the same range Ok
    // checks. An empty text starts it at 1.
    auto* s = new wxSpinCtrl(&dialog, id, ToWx(value), wxDefaultPosition, wxSize(110, -1), wxSP_ARROW_KEYS, 1,
                             10000, std::stoi(value.empty() ? L"1" : value));
    SetAccessibleName(s, ToWx(texts.English(key)));
    return s;
  };
  auto* width = spin(CanvasDlgModel::kWidth, model.width, L"NEW_CANV_W");
  auto* height = spin(CanvasDlgModel::kHeight, model.height, L"NEW_CANV_H");
  auto* sizes = MakeChoice(&dialog, CanvasDlgModel::kSizes, model.sizes, ToWx(texts.English(L"PICK_SIZE")));
  auto* swatch = MakeSwatch(&dialog, CanvasDlgModel::kSwatch, model.color, ToWx(texts.English(L"BACK_COLOR")));
  auto* wLabel = new wxStaticText(&dialog, 1042, KeyText(texts, L"NEW_CANV_W"));
  auto* hLabel = new wxStaticText(&dialog, 1043, KeyText(texts, L"NEW_CANV_H"));
  auto* cLabel = new wxStaticText(&dialog, 1044, KeyText(texts, L"BACK_COLOR"));
  grid->Add(wLabel, 0, wxALIGN_CENTRE_VERTICAL);
  grid->Add(width, 1, wxEXPAND);
  grid->Add(hLabel, 0, wxALIGN_CENTRE_VERTICAL);
  grid->Add(height, 1, wxEXPAND);
  grid->AddSpacer(0);
  grid->Add(sizes, 1, wxEXPAND);
  grid->Add(cLabel, 0, wxALIGN_CENTRE_VERTICAL);
  grid->Add(swatch, 0);
  sizer->Add(grid, 0, wxEXPAND | wxLEFT | wxRIGHT, 12);
  auto enable = [&] {
    for (wxWindow* w : std::initializer_list<wxWindow*>{wLabel, hLabel, cLabel, width, height, sizes, swatch})
      w->Enable(model.ControlsEnabled());
    swatch->SetBitmap(CreateColorSwatch(48, 24, model.color));
  };
  use->Bind(wxEVT_CHECKBOX, [&](wxCommandEvent&) {
    model.use = use->GetValue();
    enable();
  });
  sizes->Bind(wxEVT_CHOICE, [&](wxCommandEvent&) {
    // The model fills width and height from the chosen size and selects the prompt item again. The
    // spin controls and the list are then set from the model so that both agree.
    model.OnSizeSelected(sizes->GetSelection());
    width->SetValue(ToWx(model.width));
    height->SetValue(ToWx(model.height));
    sizes->SetSelection(model.sizes.selection);
  });
  swatch->Bind(wxEVT_LEFT_UP, [&](wxMouseEvent&) {
    // Clicks on a disabled swatch are ignored. Cancelling the colour dialog leaves both the model
    // and the bitmap unchanged.
    if (swatch->IsEnabled() && PickColour(&dialog, model.color)) enable();
  });
  enable();
  AddButtons(dialog, sizer, texts, [&] {
    // The spin controls' text is read, so the model's own range check decides what is accepted.
    model.width = FromWx(width->GetTextValue());
    model.height = FromWx(height->GetTextValue());
    return Accepted(dialog, model.Ok(app::theSettings));
  });
  Finish(dialog, sizer);
  return dialog.ShowModal() == wxID_OK;
}

}  // namespace window
