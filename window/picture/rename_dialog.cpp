/*
 * Shows the rename options in a modal dialog. A RenameDialogModel is filled from the global
 * settings, and the controls are built from its fields. The two check boxes drive the model's
 * flags, and those flags decide whether the prefix and suffix edits can be used. The OK handler
 * copies every control back into the model and has the model store it all in the settings.
 */
#include "window/picture/rename_dialog.h"

#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/settings.h"
#include "window/common/support_wx.h"
#include "window/picture/dialog_controls_wx.h"
#include "window/picture/rename_dialog_model.h"

namespace window {

void RunRenameDialog(wxWindow* parent, const TextLookup& texts) {
  RenameDialogModel model;
  model.Open(app::theSettings, texts);
  wxDialog dialog(parent, wxID_ANY, KeyText(texts, L"IDC_STATIC_RENAME"));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto* grid = new wxFlexGridSizer(2, 8, 8);
  grid->AddGrowableCol(1);
  auto* prefixCheck = new wxCheckBox(&dialog, RenameDialogModel::kPrefixCheck, KeyText(texts, L"IDC_CHECK_PREFIX"));
  auto* prefix = MakeEdit(&dialog, RenameDialogModel::kPrefix, model.prefix, "Prefix", 200);
  auto* suffixCheck = new wxCheckBox(&dialog, RenameDialogModel::kSuffixCheck, KeyText(texts, L"IDC_CHECK_SUFFIX"));
  auto* suffix = MakeEdit(&dialog, RenameDialogModel::kSuffix, model.suffix, "Suffix", 200);
  // The edits refuse more than kMaxAffix characters, and Ok cuts to the same length, so a longer
  // prefix or suffix never reaches the settings.
  prefix->SetMaxLength(RenameDialogModel::kMaxAffix);
  suffix->SetMaxLength(RenameDialogModel::kMaxAffix);
  auto* nameCase = MakeChoice(&dialog, RenameDialogModel::kCase, model.nameCase, ToWx(texts.English(L"IDC_STATIC_CASE")));
  prefixCheck->SetValue(model.usePrefix);
  suffixCheck->SetValue(model.useSuffix);
  grid->Add(prefixCheck, 0, wxALIGN_CENTRE_VERTICAL);
  grid->Add(prefix, 1, wxEXPAND);
  grid->Add(suffixCheck, 0, wxALIGN_CENTRE_VERTICAL);
  grid->Add(suffix, 1, wxEXPAND);
  grid->Add(new wxStaticText(&dialog, 1031, KeyText(texts, L"IDC_STATIC_CASE")), 0, wxALIGN_CENTRE_VERTICAL);
  grid->Add(nameCase, 1, wxEXPAND);
  sizer->Add(grid, 0, wxEXPAND | wxALL, 12);
  // Copies both boxes into the model first, so the edits' enabled state follows the model's rule
  // rather than the boxes directly. It runs once below, before the dialog shows, so the edits
  // match the opened settings.
  auto enable = [&] {
    model.usePrefix = prefixCheck->GetValue();
    model.useSuffix = suffixCheck->GetValue();
    prefix->Enable(model.PrefixEnabled());
    suffix->Enable(model.SuffixEnabled());
  };
  prefixCheck->Bind(wxEVT_CHECKBOX, [&](wxCommandEvent&) { enable(); });
  suffixCheck->Bind(wxEVT_CHECKBOX, [&](wxCommandEvent&) { enable(); });
  enable();
  AddButtons(dialog, sizer, texts, [&] {
    model.prefix = FromWx(prefix->GetValue());
    model.suffix = FromWx(suffix->GetValue());
    model.nameCase.selection = nameCase->GetSelection();
    // Reads the boxes once more at OK, so the flags that Ok stores are the boxes' state at that
    // moment.
    enable();
    model.Ok(app::theSettings);
    return true;
  });
  Finish(dialog, sizer);
  dialog.ShowModal();
}

}  // namespace window
