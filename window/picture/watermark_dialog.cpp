/*
 * Builds the watermark sheet: a notebook with a text page and a logo page. Each page is a
 * WatermarkPageView over its own WatermarkPageModel, and the model is bound to one block of the
 * global settings. A control event calls the model's handler, which writes into the block at once,
 * and the page then calls onChanged, which the sheet sets to redraw both previews. The fields are
 * filled in without raising change events, or before their handlers are bound, so opening a page
 * stores nothing. RunWithSettingsSnapshot wraps the sheet, so the settings are put back unless it
 * ends with OK.
 */
#include "window/picture/watermark_dialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/fontdlg.h>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/panel.h>
#include <wx/textctrl.h>

#include <functional>
#include <iterator>

#include "app/settings.h"
#include "picture/image_format.h"
#include "window/common/accessibility_wx.h"
#include "window/common/support_wx.h"
#include "window/picture/dialog_controls_wx.h"
#include "window/picture/picture_preview_ctrl.h"
#include "window/picture/url_static_ctrl.h"
#include "window/picture/watermark_dialog_model.h"

namespace window {

namespace {

// One page of the watermark sheet.
class WatermarkPageView : public wxPanel {
 public:
  // Builds either the text controls or the logo controls, by mode, and then the rows both pages
  // share. The model must be opened before the position choice and the offset spins are made,
  // because they take its list and offsets.
  WatermarkPageView(wxWindow* parent, WatermarkPageModel::Mode mode, app::WatermarkBlock& block,
                    const TextLookup& texts, const std::wstring& picturePath)
      : wxPanel(parent, wxID_ANY), model_(mode, block), texts_(texts) {
    const bool text = mode == WatermarkPageModel::Mode::kText;
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    auto* form = new wxBoxSizer(wxVERTICAL);
    if (text) {
      form->Add(new wxStaticText(this, 1107, KeyText(texts, L"IDC_STATIC_WTEXT")), 0, wxBOTTOM, 4);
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
      // Button i sends alignment code i (0 left, 1 centre, 2 right), which is the code that
      // OnAlign and ApplyEditAlignment expect.
      for (int i = 0; i < 3; ++i) {
        auto* b = new wxButton(this, aligns[i].first, wxString::FromUTF8(marks[i]), wxDefaultPosition,
                               wxSize(40, -1), wxBU_EXACTFIT);
        SetAccessibleName(b, aligns[i].second);
        b->Bind(wxEVT_BUTTON, [this, i](wxCommandEvent&) {
          model_.OnAlign(i);
          ApplyEditAlignment();
          Changed();
        });
        tools->Add(b, 0, wxRIGHT, 2);
      }
      auto* font = new wxButton(this, 1093, KeyText(texts, L"IDC_BUTTON_FONT"));
      font->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnFont(); });
      tools->Add(font, 0, wxLEFT, 8);
      fontLabel_ = new wxStaticText(this, WatermarkPageModel::kFontLabel, wxString());
      tools->Add(fontLabel_, 0, wxALIGN_CENTRE_VERTICAL | wxLEFT, 8);
      form->Add(tools, 0, wxBOTTOM, 6);
      opaque_ = new wxCheckBox(this, WatermarkPageModel::kOpaque, KeyText(texts, L"IDC_CHECK_BGCOLOR"));
      auto* opaqueRow = new wxBoxSizer(wxHORIZONTAL);
      opaqueRow->Add(opaque_, 0, wxALIGN_CENTRE_VERTICAL);
      form->Add(opaqueRow, 0, wxBOTTOM, 6);
      swatch_ = MakeSwatch(this, WatermarkPageModel::kSwatch, block.backColor, ToWx(texts.English(L"IDC_CHECK_BGCOLOR")));
      opaqueRow->Add(swatch_, 0, wxLEFT, 8);
      opaque_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
        model_.OnOpaqueClicked(opaque_->GetValue());
        // The swatch shows only while the box is checked, and Layout reflows the row when it
        // appears or hides.
        swatch_->Show(model_.opaque);
        Layout();
        Changed();
      });
      swatch_->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) {
        // The picker starts from the stored colour. When PickColour returns false, the block and
        // the swatch keep their old colour.
        COLORREF c = model_.block().backColor;
        if (!PickColour(this, c)) return;
        model_.OnBackColorChosen(c);
        swatch_->SetBitmap(CreateColorSwatch(48, 24, c));
        Changed();
      });
      // Each keystroke stores the text in the block at once, cut to length by the model, and
      // updates Clear.
      edit_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
        model_.OnTextChanged(FromWx(edit_->GetValue()));
        // clear_ is created further down. It is set before any text event can arrive, because the
        // text is filled in with ChangeValue, which sends none.
        clear_->Enable(model_.clearEnabled);
        Changed();
      });
    } else {
      auto* logoRow = new wxBoxSizer(wxHORIZONTAL);
      auto* choose = new wxButton(this, WatermarkPageModel::kLogoButton, KeyText(texts, L"LOGO_IMAGE"));
      logoRow->Add(choose, 0, wxALIGN_TOP | wxRIGHT, 8);
      logo_ = new CDIBStatic(this, WatermarkPageModel::kLogoPreview, wxDefaultPosition, wxSize(120, 90));
      logo_->SetApplyEdits(false);
      SetAccessibleName(logo_, "Logo preview");
      logoRow->Add(logo_, 0);
      form->Add(logoRow, 0, wxBOTTOM, 6);
      // Set before the model opens, so that opening loads the stored logo path into the thumbnail
      // through this callback.
      model_.loadLogoPreview = [this](const std::wstring& p) { return logo_->LoadFile(p); };
      choose->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnChooseLogo(); });
    }
    // A single Clear button serves both modes: it empties the text on the text page and the logo
    // path on the logo page.
    clear_ = new wxButton(this, WatermarkPageModel::kClear,
                          KeyText(texts_, text ? L"CLEAR_TEXT_WATERMARK" : L"CLEAR_LOGO_IMAGE"));
    form->Add(clear_, 0, wxBOTTOM, 8);
    clear_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
      model_.OnClear();
      if (edit_) edit_->ChangeValue(wxString());
      // On the logo page, the thumbnail is blanked by giving it an empty image once the model's
      // path is empty.
      if (logo_ && model_.path.empty()) {
        picture::CxImage empty;
        logo_->SetImage(empty);
      }
      clear_->Enable(model_.clearEnabled);
      Changed();
    });

    auto* grid = new wxFlexGridSizer(2, 6, 8);
    grid->Add(new wxStaticText(this, 1102, KeyText(texts, L"IDC_STATIC_TRANSPARENCY")), 0, wxALIGN_CENTRE_VERTICAL);
    auto* transparencyRow = new wxBoxSizer(wxHORIZONTAL);
    // Range 0 to 100 with a start of 0. The real value is set from the model after the layout.
    slider_ = new wxSlider(this, WatermarkPageModel::kSlider, 0, 0, 100, wxDefaultPosition, wxSize(150, -1));
    SetAccessibleName(slider_, ToWx(texts.English(L"IDC_STATIC_TRANSPARENCY")));
    transparency_ = new wxTextCtrl(this, WatermarkPageModel::kTransparency, wxString(), wxDefaultPosition,
                                   wxSize(50, -1));
    SetAccessibleName(transparency_, "Transparency value");
    transparencyRow->Add(slider_, 1, wxEXPAND);
    transparencyRow->Add(transparency_, 0, wxLEFT, 4);
    grid->Add(transparencyRow, 1, wxEXPAND);
    grid->Add(new wxStaticText(this, 1108, KeyText(texts, L"IDC_STATIC_POS")), 0, wxALIGN_CENTRE_VERTICAL);
    // Loads the model from the block and fills the position list, which MakeChoice just below
    // needs.
    model_.Open(texts);
    position_ = MakeChoice(this, WatermarkPageModel::kPosition, model_.positions, ToWx(texts.English(L"IDC_STATIC_POS")));
    grid->Add(position_, 1, wxEXPAND);
    grid->Add(new wxStaticText(this, 1097, KeyText(texts, L"IDC_STATIC_XY")), 0, wxALIGN_CENTRE_VERTICAL);
    // The spin accepts -kOffsetLimit to kOffsetLimit (-500 to 500) and starts at the offset that
    // Open read.
    offsetX_ = new wxSpinCtrl(this, WatermarkPageModel::kOffsetX, wxString(), wxDefaultPosition, wxSize(110, -1),
                              wxSP_ARROW_KEYS, -WatermarkPageModel::kOffsetLimit, WatermarkPageModel::kOffsetLimit,
                              model_.offsetX);
    SetAccessibleName(offsetX_, ToWx(texts.English(L"IDC_STATIC_XY")));
    grid->Add(offsetX_, 0);
    grid->Add(new wxStaticText(this, 1105, KeyText(texts, L"IDC_STATIC_XY2")), 0, wxALIGN_CENTRE_VERTICAL);
    offsetY_ = new wxSpinCtrl(this, WatermarkPageModel::kOffsetY, wxString(), wxDefaultPosition, wxSize(110, -1),
                              wxSP_ARROW_KEYS, -WatermarkPageModel::kOffsetLimit, WatermarkPageModel::kOffsetLimit,
                              model_.offsetY);
    SetAccessibleName(offsetY_, ToWx(texts.English(L"IDC_STATIC_XY2")));
    grid->Add(offsetY_, 0);
    form->Add(grid, 0, wxEXPAND | wxBOTTOM, 8);
    // The link opens the address that the texts give under WATERM_URL.
    link_ = new CUrlStatic(this, WatermarkPageModel::kLink, KeyText(texts, L"NEED_MORE"));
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
    // The page preview loads the picture only when its extension names a known format; an empty
    // path or an unknown type leaves the preview empty.
    if (!picturePath.empty() && picture::GetImageFormatFromExt(picturePath) != picture::IMAGE_FORMAT_UNKNOWN)
      preview_->LoadFile(picturePath);

    position_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
      model_.OnPositionSelected(position_->GetSelection());
      Changed();
    });
    // Whichever spin changes, both offsets are stored together. Typing arrives as wxEVT_TEXT, so
    // each keystroke stores the new value too.
    auto offsets = [this] {
      model_.OnOffsetsChanged(offsetX_->GetValue(), offsetY_->GetValue());
      Changed();
    };
    offsetX_->Bind(wxEVT_SPINCTRL, [offsets](wxSpinEvent&) { offsets(); });
    offsetY_->Bind(wxEVT_SPINCTRL, [offsets](wxSpinEvent&) { offsets(); });
    offsetX_->Bind(wxEVT_TEXT, [offsets](wxCommandEvent&) { offsets(); });
    offsetY_->Bind(wxEVT_TEXT, [offsets](wxCommandEvent&) { offsets(); });
    // The transparency is taken only when the thumb is released or a change ends, not at each drag
    // step. The text box then shows the stored number, and Skip lets the slider's own handling go
    // on.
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
  // Has this page's preview redraw itself.
  void RedrawPreview() { preview_->RefreshPreview(); }

 private:
  // Does nothing while onChanged is empty, which is the case until the sheet assigns it after both
  // pages are built.
  void Changed() {
    if (onChanged) onChanged();
  }
  // editAlign 1 centres the text, 2 aligns it right, and any other value aligns it left. The old
  // alignment bits are cleared first, so only one is set.
  void ApplyEditAlignment() {
    if (!edit_) return;
    const long style = model_.editAlign == 1 ? wxTE_CENTRE : model_.editAlign == 2 ? wxTE_RIGHT : wxTE_LEFT;
    edit_->SetWindowStyleFlag((edit_->GetWindowStyleFlag() & ~(wxTE_CENTRE | wxTE_RIGHT | wxTE_LEFT)) | style);
    edit_->Refresh();
  }
  // Seeds the font dialog from the block when a face is stored: the size is 10 points when the
  // stored size is 0 or less, and a weight of 600 or more shows as bold. After OK, the chosen font
  // goes back into the block's LOGFONTW fields.
  void OnFont() {
    wxFontData data;
    const app::WatermarkBlock& b = model_.block();
    if (b.font.lfFaceName[0] != 0) {
      std::wstring face;
      // Copies the face up to its first zero character, or the whole array if it has none.
      for (wchar_t c : b.font.lfFaceName) {
        if (c == 0) break;
        face += c;
      }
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
    // Copies at most one character fewer than the array holds, so the zero-initialised last slot
    // stays the terminator.
    for (size_t i = 0; i < face.size() && i + 1 < std::size(lf.lfFaceName); ++i) lf.lfFaceName[i] = face[i];
    const int points = font.GetPointSize();
    // Adding 36 (half of 72) rounds to the nearest pixel: 11 points gives (1056 + 36) / 72 = 15,
    // which is stored as -15.
    lf.lfHeight = -(points * 96 + 36) / 72;
    lf.lfWeight = font.GetNumericWeight();
    lf.lfItalic = font.GetStyle() == wxFONTSTYLE_ITALIC ? 1 : 0;
    lf.lfUnderline = font.GetUnderlined() ? 1 : 0;
    lf.lfStrikeOut = font.GetStrikethrough() ? 1 : 0;
    // The size is passed in tenths of a point, and the model divides by 10, so whole points come
    // back unchanged.
    model_.OnFontChosen(lf, points * 10, FromWxColour(chosen.GetColour()));
    fontLabel_->SetLabel(ToWx(model_.fontLabel));
    Layout();
    Changed();
  }
  // A cancelled dialog changes nothing. A chosen file goes through the model, which may refuse it,
  // and Clear follows the model's decision.
  void OnChooseLogo() {
    wxFileDialog dialog(this, KeyText(texts_, L"LOGO_IMAGE"), wxString(), wxString(), KeyText(texts_, L"FILE_TEMPLATE"),
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_PREVIEW);
    if (dialog.ShowModal() != wxID_OK) return;
    model_.OnLogoChosen(ChosenPath(dialog));
    clear_->Enable(model_.clearEnabled);
    Changed();
  }

  // Bound to the settings block passed in, so every edit lands in the live settings.
  WatermarkPageModel model_;
  // Held by reference, so the TextLookup must outlive the page; it is read again when the logo
  // chooser opens.
  const TextLookup& texts_;
  // The text-only controls (edit_, fontLabel_, opaque_, swatch_) stay null on the logo page, and
  // logo_ stays null on the text page. Code shared by both modes tests them before use.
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

// Both pages edit theSettings' watermark and logo blocks directly. The snapshot wrapper restores
// the whole settings when ShowModal returns anything but OK.
bool RunWatermarkDialog(wxWindow* parent, const TextLookup& texts, const std::wstring& picturePath) {
  return RunWithSettingsSnapshot(app::theSettings, [&] {
    wxDialog sheet(parent, wxID_ANY, KeyText(texts, L"WATERMARS"), wxDefaultPosition, wxDefaultSize,
                   wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* book = new wxNotebook(&sheet, wxID_ANY);
    SetAccessibleName(book, "Watermark pages");
    auto* textPage = new WatermarkPageView(book, WatermarkPageModel::Mode::kText, app::theSettings.watermarkBlock,
                                           texts, picturePath);
    auto* logoPage = new WatermarkPageView(book, WatermarkPageModel::Mode::kLogo, app::theSettings.logoBlock, texts,
                                           picturePath);
    book->AddPage(textPage, KeyText(texts, L"TEXT_WATERMARK"));
    book->AddPage(logoPage, KeyText(texts, L"LOGO_IMAGE"));
    textPage->onChanged = [textPage, logoPage] {
      textPage->RedrawPreview();
      logoPage->RedrawPreview();
    };
    // Both pages get one copy of the same function, so a change on either page runs the same two
    // redraws.
    logoPage->onChanged = textPage->onChanged;
    sizer->Add(book, 1, wxEXPAND | wxALL, 6);
    auto* buttons = new wxStdDialogButtonSizer();
    buttons->AddButton(new wxButton(&sheet, wxID_OK, "OK"));
    buttons->AddButton(new wxButton(&sheet, wxID_CANCEL, KeyText(texts, L"IDCANCEL")));
    buttons->Realize();
    sizer->Add(buttons, 0, wxALL | wxALIGN_RIGHT, 8);
    sheet.SetSizerAndFit(sizer);
    sheet.CentreOnParent();
    return sheet.ShowModal() == wxID_OK;
  });
}

}  // namespace window
