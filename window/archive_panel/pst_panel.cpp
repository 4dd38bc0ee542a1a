/*
 * Drives the archive panel from the user's actions and from worker messages, and leaves the
 * drawing to the view. Opening fills the tree and starts the folder-count pass and the load timer.
 * Count messages refresh labels and may pick a folder once. Choosing a folder empties the list,
 * starts a refill through the filter in steps, and, for a folder not yet read to its end, starts a
 * background load; its chunks carry a generation so that a superseded load's chunks are dropped.
 * The duplicate run checks the destination and the writer, asks about existing files, and hands a
 * job to a worker whose result is matched by run id.
 */
#include "window/archive_panel/pst_panel.h"

#include "app/diag_log.h"
#include "archive/pst_export.h"
#include "enginecore/engine_log.h"
#include "window/archive_panel/dedup_options.h"
#include "window/archive_panel/destination_check.h"
#include "window/archive_panel/open_failure.h"
#include "window/archive_panel/run_texts.h"

#include "platform/path_text.h"
#include "platform/text.h"

namespace window {

CPstPanel::CPstPanel(PstPanelView& view, MessageChannel& channel, MessageBoxes& boxes, const TextLookup& texts,
                     app::Settings& settings)
    : view_(view), channel_(channel), boxes_(boxes), texts_(texts), settings_(settings) {}

CPstPanel::~CPstPanel() {
  // A run still busy is told to stop so that joining it does not wait for
  // the whole archive.
  dedup_.RequestStop();
  dedupWorker_.Join();
  loader_.Stop();
  countPass_.Stop();
}

// A negative index or one past the end returns false and leaves `out` as it was.
bool CPstPanel::CopyMessageRow(int rowIndex, tovrin::PstMessageInfo& out) const {
  if (rowIndex < 0 || rowIndex >= static_cast<int>(archive_.messages.size())) return false;
  out = archive_.messages[static_cast<size_t>(rowIndex)];
  return true;
}

bool CPstPanel::LoadPreview(const tovrin::PstMessageInfo& row, std::wstring& htmlPath, std::wstring& folder,
                            std::string& error) {
  return archive_.PreviewMessage(row, htmlPath, folder, error);
}

// The error is cleared first so a failure carries only this call's engine text. sourcePath_ is set
// only on success and emptied otherwise; RunDedup treats an empty sourcePath_ as having no source.
bool CPstPanel::OpenArchive(const std::wstring& path, std::string& error) {
  error.clear();
  const bool ok = archive_.Open(path.c_str(), error, /*lazy=*/true);
  if (ok) archive_.WarmFileBehindTree();
  sourcePath_ = ok ? path : std::wstring();
  return ok;
}

bool CPstPanel::OpenArchiveNow(const std::wstring& path) {
  // Whatever was open is closed first, so a failed open leaves the panel empty rather than still
  // showing the earlier archive.
  Reset();
  std::string error;
  const bool ok = OpenArchive(path, error);
  if (ok) {
    ShowArchive();
  } else {
    ShowOpenError(path, error);
  }
  return ok;
}

void CPstPanel::ShowOpenError(const std::wstring& path, const std::string& error) {
  boxes_.Show(DescribeOpenFailure(path, error, texts_), texts_.Get(L"WARING"), MessageIcon::kExclamation);
}

void CPstPanel::ShowArchive() {
  tree_.Build(archive_.folders);
  view_.ShowFolderTree(tree_);
  // Cleared so that the first folder-count message after this open may pick a folder.
  autoSelectDone_ = false;
  ApplyExportMode();
  UpdateExportCount();
  StartFolderPreload();
  view_.StartLoadTimer();
}

// The timer stops first so OnLoadTimer cannot start a load midway. The preview, the duplicate run,
// the loader and the count pass all stop before archive_.Close. With selectedFolder_ at -1, the
// final updates show the count of nothing and no notice.
void CPstPanel::CloseArchive() {
  view_.StopLoadTimer();
  if (previewStop_) previewStop_();
  StopDedup();
  StopMessageLoad();
  StopFolderPreload();
  archive_.Close();
  sourcePath_.clear();
  view_.ClearFolderTree();
  tree_.Clear();
  refill_.Cancel();
  view_.ClearMessageList();
  selectedFolder_ = -1;
  autoSelectDone_ = false;
  if (previewClear_) previewClear_();
  UpdateExportCount();
  UpdateListNotice();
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
  UpdateListNotice();
}

void CPstPanel::AutoSelectFolder(bool final) {
  // This runs only once per open, and only while the user has chosen nothing.
  if (autoSelectDone_ || selectedFolder_ >= 0) return;
  const int folder = ChooseAutoSelectFolder(archive_.folders, final);
  // When the chosen folder is not in the tree, autoSelectDone_ stays false, so a later count
  // message (the final one, say) can try again.
  if (!tree_.Has(folder)) return;
  autoSelectDone_ = true;
  view_.SelectFolderItem(folder);
  OnFolderSelected(folder);
}

void CPstPanel::OnFolderSelected(int folder) {
  // The previous folder's load is stopped first, which makes its pending chunks stale. Setting
  // autoSelectDone_ keeps later count messages from overriding this choice.
  StopMessageLoad();
  autoSelectDone_ = true;
  selectedFolder_ = folder;
  SelectFolder(folder);
  UpdateExportCount();
}

void CPstPanel::ClearPreview() {
  if (previewStop_) previewStop_();
  if (previewClear_) previewClear_();
}

void CPstPanel::SelectFolder(int folder) {
  refill_.Cancel();
  view_.ClearMessageList();
  ClearPreview();
  // Folder -1 only empties the list. Otherwise the rows already loaded are listed, and a load
  // starts only when the folder has not been read to its end.
  if (folder >= 0) {
    RefillList();
    if (!archive_.IsFolderComplete(folder)) StartMessageLoad(folder);
  }
  UpdateListNotice();
}

void CPstPanel::RefillList() {
  // A refill still in progress is dropped before the list is emptied, so
  // that no row of its filter follows the new one's.
  refill_.Cancel();
  view_.ClearMessageList();
  // The rows are gone, and with them the selection the preview showed.
  ClearPreview();
  // With no folder selected, the list stays empty and no refill starts.
  if (selectedFolder_ < 0) return;
  refill_.Start(selectedFolder_, view_.ReadFilter());
  ContinueRefill();
}

// Each call does one Step over the folder's indices, with the per-step limits SetRefillStep may
// change. The refill is dropped when the selection has moved to another folder or the index has
// fallen outside the folders. Column sizing and the export count are updated once, on the step
// that ends the refill.
bool CPstPanel::ContinueRefill() {
  if (!refill_.Active()) return false;
  const int folder = refill_.Folder();
  if (folder != selectedFolder_ || static_cast<size_t>(folder) >= archive_.folders.size()) {
    refill_.Cancel();
    return false;
  }
  const std::vector<int> shown =
      refill_.Step(archive_.folders[static_cast<size_t>(folder)].messageIndices, archive_.messages, refillRowsPerStep_,
                    refillShownPerStep_);
  if (!shown.empty()) view_.AppendMessageRows(shown);
  if (refill_.Active()) return true;
  view_.AutoSizeColumns();
  UpdateExportCount();
  return false;
}

void CPstPanel::StartMessageLoad(int folder) {
  // The new generation makes OnMessageChunk ignore chunks from any earlier load. The load resumes
  // at the count already loaded rather than at the folder's start.
  ++loadGeneration_;
  loadingFolder_ = folder;
  nextPosition_ = archive_.GetFolderLoadedCount(folder);
  loading_ = true;
  view_.ShowBusyProgress(true, texts_.Get(L"PST_LOADING_MESSAGES"));
  // When the loader cannot start, the rest of the folder is read here on this thread, the error
  // text is not used, and the list is refilled from all of it.
  if (!loader_.Start(archive_, channel_, loadGeneration_, folder, nextPosition_)) {
    loading_ = false;
    std::string error;
    archive_.LoadAllFolderMessages(folder, error);
    RefillList();
    UpdateListNotice();
    view_.ShowBusyProgress(false, std::wstring());
  }
}

void CPstPanel::OnMessageChunk(MessageChunk& chunk) {
  // Drops chunks from a superseded load or for a folder no longer selected.
  if (chunk.generation != loadGeneration_ || chunk.folder != selectedFolder_) return;
  if (chunk.folder < 0 || static_cast<size_t>(chunk.folder) >= archive_.folders.size()) return;
  const std::vector<int32_t>& indices = archive_.folders[static_cast<size_t>(chunk.folder)].messageIndices;
  // Taken before the append, so only the indices this chunk adds are filtered. For example, 200
  // indices before and 50 new rows means indices 200 to 249 are tested.
  size_t position = indices.size();
  archive_.AppendFolderMessages(chunk.folder, chunk.rows, chunk.next);
  // During a refill the rows join the folder behind the refill's position,
  // and its later steps list them in folder order with the refill's filter.
  // Otherwise they are tested here against the filter row as it is now.
  if (!chunk.rows.empty() && !refill_.Active()) {
    view_.AppendMessageRows(FilterFolderRows(PreparedFilter(view_.ReadFilter()), indices, archive_.messages, position,
                                             indices.size(), indices.size()));
  }
  chunk.rows.clear();
  UpdateExportCount();
  UpdateListNotice();
}

void CPstPanel::OnMessageLoadDone(int generation) {
  // A done message from an older generation is ignored, because its loader was already stopped by
  // StopMessageLoad.
  if (generation != loadGeneration_) return;
  loading_ = false;
  loader_.Join();
  loadingFolder_ = -1;
  view_.ShowBusyProgress(false, std::wstring());
  view_.AutoSizeColumns();
}

void CPstPanel::StopMessageLoad() {
  // The generation moves on only when a loader is running, so anything it has already posted
  // becomes stale.
  if (loader_.Running()) {
    ++loadGeneration_;
    loader_.Stop();
  }
  loading_ = false;
  loadingFolder_ = -1;
  archive_.ReleaseCachedFolder();
  view_.ShowBusyProgress(false, std::wstring());
}

void CPstPanel::OnLoadTimer() {
  // While a refill runs the list is not yet what the filter shows, so its
  // length says nothing of how far the user is from its end.
  if (selectedFolder_ < 0 || loading_ || refill_.Active() || archive_.IsFolderComplete(selectedFolder_)) return;
  const PstPanelView::ListViewport v = view_.GetListViewport();
  // More rows are asked for when two pages past the top reach the list's end. For example, with
  // 300 rows and 40 per page, top 220 gives 300 ≥ 300 and a load starts, while top 200 gives 280
  // and nothing happens.
  if (v.top + 2 * v.page >= v.count) StartMessageLoad(selectedFolder_);
}

bool CPstPanel::MatchesFilters(const tovrin::PstMessageInfo& row) const {
  return window::MatchesFilters(view_.ReadFilter(), row);
}

void CPstPanel::ApplyFilter() {
  RefillList();
  UpdateExportCount();
}

void CPstPanel::ApplyDatePreset(std::time_t now) {
  // When the preset does not change the dates, dates.change is false and neither the pickers nor
  // the list are touched.
  const PresetDates dates = DatesForPreset(view_.DatePresetSelection(), now);
  if (!dates.change) return;
  // The flag makes OnDateChanged ignore the picker events this causes. Without it, setting the
  // dates would switch the preset to custom, and the filter would be applied twice.
  applyingPreset_ = true;
  view_.SetDatePickers(dates.from, dates.to);
  applyingPreset_ = false;
  ApplyFilter();
}

void CPstPanel::OnDateChanged() {
  if (applyingPreset_) return;
  // A date the user picks makes the preset read custom, so the preset no longer claims a range it
  // does not show.
  if (view_.DatePresetSelection() != kPresetCustom) view_.SetDatePresetSelection(kPresetCustom);
  ApplyFilter();
}

void CPstPanel::OnTreeSelChanged(bool byUser, int folder) {
  // Changes made by SelectFolderItem, and a -1 folder, only refresh the count. That keeps
  // AutoSelectFolder from running OnFolderSelected a second time.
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
  // In folder export mode (pst_export_mode 0) the count is the messages of the checked folders;
  // otherwise it is the selected list rows.
  if (FolderExportMode()) return tree_.CheckedMessageCount(archive_.folders);
  return static_cast<int>(GetSelectedRowData().size());
}

std::vector<int> CPstPanel::GetSelectedRowData() const {
  std::vector<int> rows;
  for (int data : view_.SelectedRowData()) {
    // Negative item data is left out.
    if (data >= 0) rows.push_back(data);
  }
  return rows;
}

void CPstPanel::UpdateExportCount() {
  view_.SetExportCountText(texts_.FormatInt(L"PST_EXPORT_COUNT", GetSelectedMessageCount()));
}

void CPstPanel::UpdateListNotice() {
  std::wstring text;
  if (selectedFolder_ >= 0 && static_cast<size_t>(selectedFolder_) < archive_.folders.size()) {
    const auto& folder = archive_.folders[static_cast<size_t>(selectedFolder_)];
    const int items = folder.messageCount;
    // The notice appears only for a folder that holds items (messageCount > 0), lists no message
    // index, and has been read to its end. In every other case the empty text hides the notice.
    if (items > 0 && folder.messageIndices.empty() && archive_.IsFolderComplete(selectedFolder_)) {
      text = FillIn(texts_.Get(kOnlyEmailsListedFormat).c_str(), {std::to_wstring(items)});
    }
  }
  view_.ShowListNotice(text);
}

void CPstPanel::RefreshTexts() {
  // Nothing is refreshed while the tree is hidden.
  if (!view_.TreeVisible()) return;
  view_.RefreshControlTexts();
  RefreshFolderLabels();
  UpdateListNotice();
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
  // Drag gives a width only while a drag is under way, and the layout is redone only then.
  if (const std::optional<int> width = splitter_.Drag(x)) {
    treeWidth_ = *width;
    Layout();
  }
}

tovrin::DedupOptions CPstPanel::GetDedupOptions() const {
  // The view answers per option id, so ReadDedupOptions reads exactly the boxes this view has.
  return ReadDedupOptions([this](int id) { return view_.DedupCheckState(id); }, view_.KeepRuleSelection());
}

bool CPstPanel::StartDedup(const std::wstring& folder, const OverwriteQuestion& ask) {
  // Without an open archive nothing is checked or shown.
  if (!archive_.isOpen) return false;
  const DestinationCheck destination = PrepareDestination(folder);
  if (destination.problem != DestinationProblem::kNone) {
    // An unusable destination is logged with its display path, the problem's name and the errno,
    // then explained in a box, and no run starts.
    app::WriteLogLineF(L"jqd.dest.unusable", "%s | %s | errno=%d",
                       platform::WideToUtf8(platform::DisplayPath(folder)).c_str(),
                       DestinationProblemName(destination.problem), destination.error);
    boxes_.Show(DescribeDestinationProblem(destination.problem, folder, texts_), texts_.Get(L"WARING"),
                MessageIcon::kExclamation);
    return false;
  }
  if (destination.created) {
    app::WriteLogLineF(L"jqd.dest.created", "%s", platform::WideToUtf8(platform::DisplayPath(folder)).c_str());
  }
  return RunDedup(folder, ask);
}

bool CPstPanel::RunDedup(const std::wstring& folder, const OverwriteQuestion& ask) {
  // A second run is refused while one is still going.
  if (dedup_.Running()) return false;
  if (sourcePath_.empty()) {
    boxes_.Show(texts_.Get(L"ERR_NOFILES"), texts_.Get(L"WARING"), MessageIcon::kExclamation);
    return false;
  }
  // The message loader and the count pass stop here, so neither keeps working on the archive while
  // the run reads it.
  StopMessageLoad();
  StopFolderPreload();
  std::string error;
  // A missing writer or seed archive stops the run before any file question is asked.
  if (!tovrin::CheckPstWriter(tovrin::FindPstWriterExe(), tovrin::FindSeedPst(), error)) {
    // The engine's text names the places searched.
    tovrin::LogEvent("pst_writer_missing", error.c_str());
    boxes_.Show(platform::Utf8ToWide(error), texts_.Get(L"WARING"), MessageIcon::kExclamation);
    return false;
  }
  DedupJob job;
  job.sourcePath = sourcePath_;
  job.outputPath = CleanedArchivePath(folder, sourcePath_);
  // Each output has its own protocol: an "all" answer covers only that file.
  app::FileExistProtocol outputProtocol(FileExistPrompt(ask));
  // Refusing to overwrite the cleaned archive ends the run. A refused backup or report below only
  // leaves that path empty, and the run goes on without it.
  if (!ConfirmOverwrite(job.outputPath, outputProtocol)) return false;
  job.options = GetDedupOptions();
  // The report names the mail root's own messages as the tree names its
  // folder; the archive's top folder when the collection's is not known.
  for (const tovrin::PstFolderInfo& folderInfo : archive_.folders) {
    // Folders with node id 0 get no name entry. The root name is the first folder found with no
    // parent.
    if (folderInfo.nodeId != 0) job.folderNames.emplace(folderInfo.nodeId, folderInfo.name);
    if (folderInfo.parentIndex < 0 && job.rootFolderName.empty()) job.rootFolderName = folderInfo.name;
  }
  // The counts the folder pass has made so far; a folder it did not reach
  // adds nothing, and the collection then learns the rest as it walks.
  for (const tovrin::PstFolderInfo& folderInfo : archive_.folders) {
    const int32_t count = folderInfo.messageCount.load();
    if (count > 0) job.expectedMessages += count;
  }
  job.includeImages = settings_.pst_include_images != 0;
  if (view_.DedupCheckState(kIdDuplicatesArchive) == 1) {
    std::wstring candidate = DuplicatesArchivePath(folder, sourcePath_);
    app::FileExistProtocol backupProtocol(FileExistPrompt(ask));
    if (ConfirmOverwrite(candidate, backupProtocol)) job.backupPath = candidate;
  }
  if (view_.DedupCheckState(kIdWriteReport) == 1) {
    // An earlier run's report is the user's too: asked about as the
    // archives are, and a refusal leaves the run without a report.
    std::wstring candidate = ReportPath(folder, sourcePath_);
    app::FileExistProtocol reportProtocol(FileExistPrompt(ask));
    if (ConfirmOverwrite(candidate, reportProtocol)) job.reportPath = candidate;
  }
  // The run id from Begin is what OnDedupFinished later matches. When the worker fails to start,
  // the run state is ended and the options are enabled again.
  job.runId = dedup_.Begin();
  tovrin::LogEventW(L"jqd_ui_start", job.outputPath.c_str());
  view_.EnableDedupOptions(false);
  if (!dedupWorker_.Start(std::move(job), dedup_.CancelFlag(), channel_)) {
    dedup_.Stopped();
    view_.EnableDedupOptions(true);
    return false;
  }
  return true;
}

void CPstPanel::StopDedup() {
  // Without a joinable worker, nothing is done.
  if (!dedupWorker_.Joinable()) return;
  dedup_.RequestStop();
  dedupWorker_.Join();
  dedup_.Stopped();
  view_.EnableDedupOptions(true);
}

bool CPstPanel::OnDedupFinished(const DedupJobResult& result, DedupResultBox& box) {
  // A result from another run returns false and leaves `box` untouched.
  if (!dedup_.Finish(result.runId)) return false;
  dedupWorker_.Join();
  view_.EnableDedupOptions(true);
  tovrin::LogEventW(L"jqd_ui_done", result.outputPath.c_str());
  box = DescribeDedupResult(result, texts_);
  return true;
}

}  // namespace window
