/*
 * Builds the picture Options dialog over an OptionsDlgModel: JPEG, TIFF, PNG and GIF groups in two
 * columns, then rows for resolution, resampling and language. The model is opened from the global
 * settings and the locale manager. Only the JPEG slider updates the model while the dialog is
 * open. OK reads all controls into the model and lets its Ok check the fields and apply the
 * language, passing the caption callback along. The settings are saved only when that succeeds.
 */
#include "window/picture/options_dialog.h"

#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <functional>

#include "app/locale_manager.h"
#include "app/settings.h"
#include "window/common/accessibility_wx.h"
#include "window/common/support_wx.h"
#include "window/picture/dialog_controls_wx.h"
#include "window/picture/options_dialog_model.h"

namespace window {

void RunOptionsDialog(wxWindow* parent, const TextLookup& texts, const std::function<void()>& updateCaption) {
  // The same manager opens the model here and later applies the chosen language when OK is
  // pressed.
  app::LocaleManager& manager = *app::GetLocaleManager();
  OptionsDlgModel model;
  model.Open(app::theSettings, app::theSettings.Locale, manager);

  wxDialog dialog(parent, wxID_ANY, KeyText(texts, L"IDC_OPTIONS"));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto* columns = new wxBoxSizer(wxHORIZONTAL);
  auto* left = new wxBoxSizer(wxVERTICAL);
  auto* right = new wxBoxSizer(wxVERTICAL);

  // JPEG: quality edit and slider, baseline or progressive, optimised.
  auto* jpegBox = new wxStaticBoxSizer(wxVERTICAL, &dialog, KeyText(texts, L"IDC_STATIC_JPEG"));
  auto* qualityRow = new wxBoxSizer(wxHORIZONTAL);
  qualityRow->Add(new wxStaticText(jpegBox->GetStaticBox(), 1068, KeyText(texts, L"IDC_JPEG_QUALITY")), 0,
                  wxALIGN_CENTRE_VERTICAL | wxRIGHT, 6);
  // The controls of each group are created as children of the group's static box.
  auto* quality = MakeEdit(jpegBox->GetStaticBox(), OptionsDlgModel::kQuality, model.quality,
                           ToWx(texts.English(L"IDC_JPEG_QUALITY")), 50);
  qualityRow->Add(quality, 0, wxALIGN_CENTRE_VERTICAL);
  jpegBox->Add(qualityRow, 0, wxALL, 4);
  // The slider starts at the model's clamped position, not at the edit's text, so a quality above
  // 100 shows the slider at 100.
  auto* slider = new wxSlider(jpegBox->GetStaticBox(), OptionsDlgModel::kQualitySlider, model.sliderPosition, 1,
                              100, wxDefaultPosition, wxSize(200, -1));
  SetAccessibleName(slider, "Quality slider");
  jpegBox->Add(slider, 0, wxEXPAND | wxALL, 4);
  // wxRB_GROUP on the first button starts the group, so setting one button of the pair afterwards
  // clears the other.
  auto* baseline = new wxRadioButton(jpegBox->GetStaticBox(), OptionsDlgModel::kBaseline,
                                     KeyText(texts, L"IDC_RADIO_BASE"), wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
  auto* progressive = new wxRadioButton(jpegBox->GetStaticBox(), OptionsDlgModel::kProgressive,
                                        KeyText(texts, L"IDC_RADIO_PRO"));
  (model.progressive ? progressive : baseline)->SetValue(true);
  auto* optimize = new wxCheckBox(jpegBox->GetStaticBox(), OptionsDlgModel::kOptimize, KeyText(texts, L"IDC_OPTIMIZE"));
  optimize->SetValue(model.optimize);
  for (wxWindow* w : {static_cast<wxWindow*>(baseline), static_cast<wxWindow*>(progressive),
                      static_cast<wxWindow*>(optimize)})
    jpegBox->Add(w, 0, wxALL, 4);
  left->Add(jpegBox, 0, wxEXPAND | wxALL, 6);
  // The quality follows the slider only when it is let go.
  slider->Bind(wxEVT_SCROLL_THUMBRELEASE, [&, quality, slider](wxScrollEvent& e) {
    model.OnSliderReleased(slider->GetValue());
    quality->ChangeValue(ToWx(model.quality));
    e.Skip();
  });
  // Besides the thumb release, a finished scroll also updates the model. ChangeValue sets the edit
  // without raising a text event, and Skip lets the slider's own handling go on.
  slider->Bind(wxEVT_SCROLL_CHANGED, [&, quality, slider](wxScrollEvent& e) {
    model.OnSliderReleased(slider->GetValue());
    quality->ChangeValue(ToWx(model.quality));
    e.Skip();
  });

  // TIFF, PNG, GIF.
  auto* tiffBox = new wxStaticBoxSizer(wxVERTICAL, &dialog, KeyText(texts, L"IDC_STATIC_TIFF"));
  auto* tiff = MakeChoice(tiffBox->GetStaticBox(), OptionsDlgModel::kTiff, model.tiff,
                          ToWx(texts.English(L"IDC_STATIC_TIFF")));
  tiffBox->Add(tiff, 0, wxEXPAND | wxALL, 4);
  left->Add(tiffBox, 0, wxEXPAND | wxALL, 6);

  auto* pngBox = new wxStaticBoxSizer(wxVERTICAL, &dialog, KeyText(texts, L"IDC_STATIC_PNG"));
  auto* pngPlain = new wxRadioButton(pngBox->GetStaticBox(), OptionsDlgModel::kPngPlain, KeyText(texts, L"IDC_RADIO12"),
                                     wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
  auto* pngInterlaced = new wxRadioButton(pngBox->GetStaticBox(), OptionsDlgModel::kPngInterlaced,
                                          KeyText(texts, L"IDC_RADIO13"));
  (model.pngInterlace ? pngInterlaced : pngPlain)->SetValue(true);
  pngBox->Add(pngPlain, 0, wxALL, 4);
  pngBox->Add(pngInterlaced, 0, wxALL, 4);
  right->Add(pngBox, 0, wxEXPAND | wxALL, 6);

  auto* gifBox = new wxStaticBoxSizer(wxVERTICAL, &dialog, KeyText(texts, L"IDC_STATIC_GIF"));
  wxRadioButton* gif[3] = {
      new wxRadioButton(gifBox->GetStaticBox(), OptionsDlgModel::kGifLzw, KeyText(texts, L"IDC_RADIO9"), wxDefaultPosition,
                        wxDefaultSize, wxRB_GROUP),
      new wxRadioButton(gifBox->GetStaticBox(), OptionsDlgModel::kGifNone, KeyText(texts, L"IDC_RADIO10")),
      new wxRadioButton(gifBox->GetStaticBox(), OptionsDlgModel::kGifRle, KeyText(texts, L"IDC_RADIO11"))};
  // After Open, gifOption is 0, 1 or 2, matching the LZW, none and RLE button order.
  gif[model.gifOption]->SetValue(true);
  for (auto* r : gif) gifBox->Add(r, 0, wxALL, 4);
  right->Add(gifBox, 0, wxEXPAND | wxALL, 6);

  // Resolution, resampling, language.
  auto* grid = new wxFlexGridSizer(2, 6, 8);
  grid->AddGrowableCol(1);
  // Adds one label and its control to the two-column grid, with the control in the growable
  // column.
  auto row = [&](int labelId, const wchar_t* key, wxWindow* control) {
    grid->Add(new wxStaticText(&dialog, labelId, KeyText(texts, key)), 0, wxALIGN_CENTRE_VERTICAL);
    grid->Add(control, 1, wxEXPAND);
  };
  auto* xDpi = MakeEdit(&dialog, OptionsDlgModel::kXDpi, model.xDpi, ToWx(texts.English(L"IDC_STATIC_XDPI")));
  auto* yDpi = MakeEdit(&dialog, OptionsDlgModel::kYDpi, model.yDpi, ToWx(texts.English(L"IDC_STATIC_YDPI")));
  auto* interpolation = MakeChoice(&dialog, OptionsDlgModel::kInterpolation, model.interpolation,
                                   ToWx(texts.English(L"IDC_STATIC_INTERPOLATION")));
  auto* language = MakeChoice(&dialog, OptionsDlgModel::kLanguage, model.language,
                              ToWx(texts.English(L"STATIC_LANGUAGE")));
  row(1070, L"IDC_STATIC_XDPI", xDpi);
  row(1071, L"IDC_STATIC_YDPI", yDpi);
  row(1025, L"IDC_STATIC_INTERPOLATION", interpolation);
  row(1027, L"STATIC_LANGUAGE", language);

  columns->Add(left, 1, wxEXPAND);
  columns->Add(right, 1, wxEXPAND);
  sizer->Add(columns, 0, wxEXPAND | wxALL, 6);
  sizer->Add(grid, 0, wxEXPAND | wxALL, 12);
  AddButtons(dialog, sizer, texts, [&] {
    model.quality = FromWx(quality->GetValue());
    model.xDpi = FromWx(xDpi->GetValue());
    model.yDpi = FromWx(yDpi->GetValue());
    model.progressive = progressive->GetValue();
    model.optimize = optimize->GetValue();
    model.tiff.selection = tiff->GetSelection();
    model.pngInterlace = pngInterlaced->GetValue() ? 1 : 0;
    // This reverses the radio order: the second button gives 1, the third gives 2, and anything
    // else gives 0.
    model.gifOption = gif[1]->GetValue() ? 1 : gif[2]->GetValue() ? 2 : 0;
    model.interpolation.selection = interpolation->GetSelection();
    model.language.selection = language->GetSelection();
    // Save runs only after the model has accepted every field and applied the language. A rejected
    // field keeps the dialog open, and nothing is saved.
    if (!Accepted(dialog, model.Ok(app::theSettings, manager, updateCaption))) return false;
    app::theSettings.Save();
    return true;
  });
  Finish(dialog, sizer);
  // The result of ShowModal is not used; OK has already saved the settings in its handler.
  dialog.ShowModal();
}

}  // namespace window
