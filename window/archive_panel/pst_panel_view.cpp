/*
 * Implements the panel's view with wxWidgets: a wxDataViewCtrl over FolderDataModel (a copy of the
 * panel's tree whose items encode folder index + 1), the filter row, the date pickers and the
 * duplicate-options controls. Their events go to the attached panel, and every handler does
 * nothing while panel_ is null. Each control's text is registered by key in labels_ or choices_,
 * so RefreshControlTexts can redo all of them in the current language. LayoutInput measures the
 * live controls and ApplyLayout places them from the panel's computed layout. Message-list refills
 * continue one step per idle event.
 */
#include "window/archive_panel/pst_panel_view.h"

#include <wx/checkbox.h>
#include <wx/dcmemory.h>
#include <wx/graphics.h>
#include <wx/radiobut.h>
#include <wx/settings.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

#include <algorithm>
#include <initializer_list>

#include "window/archive_panel/dedup_options.h"
#include "window/archive_panel/folder_icons.h"
#include "window/common/accessibility_wx.h"
#include "window/common/ids.h"
#include "window/common/support_wx.h"

namespace window {

namespace {

// The date fields have no label of their own, so their names are texts of
// ours that language files may translate.
constexpr KeyedText kDateFromName{L"JQD_DATE_FROM_NAME", L"From date"};
constexpr KeyedText kDateToName{L"JQD_DATE_TO_NAME", L"To date"};

// The width of a menu check mark, which wx does not report; the drop-down
// part of a picker is about as wide.
constexpr int kMenuCheckWidth = 13;

// Items carry the folder index + 1 (a null item is the invisible root).
wxDataViewItem ItemOf(int folder) { return wxDataViewItem(reinterpret_cast<void*>(static_cast<wxUIntPtr>(folder + 1))); }
// An invalid (null) item gives -1, the value the panel takes for no folder. Folder 0's item has id
// 1 and maps back to 0.
int FolderOf(const wxDataViewItem& item) {
  return item.IsOk() ? static_cast<int>(reinterpret_cast<wxUIntPtr>(item.GetID())) - 1 : -1;
}

// The six folder pictures: a folder in the kind's colour with its mark.
wxBitmap DrawFolderIcon(int icon, int width, int height) {
  // A 32-bit bitmap with alpha, so everything outside the drawing stays transparent. When no
  // graphics context can be made, the cleared bitmap is returned as it is.
  wxBitmap bmp(width, height, 32);
  bmp.UseAlpha();
  {
    wxMemoryDC dc(bmp);
    dc.SetBackground(*wxTRANSPARENT_BRUSH);
    dc.Clear();
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
    if (!gc) return bmp;
    // SOURCE mode writes the fully transparent brush without blending, so the whole bitmap starts
    // transparent. OVER then blends the shapes on top.
    gc->SetCompositionMode(wxCOMPOSITION_SOURCE);
    gc->SetBrush(wxBrush(wxColour(0, 0, 0, 0)));
    gc->DrawRectangle(0, 0, width, height);
    gc->SetCompositionMode(wxCOMPOSITION_OVER);
    static const wxColour kColours[kFolderIconCount] = {
        wxColour(232, 182, 64), wxColour(58, 122, 204), wxColour(64, 150, 90),
        wxColour(128, 128, 128), wxColour(214, 130, 40), wxColour(196, 58, 58)};
    // An out-of-range icon takes the first or last colour instead of reading past the table.
    const wxColour body = kColours[std::clamp(icon, 0, kFolderIconCount - 1)];
    const double w = width;
    const double h = height;
    // The outline is a darker shade of the body colour and the back panel with its tab a lighter
    // one. The front rectangle then takes the body colour itself.
    gc->SetPen(wxPen(body.ChangeLightness(70), 1));
    gc->SetBrush(wxBrush(body.ChangeLightness(120)));
    wxGraphicsPath tab = gc->CreatePath();
    tab.MoveToPoint(1, h * 0.2);
    tab.AddLineToPoint(w * 0.38, h * 0.2);
    tab.AddLineToPoint(w * 0.46, h * 0.32);
    tab.AddLineToPoint(w - 2, h * 0.32);
    tab.AddLineToPoint(w - 2, h - 2);
    tab.AddLineToPoint(1, h - 2);
    tab.CloseSubpath();
    gc->DrawPath(tab);
    gc->SetBrush(wxBrush(body));
    gc->DrawRectangle(1, h * 0.4, w - 3, h * 0.58);
    // The mark's pen is a twelfth of the width and at least 1. The 24-wide icons get 2.
    gc->SetPen(wxPen(*wxWHITE, std::max(1, width / 12)));
    const double cx = w / 2;
    const double cy = h * 0.68;
    // For the 20-high icons the mark centres at y 13.6 with radius 3.2.
    const double r = h * 0.16;
    switch (icon) {
      case kIconInbox:  // an arrow down into the folder
        gc->StrokeLine(cx, cy - r, cx, cy + r);
        gc->StrokeLine(cx - r, cy, cx, cy + r);
        gc->StrokeLine(cx + r, cy, cx, cy + r);
        break;
      case kIconSent:  // an arrow out to the right
        gc->StrokeLine(cx - r, cy, cx + r, cy);
        gc->StrokeLine(cx, cy - r, cx + r, cy);
        gc->StrokeLine(cx, cy + r, cx + r, cy);
        break;
      case kIconDeleted:  // a cross
        gc->StrokeLine(cx - r, cy - r, cx + r, cy + r);
        gc->StrokeLine(cx - r, cy + r, cx + r, cy - r);
        break;
      case kIconDrafts:  // a line being written
        gc->StrokeLine(cx - r * 1.5, cy + r * 0.6, cx + r * 1.5, cy - r * 0.6);
        break;
      case kIconJunk:  // an exclamation mark
        gc->StrokeLine(cx, cy - r, cx, cy + r * 0.3);
        gc->StrokeLine(cx, cy + r * 0.7, cx, cy + r);
        break;
      // Any other kind has a plain folder without a mark.
      default:
        break;
    }
  }
  return bmp;
}

}  // namespace

// The tree's rows: a copy of the panel's model, two columns (check box;
// icon and label).
class FolderDataModel : public wxDataViewModel {
 public:
  explicit FolderDataModel(std::function<void(int, bool)> onCheck) : onCheck_(std::move(onCheck)) {
    // One picture per kind, drawn once at 24×20; the index into icons_ is the kind.
    for (int i = 0; i < kFolderIconCount; ++i) icons_.push_back(wxBitmapBundle(DrawFolderIcon(i, 24, 20)));
  }

  // Only the copy changes. The control learns of it through Cleared or ItemChanged, as
  // ShowFolderTree and RefreshFolderLabels call.
  void SetTree(const FolderTreeModel& model) { tree_ = model; }
  const FolderTreeModel& Tree() const { return tree_; }

  unsigned GetColumnCount() const override { return 2; }
  wxString GetColumnType(unsigned column) const override { return column == 0 ? "bool" : "wxDataViewIconText"; }
  // Folders with sub-folders show their values too; without this GTK leaves
  // their cells as the last row drawn, on screen and to assistive tools.
  bool HasContainerColumns(const wxDataViewItem&) const override { return true; }

  void GetValue(wxVariant& value, const wxDataViewItem& item, unsigned column) const override {
    const int folder = FolderOf(item);
    // A folder not in the copy leaves `value` as it was.
    if (!tree_.Has(folder)) return;
    const FolderNode& node = tree_.Node(folder);
    if (column == 0) {
      value = node.checked;
    } else {
      value << wxDataViewIconText(ToWx(node.label), icons_[static_cast<size_t>(node.icon)]);
    }
  }

  bool SetValue(const wxVariant& value, const wxDataViewItem& item, unsigned column) override {
    const int folder = FolderOf(item);
    // Only the check column can be edited. The copy is updated first, then onCheck_ tells the
    // panel.
    if (column != 0 || !tree_.Has(folder)) return false;
    tree_.SetChecked(folder, value.GetBool());
    if (onCheck_) onCheck_(folder, value.GetBool());
    return true;
  }

  wxDataViewItem GetParent(const wxDataViewItem& item) const override {
    const int folder = FolderOf(item);
    // Top-level folders, and folders not in the copy, report the invisible root as parent.
    if (!tree_.Has(folder) || tree_.Node(folder).parent < 0) return wxDataViewItem();
    return ItemOf(tree_.Node(folder).parent);
  }

  bool IsContainer(const wxDataViewItem& item) const override {
    // The null root item always has children. A folder is a container only when it has
    // sub-folders.
    if (!item.IsOk()) return true;
    const int folder = FolderOf(item);
    return tree_.Has(folder) && !tree_.Node(folder).children.empty();
  }

  unsigned GetChildren(const wxDataViewItem& item, wxDataViewItemArray& children) const override {
    const std::vector<int>* list = nullptr;
    if (!item.IsOk()) {
      list = &tree_.Roots();
    } else if (tree_.Has(FolderOf(item))) {
      list = &tree_.Node(FolderOf(item)).children;
    }
    // An item that is neither the root nor a known folder has no children and returns 0.
    if (list == nullptr) return 0;
    for (int child : *list) children.Add(ItemOf(child));
    return static_cast<unsigned>(list->size());
  }

 private:
  FolderTreeModel tree_;
  std::vector<wxBitmapBundle> icons_;
  std::function<void(int, bool)> onCheck_;
};

PstPanelWxView::PstPanelWxView(const PanelDialogControls& controls, const TextLookup& texts)
    : dialog_(controls), texts_(texts) {}

PstPanelWxView::~PstPanelWxView() = default;

void PstPanelWxView::CreateControls() {
  wxWindow* parent = dialog_.dialog;
  tree_ = new wxDataViewCtrl(parent, kIdFolderTree, wxDefaultPosition, wxSize(600, 200), wxDV_NO_HEADER | wxBORDER_THEME);
  // Forwards each check change to the panel, then queues a row change for after the event. The
  // queued call checks the folder still exists, because the tree may have been replaced in
  // between.
  model_ = new FolderDataModel([this](int folder, bool checked) {
    if (panel_ != nullptr) panel_->OnTreeItemChanged(folder, checked);
    // A changed value only redraws the cell; a changed row also tells
    // assistive tools the box's new state.
    tree_->CallAfter([this, folder] {
      if (model_->Tree().Has(folder)) model_->ItemChanged(ItemOf(folder));
    });
  });
  tree_->AssociateModel(model_);
  // After AssociateModel the control holds its own reference, so releasing ours leaves the model
  // owned by the control; model_ stays usable while the tree lives.
  model_->DecRef();
  // The headers are hidden, but assistive tools read their titles.
  checkColumn_ = tree_->AppendToggleColumn(ToWx(texts_.English(L"PST_EXPORT_MODE_GROUP")), 0,
                                           wxDATAVIEW_CELL_ACTIVATABLE, 28);
  // The label column carries the expander, so the tree lines and arrows sit beside the names
  // rather than the boxes.
  wxDataViewColumn* labels = tree_->AppendIconTextColumn("Folder", 1, wxDATAVIEW_CELL_INERT, -1);
  tree_->SetExpanderColumn(labels);
  tree_->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, &PstPanelWxView::OnSelectionChanged, this);
  // The check box of the current folder toggles by keyboard (Space, Enter)
  // as well as by mouse; an assistive tool's toggle action activates the
  // row, which does the same.
#ifdef __WXGTK__
  // The keys reach the native tree view, which would take them for
  // selection before wx sees them.
  g_signal_connect(tree_->GtkGetTreeView(), "key-press-event", G_CALLBACK(OnTreeKeyPress), this);
#endif
  tree_->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [this](wxDataViewEvent& event) {
    // When nothing was toggled (check column hidden, no folder), the event is skipped so the
    // default activation still runs.
    if (!ToggleFolder(FolderOf(event.GetItem()))) event.Skip();
  });
  SetAccessibleName(tree_, "Folders");

  splitter_ = new wxStaticLine(parent, kIdSplitter, wxDefaultPosition, wxSize(7, 100), wxLI_VERTICAL);
  // The 7-pixel static line stands for the splitter, and its cursor shows it can be dragged
  // sideways.
  splitter_->SetCursor(wxCursor(wxCURSOR_SIZEWE));

  filterField_ = new wxChoice(parent, kIdFilterField);
  RegisterChoice(filterField_, {L"PST_FILTER_SUBJECT", L"PST_FILTER_FROM", L"PST_FILTER_TO", L"PST_FILTER_BODY"});
  filterLabel_ = new wxStaticText(parent, kIdFilterLabel, wxString());
  RegisterLabel(filterLabel_, L"PST_FILTER_LABEL");
  filterText_ = new wxTextCtrl(parent, kIdFilterText, wxString());
  filterApply_ = new wxButton(parent, kIdFilterApply, wxString());
  RegisterLabel(filterApply_, L"PST_FILTER_APPLY");
  dateLabel_ = new wxStaticText(parent, wxID_ANY, wxString());
  RegisterLabel(dateLabel_, L"PST_DATE_LABEL");
  datePreset_ = new wxChoice(parent, kIdDatePreset);
  RegisterChoice(datePreset_, {L"PST_DATE_PRESET_ALL", L"PST_DATE_PRESET_7D", L"PST_DATE_PRESET_30D",
                               L"PST_DATE_PRESET_YEAR", L"PST_DATE_PRESET_CUSTOM"});
  dateFrom_ = new wxDatePickerCtrl(parent, kIdDateFrom, wxDefaultDateTime, wxDefaultPosition, wxDefaultSize,
                                   wxDP_DROPDOWN | wxDP_ALLOWNONE);
  dateToLabel_ = new wxStaticText(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
  RegisterLabel(dateToLabel_, L"PST_DATE_TO");
  dateTo_ = new wxDatePickerCtrl(parent, kIdDateTo, wxDefaultDateTime, wxDefaultPosition, wxDefaultSize,
                                 wxDP_DROPDOWN | wxDP_ALLOWNONE);
  // Both pickers start with no date, which ReadFilter turns into no bound.
  dateFrom_->SetValue(wxInvalidDateTime);
  dateTo_->SetValue(wxInvalidDateTime);
  filterApply_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    if (panel_ != nullptr) panel_->ApplyFilter();
  });
  // Enter in the search text applies it, as the default button would.
  filterText_->SetWindowStyleFlag(filterText_->GetWindowStyleFlag() | wxTE_PROCESS_ENTER);
  filterText_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) {
    if (panel_ != nullptr) panel_->ApplyFilter();
  });
  datePreset_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
    if (panel_ != nullptr) panel_->ApplyDatePreset();
  });
  // Both pickers share one handler, so either change goes through OnDateChanged and its preset
  // rule.
  for (wxDatePickerCtrl* picker : {dateFrom_, dateTo_}) {
    picker->Bind(wxEVT_DATE_CHANGED, [this](wxDateEvent&) {
      if (panel_ != nullptr) panel_->OnDateChanged();
    });
  }
  for (wxWindow* w : std::initializer_list<wxWindow*>{filterLabel_, filterField_, filterText_, filterApply_, dateLabel_,
                                                      datePreset_, dateFrom_, dateToLabel_, dateTo_}) {
    w->SetFont(parent->GetFont());
  }
  // The options are made before RefreshControlTexts so their registered labels get their texts in
  // the same pass.
  CreateDedupOptions();
  RefreshControlTexts();
  if (dialog_.exportCount != nullptr) dialog_.exportCount->Show();
  // A refill goes on a step at a time when nothing else waits: input and
  // drawing come between its steps.
  parent->Bind(wxEVT_IDLE, [this](wxIdleEvent& event) {
    // RequestMore keeps idle events coming while ContinueRefill reports steps left. Skip lets
    // other idle handlers run.
    if (panel_ != nullptr && panel_->ContinueRefill()) event.RequestMore();
    event.Skip();
  });
}

void PstPanelWxView::CreateDedupOptions() {
  // The controls are made only once per view.
  if (!dedup_.empty()) return;
  wxWindow* parent = dialog_.dialog;
  for (size_t row = 0; row < kDedupOptionControls.size(); ++row) {
    const DedupOptionControl& c = kDedupOptionControls[row];
    // Controls without an id of their own are keyed in dedup_ by -(row + 1), so row 0 is -1 and
    // row 3 is -4. ReadingOrder and ApplyLayout look them up the same way.
    const int id = c.id == -1 ? wxID_ANY : c.id;
    wxWindow* w = nullptr;
    switch (c.kind) {
      case DedupControlKind::kLabel:
        w = new wxStaticText(parent, id, wxString());
        break;
      case DedupControlKind::kCheckBox: {
        auto* box = new wxCheckBox(parent, id, wxString(), wxDefaultPosition, wxDefaultSize);
        box->SetValue(c.checked);
        w = box;
        break;
      }
      case DedupControlKind::kRadio: {
        auto* radio = new wxRadioButton(parent, id, wxString(), wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
        radio->SetValue(c.checked);
        w = radio;
        break;
      }
      case DedupControlKind::kCombo:
        // The keep-rule choice is the only combo and is remembered for KeepRuleSelection. Its
        // accessible name stays English.
        keepRule_ = new wxChoice(parent, id);
        SetAccessibleName(keepRule_, ToWx(texts_.English(L"JQD_RULE_LABEL")));
        RegisterChoice(keepRule_, {kKeepRuleKeys.begin(), kKeepRuleKeys.end()});
        w = keepRule_;
        break;
    }
    // A control with a null key keeps no label text.
    if (c.key != nullptr) RegisterLabel(w, c.key);
    w->SetFont(parent->GetFont());
    dedup_[c.id == -1 ? -static_cast<int>(row) - 1 : c.id] = w;
  }
}

void PstPanelWxView::EnableDedupOptions(bool enable) {
  // Option ids not in dedup_ are skipped.
  for (int id : kDedupInputIds) {
    auto it = dedup_.find(id);
    if (it != dedup_.end()) it->second->Enable(enable);
  }
  // A run reads the whole archive: the tree and the filter row, which only
  // change what the list shows, wait for it too.
  for (wxWindow* w : std::initializer_list<wxWindow*>{tree_, filterApply_, filterField_, filterText_, datePreset_,
                                                      dateFrom_, dateTo_}) {
    if (w != nullptr) w->Enable(enable);
  }
  // runBusy receives the opposite flag: busy while the options are disabled.
  if (dialog_.runBusy) dialog_.runBusy(!enable);
}

int PstPanelWxView::DedupCheckState(int id) const {
  auto it = dedup_.find(id);
  if (it == dedup_.end()) return -1;
  // Check boxes and radio buttons give 1 or 0. Labels, the combo and unknown ids give -1.
  if (auto* box = dynamic_cast<wxCheckBox*>(it->second)) return box->GetValue() ? 1 : 0;
  if (auto* radio = dynamic_cast<wxRadioButton*>(it->second)) return radio->GetValue() ? 1 : 0;
  return -1;
}

int PstPanelWxView::KeepRuleSelection() const { return keepRule_ == nullptr ? -1 : keepRule_->GetSelection(); }

void PstPanelWxView::RegisterLabel(wxWindow* control, const wchar_t* key) {
  // Registering a control again replaces its key, so each control has one entry.
  for (auto& entry : labels_) {
    if (entry.first == control) {
      entry.second = key;
      return;
    }
  }
  labels_.emplace_back(control, key);
}

void PstPanelWxView::RegisterChoice(wxChoice* choice, std::vector<const wchar_t*> keys) {
  for (auto& entry : choices_) {
    // Registering a choice again refills it and keeps its selection. Only the first registration
    // selects entry 0.
    if (entry.first == choice) {
      entry.second = keys;
      FillChoice(choice, keys);
      return;
    }
  }
  choices_.emplace_back(choice, keys);
  FillChoice(choice, keys);
  choice->SetSelection(0);
}

void PstPanelWxView::FillChoice(wxChoice* choice, const std::vector<const wchar_t*>& keys) {
  // The selection survives the refill while it is still in range. Selection 2 in a four-entry
  // choice stays 2, and -1 stays unselected.
  const int selection = choice->GetSelection();
  choice->Clear();
  for (const wchar_t* key : keys) choice->Append(ToWx(texts_.Get(key)));
  if (selection >= 0 && selection < static_cast<int>(choice->GetCount())) choice->SetSelection(selection);
}

void PstPanelWxView::RefreshControlTexts() {
  // Each registered label and choice is redone from its key, then the list's column titles follow.
  for (const auto& [control, key] : labels_) control->SetLabel(ToWx(texts_.Get(key)));
  for (const auto& [choice, keys] : choices_) FillChoice(choice, keys);
  // Controls without a caption of their own are named by their labels' keys
  // in English, so tools find them whatever the language.
  SetAccessibleName(filterField_, ToWx(texts_.English(L"PST_FILTER_LABEL")));
  SetAccessibleName(filterText_, ToWx(texts_.English(L"PST_FILTER_APPLY")));
  SetAccessibleName(datePreset_, ToWx(texts_.English(L"PST_DATE_LABEL")));
  SetAccessibleNameWithParts(dateFrom_, ToWx(texts_.Get(kDateFromName)));
  SetAccessibleNameWithParts(dateTo_, ToWx(texts_.Get(kDateToName)));
  if (dialog_.list != nullptr) dialog_.list->SetColumnTitles(ColumnTitles());
}

void PstPanelWxView::ShowFolderTree(const FolderTreeModel& model) {
  model_->SetTree(model);
  // Cleared makes the control read the whole copy again. The expansions come after, because it
  // drops the items it had.
  model_->Cleared();
  // Every folder open, parents before their children.
  for (size_t i = 0; i < model.Size(); ++i) {
    if (!model.Node(static_cast<int>(i)).children.empty()) tree_->Expand(ItemOf(static_cast<int>(i)));
  }
  // The cells are named again after each rebuild, so the names match the new rows.
  NameCheckCells();
}

bool PstPanelWxView::ToggleFolder(int folder) {
  // A toggle happens only while the check column is shown and the folder is known. ChangeValue
  // goes through SetValue, so the panel hears of it as of a mouse click.
  if (checkColumn_ == nullptr || checkColumn_->IsHidden() || !model_->Tree().Has(folder)) return false;
  const bool checked = !model_->Tree().Node(folder).checked;
  model_->ChangeValue(wxVariant(checked), ItemOf(folder), 0);
  return true;
}

#ifdef __WXGTK__
gboolean PstPanelWxView::OnTreeKeyPress(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto* view = static_cast<PstPanelWxView*>(self);
  // Lock keys such as Caps Lock are masked out, so only a real modifier keeps Space or Enter from
  // toggling.
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  const bool key = event->keyval == GDK_KEY_space || event->keyval == GDK_KEY_KP_Space ||
                   event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter;
  if (!key || modifiers != 0) return FALSE;
  // TRUE stops GTK from also treating the key as selection. Other keys, or no current folder, pass
  // on unchanged.
  return view->ToggleFolder(FolderOf(view->tree_->GetCurrentItem())) ? TRUE : FALSE;
}
#endif

void PstPanelWxView::NameCheckCells() {
  if (checkColumn_ == nullptr) return;
  // The cell naming follows whether the check column is shown.
  if (checkColumn_->IsHidden()) {
    NameCellsByRow(tree_, -1, 0);
  } else {
    NameCellsByRow(tree_, 0, 1);
  }
}

std::vector<wxWindow*> PstPanelWxView::ReadingOrder(wxWindow* list, wxWindow* openButton, wxWindow* preview) const {
  // The fixed controls come first, then the option inputs in table order with their labels
  // skipped. Any null window (an absent open button, say) is removed at the end.
  std::vector<wxWindow*> order = {tree_, list, openButton, filterField_, filterText_, filterApply_,
                                  datePreset_, dateFrom_, dateTo_, preview};
  for (size_t row = 0; row < kDedupOptionControls.size(); ++row) {
    const DedupOptionControl& c = kDedupOptionControls[row];
    if (c.kind == DedupControlKind::kLabel) continue;
    auto it = dedup_.find(c.id == -1 ? -static_cast<int>(row) - 1 : c.id);
    if (it != dedup_.end()) order.push_back(it->second);
  }
  std::erase(order, nullptr);
  return order;
}

void PstPanelWxView::ClearFolderTree() {
  // An empty copy leaves the tree with no rows.
  model_->SetTree(FolderTreeModel());
  model_->Cleared();
}

void PstPanelWxView::RefreshFolderLabels(const FolderTreeModel& model) {
  // A different folder count means a full rebuild. Otherwise only rows whose label text changed
  // are redrawn; check states are not compared.
  if (model_->Tree().Size() != model.Size()) return ShowFolderTree(model);
  std::vector<int> changed;
  for (size_t i = 0; i < model.Size(); ++i) {
    const int folder = static_cast<int>(i);
    if (model.Node(folder).label != model_->Tree().Node(folder).label) changed.push_back(folder);
  }
  model_->SetTree(model);
  for (int folder : changed) model_->ItemChanged(ItemOf(folder));
  if (!changed.empty()) NameCheckCells();
}

void PstPanelWxView::ShowCheckBoxes(bool shown) {
  if (checkColumn_ != nullptr) checkColumn_->SetHidden(!shown);
  NameCheckCells();
}

void PstPanelWxView::SelectFolderItem(int folder) {
  // While selecting_ is set, OnSelectionChanged reports the change as not the user's. The panel
  // then only updates its count instead of selecting the folder again.
  selecting_ = true;
  tree_->UnselectAll();
  tree_->Select(ItemOf(folder));
  tree_->SetCurrentItem(ItemOf(folder));
  tree_->EnsureVisible(ItemOf(folder));
  selecting_ = false;
}

void PstPanelWxView::OnSelectionChanged(wxDataViewEvent& event) {
  if (panel_ == nullptr) return;
  // With no selected item the panel receives -1.
  const int folder = FolderOf(tree_->GetSelection());
  panel_->OnTreeSelChanged(!selecting_, folder);
  event.Skip();
}

void PstPanelWxView::SetExportCountText(const std::wstring& text) {
  if (dialog_.exportCount != nullptr) dialog_.exportCount->SetLabel(ToWx(text));
}

std::vector<wxString> PstPanelWxView::ColumnTitles() const {
  std::vector<wxString> titles;
  for (const wchar_t* key : {L"PST_COL_SUBJECT", L"PST_COL_FROM", L"PST_COL_TO", L"PST_COL_DATE", L"PST_COL_SIZE"}) {
    titles.push_back(ToWx(texts_.Get(key)));
  }
  return titles;
}

std::vector<int> PstPanelWxView::SelectedRowData() const {
  if (dialog_.list == nullptr) return {};
  return dialog_.list->SelectedRowData();
}

void PstPanelWxView::ShowListNotice(const std::wstring& text) {
  if (dialog_.list == nullptr || dialog_.dialog == nullptr) return;
  // Empty text hides the notice. The notice window is made on first use and reused after.
  if (text.empty()) {
    if (listNotice_ != nullptr) listNotice_->Hide();
    return;
  }
  if (listNotice_ == nullptr) {
    // A sibling made after the list lies over it.
    listNotice_ = new wxStaticText(dialog_.dialog, wxID_ANY, wxEmptyString);
  }
  listNoticeText_ = text;
  PlaceListNotice();
  listNotice_->Show();
  listNotice_->Raise();
}

void PstPanelWxView::PlaceListNotice() {
  if (listNotice_ == nullptr || dialog_.list == nullptr) return;
  const wxRect list = dialog_.list->GetRect();
  // The notice keeps a 12-DIP margin on each side. Its width stays at least 1 for a very narrow
  // list.
  const int margin = dialog_.list->FromDIP(12);
  // Below the column headers, which are about two lines of text high.
  const int top = list.y + 3 * dialog_.list->GetCharHeight();
  const int width = std::max(list.width - 2 * margin, 1);
  // The label is set before wrapping so the best height is the wrapped text's.
  listNotice_->SetLabel(ToWx(listNoticeText_));
  listNotice_->Wrap(width);
  const wxSize best = listNotice_->GetBestSize();
  listNotice_->SetSize(list.x + margin, top, width, best.y);
}

void PstPanelWxView::ClearMessageList() {
  if (dialog_.list != nullptr) dialog_.list->ClearAll();
}

void PstPanelWxView::AppendMessageRows(const std::vector<int>& messages) {
  if (dialog_.list != nullptr) dialog_.list->AppendMessageRows(messages);
}

PstPanelView::ListViewport PstPanelWxView::GetListViewport() const {
  ListViewport v;
  if (dialog_.list == nullptr) return v;
  v.count = dialog_.list->ItemCount();
  v.top = dialog_.list->TopIndex();
  v.page = dialog_.list->CountPerPage();
  return v;
}

void PstPanelWxView::AutoSizeColumns() {
  if (dialog_.list != nullptr) dialog_.list->AutoSizeColumns();
}

namespace {

std::optional<CalendarDate> DateOf(const wxDatePickerCtrl* picker) {
  const wxDateTime value = picker->GetValue();
  if (!value.IsValid()) return std::nullopt;
  // wx months count from 0 and CalendarDate months from 1. An empty picker gives no date.
  return CalendarDate{value.GetYear(), static_cast<int>(value.GetMonth()) + 1, value.GetDay()};
}

wxDateTime ToWxDate(const std::optional<CalendarDate>& date) {
  if (!date) return wxInvalidDateTime;
  // The inverse of DateOf: no date clears the picker.
  return wxDateTime(static_cast<wxDateTime::wxDateTime_t>(date->day), static_cast<wxDateTime::Month>(date->month - 1),
                    date->year);
}

}  // namespace

FilterSettings PstPanelWxView::ReadFilter() const {
  FilterSettings f;
  // Before the controls exist, the default settings are returned.
  if (filterField_ == nullptr) return f;
  f.field = filterField_->GetSelection();
  f.text = FromWx(filterText_->GetValue());
  f.from = DateOf(dateFrom_);
  f.to = DateOf(dateTo_);
  return f;
}

int PstPanelWxView::DatePresetSelection() const { return datePreset_ != nullptr ? datePreset_->GetSelection() : -1; }

void PstPanelWxView::SetDatePresetSelection(int preset) {
  if (datePreset_ != nullptr) datePreset_->SetSelection(preset);
}

void PstPanelWxView::SetDatePickers(const std::optional<CalendarDate>& from, const std::optional<CalendarDate>& to) {
  // Only dateFrom_ is checked: the two pickers are made together.
  if (dateFrom_ == nullptr) return;
  dateFrom_->SetValue(ToWxDate(from));
  dateTo_->SetValue(ToWxDate(to));
}

void PstPanelWxView::ShowBusyProgress(bool on, const std::wstring& text) {
  if (dialog_.showBusy) dialog_.showBusy(on, text);
}

void PstPanelWxView::StartLoadTimer() {
  if (dialog_.loadTimer != nullptr) dialog_.loadTimer->Start(kLoadTimerPeriodMs);
}

void PstPanelWxView::StopLoadTimer() {
  if (dialog_.loadTimer != nullptr) dialog_.loadTimer->Stop();
}

PanelLayoutInput PstPanelWxView::LayoutInput() const {
  PanelLayoutInput in;
  // The dialog, the list and the filter controls are used without checks, so this needs
  // CreateControls to have run and the dialog's list to exist.
  const wxSize client = dialog_.dialog->GetClientSize();
  in.client = Size{client.x, client.y};
  const wxRect list = dialog_.list->GetRect();
  in.listTop = list.y;
  in.listBottom = list.GetBottom() + 1;
  if (dialog_.addFiles != nullptr) in.addButton = FromWx(dialog_.addFiles->GetRect());
  if (dialog_.destLabel != nullptr) in.destLabelTop = dialog_.destLabel->GetRect().y;
  const wxWindow* dlg = dialog_.dialog;
  in.filter.dateLabelWidth = DateLabelWidth(dateLabel_->GetTextExtent(dateLabel_->GetLabel()).x);
  in.filter.toLabelWidth = ToLabelWidth(dateToLabel_->GetTextExtent(dateToLabel_->GetLabel()).x);
  // A date with two-digit day and month, in the locale's format, gives the widest text a picker
  // must show.
  const wxString longDate = wxDateTime(30, wxDateTime::Dec, 2026).FormatDate();
  in.filter.pickerWidth =
      PickerWidth(dateFrom_->GetBestSize().x, dlg->GetTextExtent(longDate).x, wxSystemSettings::GetMetric(wxSYS_EDGE_X),
                  kMenuCheckWidth, wxSystemSettings::GetMetric(wxSYS_VSCROLL_X));
  // The apply button is never narrower than 84 pixels.
  in.filter.applyWidth = std::max(84, filterApply_->GetBestSize().x);
  // The choice's best width holds its longest entry ("Gesamter Zeitraum").
  in.filter.presetWidth = datePreset_->GetBestSize().x;
  // Dates may be laid out only while the search text is shown and the pickers exist.
  in.datesAllowed = filterText_->IsShown() && dateFrom_ != nullptr;
  in.fontHeight = dlg->GetCharHeight();
  if (dialog_.exportCount != nullptr) {
    // A count of six digits: the text never grows past it.
    in.exportCountTextWidth = dialog_.exportCount->GetTextExtent(ToWx(texts_.FormatInt(L"PST_EXPORT_COUNT", 888888))).x;
  }
  in.comboHeight = datePreset_->GetBestSize().y;
  in.optionsCreated = !dedup_.empty();
  return in;
}

void PstPanelWxView::ApplyLayout(const PanelLayout& l) {
  tree_->SetSize(ToWx(l.tree));
  // The visible line is 1 pixel, 3 into the 7-wide splitter area, widened to 3 pixels. A splitter
  // at x 300 draws from x 302, 3 wide.
  splitter_->SetSize(wxRect(l.splitter.x + 3, l.splitter.y, 1, l.splitter.height).Inflate(1, 0));
  dialog_.list->SetSize(ToWx(l.list));
  // The list may have moved, so a shown notice is placed over it again.
  if (listNotice_ != nullptr && listNotice_->IsShown()) PlaceListNotice();
  // The row is 32 pixels high; each control keeps its natural height,
  // centred in the row.
  auto place = [](wxWindow* w, const Rect& r) {
    // Natural heights are capped at 34. A 24-high control in the 32-high row sits 4 pixels down.
    const int h = std::min(w->GetBestSize().y, 34);
    w->SetSize(r.x, r.y + (r.height - h) / 2, r.width, h);
  };
  place(filterLabel_, l.filter.label);
  place(filterField_, l.filter.field);
  place(filterText_, l.filter.text);
  place(filterApply_, l.filter.apply);
  for (wxWindow* w : std::initializer_list<wxWindow*>{dateLabel_, datePreset_, dateFrom_, dateToLabel_, dateTo_}) {
    // The date controls are shown or hidden together.
    w->Show(l.filter.datesShown);
  }
  if (l.filter.datesShown) {
    place(dateLabel_, l.filter.dateLabel);
    place(datePreset_, l.filter.preset);
    place(dateFrom_, l.filter.from);
    place(dateToLabel_, l.filter.toLabel);
    place(dateTo_, l.filter.to);
  }
  if (dialog_.exportCount != nullptr) place(dialog_.exportCount, l.exportCount);
  if (l.options && !dedup_.empty()) {
    const OptionsAreaLayout& o = *l.options;
    if (dialog_.movePreviewHost) dialog_.movePreviewHost(o.preview);
    // The rectangles follow kDedupOptionControls row by row, so both must keep the same order and
    // count. at() expects every row's control, which CreateDedupOptions makes together.
    const Rect* rects[] = {&o.title,       &o.criteria,    &o.subject,    &o.sender,     &o.recipients,
                           &o.body,        &o.date,        &o.attachments, &o.prefixes,  &o.keepLabel,
                           &o.keepCombo,   &o.scopeLabel,  &o.scopeRadio, &o.duplicatesArchive, &o.report};
    for (size_t row = 0; row < kDedupOptionControls.size(); ++row) {
      const int id = kDedupOptionControls[row].id;
      wxWindow* w = dedup_.at(id == -1 ? -static_cast<int>(row) - 1 : id);
      w->SetSize(ToWx(*rects[row]));
    }
  }
  // The dialog is redrawn once after all the moves.
  dialog_.dialog->Refresh();
}

// Before CreateControls, tree_ is null and the tree counts as hidden.
bool PstPanelWxView::TreeVisible() const { return tree_ != nullptr && tree_->IsShown(); }

}  // namespace window
