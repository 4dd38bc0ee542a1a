/*
 * Opens one archive through the engine source and builds its folder list, running each step that
 * touches the file inside RunGuardedStep so that a fault inside the library becomes a failed step.
 * Open checks the path, opens the source, optionally runs the recovery scan, then walks the folder
 * tree into `folders`, writing each folder's row before its sub-folders. Later calls reach a
 * folder again by replaying its chain of ordinals from the root, falling back to its node
 * identifier. Message counts are taken on first use under `mutex`, after any running previews. A
 * background thread can warm the file cache; Close stops it before anything else is torn down.
 */
#include "archive/pst_archive.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "enginecore/engine_log.h"
#include "platform/text.h"
#include "archive/walk/mail_walk.h"
#include "archive/source/seh_guard.h"
#include "archive/walk/source_readers.h"
#include "platform/file_cache.h"
#include "platform/file_io.h"
#include "platform/format.h"
#include "platform/known_folders.h"
#include "platform/path_text.h"

namespace tovrin {
namespace {

// Guard places of this file.
constexpr char kPlaceTreeWalk[] = "tree_walk";
constexpr char kPlaceFolderCount[] = "folder_count";
constexpr char kPlaceFileOpen[] = "file_open";
constexpr char kPlaceMessageCount[] = "message_count";

constexpr char kEventTree[] = "tree";
constexpr char kEventOpenTimings[] = "pst_open";
constexpr char kEventWarm[] = "pst_warm";
constexpr char kEventResolveByNid[] = "resolve_by_nid";
constexpr char kEventResolveFail[] = "tov_resolve_fail";
// Name for the top folder, or for a folder whose node identifier is 0, when the file gives it no
// name.
constexpr wchar_t kNamelessFolder[] = L"(folder)";

// The warming's read size: large sequential reads, once through the file.
constexpr size_t kWarmChunk = 1048576;

// The timings file is kept as small as the diagnostic log: above this size
// it moves to ".1" and a new one starts.
constexpr off_t kOpenTimingsRotateBytes = 1048576;

// Uses the steady clock, so differences between two readings are never negative even when the wall
// clock is changed.
uint64_t TickMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Appends the open timings to bx_pst_open.log in the private temporary
// folder and writes them to the engine log (this platform's debugger
// output). A file that cannot be opened loses the line.
void WriteOpenTimings(uint64_t prewarmMs, uint64_t openMs, uint64_t treeMs, size_t folderCount, bool lazy) {
  const std::string timings =
      platform::FormatText("prewarm=%llums file_open=%llums LoadTree=%llums folders=%zu lazy=%d",
                           static_cast<unsigned long long>(prewarmMs), static_cast<unsigned long long>(openMs),
                           static_cast<unsigned long long>(treeMs), folderCount, lazy ? 1 : 0);
  const std::string temp = platform::PrivateTempFolder();
  if (!temp.empty()) {
    const std::string file = temp + "/" + kOpenTimingsFileName;
    // Rotation runs before the append, which keeps the file near kOpenTimingsRotateBytes, with at
    // most one older ".1" file kept beside it.
    platform::RotateFileAbove(file, kOpenTimingsRotateBytes);
    (void)platform::AppendToFile(file, timings + "\n", 0600);  // a lost timings line is of no consequence
  }
  LogEvent(kEventOpenTimings, timings.c_str());
}

}  // namespace

// What one walk of the folder tree keeps while it runs.
struct PstArchive::TreeWalk {
  FolderTreeBounds bounds;
};

// Lower-case hex padded to eight digits: node identifier 0x2A gives "noname_0000002a".
std::wstring MakeNonameFolderName(uint32_t nodeId) {
  char buffer[40] = {};
  std::snprintf(buffer, sizeof buffer, "noname_%08x", nodeId);
  return platform::Utf8ToWide(buffer);
}

// Close joins the warming thread; destroying a std::thread that is still joinable would end the
// process.
PstArchive::~PstArchive() { Close(); }

// Polls every millisecond until no preview is counted, so that a waiting preview takes `mutex`
// before this caller does.
std::unique_lock<std::mutex> PstArchive::LockAfterPreviews() {
  while (previewsRunning.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return std::unique_lock<std::mutex>(mutex);
}

bool PstArchive::Open(const wchar_t* pathText, std::string& error, bool lazyMode) {
  // Closing first means that reopening an open archive stops its warming and resets every count,
  // map and flag before the new file is read.
  Close();
  lazy = lazyMode;
  error.clear();
  if (pathText == nullptr || *pathText == L'\0') {
    error = kErrPathEmpty;
    return false;
  }
  // Linux paths keep their separators: a backslash is an ordinary file-name
  // character there, so the path is stored as given.
  const std::wstring given(pathText);
  // Checking existence before the engine open lets a missing file report kErrFileNotFound rather
  // than the generic open failure.
  if (!platform::PathExists(platform::NarrowPath(given))) {
    error = kErrFileNotFound;
    return false;
  }

  const uint64_t t0 = TickMs();
  ArchiveSourcePtr opened;
  std::string openError;
  auto openStep = [&] {
    OpenedSource result = OpenEngineSource(platform::NarrowPath(given));
    if (result) {
      opened = std::move(result).value();
    } else {
      openError = std::move(result).error();
    }
  };
  if (!RunGuardedStep(kPlaceFileOpen, openStep)) {
    // What the open held is in an unknown state after a fault: it is left
    // unfreed rather than touched again.
    (void)opened.release();
    error = kErrCannotOpen;
    return false;
  }
  if (!opened) {
    // The source's own reason is preferred; an empty one falls back to kErrCannotOpen.
    error = openError.empty() ? std::string(kErrCannotOpen) : openError;
    return false;
  }

  const uint64_t t1 = TickMs();
  // The archive's state is filled in only after a successful open; every earlier failure leaves
  // the object closed.
  archiveSource = std::move(opened);
  path = given;
  isOpen = true;
  cancelled = false;

  if (archiveSource->Corrupted()) {
    archiveFlags |= kRowFlagCorruptFile;
    corrupted = true;
  }

  // The scan runs before the tree walk so that, if the root cannot be reached, recovered items can
  // still be placed in folders.
  if (scanAtOpen) RunRecoveryScan();

  if (!LoadFolderTree(error)) {
    // Without a recovery scan, a tree that cannot be read ends the open. With one, the error is
    // cleared and the open continues.
    if (!scanAtOpen) {
      Close();
      return false;
    }
    LogEvent(kEventTree, "root folder unreachable - continuing on the recovery scan alone");
    error.clear();
  }

  int orphans = 0;
  if (archiveSource->OrphanCount(orphans) == Got::kValue && orphans > 0) {
    orphanItemCount = orphans;
  }

  if (scanAtOpen || buildRecoveredItems) BuildRecoveredItemsFolder();

  // Reached when neither the tree nor the recovery folders yielded a single folder.
  if (folders.empty()) {
    error = kErrNothingReadable;
    Close();
    return false;
  }

  const uint64_t t2 = TickMs();
  // The tree waits for no read of the whole file (WarmFileBehindTree brings
  // the rest in behind it): the open's prewarm time is 0.
  WriteOpenTimings(0, t1 - t0, t2 - t1, folders.size(), lazyMode);
  return true;
}

void PstArchive::WarmFileBehindTree() {
  if (!isOpen || warming_.joinable()) return;
  stopWarming_ = false;
  // The thread gets its own narrowed copy of the path, so Close clearing `path` never touches the
  // string it reads from.
  warming_ = std::thread([this, file = platform::NarrowPath(path)] {
    const uint64_t start = TickMs();
    uint64_t read = 0;
    const bool opened = platform::WarmFileCache(file, kWarmChunk, &read, &stopWarming_);
    // The outcome is logged as "not opened", "stopped" (when Close asked it to stop) or "done",
    // together with the time taken and the bytes read.
    LogEvent(kEventWarm, platform::FormatText("%s after %llums, %llu bytes read",
                                              !opened ? "not opened" : stopWarming_ ? "stopped" : "done",
                                              static_cast<unsigned long long>(TickMs() - start),
                                              static_cast<unsigned long long>(read))
                             .c_str());
  });
}

void PstArchive::StopWarming() {
  // The flag is set before the join so that WarmFileCache returns after its current read rather
  // than reading to the end of the file.
  stopWarming_ = true;
  if (warming_.joinable()) warming_.join();
}

void PstArchive::Close() {
  // The warming thread is stopped first, before the source and the path it was started for are
  // forgotten.
  StopWarming();
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The cached folder item is released under `mutex`, because batch readers on other threads use
    // it. It goes before the source it came from.
    cachedFolderItem.reset();
    cachedFolderIndex = -1;
  }
  archiveSource.reset();
  folders.clear();
  messages.clear();
  folderByNodeId.clear();
  recoveredFolderByNodeId.clear();
  outOfTreeParent.clear();
  outOfTreeName.clear();
  recoveredItemCount = 0;
  orphanItemCount = 0;
  recoveredMailCount = 0;
  rejectedItemCount = 0;
  recoveredItemsFolder = -1;
  lostAndFoundFolder = -1;
  corrupted = false;
  archiveFlags = 0;
  path.clear();
  isOpen = false;
}

bool PstArchive::LoadFolderTree(std::string& error) {
  folders.clear();
  messages.clear();
  folderByNodeId.clear();
  loopFoldersSkipped = 0;
  deepFoldersSkipped = 0;
  repeatedFoldersNotExpanded = 0;
  SourceItemPtr root;
  // A root the source cannot give, or a faulted step, leaves `root` empty or released, and both
  // cases report kErrNoRootFolder.
  auto rootStep = [&] {
    if (archiveSource->RootFolder(root) != Got::kValue) root.reset();
  };
  if (!RunGuardedStep(kPlaceTreeWalk, rootStep)) {
    (void)root.release();
    error = kErrNoRootFolder;
    return false;
  }
  if (!root) {
    error = kErrNoRootFolder;
    return false;
  }

  totalMessages = 0;
  messagesRead = 0;
  foldersCounted = 0;

  // The pre-count runs only in full mode when asked for. A fault during it is ignored, and
  // whatever was counted up to the fault is kept.
  if (!lazy && precountAtOpen) {
    int32_t counted = 0;
    auto countStep = [&] { counted = CountSubtreeMessages(*root); };
    RunGuardedStep(kPlaceFolderCount, countStep);
    foldersCounted = counted;
  }

  TreeWalk walk;
  auto walkStep = [&] { WalkFolder(*root, -1, std::wstring(), 0, walk); };
  // On a fault the root is released without being freed. Folders already recorded stay, so a
  // partial tree can still open.
  if (!RunGuardedStep(kPlaceTreeWalk, walkStep)) (void)root.release();
  loopFoldersSkipped = walk.bounds.loops;
  deepFoldersSkipped = walk.bounds.tooDeep;
  repeatedFoldersNotExpanded = walk.bounds.repeats;

  if (loopFoldersSkipped > 0 || deepFoldersSkipped > 0 || repeatedFoldersNotExpanded > 0) {
    LogEvent(kEventTree,
             platform::FormatText(
                 "skipped sub-folders of a damaged tree: loops=%d too_deep=%d max_depth=%d repeats_not_expanded=%d",
                 loopFoldersSkipped, deepFoldersSkipped, kMaxFolderDepth, repeatedFoldersNotExpanded)
                 .c_str());
  }
  if (folders.empty()) return false;
  // A closing progress report at 100 percent, sent only when the pre-count found messages.
  if (totalMessages > 0) ReportProgress("messages", totalMessages, totalMessages);
  return true;
}

// Records the folder before its sub-folders, so a parent's index is always lower than its
// children's indices. Rows take their index from their position at the time they are pushed.
void PstArchive::WalkFolder(SourceItem& folderItem, int32_t parentIndex, const std::wstring& parentPath,
                            int32_t ordinal, TreeWalk& walk) {
  const uint32_t nodeId = ReadItemIdentifier(folderItem);

  // A damaged file can list a folder below itself, or nest without end; the
  // recursion would then never stop. It can also list one folder under
  // several parents; walking each copy's sub-folders again could grow without
  // bound, so later copies are listed without their sub-folders.
  const FolderVisit visit = walk.bounds.Enter(nodeId);
  // A folder that loops or lies too deep gets no entry in `folders` at all; walk.bounds counts it
  // for the log.
  if (visit == FolderVisit::kLoop || visit == FolderVisit::kTooDeep) return;

  std::wstring name = platform::Utf8ToWide(ReadFolderName(folderItem));
  // For example, an unnamed folder with identifier 0x1F4 below the top becomes "noname_000001f4".
  // An unnamed top folder, or one with identifier 0, becomes "(folder)".
  if (name.empty()) name = (nodeId != 0 && parentIndex >= 0) ? MakeNonameFolderName(nodeId) : kNamelessFolder;

  PstFolderInfo info;
  info.index = static_cast<int32_t>(folders.size());
  info.parentIndex = parentIndex;
  info.name = name;
  // For example, the parent "Top\Inbox" and the name "Work" give "Top\Inbox\Work". The top
  // folder's path is just its own name.
  info.path = parentPath.empty() ? name : parentPath + L"\\" + name;
  info.ordinal = ordinal;
  info.nodeId = nodeId;
  if (!lazy) info.messageCount = CountOf(folderItem, SourceItem::List::kMessages);
  const int32_t index = info.index;
  const std::wstring ownPath = info.path;
  folders.push_back(std::move(info));
  // emplace keeps the first index seen for an identifier, so a later repeated copy never replaces
  // it.
  if (nodeId != 0) folderByNodeId.emplace(nodeId, index);

  if (!lazy) {
    ReadAllFolderMessages(folderItem, index);
    folders[static_cast<size_t>(index)].complete = true;
  }

  // Cancellation from the progress callback, or a repeated folder, ends the walk here with the
  // folder already listed. Leave balances Enter on every path that got this far.
  if (!ReportProgress("tree", folders.size(), 0) || visit == FolderVisit::kRepeat) {
    walk.bounds.Leave();
    return;
  }

  const SourceFolderList list = ListSubFolders(folderItem);
  folders[static_cast<size_t>(index)].damaged = list.viaSubItems;
  for (int i = 0; i < list.count; ++i) {
    const SourceItemPtr sub = FetchSubFolder(folderItem, list, i);
    if (!sub) {
      // Through sub-items, a position that is no folder is a message.
      if (!list.viaSubItems) ++folders[static_cast<size_t>(index)].unreadableSubFolders;
      continue;
    }
    WalkFolder(*sub, index, ownPath, i, walk);
    // After a cancel, the remaining siblings are skipped too, not just the sub-tree that was
    // running.
    if (cancelled.load()) break;
  }
  walk.bounds.Leave();
}

bool PstArchive::OpenFolderItem(int32_t folderIndex, SourceItemPtr& item) {
  item.reset();
  if (!isOpen || !archiveSource || folderIndex < 0 || static_cast<size_t>(folderIndex) >= folders.size()) {
    return false;
  }
  const PstFolderInfo& folder = folders[static_cast<size_t>(folderIndex)];
  // A synthetic folder has no library item: the call succeeds and leaves `item` null.
  if (folder.synthetic) return true;

  // From the folder up to the child of the top folder: each step's ordinal
  // and whether its parent lists its sub-folders through sub-items.
  std::vector<std::pair<int32_t, bool>> chain;
  // Climbs the parents until it reaches the top folder, which is not added to the chain. The chain
  // is therefore stored child first, and each entry records whether that step's parent listed its
  // children through sub-items.
  for (int32_t at = folderIndex; at >= 0 && static_cast<size_t>(at) < folders.size();) {
    const PstFolderInfo& f = folders[static_cast<size_t>(at)];
    if (f.parentIndex < 0 || static_cast<size_t>(f.parentIndex) >= folders.size()) break;
    chain.emplace_back(f.ordinal, folders[static_cast<size_t>(f.parentIndex)].damaged);
    at = f.parentIndex;
  }

  const char* step = "root";
  int level = -1;
  int failedOrdinal = -1;
  SourceItemPtr current;
  if (archiveSource->RootFolder(current) != Got::kValue) current.reset();
  bool reached = static_cast<bool>(current);
  for (size_t k = 0; reached && k < chain.size(); ++k) {
    // Replays the chain from the root end. For example, Top → A (ordinal 2) → B (ordinal 0) is
    // stored as [0, 2] and fetched as ordinal 2 of the root, then ordinal 0 of A.
    const auto [ord, viaSubItems] = chain[chain.size() - 1 - k];
    SourceFolderList list;
    // The count is set just large enough for FetchSubFolder to accept the position, without
    // listing the parent's sub-folders again.
    list.count = ord + 1;
    list.viaSubItems = viaSubItems;
    SourceItemPtr sub = FetchSubFolder(*current, list, ord);
    if (!sub) {
      step = "sub_folder";
      level = static_cast<int>(k);
      failedOrdinal = ord;
      reached = false;
      break;
    }
    current = std::move(sub);
  }
  if (reached) {
    item = std::move(current);
    return true;
  }
  current.reset();

  // When the chain breaks, for example because the file changed or a list reads differently, the
  // folder is looked up by its identifier. The step and level where the chain broke are logged.
  if (folder.nodeId != 0) {
    SourceItemPtr found;
    if (archiveSource->ItemById(folder.nodeId, found) == Got::kValue && found) {
      item = std::move(found);
      char line[192] = {};
      std::snprintf(line, sizeof line,
                    "folder_index=%d nid=0x%08x step=%s level=%d ordinal=%d - chain broken, reached the folder by "
                    "identifier",
                    folderIndex, folder.nodeId, step, level, failedOrdinal);
      LogEvent(kEventResolveByNid, line);
      return true;
    }
  }

  std::string ordinals;
  // The ordinals are logged from the root down, the reverse of the order the chain is stored in.
  for (size_t k = chain.size(); k > 0; --k) {
    if (!ordinals.empty()) ordinals += ',';
    ordinals += std::to_string(chain[k - 1].first);
  }
  std::string detail = platform::FormatText("folder_index=%d folders=%zu depth=%zu ordinals=[%s] step=%s", folderIndex,
                                            folders.size(), chain.size(), ordinals.c_str(), step);
  if (level >= 0) detail += platform::FormatText(" level=%d ordinal=%d", level, failedOrdinal);
  LogEvent(kEventResolveFail, detail.c_str());
  return false;
}

bool PstArchive::GetMessageItem(SourceItem* folderItem, uint8_t kind, int32_t index, SourceItemPtr& item) {
  item.reset();
  Got got = Got::kNone;
  switch (kind) {
    case kSourceSubMessage:
      if (folderItem != nullptr) got = folderItem->Child(SourceItem::List::kMessages, index, item);
      break;
    case kSourceRecovered:
      if (archiveSource) got = archiveSource->Recovered(index, item);
      break;
    case kSourceOrphan:
      if (archiveSource) got = archiveSource->Orphan(index, item);
      break;
    default:
      break;
  }
  // A kind that is not known, a missing folder item or source, and any result other than a value
  // all give false with an empty item.
  if (got != Got::kValue) item.reset();
  return item != nullptr;
}

int32_t PstArchive::CountFolderMessages(SourceItem* folderItem, int32_t folderIndex) {
  if (folderIndex >= 0 && static_cast<size_t>(folderIndex) < folders.size() &&
      folders[static_cast<size_t>(folderIndex)].synthetic) {
    return static_cast<int32_t>(folders[static_cast<size_t>(folderIndex)].messageIndices.size());
  }
  return folderItem == nullptr ? 0 : CountOf(*folderItem, SourceItem::List::kMessages);
}

int32_t PstArchive::GetFolderMessageCount(int32_t folderIndex) {
  if (folderIndex < 0 || static_cast<size_t>(folderIndex) >= folders.size()) return 0;
  PstFolderInfo& folder = folders[static_cast<size_t>(folderIndex)];
  // A stored count, including one fixed earlier at 0 after a failure, is returned without opening
  // the folder again.
  if (folder.messageCount >= 0) return folder.messageCount;
  if (!isOpen) {
    folder.messageCount = 0;
    return 0;
  }
  const std::unique_lock<std::mutex> lock = LockAfterPreviews();
  int32_t count = 0;
  SourceItemPtr item;
  auto countStep = [&] {
    if (!OpenFolderItem(folderIndex, item)) return;
    count = CountFolderMessages(item.get(), folderIndex);
  };
  RunGuardedStep(kPlaceMessageCount, countStep);
  // A failed open or a faulted step stores 0, so an unreachable folder is not tried again until
  // the next open resets its count.
  folder.messageCount = std::max(count, 0);
  return folder.messageCount;
}

}  // namespace tovrin
