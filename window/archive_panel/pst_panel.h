// The archive panel: the part of the main window that shows one opened PST
// or OST archive (folder tree with check boxes and counts, splitter, message
// list, filter row). This class holds the archive, the tree's model, the
// folder-count pass, the selection and the splitter, and decides what the
// panel shows; its view (PstPanelView) only draws and forwards the user's
// actions, so the panel is tested without a display.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/settings.h"
#include "archive/dedup_keys.h"
#include "archive/pst_archive.h"
#include "window/archive_panel/dedup_controller.h"
#include "window/archive_panel/folder_count_pass.h"
#include "window/archive_panel/folder_tree.h"
#include "window/archive_panel/list_refill.h"
#include "window/archive_panel/message_filter.h"
#include "window/archive_panel/message_loader.h"
#include "window/archive_panel/panel_layout.h"
#include "window/common/message_box.h"
#include "window/common/text_lookup.h"
#include "window/common/window_message.h"

namespace window {

class PstPanelView {
 public:
  virtual ~PstPanelView() = default;
  // Replaces the tree's items with the model's and expands every item.
  virtual void ShowFolderTree(const FolderTreeModel& model) = 0;
  virtual void ClearFolderTree() = 0;
  virtual void RefreshFolderLabels(const FolderTreeModel& model) = 0;
  // Check boxes in folder export mode, none in message export mode.
  virtual void ShowCheckBoxes(bool shown) = 0;
  // Makes the folder's item the tree's current item and scrolls to it,
  // without reporting it back as the user's selection.
  virtual void SelectFolderItem(int folder) = 0;
  virtual void SetExportCountText(const std::wstring& text) = 0;
  // The item data of the selected rows of the message list in list order;
  // with no selected row the focused row's alone; else none.
  virtual std::vector<int> SelectedRowData() const = 0;
  virtual void ClearMessageList() = 0;
  // Appends message rows at the end of the list with redrawing held off.
  virtual void AppendMessageRows(const std::vector<int>& messages) = 0;
  // The list's rows, its top row and the rows that fit on one page.
  struct ListViewport {
    int count = 0;
    int top = 0;
    int page = 0;
  };
  virtual ListViewport GetListViewport() const = 0;
  virtual void AutoSizeColumns() = 0;
  // The filter row as it is now.
  virtual FilterSettings ReadFilter() const = 0;
  virtual int DatePresetSelection() const = 0;
  virtual void SetDatePresetSelection(int preset) = 0;
  virtual void SetDatePickers(const std::optional<CalendarDate>& from, const std::optional<CalendarDate>& to) = 0;
  virtual void ShowBusyProgress(bool on, const std::wstring& text) = 0;
  virtual void StartLoadTimer() = 0;
  virtual void StopLoadTimer() = 0;
  // What the layout needs from the controls as they are now.
  virtual PanelLayoutInput LayoutInput() const = 0;
  virtual void ApplyLayout(const PanelLayout& layout) = 0;
  // Sets the texts of the panel's labels and choices in the current language.
  virtual void RefreshControlTexts() = 0;
  virtual bool TreeVisible() const = 0;
  // The duplicate options group (a view without it has none of its windows):
  // a box's state by id (1 checked, 0 clear, -1 no window) and the keep-rule
  // combo's selection (-1 none).
  virtual int DedupCheckState(int id) const {
    (void)id;
    return -1;
  }
  virtual int KeepRuleSelection() const { return -1; }
  virtual void EnableDedupOptions(bool enable) { (void)enable; }
  // A line shown over the message list while it has no rows to say why
  // (empty: none).
  virtual void ShowListNotice(const std::wstring& text) { (void)text; }
};

class CPstPanel {
 public:
  CPstPanel(PstPanelView& view, MessageChannel& channel, MessageBoxes& boxes, const TextLookup& texts,
            app::Settings& settings);
  ~CPstPanel();  // stops the count pass and the loader before the archive goes
  CPstPanel(const CPstPanel&) = delete;
  CPstPanel& operator=(const CPstPanel&) = delete;

  // Opens the archive with the engine (lazy mode); may run on the
  // archive-open thread. False with the engine's English text in `error`.
  bool OpenArchive(const std::wstring& path, std::string& error);
  // The synchronous form for when no thread can be started.
  bool OpenArchiveNow(const std::wstring& path);
  // Why `path` could not be opened, in words with the engine's text as the
  // details, in a message box titled "WARING".
  void ShowOpenError(const std::wstring& path, const std::string& error);

  // After a successful open: fills and expands the tree, starts the
  // folder-count pass and the loading timer.
  void ShowArchive();
  // Stops everything that works on the archive and empties the panel.
  void CloseArchive();
  void Reset() { CloseArchive(); }

  void ApplyExportMode();
  void RefreshFolderLabels();
  void StartFolderPreload();
  void StopFolderPreload();

  // The folder-count message (final: after the last folder).
  void OnFolderCounts(bool final);
  void AutoSelectFolder(bool final);
  void OnFolderSelected(int folder);
  // The tree's current item changed; `folder` is -1 when no item is current.
  void OnTreeSelChanged(bool byUser, int folder);
  // The user checked or unchecked a folder.
  void OnTreeItemChanged(int folder, bool checked);

  int GetSelectedMessageCount() const;
  // The duplicate options group's current choices.
  tovrin::DedupOptions GetDedupOptions() const;

  // The duplicate-removal run. StartDedup makes sure the run can write to
  // `folder` (ending in a separator), making it when it does not exist,
  // and says why not in a box when it cannot; then RunDedup starts one
  // writing there; `ask` answers the file-exists question. True when a
  // worker was started.
  bool StartDedup(const std::wstring& folder, const OverwriteQuestion& ask);
  bool RunDedup(const std::wstring& folder, const OverwriteQuestion& ask);
  bool DedupRunning() const { return dedup_.Running(); }
  void RequestDedupStop() { dedup_.RequestStop(); }
  // Stops a running worker and joins it; what it posted becomes stale.
  void StopDedup();
  // A result arrived: true when it is the current run's, which is then over
  // and joined (the caller restores the window and shows `box`).
  bool OnDedupFinished(const DedupJobResult& result, DedupResultBox& box);
  const std::wstring& SourcePath() const { return sourcePath_; }
  bool ArchiveOpen() const { return archive_.isOpen; }
  void UpdateExportCount();
  // Says over the list when the selected folder, read to its end, holds
  // items but no e-mail, which alone the list shows.
  void UpdateListNotice();
  // The message indices of the selected rows; rows that stand for no
  // message of the archive (found files) are left out.
  std::vector<int> GetSelectedRowData() const;

  // The message preview: a copy of a row of the archive's message list
  // (false for an index out of range), and the row rendered as a page by
  // the engine (on the preview's loader thread).
  bool CopyMessageRow(int rowIndex, tovrin::PstMessageInfo& out) const;
  bool LoadPreview(const tovrin::PstMessageInfo& row, std::wstring& htmlPath, std::wstring& folder,
                   std::string& error);
  // What CloseArchive does to the preview: stop its loader first, then
  // delete the page on show and blank the browser.
  void SetPreviewHooks(std::function<void()> stop, std::function<void()> clear) {
    previewStop_ = std::move(stop);
    previewClear_ = std::move(clear);
  }

  // The message list.
  void SelectFolder(int folder);
  // Shows the selected folder's rows that pass the filter: the first step
  // at once, the rest by ContinueRefill.
  void RefillList();
  // The next step of a refill, while the window is idle; true when more
  // steps are left.
  bool ContinueRefill();
  bool Refilling() const { return refill_.Active(); }
  // The work of one refill step: rows tested, rows listed.
  void SetRefillStep(size_t tested, size_t shown) {
    refillRowsPerStep_ = tested;
    refillShownPerStep_ = shown;
  }
  void StartMessageLoad(int folder);
  void OnMessageChunk(MessageChunk& chunk);
  void OnMessageLoadDone(int generation);
  void StopMessageLoad();
  void OnLoadTimer();
  bool Loading() const { return loading_; }
  int LoadGeneration() const { return loadGeneration_; }

  // The filters.
  bool MatchesFilters(const tovrin::PstMessageInfo& row) const;
  void ApplyFilter();
  void ApplyDatePreset(std::time_t now);
  void ApplyDatePreset() { ApplyDatePreset(std::time(nullptr)); }
  void OnDateChanged();

  // After a language change, while the tree is shown.
  void RefreshTexts();

  void Layout();
  bool HitTestSplitter(int x, int y) const { return Splitter::HitTest(layout_.splitter, x, y); }
  void BeginSplitterDrag(int x) { splitter_.Begin(x, treeWidth_); }
  void DragSplitter(int x);
  void EndSplitterDrag() { splitter_.End(); }
  bool DraggingSplitter() const { return splitter_.Dragging(); }

  tovrin::PstArchive& Archive() { return archive_; }
  // The preview shows nothing: its loader is stopped, its page deleted.
  void ClearPreview();
  const FolderTreeModel& Tree() const { return tree_; }
  int SelectedFolder() const { return selectedFolder_; }
  int TreeWidth() const { return treeWidth_; }
  const PanelLayout& CurrentLayout() const { return layout_; }
  bool FolderExportMode() const { return settings_.pst_export_mode == 0; }

 private:
  PstPanelView& view_;
  MessageChannel& channel_;
  MessageBoxes& boxes_;
  const TextLookup& texts_;
  app::Settings& settings_;

  tovrin::PstArchive archive_;
  std::wstring sourcePath_;
  FolderTreeModel tree_;
  FolderCountPass countPass_;
  int selectedFolder_ = -1;
  MessageLoader loader_;
  ListRefill refill_;
  size_t refillRowsPerStep_ = kRefillRowsPerStep;
  size_t refillShownPerStep_ = kRefillShownPerStep;
  int loadGeneration_ = 0;
  bool loading_ = false;
  int loadingFolder_ = -1;
  int nextPosition_ = 0;
  bool applyingPreset_ = false;
  bool autoSelectDone_ = false;
  int treeWidth_ = kInitialTreeWidth;
  int capturedListTop_ = 0;
  Splitter splitter_;
  PanelLayout layout_;
  std::function<void()> previewStop_;
  std::function<void()> previewClear_;
  // Declared last: the worker reads the run state's cancel flag, so it is
  // joined before anything else of the panel goes.
  DedupRunState dedup_;
  DedupWorkerThread dedupWorker_;
};

}  // namespace window
