// The recovery of a damaged archive's lost messages: libpff's scan for items
// the index no longer reaches, and the synthetic folders ("Recovered Items",
// copies of the folder paths that can still be worked out, "Lost&Found") that
// receive those items as message rows. Both run only inside PstArchive::Open,
// and only when the host asked for them (scanAtOpen, buildRecoveredItems).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/walk/source_readers.h"
#include "archive/source/seh_guard.h"
#include "archive/pst_archive.h"
#include "enginecore/engine_log.h"
#include "platform/text.h"
#include "platform/thread_start.h"

namespace tovrin {
namespace {

constexpr char kEventRecover[] = "recover";
constexpr char kEventRecoverScan[] = "recover_scan";
constexpr char kEventOutOfTree[] = "out_of_tree";
constexpr char kEventRecoverTree[] = "recover_tree";
constexpr char kPlaceRecoverScan[] = "recover_scan";
// Reading one recovered or orphan item: such items come from the damaged
// parts of a file, where libpff faults most.
constexpr char kPlaceOutOfTreeItem[] = "out_of_tree_item";

constexpr wchar_t kRecoveredItemsName[] = L"Recovered Items";
constexpr wchar_t kLostAndFoundName[] = L"Lost&Found";
constexpr wchar_t kDeletedItemsName[] = L"Deleted Items";

// Parent identifiers that stand for the top of the mailbox: no folder, the
// root folder, the mail root. Messages below them go straight into
// "Recovered Items".
constexpr uint32_t kNidNone = 0;
constexpr uint32_t kNidRootFolder = 0x122;
constexpr uint32_t kNidMailRoot = 0x8022;
constexpr uint32_t kNidDeletedItems = 0x8042;
// The longest parent chain followed; longer ones are damage.
constexpr size_t kMaxParentChain = 64;

constexpr auto kPollInterval = std::chrono::milliseconds(250);

uint64_t TickMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// A recovered folder below `parent`: it has no libpff item of its own and
// all its rows are known once the scan has placed them. Returns its index.
int32_t AppendSyntheticFolder(std::vector<PstFolderInfo>& folders, int32_t parent, const std::wstring& name,
                              uint32_t nodeId, bool lostAndFound) {
  PstFolderInfo folder;
  folder.index = static_cast<int32_t>(folders.size());
  folder.parentIndex = parent;
  folder.name = name;
  folder.path = folders[static_cast<size_t>(parent)].path + L"\\" + name;
  folder.messageCount = 0;
  folder.synthetic = true;
  folder.complete = true;
  folder.nodeId = nodeId;
  folder.lostAndFound = lostAndFound;
  folders.push_back(std::move(folder));
  return folders.back().index;
}

// Texts formatted into this file's fixed log buffers are cut there too,
// so an endless libpff error text cannot make an endless line.
template <size_t N, class... Args>
void LogFormatted(const char* event, const char* format, Args... args) {
  char buffer[N] = {};
  std::snprintf(buffer, sizeof buffer, format, args...);
  LogEvent(event, buffer);
}

// A message class the recovery accepts: none at all, or one of the e-mail,
// control and report families (case as Outlook writes them).
bool IsAcceptedMessageClass(const std::string& messageClass) {
  if (messageClass.empty() || messageClass == "IPM") return true;
  for (const char* prefix : {"IPM.", "IPC.", "REPORT."}) {
    if (messageClass.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// Watches a running scan on a thread of its own: passes libpff's progress to
// the archive's callback and asks libpff to abort once the archive is
// cancelled (by the callback or by PstArchive::Abort from another thread).
class ScanPoller {
 public:
  explicit ScanPoller(PstArchive& archive) : archive_(archive) {
    if (archive_.archiveSource) {
      thread_ = std::thread([this] {
        platform::OnThreadStart();
        Run();
      });
    }
  }
  ~ScanPoller() { Stop(); }
  ScanPoller(const ScanPoller&) = delete;
  ScanPoller& operator=(const ScanPoller&) = delete;

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      running_ = false;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    ArchiveSource& reader = *archive_.archiveSource;
    bool abortSent = false;
    std::unique_lock<std::mutex> lock(mutex_);
    while (running_) {
      lock.unlock();
      uint64_t scanned = 0;
      uint64_t total = 0;
      if (archive_.progress && reader.ScanProgress(scanned, total) == Got::kValue && total != 0 &&
          !archive_.cancelled.load()) {
        if (!archive_.progress("scan", scanned, total)) archive_.cancelled = true;
      }
      if (archive_.cancelled.load() && !abortSent) {
        reader.SignalAbort();
        abortSent = true;
      }
      lock.lock();
      wake_.wait_for(lock, kPollInterval, [this] { return !running_; });
    }
  }

  PstArchive& archive_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool running_ = true;
  std::thread thread_;
};

}  // namespace

bool PstArchive::RunRecoveryScan() {
  recoveredItemCount = 0;
  if (!archiveSource) return false;
  const uint64_t start = TickMs();

  int result = 0;
  int count = 0;
  bool faulted = false;
  {
    ScanPoller poller(*this);
    auto scan = [&] {
      const Got got = archiveSource->RecoverItems(recoveryFlags);
      result = got == Got::kValue ? 1 : got == Got::kNone ? 0 : -1;
      if (result == 1 && archiveSource->RecoveredCount(count) != Got::kValue) count = 0;
    };
    faulted = !RunGuardedStep(kPlaceRecoverScan, scan);
    if (faulted) result = 0;
    if (result != 1) {
      // What a scan that faulted left behind is not read again.
      const std::string printed = faulted || result != -1 ? std::string() : archiveSource->error();
      LogFormatted<320>(kEventRecoverScan, "the recovery scan returned %d: %s", result,
                        !printed.empty() ? printed.c_str() : "no message from libpff");
    }
    poller.Stop();
  }
  if (faulted) {
    LogEvent(kEventRecover, "the recovery scan hit a structural exception - nothing recovered");
    return false;
  }

  recoveredItemCount = std::max(count, 0);
  uint64_t scanned = 0;
  uint64_t total = 0;
  if (archiveSource->ScanProgress(scanned, total) != Got::kValue) {
    scanned = 0;
    total = 0;
  }
  LogFormatted<192>(kEventRecoverScan, "flags=0x%02x items=%d ms=%llu scanned=%llu/%llu",
                    static_cast<unsigned>(recoveryFlags), recoveredItemCount,
                    static_cast<unsigned long long>(TickMs() - start), static_cast<unsigned long long>(scanned),
                    static_cast<unsigned long long>(total));
  return recoveredItemCount > 0;
}

void PstArchive::BuildRecoveredItemsFolder() {
  recoveredMailCount = 0;
  rejectedItemCount = 0;
  recoveredItemsFolder = -1;
  lostAndFoundFolder = -1;
  recoveredFolderByNodeId.clear();
  outOfTreeParent.clear();
  outOfTreeName.clear();
  if (orphanItemCount <= 0 && recoveredItemCount <= 0) return;

  const uint64_t start = TickMs();
  PstFolderInfo top;
  top.index = static_cast<int32_t>(folders.size());
  top.parentIndex = folders.empty() ? -1 : 0;
  top.name = kRecoveredItemsName;
  top.path = kRecoveredItemsName;
  top.messageCount = 0;
  top.synthetic = true;
  top.complete = true;
  top.nodeId = 0;
  folders.push_back(top);
  recoveredItemsFolder = top.index;

  std::vector<uint32_t> scratch;
  if (orphanItemCount > 0) recoveredMailCount += PlaceOutOfTreeItems(kSourceOrphan, orphanItemCount, scratch);
  if (recoveredItemCount > 0) {
    recoveredMailCount += PlaceOutOfTreeItems(kSourceRecovered, recoveredItemCount, scratch);
  }

  if (recoveredMailCount == 0 && static_cast<int32_t>(folders.size()) == recoveredItemsFolder + 1) {
    folders.pop_back();
    recoveredItemsFolder = -1;
  }
  LogFormatted<224>(kEventRecover, "orphans=%d scanned=%d mail=%d rejected=%d folders=%d lost_found=%s ms=%llu",
                    orphanItemCount, recoveredItemCount, recoveredMailCount, rejectedItemCount,
                    static_cast<int>(recoveredFolderByNodeId.size()), lostAndFoundFolder >= 0 ? "yes" : "no",
                    static_cast<unsigned long long>(TickMs() - start));
}

int32_t PstArchive::PlaceOutOfTreeItems(uint8_t kind, int32_t count, std::vector<uint32_t>& scratch) {

  // Pass 1: the folders among the items, so that the messages' parent chains
  // can be followed through folders the tree no longer reaches.
  for (int32_t position = 0; position < count; ++position) {
    SourceItemPtr item;
    auto shape = [&] {
      if (!GetMessageItem(nullptr, kind, position, item)) return;
      uint8_t type = 0;
      if (!ReadItemType(*item, type) || type != kSourceTypeFolder) return;
      const uint32_t id = ReadItemIdentifier(*item);
      if (id == 0) return;
      outOfTreeParent[id] = ReadParentIdentifier(*item);
      const std::string name = ReadFolderName(*item);
      if (!name.empty()) outOfTreeName[id] = platform::Utf8ToWide(name);
    };
    if (!RunGuardedStep(kPlaceOutOfTreeItem, shape)) {
      (void)item.release();  // the read just faulted on it: not touched again
    }
    item.reset();
    if (cancelled.load()) break;
    if (progress && !progress("out_of_tree_shape", static_cast<uint64_t>(position) + 1, static_cast<uint64_t>(count))) {
      cancelled = true;
      break;
    }
  }

  // Pass 2: the messages.
  int32_t placed = 0;
  int32_t inTree = 0;
  for (int32_t position = 0; position < count; ++position) {
    PstMessageInfo row;
    std::string messageClass;
    bool isMail = false;
    SourceItemPtr item;
    auto read = [&] {
      if (!GetMessageItem(nullptr, kind, position, item)) return;
      uint8_t type = 0;
      if (!ReadItemType(*item, type) || !IsEmailItemType(type)) return;
      ReadMessageInfo(*item, recoveredItemsFolder, position, type, row);
      row.flags |= kRowFlagRecovered;
      row.sourceKind = kind;
      row.inSyntheticFolder = true;
      messageClass = ReadPropertyText(*item, kEntryMessageClass);
      isMail = true;
    };
    if (!RunGuardedStep(kPlaceOutOfTreeItem, read)) {
      (void)item.release();
      isMail = false;
    }
    item.reset();
    if (!isMail) continue;

    if (row.itemId != 0) {
      SourceItemPtr found;
      if (archiveSource->ItemById(row.itemId, found) == Got::kValue && found) {
        ++inTree;  // still reachable through the index: the tree shows it
        continue;
      }
    }
    if (row.subject.empty() && row.senderName.empty() && row.senderEmail.empty() && row.displayTo.empty() &&
        row.size == 0 && row.date == 0 && !row.hasAttachments) {
      ++rejectedItemCount;
      continue;
    }
    if (!IsAcceptedMessageClass(messageClass)) {
      ++rejectedItemCount;
      continue;
    }

    scratch.clear();
    int32_t target = RecoverFolderChain(row.parentItemId, scratch);
    if (target < 0) target = recoveredItemsFolder;
    row.folderIndex = target;
    PstFolderInfo& folder = folders[static_cast<size_t>(target)];
    folder.messageIndices.push_back(static_cast<int32_t>(messages.size()));
    folder.messageCount = static_cast<int32_t>(folder.messageIndices.size());
    folder.loadedCount = static_cast<int32_t>(folder.messageIndices.size());
    messages.push_back(row);
    ++placed;
    if (!ReportProgress("out_of_tree_meta", static_cast<uint64_t>(position) + 1, static_cast<uint64_t>(count))) break;
  }

  LogFormatted<192>(kEventOutOfTree, "%s: items=%d mail=%d in_tree=%d",
                    kind == kSourceOrphan ? "orphans" : "recovered", count, placed, inTree);
  return placed;
}

int32_t PstArchive::RecoverFolderChain(uint32_t nodeId, std::vector<uint32_t>& scratch) {
  if (recoveredItemsFolder < 0) return -1;
  if (nodeId == kNidNone || nodeId == kNidRootFolder || nodeId == kNidMailRoot) return recoveredItemsFolder;
  if (const auto known = recoveredFolderByNodeId.find(nodeId); known != recoveredFolderByNodeId.end()) {
    return known->second;
  }
  if (std::find(scratch.begin(), scratch.end(), nodeId) != scratch.end()) {
    LogFormatted<96>(kEventRecoverTree, "parent chain loops at nid=0x%08x - placed in Lost&Found", nodeId);
    return -1;
  }
  if (scratch.size() >= kMaxParentChain) {
    LogFormatted<112>(kEventRecoverTree, "parent chain longer than %zu at nid=0x%08x - placed in Lost&Found",
                      kMaxParentChain, nodeId);
    return -1;
  }

  scratch.push_back(nodeId);
  auto leaveChain = [&] {
    const auto it = std::find(scratch.begin(), scratch.end(), nodeId);
    if (it != scratch.end()) scratch.erase(it);
  };
  std::wstring name;
  int32_t parent = -1;
  if (const auto inTree = folderByNodeId.find(nodeId); inTree != folderByNodeId.end()) {
    // A folder the tree still has: its copy goes below a copy of its path.
    const PstFolderInfo& original = folders[static_cast<size_t>(inTree->second)];
    name = original.name;
    const uint32_t parentNid =
        original.parentIndex >= 0 ? folders[static_cast<size_t>(original.parentIndex)].nodeId : kNidNone;
    parent = RecoverFolderChain(parentNid, scratch);
  } else {
    const auto named = outOfTreeName.find(nodeId);
    if (named != outOfTreeName.end() && !named->second.empty()) {
      name = named->second;
    } else if (nodeId == kNidDeletedItems) {
      name = kDeletedItemsName;
    } else {
      name = MakeNonameFolderName(nodeId);
    }
    const auto recorded = outOfTreeParent.find(nodeId);
    if (recorded == outOfTreeParent.end()) {
      leaveChain();
    } else {
      parent = RecoverFolderChain(recorded->second, scratch);
    }
  }
  leaveChain();

  if (parent < 0) {
    if (lostAndFoundFolder < 0) {
      lostAndFoundFolder = AppendSyntheticFolder(folders, recoveredItemsFolder, kLostAndFoundName, 0, true);
    }
    parent = lostAndFoundFolder;
  }

  const int32_t recovered =
      AppendSyntheticFolder(folders, parent, name, nodeId, folders[static_cast<size_t>(parent)].lostAndFound);
  recoveredFolderByNodeId[nodeId] = recovered;
  return recovered;
}

}  // namespace tovrin
