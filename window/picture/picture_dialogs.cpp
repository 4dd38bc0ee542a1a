/*
 * Builds the wx dialogs for the picture options, rotation, canvas, rename and watermark settings,
 * plus the full-size preview and the link label. Each Run function opens its model from
 * app::theSettings and creates controls that show the model's fields. On OK it copies every
 * control back into the model, whose Ok either writes the settings or returns a field error that
 * keeps the dialog open. The watermark sheet works differently: two page views pass each edit to
 * their models at once, and any change redraws both previews.
 */
#include "window/picture/picture_dialogs.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/colordlg.h>
#include <wx/dcbuffer.h>
#include <wx/filedlg.h>
#include <wx/fontdlg.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/textctrl.h>

#include <optional>

#include "app/locale_manager.h"
#include "app/settings.h"
#include "online/web_page.h"
#include "picture/image_format.h"
#include "window/frame/accessibility.h"
#include "window/picture/picture_dialog_models.h"
#include "window/picture/picture_preview_ctrl.h"
#include "window/picture/watermark_model.h"
#include "window/frame/wx_support.h"

namespace window {

namespace {

// Looks up a key through `texts` and converts the result for wx.
wxString T(const TextLookup& texts, const wchar_t* key) { return ToWx(texts.Get(key)); }

// A drop-down list filled from a combo model; named for assistive tools.
wxChoice* MakeChoice(wxWindow* parent, int id, const ComboModel& model, const wxString& name) {
  // Entries are appended in model order, so list positions equal model indexes in both directions.
  auto* choice = new wxChoice(parent, id);
  for (const std::wstring& entry : model.entries) choice->Append(ToWx(entry));
  // A model selection of -1 leaves the list with nothing chosen, and GetSelection then returns -1
  // again at OK.
  if (model.selection >= 0) choice->SetSelection(model.selection);
  SetAccessibleName(choice, name);
  return choice;
}

// A height of -1 lets wx pick the default control height; `width` is in pixels.
wxTextCtrl* MakeEdit(wxWindow* parent, int id, const std::wstring& text, const wxString& name, int width = 80) {
  auto* edit = new wxTextCtrl(parent, id, ToWx(text), wxDefaultPosition, wxSize(width, -1));
  SetAccessibleName(edit, name);
  return edit;
}

// The OK and Cancel row; `ok` decides whether the dialog may end.
void AddButtons(wxDialog& dialog, wxSizer* sizer, const TextLookup& texts, const std::function<bool()>& ok) {
  // Cancel keeps wx's default handling and ends the dialog with wxID_CANCEL.
  auto* buttons = new wxStdDialogButtonSizer();
  auto* okButton = new wxButton(&dialog, wxID_OK, "OK");
  buttons->AddButton(okButton);
  buttons->AddButton(new wxButton(&dialog, wxID_CANCEL, T(texts, L"IDCANCEL")));
  buttons->Realize();
  sizer->Add(buttons, 0, wxALL | wxALIGN_RIGHT, 8);
  // This handler does not call Skip, so the default OK handling never runs and the dialog ends
  // only when `ok` returns true. The lambda holds `dialog` by reference; the dialog outlives its
  // own buttons.
  okButton->Bind(wxEVT_BUTTON, [&dialog, ok](wxCommandEvent&) {
    if (ok()) dialog.EndModal(wxID_OK);
  });
}

// Whether the model took what the fields hold; when it did not, the field's
// range message, with the focus back in the field.
bool Accepted(wxDialog& dialog, const std::optional<FieldError>& error) {
  if (!error) return true;
  // The message box takes the dialog's title and is modal to the dialog.
  wxMessageBox(ToWx(error->message), dialog.GetTitle(), wxOK | wxICON_EXCLAMATION, &dialog);
  // FindWindow looks the control up by id, so the ids a FieldError carries must be the ones the
  // fields were created with; for example, a quality error focuses edit 1046.
  if (wxWindow* field = dialog.FindWindow(error->control)) field->SetFocus();
  return false;
}

void Finish(wxDialog& dialog, wxSizer* sizer) {
  // SetSizerAndFit sizes the dialog to its content before it is centred.
  dialog.SetSizerAndFit(sizer);
  dialog.CentreOnParent();
}

// A clickable colour swatch.
wxStaticBitmap* MakeSwatch(wxWindow* parent, int id, COLORREF color, const wxString& name) {
  // Swatches are 48 x 24 here and everywhere they are redrawn in this file.
  auto* swatch = new wxStaticBitmap(parent, id, CreateColorSwatch(48, 24, color));
  swatch->SetCursor(wxCursor(wxCURSOR_HAND));
  SetAccessibleName(swatch, name);
  return swatch;
}

COLORREF FromWxColour(const wxColour& c) {
  // COLORREF holds red in the low byte, green in the next and blue in the third, so wxColour(255,
  // 128, 0) gives 0x000080FF.
  return static_cast<COLORREF>(c.Red()) | static_cast<COLORREF>(c.Green()) << 8 |
         static_cast<COLORREF>(c.Blue()) << 16;
}

wxColour ToWxColour(COLORREF c) { return wxColour(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// Returns false on cancel without touching `color`; the colour dialog opens at the current colour.
bool PickColour(wxWindow* parent, COLORREF& color) {
  wxColourData data;
  data.SetColour(ToWxColour(color));
  wxColourDialog dialog(parent, &data);
  if (dialog.ShowModal() != wxID_OK) return false;
  color = FromWxColour(dialog.GetColourData().GetColour());
  return true;
}

}  // namespace

wxBitmap CreateColorSwatch(int width, int height, COLORREF color) {
  const std::vector<uint32_t> pixels = ColorSwatchPixels(width, height, color);
  // A size that is not positive gives no pixels and therefore an invalid bitmap.
  if (pixels.empty()) return wxBitmap();
  wxImage image(width, height, false);
  unsigned char* rgb = image.GetData();
  // Each 0x00RRGGBB pixel is split into the three bytes per pixel that wxImage stores, rows from
  // the top in the same order ColorSwatchPixels lays them out.
  for (size_t i = 0; i < pixels.size(); ++i) {
    rgb[i * 3] = static_cast<unsigned char>(pixels[i] >> 16);
    rgb[i * 3 + 1] = static_cast<unsigned char>(pixels[i] >> 8);
    rgb[i * 3 + 2] = static_cast<unsigned char>(pixels[i]);
  }
  return wxBitmap(image);
}

void RunOptionsDialog(wxWindow* parent, const TextLookup& texts, const std::function<void()>& updateCaption) {
  // Open runs first because its language list makes each language current in turn, and it leaves
  // the right one current before any label below is read.
  app::LocaleManager& manager = *app::GetLocaleManager();
  OptionsDlgModel model;
  model.Open(app::theSettings, app::theSettings.Locale, manager);

  wxDialog dialog(parent, wxID_ANY, T(texts, L"IDC_OPTIONS"));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto* columns = new wxBoxSizer(wxHORIZONTAL);
  auto* left = new wxBoxSizer(wxVERTICAL);
  auto* right = new wxBoxSizer(wxVERTICAL);

  // JPEG: quality edit and slider, baseline or progressive, optimised.
  auto* jpegBox = new wxStaticBoxSizer(wxVERTICAL, &dialog, T(texts, L"IDC_STATIC_JPEG"));
  auto* qualityRow = new wxBoxSizer(wxHORIZONTAL);
  qualityRow->Add(new wxStaticText(jpegBox->GetStaticBox(), 1068, T(texts, L"IDC_JPEG_QUALITY")), 0,
                  wxALIGN_CENTRE_VERTICAL | wxRIGHT, 6);
  // The accessible name is the English text of the label, whatever language the dialog shows.
  auto* quality = MakeEdit(jpegBox->GetStaticBox(), OptionsDlgModel::kQuality, model.quality,
                           ToWx(texts.English(L"IDC_JPEG_QUALITY")), 50);
  qualityRow->Add(quality, 0, wxALIGN_CENTRE_VERTICAL);
  jpegBox->Add(qualityRow, 0, wxALL, 4);
  // The slider spans 1 to 100; Open has already clamped the quality into that range for the slider
  // position.
  auto* slider = new wxSlider(jpegBox->GetStaticBox(), OptionsDlgModel::kQualitySlider, model.sliderPosition, 1,
                              100, wxDefaultPosition, wxSize(200, -1));
  SetAccessibleName(slider, "Quality slider");
  jpegBox->Add(slider, 0, wxEXPAND | wxALL, 4);
  auto* baseline = new wxRadioButton(jpegBox->GetStaticBox(), OptionsDlgModel::kBaseline,
                                     T(texts, L"IDC_RADIO_BASE"), wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
  auto* progressive = new wxRadioButton(jpegBox->GetStaticBox(), OptionsDlgModel::kProgressive,
                                        T(texts, L"IDC_RADIO_PRO"));
  (model.progressive ? progressive : baseline)->SetValue(true);
  auto* optimize = new wxCheckBox(jpegBox->GetStaticBox(), OptionsDlgModel::kOptimize, T(texts, L"IDC_OPTIMIZE"));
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
  // Moves made with keys or page clicks end in wxEVT_SCROLL_CHANGED, so the edit follows those
  // too. ChangeValue fills the edit without sending a text event. Typing in the edit does not move
  // the slider; only OK reads the edit.
  slider->Bind(wxEVT_SCROLL_CHANGED, [&, quality, slider](wxScrollEvent& e) {
    model.OnSliderReleased(slider->GetValue());
    quality->ChangeValue(ToWx(model.quality));
    e.Skip();
  });

  // TIFF, PNG, GIF.
  auto* tiffBox = new wxStaticBoxSizer(wxVERTICAL, &dialog, T(texts, L"IDC_STATIC_TIFF"));
  auto* tiff = MakeChoice(tiffBox->GetStaticBox(), OptionsDlgModel::kTiff, model.tiff,
                          ToWx(texts.English(L"IDC_STATIC_TIFF")));
  tiffBox->Add(tiff, 0, wxEXPAND | wxALL, 4);
  left->Add(tiffBox, 0, wxEXPAND | wxALL, 6);

  auto* pngBox = new wxStaticBoxSizer(wxVERTICAL, &dialog, T(texts, L"IDC_STATIC_PNG"));
  auto* pngPlain = new wxRadioButton(pngBox->GetStaticBox(), OptionsDlgModel::kPngPlain, T(texts, L"IDC_RADIO12"),
                                     wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
  auto* pngInterlaced = new wxRadioButton(pngBox->GetStaticBox(), OptionsDlgModel::kPngInterlaced,
                                          T(texts, L"IDC_RADIO13"));
  (model.pngInterlace ? pngInterlaced : pngPlain)->SetValue(true);
  pngBox->Add(pngPlain, 0, wxALL, 4);
  pngBox->Add(pngInterlaced, 0, wxALL, 4);
  right->Add(pngBox, 0, wxEXPAND | wxALL, 6);

  auto* gifBox = new wxStaticBoxSizer(wxVERTICAL, &dialog, T(texts, L"IDC_STATIC_GIF"));
  wxRadioButton* gif[3] = {
      new wxRadioButton(gifBox->GetStaticBox(), OptionsDlgModel::kGifLzw, T(texts, L"IDC_RADIO9"), wxDefaultPosition,
                        wxDefaultSize, wxRB_GROUP),
      new wxRadioButton(gifBox->GetStaticBox(), OptionsDlgModel::kGifNone, T(texts, L"IDC_RADIO10")),
      new wxRadioButton(gifBox->GetStaticBox(), OptionsDlgModel::kGifRle, T(texts, L"IDC_RADIO11"))};
  // Open leaves gifOption at 0 to 2, so it always names one of the three buttons.
  gif[model.gifOption]->SetValue(true);
  for (auto* r : gif) gifBox->Add(r, 0, wxALL, 4);
  right->Add(gifBox, 0, wxEXPAND | wxALL, 6);

  // Resolution, resampling, language.
  auto* grid = new wxFlexGridSizer(2, 6, 8);
  grid->AddGrowableCol(1);
  // Each call adds a label with its own id and then its control, filling the grid's two columns in
  // order.
  auto row = [&](int labelId, const wchar_t* key, wxWindow* control) {
    grid->Add(new wxStaticText(&dialog, labelId, T(texts, key)), 0, wxALIGN_CENTRE_VERTICAL);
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
  // Every control is copied into the model before Ok, because the model has seen none of the
  // user's edits; GetSelection gives -1 for a list with nothing chosen.
  AddButtons(dialog, sizer, texts, [&] {
    model.quality = FromWx(quality->GetValue());
    model.xDpi = FromWx(xDpi->GetValue());
    model.yDpi = FromWx(yDpi->GetValue());
    model.progressive = progressive->GetValue();
    model.optimize = optimize->GetValue();
    model.tiff.selection = tiff->GetSelection();
    model.pngInterlace = pngInterlaced->GetValue() ? 1 : 0;
    model.gifOption = gif[1]->GetValue() ? 1 : gif[2]->GetValue() ? 2 : 0;
    model.interpolation.selection = interpolation->GetSelection();
    model.language.selection = language->GetSelection();
    // Ok writes into theSettings and may switch the language. The settings are saved only when
    // every field was accepted; otherwise the dialog stays open with the focus on the field in
    // error.
    if (!Accepted(dialog, model.Ok(app::theSettings, manager, updateCaption))) return false;
    app::theSettings.Save();
    return true;
  });
  Finish(dialog, sizer);
  // The OK handler has already stored and saved everything, so the result of ShowModal is not
  // needed.
  dialog.ShowModal();
}

bool RunAngleDialog(wxWindow* parent, const TextLookup& texts) {
  AngleDlgModel model;
  model.Open(app::theSettings, texts);
  wxDialog dialog(parent, wxID_ANY, T(texts, L"ROTATE"));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto* grid = new wxFlexGridSizer(2, 8, 8);
  grid->AddGrowableCol(1);
  auto* angle = MakeEdit(&dialog, AngleDlgModel::kAngle, model.angle, ToWx(texts.English(L"IDC_STATIC_ANGLE")));
  auto* interpolation = MakeChoice(&dialog, AngleDlgModel::kInterpolation, model.interpolation,
                                   ToWx(texts.English(L"IDC_STATIC_INTERPOLATION")));
  auto* overflow = MakeChoice(&dialog, AngleDlgModel::kOverflow, model.overflow,
                              ToWx(texts.English(L"IDC_STATIC_OWER_METHOD")));
  grid->Add(new wxStaticText(&dialog, 1084, T(texts, L"IDC_STATIC_ANGLE")), 0, wxALIGN_CENTRE_VERTICAL);
  grid->Add(angle, 1, wxEXPAND);
  grid->Add(new wxStaticText(&dialog, 1025, T(texts, L"IDC_STATIC_INTERPOLATION")), 0, wxALIGN_CENTRE_VERTICAL);
  grid->Add(interpolation, 1, wxEXPAND);
  grid->Add(new wxStaticText(&dialog, 1086, T(texts, L"IDC_STATIC_OWER_METHOD")), 0, wxALIGN_CENTRE_VERTICAL);
  grid->Add(overflow, 1, wxEXPAND);
  sizer->Add(grid, 0, wxEXPAND | wxALL, 12);
  auto* keep = new wxCheckBox(&dialog, AngleDlgModel::kKeepSize, T(texts, L"IDC_CHECK_KEEP_SIZE"));
  keep->SetValue(model.keepSize);
  sizer->Add(keep, 0, wxLEFT | wxRIGHT, 12);
  AddButtons(dialog, sizer, texts, [&] {
    model.angle = FromWx(angle->GetValue());
    model.keepSize = keep->GetValue();
    model.interpolation.selection = interpolation->GetSelection();
    model.overflow.selection = overflow->GetSelection();
    // The model stores into theSettings only when the angle reads back as 0 to 360; this dialog
    // does not save the settings.
    return Accepted(dialog, model.Ok(app::theSettings));
  });
  Finish(dialog, sizer);
  // Returns true only when OK was accepted; Cancel leaves theSettings as they were.
  return dialog.ShowModal() == wxID_OK;
}

bool RunCanvasDialog(wxWindow* parent, const TextLookup& texts) {
  CanvasDlgModel model;
  model.Open(app::theSettings, texts);
  wxDialog dialog(parent, wxID_ANY, T(texts, L"CANV_SIZE"));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto* use = new wxCheckBox(&dialog, CanvasDlgModel::kUse, T(texts, L"USE_CANVAS"));
  use->SetValue(model.use);
  sizer->Add(use, 0, wxALL, 12);
  auto* grid = new wxFlexGridSizer(2, 8, 8);
  grid->AddGrowableCol(1);
  auto spin = [&](int id, const std::wstring& value, const wchar_t* key) {
    // The spin range of 1 to 10000 matches the model's check. An empty value starts at 1 because
    // std::stoi throws on an empty string.
    auto* s = new wxSpinCtrl(&dialog, id, ToWx(value), wxDefaultPosition, wxSize(110, -1), wxSP_ARROW_KEYS, 1,
                             10000, std::stoi(value.empty() ? L"1" : value));
    SetAccessibleName(s, ToWx(texts.English(key)));
    return s;
  };
  auto* width = spin(CanvasDlgModel::kWidth, model.width, L"NEW_CANV_W");
  auto* height = spin(CanvasDlgModel::kHeight, model.height, L"NEW_CANV_H");
  auto* sizes = MakeChoice(&dialog, CanvasDlgModel::kSizes, model.sizes, ToWx(texts.English(L"PICK_SIZE")));
  auto* swatch = MakeSwatch(&dialog, CanvasDlgModel::kSwatch, model.color, ToWx(texts.English(L"BACK_COLOR")));
  auto* wLabel = new wxStaticText(&dialog, 1042, T(texts, L"NEW_CANV_W"));
  auto* hLabel = new wxStaticText(&dialog, 1043, T(texts, L"NEW_CANV_H"));
  auto* cLabel = new wxStaticText(&dialog, 1044, T(texts, L"BACK_COLOR"));
  grid->Add(wLabel, 0, wxALIGN_CENTRE_VERTICAL);
  grid->Add(width, 1, wxEXPAND);
  grid->Add(hLabel, 0, wxALIGN_CENTRE_VERTICAL);
  grid->Add(height, 1, wxEXPAND);
  grid->AddSpacer(0);
  grid->Add(sizes, 1, wxEXPAND);
  grid->Add(cLabel, 0, wxALIGN_CENTRE_VERTICAL);
  grid->Add(swatch, 0);
  sizer->Add(grid, 0, wxEXPAND | wxLEFT | wxRIGHT, 12);
  // Enables the seven canvas controls as the check box says and redraws the swatch from the
  // model's colour, which the colour pick relies on to show its result.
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
    // The model copies the chosen size into its fields and resets its selection to the prompt, and
    // the controls are then set from those fields. For example, picking 640 x 480 fills in 640 and
    // 480 and shows the prompt again.
    model.OnSizeSelected(sizes->GetSelection());
    width->SetValue(ToWx(model.width));
    height->SetValue(ToWx(model.height));
    sizes->SetSelection(model.sizes.selection);
  });
  swatch->Bind(wxEVT_LEFT_UP, [&](wxMouseEvent&) {
    // PickColour writes model.color only when the user confirms, and enable() then redraws the
    // swatch with the new colour.
    if (swatch->IsEnabled() && PickColour(&dialog, model.color)) enable();
  });
  // Runs once so the controls start enabled or disabled according to the stored flag.
  enable();
  AddButtons(dialog, sizer, texts, [&] {
    // GetTextValue reads what was typed even if the spin control has not taken it yet, so an
    // out-of-range entry reaches the model's check and keeps the dialog open.
    model.width = FromWx(width->GetTextValue());
    model.height = FromWx(height->GetTextValue());
    return Accepted(dialog, model.Ok(app::theSettings));
  });
  Finish(dialog, sizer);
  return dialog.ShowModal() == wxID_OK;
}

void RunRenameDialog(wxWindow* parent, const TextLookup& texts) {
  RenameDialogModel model;
  model.Open(app::theSettings, texts);
  wxDialog dialog(parent, wxID_ANY, T(texts, L"IDC_STATIC_RENAME"));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto* grid = new wxFlexGridSizer(2, 8, 8);
  grid->AddGrowableCol(1);
  auto* prefixCheck = new wxCheckBox(&dialog, RenameDialogModel::kPrefixCheck, T(texts, L"IDC_CHECK_PREFIX"));
  auto* prefix = MakeEdit(&dialog, RenameDialogModel::kPrefix, model.prefix, "Prefix", 200);
  auto* suffixCheck = new wxCheckBox(&dialog, RenameDialogModel::kSuffixCheck, T(texts, L"IDC_CHECK_SUFFIX"));
  auto* suffix = MakeEdit(&dialog, RenameDialogModel::kSuffix, model.suffix, "Suffix", 200);
  // Both edits stop at 259 characters, the same length Ok cuts the stored texts to.
  prefix->SetMaxLength(RenameDialogModel::kMaxAffix);
  suffix->SetMaxLength(RenameDialogModel::kMaxAffix);
  auto* nameCase = MakeChoice(&dialog, RenameDialogModel::kCase, model.nameCase, ToWx(texts.English(L"IDC_STATIC_CASE")));
  prefixCheck->SetValue(model.usePrefix);
  suffixCheck->SetValue(model.useSuffix);
  grid->Add(prefixCheck, 0, wxALIGN_CENTRE_VERTICAL);
  grid->Add(prefix, 1, wxEXPAND);
  grid->Add(suffixCheck, 0, wxALIGN_CENTRE_VERTICAL);
  grid->Add(suffix, 1, wxEXPAND);
  grid->Add(new wxStaticText(&dialog, 1031, T(texts, L"IDC_STATIC_CASE")), 0, wxALIGN_CENTRE_VERTICAL);
  grid->Add(nameCase, 1, wxEXPAND);
  sizer->Add(grid, 0, wxEXPAND | wxALL, 12);
  // Copies both check boxes into the model and enables each edit from the model. The OK handler
  // calls it too, so the flags stored are the boxes' current state.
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
    enable();
    model.Ok(app::theSettings);
    // The rename model has no ranges to check, so OK always closes the dialog.
    return true;
  });
  Finish(dialog, sizer);
  dialog.ShowModal();
}

namespace {

// One page of the watermark sheet.
class WatermarkPageView : public wxPanel {
 public:
  // Builds one page of the sheet, for either the text watermark or the logo. The constructor
  // creates the mode's own controls, then the shared transparency, position, offset, link and
  // preview controls, fills them from the model and binds their events last. Every handler passes
  // its change to model_ and calls Changed so the sheet can redraw.
  WatermarkPageView(wxWindow* parent, WatermarkPageModel::Mode mode, app::WatermarkBlock& block,
                    const TextLookup& texts, const std::wstring& picturePath)
      : wxPanel(parent, wxID_ANY), model_(mode, block), texts_(texts) {
    const bool text = mode == WatermarkPageModel::Mode::kText;
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    auto* form = new wxBoxSizer(wxVERTICAL);
    if (text) {
      form->Add(new wxStaticText(this, 1107, T(texts, L"IDC_STATIC_WTEXT")), 0, wxBOTTOM, 4);
      edit_ = new wxTextCtrl(this, WatermarkPageModel::kTextEdit, wxString(), wxDefaultPosition, wxSize(280, 70),
                             wxTE_MULTILINE);
      edit_->SetMaxLength(WatermarkPageModel::kTextLimit);
      SetAccessibleName(edit_, ToWx(texts.English(L"IDC_STATIC_WTEXT")));
      form->Add(edit_, 0, wxEXPAND | wxBOTTOM, 6);
      auto* tools = new wxBoxSizer(wxHORIZONTAL);
      const std::pair<int, const char*> aligns[] = {{WatermarkPageModel::kAlignLeft, "Align left"},
                                                    {WatermarkPageModel::kAlignCentre, "Align centre"},
                                                    {WatermarkPageModel::kAlignRight, "Align right"}};
      const char* marks[] = {"\u2261\u2190", "\u2261", "\u2192\u2261"};
      for (int i = 0; i < 3; ++i) {
        auto* b = new wxButton(this, aligns[i].first, wxString::FromUTF8(marks[i]), wxDefaultPosition,
                               wxSize(40, -1), wxBU_EXACTFIT);
        SetAccessibleName(b, aligns[i].second);
        // Button i passes index i to the model, and ApplyEditAlignment then shows the model's
        // editAlign in the edit.
        b->Bind(wxEVT_BUTTON, [this, i](wxCommandEvent&) {
          model_.OnAlign(i);
          ApplyEditAlignment();
          Changed();
        });
        tools->Add(b, 0, wxRIGHT, 2);
      }
      auto* font = new wxButton(this, 1093, T(texts, L"IDC_BUTTON_FONT"));
      font->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnFont(); });
      tools->Add(font, 0, wxLEFT, 8);
      fontLabel_ = new wxStaticText(this, WatermarkPageModel::kFontLabel, wxString());
      tools->Add(fontLabel_, 0, wxALIGN_CENTRE_VERTICAL | wxLEFT, 8);
      form->Add(tools, 0, wxBOTTOM, 6);
      opaque_ = new wxCheckBox(this, WatermarkPageModel::kOpaque, T(texts, L"IDC_CHECK_BGCOLOR"));
      auto* opaqueRow = new wxBoxSizer(wxHORIZONTAL);
      opaqueRow->Add(opaque_, 0, wxALIGN_CENTRE_VERTICAL);
      form->Add(opaqueRow, 0, wxBOTTOM, 6);
      swatch_ = MakeSwatch(this, WatermarkPageModel::kSwatch, block.backColor, ToWx(texts.English(L"IDC_CHECK_BGCOLOR")));
      opaqueRow->Add(swatch_, 0, wxLEFT, 8);
      // The swatch shows only while the background is opaque; Layout makes room for it or closes
      // the gap it leaves.
      opaque_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
        model_.OnOpaqueClicked(opaque_->GetValue());
        swatch_->Show(model_.opaque);
        Layout();
        Changed();
      });
      swatch_->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) {
        // The picker starts at the block's current background colour, and cancelling changes
        // nothing.
        COLORREF c = model_.block().backColor;
        if (!PickColour(this, c)) return;
        model_.OnBackColorChosen(c);
        swatch_->SetBitmap(CreateColorSwatch(48, 24, c));
        Changed();
      });
      // clear_ is created further down; this handler runs only on edits made after the
      // constructor, because the fill below uses ChangeValue, which sends no text event.
      edit_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
        model_.OnTextChanged(FromWx(edit_->GetValue()));
        clear_->Enable(model_.clearEnabled);
        Changed();
      });
    } else {
      auto* logoRow = new wxBoxSizer(wxHORIZONTAL);
      auto* choose = new wxButton(this, WatermarkPageModel::kLogoButton, T(texts, L"LOGO_IMAGE"));
      logoRow->Add(choose, 0, wxALIGN_TOP | wxRIGHT, 8);
      logo_ = new CDIBStatic(this, WatermarkPageModel::kLogoPreview, wxDefaultPosition, wxSize(120, 90));
      logo_->SetApplyEdits(false);
      SetAccessibleName(logo_, "Logo preview");
      logoRow->Add(logo_, 0);
      form->Add(logoRow, 0, wxBOTTOM, 6);
      // The model loads the chosen logo into the preview through this callback and receives
      // LoadFile's result.
      model_.loadLogoPreview = [this](const std::wstring& p) { return logo_->LoadFile(p); };
      choose->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnChooseLogo(); });
    }
    clear_ = new wxButton(this, WatermarkPageModel::kClear,
                          T(texts_, text ? L"CLEAR_TEXT_WATERMARK" : L"CLEAR_LOGO_IMAGE"));
    form->Add(clear_, 0, wxBOTTOM, 8);
    clear_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
      model_.OnClear();
      // ChangeValue empties the edit without a text event, since OnClear has already updated the
      // model.
      if (edit_) edit_->ChangeValue(wxString());
      // The logo preview is emptied only when the model's path is empty after the clear.
      if (logo_ && model_.path.empty()) {
        picture::CxImage empty;
        logo_->SetImage(empty);
      }
      clear_->Enable(model_.clearEnabled);
      Changed();
    });

    auto* grid = new wxFlexGridSizer(2, 6, 8);
    grid->Add(new wxStaticText(this, 1102, T(texts, L"IDC_STATIC_TRANSPARENCY")), 0, wxALIGN_CENTRE_VERTICAL);
    auto* transparencyRow = new wxBoxSizer(wxHORIZONTAL);
    slider_ = new wxSlider(this, WatermarkPageModel::kSlider, 0, 0, 100, wxDefaultPosition, wxSize(150, -1));
    SetAccessibleName(slider_, ToWx(texts.English(L"IDC_STATIC_TRANSPARENCY")));
    transparency_ = new wxTextCtrl(this, WatermarkPageModel::kTransparency, wxString(), wxDefaultPosition,
                                   wxSize(50, -1));
    SetAccessibleName(transparency_, "Transparency value");
    transparencyRow->Add(slider_, 1, wxEXPAND);
    transparencyRow->Add(transparency_, 0, wxLEFT, 4);
    grid->Add(transparencyRow, 1, wxEXPAND);
    grid->Add(new wxStaticText(this, 1108, T(texts, L"IDC_STATIC_POS")), 0, wxALIGN_CENTRE_VERTICAL);
    // Open fills model_.positions and the other fields, so it must run before the position list is
    // built from them and before the offset spin controls take their start values.
    model_.Open(texts);
    position_ = MakeChoice(this, WatermarkPageModel::kPosition, model_.positions, ToWx(texts.English(L"IDC_STATIC_POS")));
    grid->Add(position_, 1, wxEXPAND);
    grid->Add(new wxStaticText(this, 1097, T(texts, L"IDC_STATIC_XY")), 0, wxALIGN_CENTRE_VERTICAL);
    offsetX_ = new wxSpinCtrl(this, WatermarkPageModel::kOffsetX, wxString(), wxDefaultPosition, wxSize(110, -1),
                              wxSP_ARROW_KEYS, -WatermarkPageModel::kOffsetLimit, WatermarkPageModel::kOffsetLimit,
                              model_.offsetX);
    SetAccessibleName(offsetX_, ToWx(texts.English(L"IDC_STATIC_XY")));
    grid->Add(offsetX_, 0);
    grid->Add(new wxStaticText(this, 1105, T(texts, L"IDC_STATIC_XY2")), 0, wxALIGN_CENTRE_VERTICAL);
    offsetY_ = new wxSpinCtrl(this, WatermarkPageModel::kOffsetY, wxString(), wxDefaultPosition, wxSize(110, -1),
                              wxSP_ARROW_KEYS, -WatermarkPageModel::kOffsetLimit, WatermarkPageModel::kOffsetLimit,
                              model_.offsetY);
    SetAccessibleName(offsetY_, ToWx(texts.English(L"IDC_STATIC_XY2")));
    grid->Add(offsetY_, 0);
    form->Add(grid, 0, wxEXPAND | wxBOTTOM, 8);
    link_ = new CUrlStatic(this, WatermarkPageModel::kLink, T(texts, L"NEED_MORE"));
    // The link's address is a text of the current language.
    link_->SetURL(texts.Get(L"WATERM_URL"));
    form->Add(link_, 0, wxTOP, 4);

    preview_ = new CDIBStatic(this, WatermarkPageModel::kPreview, wxDefaultPosition, wxSize(320, 240));
    SetAccessibleName(preview_, "Watermark preview");
    sizer->Add(form, 0, wxALL, 10);
    sizer->Add(preview_, 1, wxEXPAND | wxALL, 10);
    SetSizer(sizer);

    // The fields from the model, without storing anything back.
    if (edit_) edit_->ChangeValue(ToWx(model_.text));
    if (fontLabel_) fontLabel_->SetLabel(ToWx(model_.fontLabel));
    if (opaque_) opaque_->SetValue(model_.opaque);
    if (swatch_) swatch_->Show(model_.opaque);
    slider_->SetValue(model_.transparency);
    transparency_->ChangeValue(ToWx(model_.transparencyText));
    clear_->Enable(model_.clearEnabled);
    ApplyEditAlignment();
    // The picture is loaded into the preview only when its extension names a known image format;
    // an empty path shows no picture.
    if (!picturePath.empty() && picture::GetImageFormatFromExt(picturePath) != picture::IMAGE_FORMAT_UNKNOWN)
      preview_->LoadFile(picturePath);

    // These handlers are bound after the fills above, so setting the start values does not reach
    // the model.
    position_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
      model_.OnPositionSelected(position_->GetSelection());
      Changed();
    });
    auto offsets = [this] {
      model_.OnOffsetsChanged(offsetX_->GetValue(), offsetY_->GetValue());
      Changed();
    };
    // Both spin events and text events report the offsets, so typed values reach the model as well
    // as arrow clicks; each report passes both offsets together.
    offsetX_->Bind(wxEVT_SPINCTRL, [offsets](wxSpinEvent&) { offsets(); });
    offsetY_->Bind(wxEVT_SPINCTRL, [offsets](wxSpinEvent&) { offsets(); });
    offsetX_->Bind(wxEVT_TEXT, [offsets](wxCommandEvent&) { offsets(); });
    offsetY_->Bind(wxEVT_TEXT, [offsets](wxCommandEvent&) { offsets(); });
    // As in the Options dialog, the transparency text follows the slider only when the thumb is
    // let go or the slider is moved with keys.
    auto released = [this](wxScrollEvent& e) {
      model_.OnSliderReleased(slider_->GetValue());
      transparency_->ChangeValue(ToWx(model_.transparencyText));
      Changed();
      e.Skip();
    };
    slider_->Bind(wxEVT_SCROLL_THUMBRELEASE, released);
    slider_->Bind(wxEVT_SCROLL_CHANGED, released);
  }

  // The sheet redraws both pages' previews after a change on either.
  std::function<void()> onChanged;
  // RefreshPreview redraws this page's preview; the sheet calls it on both pages.
  void RedrawPreview() { preview_->RefreshPreview(); }

 private:
  void Changed() {
    if (onChanged) onChanged();
  }
  void ApplyEditAlignment() {
    if (!edit_) return;
    // editAlign 1 means centre, 2 means right and any other value means left. All three alignment
    // flags are cleared first so that only one is set.
    const long style = model_.editAlign == 1 ? wxTE_CENTRE : model_.editAlign == 2 ? wxTE_RIGHT : wxTE_LEFT;
    edit_->SetWindowStyleFlag((edit_->GetWindowStyleFlag() & ~(wxTE_CENTRE | wxTE_RIGHT | wxTE_LEFT)) | style);
    edit_->Refresh();
  }
  void OnFont() {
    wxFontData data;
    const app::WatermarkBlock& b = model_.block();
    // With no face name stored, the font dialog opens at its own default font, but the colour is
    // still set below.
    if (b.font.lfFaceName[0] != 0) {
      std::wstring face;
      // The face name is copied up to its first NUL, since lfFaceName is a fixed-size array.
      for (wchar_t c : b.font.lfFaceName) {
        if (c == 0) break;
        face += c;
      }
      // A stored point size of 0 or less opens at 10, and a weight of 600 or more counts as bold.
      wxFont font(wxFontInfo(b.pointSize > 0 ? b.pointSize : 10)
                      .FaceName(ToWx(face))
                      .Bold(b.font.lfWeight >= 600)
                      .Italic(b.font.lfItalic != 0)
                      .Underlined(b.font.lfUnderline != 0)
                      .Strikethrough(b.font.lfStrikeOut != 0));
      data.SetInitialFont(font);
    }
    data.SetColour(ToWxColour(b.color));
    data.EnableEffects(true);
    wxFontDialog dialog(this, data);
    if (dialog.ShowModal() != wxID_OK) return;
    const wxFontData& chosen = dialog.GetFontData();
    const wxFont font = chosen.GetChosenFont();
    // The fields the text watermark is drawn from: face, the em height in
    // pixels at 96 per inch (negative, as a requested character height),
    // weight, italic, underline, strike-out.
    LOGFONTW lf{};
    const std::wstring face = FromWx(font.GetFaceName());
    // Copying stops one character short of the array, so the zero-initialised LOGFONTW keeps a
    // terminating NUL even for a long face name.
    for (size_t i = 0; i < face.size() && i + 1 < std::size(lf.lfFaceName); ++i) lf.lfFaceName[i] = face[i];
    const int points = font.GetPointSize();
    // Points are converted to pixels at 96 per inch, rounded to the nearest pixel by adding half
    // of 72. For example, 11 pt gives -(1056 + 36) / 72 = -15, against an exact value of 14.67.
    lf.lfHeight = -(points * 96 + 36) / 72;
    lf.lfWeight = font.GetNumericWeight();
    lf.lfItalic = font.GetStyle() == wxFONTSTYLE_ITALIC ? 1 : 0;
    lf.lfUnderline = font.GetUnderlined() ? 1 : 0;
    lf.lfStrikeOut = font.GetStrikethrough() ? 1 : 0;
    // The size is passed in tenths of a point (120 for 12 pt) and the chosen colour as a COLORREF.
    model_.OnFontChosen(lf, points * 10, FromWxColour(chosen.GetColour()));
    fontLabel_->SetLabel(ToWx(model_.fontLabel));
    Layout();
    Changed();
  }
  void OnChooseLogo() {
    wxFileDialog dialog(this, T(texts_, L"LOGO_IMAGE"), wxString(), wxString(), T(texts_, L"FILE_TEMPLATE"),
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_PREVIEW);
    // Cancel changes nothing. The chosen file must exist, and the model decides whether Clear
    // becomes available.
    if (dialog.ShowModal() != wxID_OK) return;
    model_.OnLogoChosen(FromWx(dialog.GetPath()));
    clear_->Enable(model_.clearEnabled);
    Changed();
  }

  WatermarkPageModel model_;
  const TextLookup& texts_;
  wxTextCtrl* edit_ = nullptr;
  wxStaticText* fontLabel_ = nullptr;
  wxCheckBox* opaque_ = nullptr;
  wxStaticBitmap* swatch_ = nullptr;
  CDIBStatic* logo_ = nullptr;
  wxButton* clear_ = nullptr;
  wxSlider* slider_ = nullptr;
  wxTextCtrl* transparency_ = nullptr;
  wxChoice* position_ = nullptr;
  wxSpinCtrl* offsetX_ = nullptr;
  wxSpinCtrl* offsetY_ = nullptr;
  CUrlStatic* link_ = nullptr;
  CDIBStatic* preview_ = nullptr;
};

}  // namespace

bool RunWatermarkDialog(wxWindow* parent, const TextLookup& texts, const std::wstring& picturePath) {
  // Both pages are built inside RunWithSettingsSnapshot and edit app::theSettings' watermark and
  // logo blocks. The lambda returns the sheet's result, true for OK.
  return RunWithSettingsSnapshot(app::theSettings, [&] {
    wxDialog sheet(parent, wxID_ANY, T(texts, L"WATERMARS"), wxDefaultPosition, wxDefaultSize,
                   wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* book = new wxNotebook(&sheet, wxID_ANY);
    SetAccessibleName(book, "Watermark pages");
    auto* textPage = new WatermarkPageView(book, WatermarkPageModel::Mode::kText, app::theSettings.watermarkBlock,
                                           texts, picturePath);
    auto* logoPage = new WatermarkPageView(book, WatermarkPageModel::Mode::kLogo, app::theSettings.logoBlock, texts,
                                           picturePath);
    book->AddPage(textPage, T(texts, L"TEXT_WATERMARK"));
    book->AddPage(logoPage, T(texts, L"LOGO_IMAGE"));
    // A change on either page redraws both previews, so both stay current after any edit.
    textPage->onChanged = [textPage, logoPage] {
      textPage->RedrawPreview();
      logoPage->RedrawPreview();
    };
    // The logo page gets a copy of the same function, which holds both page pointers; the notebook
    // owns both pages for as long as the sheet exists.
    logoPage->onChanged = textPage->onChanged;
    sizer->Add(book, 1, wxEXPAND | wxALL, 6);
    auto* buttons = new wxStdDialogButtonSizer();
    // Unlike AddButtons, this OK button has no handler of its own, so wx's default handling ends
    // the sheet with wxID_OK.
    buttons->AddButton(new wxButton(&sheet, wxID_OK, "OK"));
    buttons->AddButton(new wxButton(&sheet, wxID_CANCEL, T(texts, L"IDCANCEL")));
    buttons->Realize();
    sizer->Add(buttons, 0, wxALL | wxALIGN_RIGHT, 8);
    sheet.SetSizerAndFit(sizer);
    sheet.CentreOnParent();
    return sheet.ShowModal() == wxID_OK;
  });
}

CPreviewDlg::CPreviewDlg(wxWindow* parent, const picture::CxImage* shown, const TextLookup& texts)
    : wxDialog(parent, wxID_ANY, T(texts, L"RES_PREVIEW"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      shown_(shown) {
  // The grey fills the area around the canvas; the canvas itself is cleared to white on each
  // paint.
  SetBackgroundColour(wxColour(192, 192, 192));
  // A null or invalid picture gives a size of 0 x 0 and no bitmap, but PreviewDialogRect still
  // places the dialog.
  const Size picture = shown_ && shown_->IsValid()
                           ? Size{static_cast<int>(shown_->GetWidth()), static_cast<int>(shown_->GetHeight())}
                           : Size{};
  if (picture.width > 0 && picture.height > 0) {
    bitmap_ = wxBitmap(ToWxImage(*shown_));
  }
  canvas_ = new wxWindow(this, 80, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE);
  canvas_->SetName("Image Preview Canvas");
  SetAccessibleName(canvas_, "Image Preview Canvas");
  // wxBG_STYLE_PAINT leaves erasing to the paint handler, as wxAutoBufferedPaintDC requires.
  canvas_->SetBackgroundStyle(wxBG_STYLE_PAINT);
  canvas_->Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(canvas_);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    if (!bitmap_.IsOk()) return;
    const wxSize size = canvas_->GetClientSize();
    wxImage image = bitmap_.ConvertToImage();
    // The bitmap is scaled to the canvas client size on every paint, so its shape follows the
    // canvas that LayoutCanvas sizes.
    if (size.x > 0 && size.y > 0) dc.DrawBitmap(wxBitmap(image.Scale(size.x, size.y, wxIMAGE_QUALITY_HIGH)), 0, 0);
  });
  const wxRect screen = wxGetClientDisplayRect();
  const Rect place = PreviewDialogRect(picture, Size{screen.width, screen.height});
  SetClientSize(place.width, place.height);
  // A rect at 0, 0 makes the dialog cover the screen's work area; any other rect is centred at the
  // client size set above.
  if (place.x == 0 && place.y == 0) {
    SetSize(screen);
  } else {
    Centre();
  }
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    LayoutCanvas();
    e.Skip();
  });
  auto end = [this](wxMouseEvent&) { EndModal(wxID_OK); };
  // Mouse clicks do not travel to the parent window, so both the dialog and the canvas bind the
  // left click that ends the preview.
  Bind(wxEVT_LEFT_DOWN, end);
  canvas_->Bind(wxEVT_LEFT_DOWN, end);
  LayoutCanvas();
}

void CPreviewDlg::LayoutCanvas() {
  const wxSize client = GetClientSize();
  const Size picture = bitmap_.IsOk() ? Size{bitmap_.GetWidth(), bitmap_.GetHeight()} : Size{};
  // FitPreviewCanvas takes the client size and the bitmap size (0 x 0 when there is no bitmap) and
  // returns the canvas rectangle.
  canvas_->SetSize(ToWx(FitPreviewCanvas(Size{client.x, client.y}, picture)));
  canvas_->Refresh();
}

CUrlStatic::CUrlStatic(wxWindow* parent, int id, const wxString& label) : wxStaticText(parent, id, label) {
  wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  font.SetUnderlined(true);
  SetFont(font);
  SetForegroundColour(wxColour(0, 0, 255));
  SetCursor(wxCursor(wxCURSOR_HAND));
  Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) {
    // When both a command and a target are set, a click sends that command as a menu event instead
    // of opening the address.
    if (command_ != 0 && target_ != nullptr) {
      wxCommandEvent command(wxEVT_MENU, command_);
      target_->ProcessEvent(command);
      return;
    }
    // Addresses come from language files: only web and mail links open.
    online::OpenWebPage(address_);
  });
}

// The address is kept for the next click; it is not checked here.
void CUrlStatic::SetURL(const std::wstring& address) { address_ = address; }

void CUrlStatic::SetCommand(int command, wxEvtHandler* target) {
  // A command of 0 or a null target leaves the label opening its address.
  command_ = command;
  target_ = target;
}

}  // namespace window
