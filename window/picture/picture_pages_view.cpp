/*
 * Builds the five picture pages as wx panels in the given notebook and ties each control to a page
 * model. A handler reads the typed fields into the model and calls its event method. Sync then
 * writes the model's values, texts, lists and enabled or shown states back to every control,
 * raising the syncing flag while it runs so that handlers that check the flag ignore its changes.
 * Rotate, effects and convert handlers write app::theSettings directly, and those that change the
 * picture redraw the preview through the host. Dialogs open through CallAfter, once the click
 * handler has returned.
 */
#include "window/picture/picture_pages_view.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/display.h>
#include <wx/image.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "app/settings.h"
#include "window/common/accessibility_wx.h"
#include "window/common/field_check.h"
#include "window/common/ids.h"
#include "window/common/support_wx.h"
#include "window/picture/angle_dialog.h"
#include "window/picture/canvas_dialog.h"
#include "window/picture/picture_preview_ctrl.h"
#include "window/picture/rename_dialog.h"
#include "window/picture/watermark_dialog.h"

namespace window {

namespace {

// A page that neither closes nor changes on Enter or Esc.
class PagePanel : public wxPanel {
 public:
  explicit PagePanel(wxWindow* parent) : wxPanel(parent, wxID_ANY) {
    // Escape, Enter and numpad Enter stop here without Skip, so they go no further up the window
    // chain; every other key is skipped on.
    Bind(wxEVT_CHAR_HOOK, [](wxKeyEvent& e) {
      if (e.GetKeyCode() == WXK_ESCAPE || e.GetKeyCode() == WXK_RETURN || e.GetKeyCode() == WXK_NUMPAD_ENTER) return;
      e.Skip();
    });
  }
};

// Copies a combo model into a choice; the selection is applied after the strings, so it is checked
// against the new item count.
void FillChoice(wxChoice* choice, const ComboModel& model) {
  wxArrayString items;
  for (const std::wstring& e : model.entries) items.Add(ToWx(e));
  // The strings are replaced only when they differ, so an unchanged list isn't rebuilt.
  if (choice->GetStrings() != items) choice->Set(items);
  // A selection outside the items, such as -1, leaves nothing selected.
  if (model.selection >= 0 && model.selection < static_cast<int>(choice->GetCount())) {
    choice->SetSelection(model.selection);
  } else {
    choice->SetSelection(wxNOT_FOUND);
  }
}

wxButton* IconButton(wxWindow* parent, int id, const char* mark, const wxString& name) {
  // The label is only a symbol mark, so the name goes to both the tooltip and the accessible name;
  // every button gets the same fixed 44 x 36 size.
  auto* b = new wxButton(parent, id, wxString::FromUTF8(mark), wxDefaultPosition, wxSize(44, 36), wxBU_EXACTFIT);
  b->SetToolTip(name);
  SetAccessibleName(b, name);
  return b;
}

// The small pictures beside the effects' check boxes.
wxBitmap EffectPicture(int kind) {
  // All three pictures share one 40 x 30 gradient: kind 0 is its grey, kind 1 a brightened copy,
  // and any other kind a warm tint of the grey.
  wxImage image(40, 30, false);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      // Red rises with x, green with y, and blue falls with x. The grey weights them 30, 59 and 11
      // percent. Example: at 0, 0 the colour is 60, 120, 220 and the grey is 113, so the tinted
      // pixel is 153, 133, 113.
      const int r = 60 + x * 4, g = 120 + y * 3, b = 220 - x * 3;
      const int grey = (r * 30 + g * 59 + b * 11) / 100;
      // Each channel is clamped to 0..255 before it is narrowed to a byte.
      const auto c = [](int v) { return static_cast<unsigned char>(std::clamp(v, 0, 255)); };
      if (kind == 0) {
        image.SetRGB(x, y, c(grey), c(grey), c(grey));
      } else if (kind == 1) {
        image.SetRGB(x, y, c(r + 30), c(g + 30), c(b));
      } else {
        image.SetRGB(x, y, c(grey + 40), c(grey + 20), c(grey));
      }
    }
  return wxBitmap(image);
}

}  // namespace

// The struct only points at the widgets; they are created as children of the notebook and its
// pages.
struct PicturePagesView::Views {
  wxNotebook* tab = nullptr;
  // Convert.
  wxPanel* convert = nullptr;
  wxStaticText* formatLabel = nullptr;
  wxChoice* format = nullptr;
  wxStaticBox* group = nullptr;
  wxRadioButton* folders = nullptr;
  wxRadioButton* messages = nullptr;
  wxStaticText* nameLabel = nullptr;
  wxTextCtrl* name = nullptr;
  wxCheckBox* images = nullptr;
  wxCheckBox* merge = nullptr;
  // The name edit's distance from the group's right edge, -1 until LayoutExportGroup measures it
  // on the first layout with the edit.
  int rightMargin = -1;
  // Resize.
  wxPanel* resize = nullptr;
  wxStaticText* widthLabel = nullptr;
  wxStaticText* heightLabel = nullptr;
  wxTextCtrl* width = nullptr;
  wxTextCtrl* height = nullptr;
  wxChoice* widthUnit = nullptr;
  wxChoice* heightUnit = nullptr;
  std::map<int, wxCheckBox*> checks;
  wxButton* canvas = nullptr;
  wxChoice* presets = nullptr;
  // Rotate, effects, tools.
  wxPanel* rotate = nullptr;
  wxPanel* effects = nullptr;
  wxPanel* tools = nullptr;
  std::vector<wxButton*> rotateButtons;
  wxCheckBox* autoRotate = nullptr;
  wxStaticText* changes = nullptr;
  std::map<int, wxCheckBox*> effectChecks;
  wxButton* rename = nullptr;
  wxButton* watermarks = nullptr;
  // True only while Sync runs; the convert handler and the width and height text handlers return
  // early while it is set.
  bool syncing = false;
};

// The pages are built before the tabs are added. The desktop size is set before the presets are
// filled, so the screen item can show it. Sync runs last to put the models' values on screen.
PicturePagesView::PicturePagesView(wxNotebook* tab, const TextLookup& texts, Host host, bool allTabs)
    : texts_(texts),
      host_(std::move(host)),
      resize_(texts),
      convert_(texts),
      tools_({kIdPageWatermarks, kIdPageRename}),
      rotate_({kIdPageChanges, kIdPageAutoRotate}),
      effects_({kIdPageGrayscale, kIdPageNormalize}),
      views_(std::make_unique<Views>()) {
  views_->tab = tab;
  BuildConvertPage();
  BuildResizePage();
  BuildRotatePage();
  BuildEffectsPage();
  BuildToolsPage();
  AddTabs(allTabs);
  // The full geometry of display 0 is taken as the screen size.
  const wxRect desktop = wxDisplay(0u).GetGeometry();
  resize_.screen = Size{desktop.width, desktop.height};
  resize_.FillSizePresets();
  Sync();
}

PicturePagesView::~PicturePagesView() = default;

void PicturePagesView::RefreshPreview() {
  // Nothing is redrawn when the host has no preview getter or the getter returns null.
  if (CDIBStatic* preview = host_.preview ? host_.preview() : nullptr) preview->RefreshPreview();
}

// Accessible names use the English text whatever the interface language.
wxString PicturePagesView::English(const wchar_t* key) const { return ToWx(texts_.English(key)); }

// The convert page: output format and what a PST export takes; its group follows the page's size.
void PicturePagesView::BuildConvertPage() {
  Views& v = *views_;
  wxNotebook* tab = v.tab;
  v.convert = new PagePanel(tab);
  v.formatLabel = new wxStaticText(v.convert, ConvertPageModel::kFormatLabel, wxString(), wxPoint(10, 14));
  v.format = new wxChoice(v.convert, ConvertPageModel::kFormat, wxPoint(120, 10), wxSize(220, -1));
  SetAccessibleName(v.format, English(L"IDC_STATIC_FORMAT"));
  // Centres the label on the choice's height: a 23-high choice and a 15-high label put the label
  // at y 14.
  v.formatLabel->Move(10, 10 + (v.format->GetSize().y - v.formatLabel->GetSize().y) / 2);
  v.group = new wxStaticBox(v.convert, ConvertPageModel::kGroup, wxString(), wxPoint(10, 48), wxSize(340, 150));
  v.folders = new wxRadioButton(v.convert, ConvertPageModel::kFolders, wxString(), wxPoint(22, 72), wxDefaultSize,
                                wxRB_GROUP);
  v.messages = new wxRadioButton(v.convert, ConvertPageModel::kMessages, wxString(), wxPoint(22, 98));
  v.nameLabel = new wxStaticText(v.convert, ConvertPageModel::kNameLabel, wxString(), wxPoint(22, 126));
  v.name = new wxTextCtrl(v.convert, ConvertPageModel::kName, wxString(), wxPoint(120, 122), wxSize(200, -1));
  SetAccessibleName(v.name, "Combined file name");
  // The name label and edit start hidden, and the images box shares their position.
  // StackExportRows closes that row up while they stay hidden.
  v.nameLabel->Hide();
  v.name->Hide();
  v.images = new wxCheckBox(v.convert, ConvertPageModel::kImages, wxString(), wxPoint(22, 126));
  v.merge = new wxCheckBox(v.convert, ConvertPageModel::kMerge, wxString(), wxPoint(22, 152));
  // The model takes the saved PST choices before any handler can store them back.
  convert_.Open(app::theSettings);
  // Every change copies the format, radios and boxes into the model, stores the PST options, saves
  // the settings and tells the host. It does nothing during Sync, so Sync's own writes never
  // trigger a save.
  auto storePst = [this] {
    Views& w = *views_;
    if (w.syncing) return;
    convert_.formats.selection = w.format->GetSelection();
    convert_.messagesMode = w.messages->GetValue();
    convert_.includeImages = w.images->GetValue();
    convert_.mergeSingle = w.merge->GetValue();
    convert_.StorePstOptions(app::theSettings);
    app::theSettings.Save();
    if (host_.exportModeChanged) host_.exportModeChanged();
  };
  v.format->Bind(wxEVT_CHOICE, [storePst](wxCommandEvent&) { storePst(); });
  v.folders->Bind(wxEVT_RADIOBUTTON, [storePst](wxCommandEvent&) { storePst(); });
  v.messages->Bind(wxEVT_RADIOBUTTON, [storePst](wxCommandEvent&) { storePst(); });
  v.images->Bind(wxEVT_CHECKBOX, [storePst](wxCommandEvent&) { storePst(); });
  v.merge->Bind(wxEVT_CHECKBOX, [storePst](wxCommandEvent&) { storePst(); });
  v.name->Bind(wxEVT_TEXT, [storePst](wxCommandEvent&) { storePst(); });
  // Runs on every size event of the page: the group and the name edit are stretched first, then
  // the rows inside are stacked.
  auto layoutGroup = [this] {
    Views& w = *views_;
    const wxSize client = w.convert->GetClientSize();
    std::optional<Rect> edit;
    // The edit is passed whenever it exists, hidden or not, so the right margin is measured from
    // its first rect.
    if (w.name) edit = FromWx(w.name->GetRect());
    auto layout = LayoutExportGroup(Size{client.x, client.y}, FromWx(w.group->GetRect()), edit, w.rightMargin);
    // A client too small for the group leaves the group and the edit at their sizes.
    if (layout) {
      w.group->SetSize(ToWx(layout->group));
      if (layout->nameEdit) w.name->SetSize(ToWx(*layout->nameEdit));
    }
    const auto control = [](int id, wxWindow* win) { return RowControl{id, FromWx(win->GetRect()), win->IsShown()}; };
    const std::vector<std::vector<RowControl>> rows = {
        {control(ConvertPageModel::kFolders, w.folders)},
        {control(ConvertPageModel::kMessages, w.messages)},
        {control(ConvertPageModel::kNameLabel, w.nameLabel), control(ConvertPageModel::kName, w.name)},
        {control(ConvertPageModel::kImages, w.images)},
        {control(ConvertPageModel::kMerge, w.merge)}};
    // With the group hidden the rows aren't moved, although the group may already have been
    // resized.
    if (!w.group->IsShown()) return;
    for (const RowControl& c : StackExportRows(rows)) {
      // Controls are found by id among the page's children; hidden ones come back with their old
      // rect.
      if (wxWindow* win = w.convert->FindWindow(c.id)) win->SetSize(ToWx(c.rect));
    }
  };
  v.convert->Bind(wxEVT_SIZE, [layoutGroup](wxSizeEvent& e) {
    // Skip lets the default size handling run as well.
    e.Skip();
    layoutGroup();
  });
}

// The resize page: the target size, its units and checks, the canvas and the size presets.
void PicturePagesView::BuildResizePage() {
  Views& v = *views_;
  wxNotebook* tab = v.tab;
  v.resize = new PagePanel(tab);
  auto* rs = new wxBoxSizer(wxVERTICAL);
  // Three columns (label, value, unit) for the width and height rows, with gaps of 6 and 8.
  auto* grid = new wxFlexGridSizer(3, 6, 8);
  v.widthLabel = new wxStaticText(v.resize, ResizePageModel::kWidthLabel, wxString());
  v.width = new wxTextCtrl(v.resize, ResizePageModel::kWidth, wxString(), wxDefaultPosition, wxSize(80, -1));
  v.widthUnit = new wxChoice(v.resize, ResizePageModel::kWidthUnit);
  v.heightLabel = new wxStaticText(v.resize, ResizePageModel::kHeightLabel, wxString());
  v.height = new wxTextCtrl(v.resize, ResizePageModel::kHeight, wxString(), wxDefaultPosition, wxSize(80, -1));
  v.heightUnit = new wxChoice(v.resize, ResizePageModel::kHeightUnit);
  SetAccessibleName(v.width, English(L"IDC_STATIC_WIDTH"));
  SetAccessibleName(v.height, English(L"IDC_STATIC_HEIGHT"));
  SetAccessibleName(v.widthUnit, "Width unit");
  SetAccessibleName(v.heightUnit, "Height unit");
  for (wxWindow* w : std::initializer_list<wxWindow*>{v.widthLabel, v.width, v.widthUnit, v.heightLabel, v.height,
                                                      v.heightUnit})
    grid->Add(w, 0, wxALIGN_CENTRE_VERTICAL);
  rs->Add(grid, 0, wxALL, 10);
  // Five check boxes are kept by id in checks so that Sync and readFields can reach them; the
  // canvas button isn't in the map.
  for (int id : {ResizePageModel::kAspect, ResizePageModel::kSwitchSides, ResizePageModel::kSmartCrop,
                 ResizePageModel::kNotSmaller, ResizePageModel::kHeightPriority}) {
    v.checks[id] = new wxCheckBox(v.resize, id, wxString());
    rs->Add(v.checks[id], 0, wxLEFT | wxBOTTOM, 6);
  }
  auto* bottom = new wxBoxSizer(wxHORIZONTAL);
  v.canvas = new wxButton(v.resize, ResizePageModel::kCanvas, wxString());
  v.presets = new wxChoice(v.resize, ResizePageModel::kPresets, wxDefaultPosition, wxSize(240, -1));
  SetAccessibleName(v.presets, English(L"PICK_SIZE"));
  bottom->Add(v.canvas, 0, wxRIGHT, 10);
  bottom->Add(v.presets, 0);
  rs->Add(bottom, 0, wxALL, 10);
  v.resize->SetSizer(rs);
  // Copies every field and check into the model and runs before each model handler, so the handler
  // works on what is on screen.
  auto readFields = [this] {
    Views& w = *views_;
    // value starts at the model's current width and is written back only when ReadIntField returns
    // false; 0 and 10000 are the bounds passed.
    long value = resize_.width;
    if (!ReadIntField(ResizePageModel::kWidth, FromWx(w.width->GetValue()), 0, 10000, value))
      resize_.width = static_cast<int>(value);
    value = resize_.height;
    if (!ReadIntField(ResizePageModel::kHeight, FromWx(w.height->GetValue()), 0, 10000, value))
      resize_.height = static_cast<int>(value);
    resize_.aspect = w.checks[ResizePageModel::kAspect]->GetValue();
    resize_.switchSides = w.checks[ResizePageModel::kSwitchSides]->GetValue();
    resize_.smartCrop = w.checks[ResizePageModel::kSmartCrop]->GetValue();
    resize_.notSmaller = w.checks[ResizePageModel::kNotSmaller]->GetValue();
    resize_.heightPriority = w.checks[ResizePageModel::kHeightPriority]->GetValue();
  };
  // Gives the model the shown picture's size, or 0 x 0 without a preview, in which case the model
  // converts against 1280 x 1024.
  auto pictureSize = [this] {
    CDIBStatic* preview = host_.preview ? host_.preview() : nullptr;
    resize_.shownWidth = preview ? preview->PictureWidth() : 0;
    resize_.shownHeight = preview ? preview->PictureHeight() : 0;
  };
  // The fields are read and the picture size set before the model converts. Sync afterwards shows
  // the converted value, the new unit lists and, for KB, the hidden and disabled controls.
  v.widthUnit->Bind(wxEVT_CHOICE, [=, this](wxCommandEvent&) {
    readFields();
    pictureSize();
    resize_.OnWidthUnitChanged(views_->widthUnit->GetSelection());
    Sync();
  });
  v.heightUnit->Bind(wxEVT_CHOICE, [=, this](wxCommandEvent&) {
    readFields();
    pictureSize();
    resize_.OnHeightUnitChanged(views_->heightUnit->GetSelection());
    Sync();
  });
  v.width->Bind(wxEVT_TEXT, [=, this](wxCommandEvent&) {
    // Typing only updates the model; no other control depends on it, so there is no Sync.
    if (!views_->syncing) readFields();
  });
  v.height->Bind(wxEVT_TEXT, [=, this](wxCommandEvent&) {
    if (!views_->syncing) readFields();
  });
  // Unchecking aspect may clear smart crop and not-smaller in the model, and Sync shows that.
  v.checks[ResizePageModel::kAspect]->Bind(wxEVT_CHECKBOX, [=, this](wxCommandEvent&) {
    readFields();
    resize_.OnAspectClicked();
    Sync();
  });
  v.checks[ResizePageModel::kSmartCrop]->Bind(wxEVT_CHECKBOX, [=, this](wxCommandEvent&) {
    readFields();
    // The smart-crop click recomputes the crop controls from the check's new value.
    resize_.UpdateCropControls();
    Sync();
  });
  // These three checks affect no other control, so reading them is enough.
  for (int id : {ResizePageModel::kSwitchSides, ResizePageModel::kHeightPriority, ResizePageModel::kNotSmaller})
    v.checks[id]->Bind(wxEVT_CHECKBOX, [=](wxCommandEvent&) { readFields(); });
  v.presets->Bind(wxEVT_CHOICE, [=, this](wxCommandEvent&) {
    readFields();
    // The model applies the preset and resets the list to its prompt, and Sync shows both.
    resize_.OnPresetSelected(views_->presets->GetSelection());
    Sync();
  });
  v.canvas->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    // The modal dialog runs after the click event returns. The picture on show is then loaded
    // again, but only when there is both a preview and a non-empty path.
    views_->resize->CallAfter([this] {
      RunCanvasDialog(views_->resize, texts_);
      CDIBStatic* preview = host_.preview ? host_.preview() : nullptr;
      const std::wstring path = host_.picturePath ? host_.picturePath() : std::wstring();
      if (preview && !path.empty()) preview->LoadImageAsync(path);
    });
  });
}

// The rotate page: a button per turn, the automatic rotation and the list of changes.
void PicturePagesView::BuildRotatePage() {
  Views& v = *views_;
  wxNotebook* tab = v.tab;
  v.rotate = new PagePanel(tab);
  auto* ro = new wxBoxSizer(wxVERTICAL);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  // Each button's symbol mark and name; the name serves as tooltip and accessible name.
  const struct {
    int id;
    const char* mark;
    const char* name;
  } rotateButtons[] = {{RotatePage::kRight, "\u21BB", "Rotate right"},
                       {RotatePage::kLeft, "\u21BA", "Rotate left"},
                       {RotatePage::kMirror, "\u21C6", "Mirror"},
                       {RotatePage::kFlip, "\u21C5", "Flip"},
                       {RotatePage::kFreeAngle, "\u2220", "Free angle"}};
  for (const auto& b : rotateButtons) {
    wxButton* button = IconButton(v.rotate, b.id, b.mark, b.name);
    v.rotateButtons.push_back(button);
    buttons->Add(button, 0, wxRIGHT, 4);
    // id is copied per button so each lambda knows which button it belongs to.
    const int id = b.id;
    button->Bind(wxEVT_BUTTON, [this, id](wxCommandEvent&) {
      app::SettingsOptions& s = app::theSettings;
      switch (id) {
        case RotatePage::kRight:
          RotatePage::RotateRight(s);
          break;
        case RotatePage::kLeft:
          RotatePage::RotateLeft(s);
          break;
        case RotatePage::kMirror:
          RotatePage::Mirror(s);
          break;
        case RotatePage::kFlip:
          RotatePage::Flip(s);
          break;
        // The free-angle button opens its dialog after the click returns and redraws the preview
        // only when RunAngleDialog returns true. The return skips the redraw below.
        default:
          views_->rotate->CallAfter([this] {
            if (RunAngleDialog(views_->rotate, texts_)) RefreshPreview();
          });
          return;
      }
      RefreshPreview();
    });
  }
  ro->Add(buttons, 0, wxALL, 10);
  v.autoRotate = new wxCheckBox(v.rotate, RotatePage::kAutoRotate, wxString());
  // The check starts from the saved setting.
  v.autoRotate->SetValue(app::theSettings.autoRotate != 0);
  v.autoRotate->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
    // While auto-rotation is on, all five buttons are disabled, the free-angle one included.
    const bool enabled = RotatePage::SetAutoRotate(app::theSettings, views_->autoRotate->GetValue());
    for (wxButton* b : views_->rotateButtons) b->Enable(enabled);
    RefreshPreview();
  });
  ro->Add(v.autoRotate, 0, wxLEFT | wxBOTTOM, 10);
  v.changes = new wxStaticText(v.rotate, kIdPageChanges, wxString());
  ro->Add(v.changes, 0, wxLEFT, 10);
  v.rotate->SetSizer(ro);
}

// The effects page: a check box and a sample picture per effect; either toggles it.
void PicturePagesView::BuildEffectsPage() {
  Views& v = *views_;
  wxNotebook* tab = v.tab;
  v.effects = new PagePanel(tab);
  // Two columns: the sample picture, then its check box.
  auto* ef = new wxFlexGridSizer(2, 8, 12);
  const struct {
    int check, picture, kind;
  } effects[] = {{EffectsPage::kGrayscale, EffectsPage::kGrayPicture, 0},
                 {EffectsPage::kNormalize, EffectsPage::kNormalizePicture, 1},
                 {EffectsPage::kSepia, EffectsPage::kSepiaPicture, 2}};
  for (const auto& e : effects) {
    auto* pic = new wxStaticBitmap(v.effects, e.picture, EffectPicture(e.kind));
    // The sepia check gets a fixed label; grayscale and normalise take theirs from the effects
    // text page in Sync.
    auto* check = new wxCheckBox(v.effects, e.check, e.check == EffectsPage::kSepia ? wxString("Sepia") : wxString());
    SetAccessibleName(pic, e.kind == 0 ? "Grayscale picture" : e.kind == 1 ? "Normalize picture" : "Sepia picture");
    v.effectChecks[e.check] = check;
    ef->Add(pic, 0);
    ef->Add(check, 0, wxALIGN_CENTRE_VERTICAL);
    const int checkId = e.check, pictureId = e.picture;
    check->Bind(wxEVT_CHECKBOX, [this, checkId](wxCommandEvent&) {
      // Toggle's result is ignored here because the check box already shows its own new value.
      EffectsPage::Toggle(app::theSettings, checkId);
      RefreshPreview();
    });
    pic->Bind(wxEVT_LEFT_UP, [this, pictureId, checkId](wxMouseEvent&) {
      // The sepia picture toggles nothing, so the click ends here.
      if (!EffectsPage::Toggle(app::theSettings, pictureId)) return;
      const app::SettingsOptions& s = app::theSettings;
      // Only the grayscale and normalise pictures reach this line, so the check is set from
      // whichever of those two settings was just toggled.
      views_->effectChecks[checkId]->SetValue(checkId == EffectsPage::kGrayscale ? s.grayscale != 0
                                                                                  : s.normalizeColors != 0);
      RefreshPreview();
    });
  }
  auto* efBox = new wxBoxSizer(wxVERTICAL);
  efBox->Add(ef, 0, wxALL, 10);
  v.effects->SetSizer(efBox);
}

// The tools page: the rename and watermark dialogs.
void PicturePagesView::BuildToolsPage() {
  Views& v = *views_;
  wxNotebook* tab = v.tab;
  v.tools = new PagePanel(tab);
  auto* to = new wxBoxSizer(wxHORIZONTAL);
  v.rename = new wxButton(v.tools, ToolsPage::kRename, wxString());
  v.watermarks = new wxButton(v.tools, ToolsPage::kWatermarks, wxString());
  // AddTabs enables it again when the tools page is offered as a tab.
  v.watermarks->Disable();
  to->Add(v.rename, 0, wxALL, 10);
  to->Add(v.watermarks, 0, wxALL, 10);
  v.tools->SetSizer(to);
  v.rename->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    // The rename dialog opens after the click event returns.
    views_->tools->CallAfter([this] { RunRenameDialog(views_->tools, texts_); });
  });
  v.watermarks->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    views_->tools->CallAfter([this] {
      // The watermark dialog gets the current picture's path, or an empty one without a host
      // getter; the preview is redrawn after it closes.
      RunWatermarkDialog(views_->tools, texts_, host_.picturePath ? host_.picturePath() : std::wstring());
      RefreshPreview();
    });
  });
}

// The convert page is the main window's only tab; `allTabs` offers the
// other four as tabs too, else they stay hidden.
void PicturePagesView::AddTabs(bool allTabs) {
  Views& v = *views_;
  wxNotebook* tab = v.tab;
  tab->AddPage(v.convert, "Convert");
  if (allTabs) {
    tab->AddPage(v.resize, "Resize");
    tab->AddPage(v.rotate, "Rotate");
    tab->AddPage(v.effects, "Effects");
    tab->AddPage(v.tools, "Tools");
    v.watermarks->Enable();  // the page's own button is the only way in here
  } else {
    // The hidden pages still exist, so Pages and Sync keep working on them.
    for (wxPanel* p : {v.resize, v.rotate, v.effects, v.tools}) p->Hide();
  }
}

// Pointers into this view in PicturePages' field order, valid while the view lives.
PicturePages PicturePagesView::Pages() { return PicturePages{&tools_, &rotate_, &resize_, &effects_, &convert_}; }
ResizePageModel& PicturePagesView::Resize() { return resize_; }
ConvertPageModel& PicturePagesView::Convert() { return convert_; }

void PicturePagesView::Sync() {
  Views& v = *views_;
  // Everything below is written with syncing raised.
  v.syncing = true;
  // Convert.
  v.formatLabel->SetLabel(ToWx(convert_.ItemText(ConvertPageModel::kFormatLabel)));
  FillChoice(v.format, convert_.formats);
  v.group->SetLabel(ToWx(convert_.ItemText(ConvertPageModel::kGroup)));
  v.folders->SetLabel(ToWx(convert_.ItemText(ConvertPageModel::kFolders)));
  v.messages->SetLabel(ToWx(convert_.ItemText(ConvertPageModel::kMessages)));
  v.images->SetLabel(ToWx(convert_.ItemText(ConvertPageModel::kImages)));
  v.merge->SetLabel(ToWx(convert_.ItemText(ConvertPageModel::kMerge)));
  // Labels may have changed length, so the radios and boxes take their best size before the next
  // layout stacks them.
  for (wxWindow* w : std::initializer_list<wxWindow*>{v.folders, v.messages, v.images, v.merge})
    w->SetSize(w->GetBestSize());
  (convert_.messagesMode ? v.messages : v.folders)->SetValue(true);
  v.images->SetValue(convert_.includeImages);
  v.merge->SetValue(convert_.mergeSingle);
  // Resize.
  v.widthLabel->SetLabel(ToWx(resize_.ItemText(ResizePageModel::kWidthLabel)));
  v.heightLabel->SetLabel(ToWx(resize_.ItemText(ResizePageModel::kHeightLabel)));
  // ChangeValue sets the text without sending a text event.
  v.width->ChangeValue(wxString::Format("%d", resize_.width));
  v.height->ChangeValue(wxString::Format("%d", resize_.height));
  FillChoice(v.widthUnit, resize_.widthUnits);
  FillChoice(v.heightUnit, resize_.heightUnits);
  FillChoice(v.presets, resize_.presets);
  v.checks[ResizePageModel::kAspect]->SetValue(resize_.aspect);
  v.checks[ResizePageModel::kSwitchSides]->SetValue(resize_.switchSides);
  v.checks[ResizePageModel::kSmartCrop]->SetValue(resize_.smartCrop);
  v.checks[ResizePageModel::kNotSmaller]->SetValue(resize_.notSmaller);
  v.checks[ResizePageModel::kHeightPriority]->SetValue(resize_.heightPriority);
  for (auto& [id, check] : v.checks) check->SetLabel(ToWx(resize_.ItemText(id)));
  v.canvas->SetLabel(ToWx(resize_.ItemText(ResizePageModel::kCanvas)));
  // Ids without a state in the model stay enabled and shown, as ResizePageModel::State reports.
  for (int id : {ResizePageModel::kHeight, ResizePageModel::kHeightUnit, ResizePageModel::kHeightLabel,
                 ResizePageModel::kAspect, ResizePageModel::kSwitchSides, ResizePageModel::kSmartCrop,
                 ResizePageModel::kNotSmaller, ResizePageModel::kHeightPriority, ResizePageModel::kCanvas}) {
    if (wxWindow* w = v.resize->FindWindow(id)) {
      w->Show(resize_.State(id).shown);
      w->Enable(resize_.State(id).enabled);
    }
  }
  // Layout lets the sizer close up the hidden height row.
  v.resize->Layout();
  // Rotate, effects, tools.
  v.changes->SetLabel(ToWx(rotate_.ItemText(kIdPageChanges)));
  v.autoRotate->SetLabel(ToWx(rotate_.ItemText(kIdPageAutoRotate)));
  v.effectChecks[EffectsPage::kGrayscale]->SetLabel(ToWx(effects_.ItemText(kIdPageGrayscale)));
  v.effectChecks[EffectsPage::kNormalize]->SetLabel(ToWx(effects_.ItemText(kIdPageNormalize)));
  v.rename->SetLabel(ToWx(tools_.ItemText(kIdPageRename)));
  v.watermarks->SetLabel(ToWx(tools_.ItemText(kIdPageWatermarks)));
  for (wxPanel* p : {v.rotate, v.effects, v.tools}) p->Layout();
  // Cleared at the end; no step above returns early, so the flag never stays raised.
  v.syncing = false;
}

}  // namespace window
