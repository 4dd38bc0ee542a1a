/*
 * Builds the wx Rotate dialog over an AngleDlgModel opened from the global settings. The angle
 * field, the two lists and the keep-size check box are made from the model's fields. OK copies the
 * controls back into the model before the model's Ok checks them and writes the settings. A range
 * error keeps the dialog open, with the focus on the field the error names.
 */
#include "window/picture/angle_dialog.h"

#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/settings.h"
#include "window/common/support_wx.h"
#include "window/picture/angle_dialog_model.h"
#include "window/picture/dialog_controls_wx.h"

namespace window {

bool RunAngleDialog(wxWindow* parent, const TextLookup& texts) {
  AngleDlgModel model;
  model.Open(app::theSettings, texts);
  wxDialog dialog(parent, wxID_ANY, KeyText(texts, L"ROTATE"));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto* grid = new wxFlexGridSizer(2, 8, 8);
  grid->AddGrowableCol(1);
  // Accessible names come from the English texts, while the visible labels use the current
  // language.
  auto* angle = MakeEdit(&dialog, AngleDlgModel::kAngle, model.angle, ToWx(texts.English(L"IDC_STATIC_ANGLE")));
  auto* interpolation = MakeChoice(&dialog, AngleDlgModel::kInterpolation, model.interpolation,
                                   ToWx(texts.English(L"IDC_STATIC_INTERPOLATION")));
  auto* overflow = MakeChoice(&dialog, AngleDlgModel::kOverflow, model.overflow,
                              ToWx(texts.English(L"IDC_STATIC_OWER_METHOD")));
  grid->Add(new wxStaticText(&dialog, 1084, KeyText(texts, L"IDC_STATIC_ANGLE")), 0, wxALIGN_CENTRE_VERTICAL);
  grid->Add(angle, 1, wxEXPAND);
  grid->Add(new wxStaticText(&dialog, 1025, KeyText(texts, L"IDC_STATIC_INTERPOLATION")), 0, wxALIGN_CENTRE_VERTICAL);
  grid->Add(interpolation, 1, wxEXPAND);
  grid->Add(new wxStaticText(&dialog, 1086, KeyText(texts, L"IDC_STATIC_OWER_METHOD")), 0, wxALIGN_CENTRE_VERTICAL);
  grid->Add(overflow, 1, wxEXPAND);
  sizer->Add(grid, 0, wxEXPAND | wxALL, 12);
  auto* keep = new wxCheckBox(&dialog, AngleDlgModel::kKeepSize, KeyText(texts, L"IDC_CHECK_KEEP_SIZE"));
  keep->SetValue(model.keepSize);
  sizer->Add(keep, 0, wxLEFT | wxRIGHT, 12);
  // The model is not kept in step while the dialog is open; edits reach it only here, where every
  // control is read at once before Ok runs.
  AddButtons(dialog, sizer, texts, [&] {
    model.angle = FromWx(angle->GetValue());
    model.keepSize = keep->GetValue();
    model.interpolation.selection = interpolation->GetSelection();
    model.overflow.selection = overflow->GetSelection();
    return Accepted(dialog, model.Ok(app::theSettings));
  });
  Finish(dialog, sizer);
  return dialog.ShowModal() == wxID_OK;
}

}  // namespace window
