// The window in the user's language and at its size: caption, menu and
// control texts, the buttons' keys and the tab order, the controls' places,
// and dragging the splitter between the folder tree and the list.
#include "window/frame/main_dialog.h"

#include <wx/menu.h>
#include <wx/webview.h>

#include <gtk/gtk.h>

#include "window/common/command_ids.h"
#include "window/common/ids.h"

namespace window {

namespace {

// Lets a button's caption end in an ellipsis where the button is narrower
// than its text, instead of widening the button beyond the window. The
// button's best size stays that of the whole caption. GTK makes a new label
// whenever the caption changes, so this is done after every change.
void EllipsizeButtonCaption(wxWindow* button) {
  GtkWidget* const widget = button != nullptr ? button->GetHandle() : nullptr;
  if (widget == nullptr || !GTK_IS_BIN(widget)) return;
  GtkWidget* const child = gtk_bin_get_child(GTK_BIN(widget));
  if (child != nullptr && GTK_IS_LABEL(child)) gtk_label_set_ellipsize(GTK_LABEL(child), PANGO_ELLIPSIZE_END);
}

}  // namespace

AnchorLayout& CTamberlynDlg::Anchors() {
  static AnchorLayout anchors;
  return anchors;
}

void CTamberlynDlg::UpdateCaption() {
  SetTitle(ToWx(CaptionText(texts_)));
  ApplyMenuLanguage();
  ApplyLanguage();
}

void CTamberlynDlg::ApplyMenuLanguage() {
  wxMenuBar* bar = GetMenuBar();
  if (bar == nullptr) return;
  const MenuTexts menu = BuildMenuTexts(texts_);
  for (const MenuTitleText& title : menu.titles) {
    if (title.position < static_cast<int>(bar->GetMenuCount())) {
      bar->SetMenuLabel(static_cast<size_t>(title.position), ToWx(title.text));
    }
  }
  for (const MenuItemText& item : menu.items) {
    const int id = ToWxId(item.command);
    if (id < 0) continue;
    if (wxMenuItem* entry = bar->FindItem(id)) entry->SetItemLabel(ToWx(item.text));
  }
}

void CTamberlynDlg::ApplyLanguage() {
  PullDestination();
  ApplyLanguageTexts(textState_, texts_, [this] { pstPanel_->UpdateExportCount(); });
  for (const auto& [id, text] : textState_.controlTexts) {
    const auto it = controls_.find(id);
    if (it != controls_.end()) it->second->SetLabel(ToWx(text));
  }
  PushDestination();
  if (tab_->GetPageCount() > 0 && !textState_.tabs.empty()) tab_->SetPageText(0, ToWx(textState_.tabs[0]));
  pstPanel_->RefreshTexts();
  if (waitDlg_ != nullptr) waitDlg_->ApplyLanguage();
  addFiles_->SetLabel(ToWx(texts_.Get(L"PST_OPEN_FILE")));
  ApplyMnemonics();
  status_->SetLabel(ToWx(statusText_));
  pictureView_->Sync();
  LayoutControls();
}

void CTamberlynDlg::ApplyMnemonics() {
  std::wstring taken;
  if (wxMenuBar* bar = GetMenuBar()) {
    for (size_t i = 0; i < bar->GetMenuCount(); ++i) {
      if (const wchar_t key = MnemonicOf(FromWx(bar->GetMenuLabel(i))); key != 0) taken += key;
    }
  }
  // The window's main command first, so that Start keeps its first
  // letter; then opening an archive, the options and the search. (The
  // panel's Search button comes only after the panel's controls are made.)
  std::vector<wxWindow*> buttons = {start_, addFiles_, controls_[kIdOptions],
                                    panelView_ ? panelView_->ApplyButton() : nullptr};
  std::erase(buttons, nullptr);
  std::vector<std::wstring> captions;
  for (wxWindow* button : buttons) captions.push_back(FromWx(button->GetLabel()));
  const std::vector<std::wstring> marked = mnemonics_.Mark(captions, taken);
  for (size_t i = 0; i < buttons.size(); ++i) {
    if (marked[i] != captions[i]) buttons[i]->SetLabel(ToWx(marked[i]));
  }
}

void CTamberlynDlg::ApplyTabOrder() {
  if (!panelView_) return;
  std::vector<wxWindow*> order = panelView_->ReadingOrder(list_, addFiles_, previewHost_.View());
  for (int id : {kIdDestCombo, kIdBrowse, kIdOptions, kIdStart}) order.push_back(controls_[id]);
  for (size_t i = 1; i < order.size(); ++i) order[i]->MoveAfterInTabOrder(order[i - 1]);
}

void CTamberlynDlg::LayoutControls() {
  if (Anchors().Empty() || pstPanel_ == nullptr) return;
  const wxSize client = panel_->GetClientSize();
  const Size size{client.x, client.y};
  std::map<int, Rect> rects = Anchors().Apply(size);
  std::map<int, int> needed;
  for (int id : {kIdAddFiles, kIdOptions, kIdStart}) needed[id] = controls_[id]->GetBestSize().x;
  needed[kIdDestLabel] = controls_[kIdDestLabel]->GetTextExtent(controls_[kIdDestLabel]->GetLabel()).x + 4;
  FitCaptions(rects, needed);
  // A caption the row cannot hold whole ends in an ellipsis; its full text
  // stays the control's text and accessible name.
  for (int id : {kIdAddFiles, kIdOptions, kIdStart}) EllipsizeButtonCaption(controls_[id]);
  for (const auto& [id, rect] : rects) {
    wxWindow* w = controls_[id];
    Rect r = rect;
    // A combo box's template height holds its drop-down list; on screen it
    // keeps its own height.
    if (id == kIdDestCombo) r.height = w->GetBestSize().y;
    w->SetSize(ToWx(r));
  }
  // The Destination label sits at the middle of its combo box.
  if (rects.count(kIdDestLabel) != 0 && rects.count(kIdDestCombo) != 0) {
    wxWindow* label = controls_[kIdDestLabel];
    const int h = label->GetBestSize().y;
    const wxRect combo = destCombo_->GetRect();
    label->SetSize(rects[kIdDestLabel].x, combo.y + (combo.height - h) / 2, rects[kIdDestLabel].width, h);
  }
  const PreviewAndTab moved = ArrangePreviewAndTab(size, rects[kIdPicturePreview]);
  if (moved.tab) tab_->SetSize(ToWx(*moved.tab));
  if (moved.preview) controls_[kIdPicturePreview]->SetSize(ToWx(*moved.preview));
  if (panelView_->SplitterBar() != nullptr) pstPanel_->Layout();
  panel_->Refresh();
}

void CTamberlynDlg::OnSize(wxSizeEvent& event) {
  event.Skip();
  LayoutControls();
}

void CTamberlynDlg::OnMouse(wxMouseEvent& event) {
  auto* source = static_cast<wxWindow*>(event.GetEventObject());
  wxPoint p = event.GetPosition();
  if (source != panel_) p = panel_->ScreenToClient(source->ClientToScreen(p));
  if (event.LeftDown() && pstPanel_->HitTestSplitter(p.x, p.y)) {
    pstPanel_->BeginSplitterDrag(p.x);
    if (!panel_->HasCapture()) panel_->CaptureMouse();
    return;
  }
  if (pstPanel_->DraggingSplitter()) {
    if (event.Dragging()) {
      pstPanel_->DragSplitter(p.x);
      return;
    }
    if (event.LeftUp()) {
      pstPanel_->EndSplitterDrag();
      if (panel_->HasCapture()) panel_->ReleaseMouse();
      return;
    }
  }
  if (event.Moving()) {
    panel_->SetCursor(pstPanel_->HitTestSplitter(p.x, p.y) ? wxCursor(wxCURSOR_SIZEWE) : wxNullCursor);
  }
  event.Skip();
}

}  // namespace window
