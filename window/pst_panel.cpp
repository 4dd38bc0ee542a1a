#include "window/pst_panel.h"

#include "platform/text.h"

namespace window {

CPstPanel::CPstPanel(PstPanelView& view, MessageChannel& channel, MessageBoxes& boxes, const TextLookup& texts,
                     app::Settings& settings)
    : view_(view), channel_(channel), boxes_(boxes), texts_(texts), settings_(settings) {}

CPstPanel::~CPstPanel() { countPass_.Stop(); }

bool CPstPanel::OpenArchive(const std::wstring& path, std::string& error) {
  error.clear();
  return archive_.Open(path.c_str(), error, /*lazy=*/true);
}

bool CPstPanel::OpenArchiveNow(const std::wstring& path) {
  Reset();
  std::string error;
  const bool ok = OpenArchive(path, error);
  if (ok) {
    ShowArchive();
  } else {
    ShowOpenError(error);
  }
  return ok;
}

void CPstPanel::ShowOpenError(const std::string& error) {
  boxes_.Show(platform::Utf8ToWide(error), texts_.Get(L"WARING"), MessageIcon::kExclamation);
}

void CPstPanel::ShowArchive() {
  tree_.Build(archive_.folders);
  view_.ShowFolderTree(tree_);
  autoSelectDone_ = false;
  ApplyExportMode();
  UpdateExportCount();
  StartFolderPreload();
  view_.StartLoadTimer();
}

void CPstPanel::CloseArchive() {
  view_.StopLoadTimer();
  // Not yet: the duplicate-removal run, the preview loader and the message
  // loader stop here first once they exist.
  StopFolderPreload();
  archive_.Close();
  view_.ClearFolderTree();
  tree_.Clear();
  view_.ClearMessageList();
  selectedFolder_ = -1;
  autoSelectDone_ = false;
  // Not yet: the previous preview's files are deleted and the preview blanked.
  UpdateExportCount();
}

void CPstPanel::ApplyExportMode() { view_.ShowCheckBoxes(FolderExportMode()); }

void CPstPanel::RefreshFolderLabels() {
  tree_.RefreshLabels(archive_.folders);
  view_.RefreshFolderLabels(tree_);
}

void CPstPanel::StartFolderPreload() { countPass_.Start(archive_, channel_); }

void CPstPanel::StopFolderPreload() { countPass_.Stop(); }

void CPstPanel::OnFolderCounts(bool final) {
  RefreshFolderLabels();
  UpdateExportCount();
  AutoSelectFolder(final);
}

void CPstPanel::AutoSelectFolder(bool final) {
  if (autoSelectDone_ || selectedFolder_ >= 0) return;
  const int folder = ChooseAutoSelectFolder(archive_.folders, final);
  if (!tree_.Has(folder)) return;
  autoSelectDone_ = true;
  view_.SelectFolderItem(folder);
  OnFolderSelected(folder);
}

void CPstPanel::OnFolderSelected(int folder) {
  // Not yet: the message loader stops here and the folder's rows are listed.
  autoSelectDone_ = true;
  selectedFolder_ = folder;
  UpdateExportCount();
}

void CPstPanel::OnTreeSelChanged(bool byUser, int folder) {
  if (byUser && tree_.Has(folder)) {
    OnFolderSelected(folder);
  } else {
    UpdateExportCount();
  }
}

void CPstPanel::OnTreeItemChanged(int folder, bool checked) {
  tree_.SetChecked(folder, checked);
  UpdateExportCount();
}

int CPstPanel::GetSelectedMessageCount() const {
  if (FolderExportMode()) return tree_.CheckedMessageCount(archive_.folders);
  return static_cast<int>(view_.SelectedRowData().size());
}

void CPstPanel::UpdateExportCount() {
  view_.SetExportCountText(texts_.FormatInt(L"PST_EXPORT_COUNT", GetSelectedMessageCount()));
}

void CPstPanel::RefreshTexts() {
  if (!view_.TreeVisible()) return;
  view_.RefreshControlTexts();
  RefreshFolderLabels();
  Layout();
}

void CPstPanel::Layout() {
  PanelLayoutInput input = view_.LayoutInput();
  // The list's top as the panel found it at creation: later layouts move
  // the list, and the tree must keep its own top.
  if (capturedListTop_ == 0) capturedListTop_ = input.listTop;
  input.capturedListTop = capturedListTop_;
  input.treeWidth = treeWidth_;
  layout_ = LayoutPanel(input);
  view_.ApplyLayout(layout_);
}

void CPstPanel::DragSplitter(int x) {
  if (const std::optional<int> width = splitter_.Drag(x)) {
    treeWidth_ = *width;
    Layout();
  }
}

}  // namespace window
