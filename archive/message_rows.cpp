// The message side of PstArchive (its members are declared in pst_archive.h):
// rows read in batches, whole-folder loads, progress and abort.
#include "archive/pst_archive.h"

#include <algorithm>
#include <climits>

#include "archive/walk/mail_walk.h"
#include "archive/source/seh_guard.h"
#include "archive/walk/source_readers.h"

namespace tovrin {
namespace {

// The fault-guard place of the row readers.
constexpr char kPlaceMessageRow[] = "message_row";

constexpr uint32_t kMessageFlagHasAttachments = 0x10;
// The eager load reports progress once per this many sub-messages.
constexpr uint64_t kProgressEvery = 64;

}  // namespace

// Fills one list row from a message item. Size, hasAttachments and attachmentCount are assigned
// only when their reads succeed, so on a failed read they keep whatever the row already held.
void PstArchive::ReadMessageInfo(SourceItem& message, int32_t folderIndex, int32_t position, uint8_t itemType,
                                 PstMessageInfo& row) {
  row.folderIndex = folderIndex;
  row.indexInFolder = position;
  row.itemType = itemType;
  // The row starts with the archive-wide flags; kRowFlagEmpty may be added to them at the end.
  row.flags = archiveFlags;
  row.itemId = ReadItemIdentifier(message);
  row.parentItemId = ReadParentIdentifier(message);
  row.subject = StripSubjectMarker(ReadPropertyText(message, kEntrySubject));
  row.senderName = ReadPropertyText(message, kEntrySenderName);
  row.senderEmail = ReadPropertyText(message, kEntrySenderEmail);
  row.displayTo = ReadPropertyText(message, kEntryDisplayTo);
  uint32_t size = 0;
  // A missing size property leaves row.size untouched, so it can still be zero at the empty-row
  // test below.
  if (Read32(message, kEntryMessageSize, size)) row.size = size;
  row.date = ReadMessageDate(message);
  uint32_t messageFlags = 0;
  // ReadMessageInfo tests kMessageFlagHasAttachments against this property to decide
  // hasAttachments.
  if (Read32(message, kEntryMessageFlags, messageFlags))
    row.hasAttachments = (messageFlags & kMessageFlagHasAttachments) != 0;
  // Counting is optional. A message without the attachment bit gets 0 without its attachment list
  // being opened. If the list count fails or is negative, attachmentCount keeps its prior value.
  if (countAttachments) {
    int count = 0;
    if (!row.hasAttachments) {
      row.attachmentCount = 0;
    } else if (message.AttachmentCount(count) == Got::kValue && count >= 0) {
      row.attachmentCount = count;
    }
  }
  // A row with no subject, sender, recipients, size or date gets kRowFlagEmpty, which is what a
  // damaged item looks like when every property read failed.
  if (row.subject.empty() && row.senderName.empty() && row.senderEmail.empty() && row.displayTo.empty() &&
      row.size == 0 && row.date == 0) {
    row.flags |= kRowFlagEmpty;
  }
}

// Reads rows from sub-message position start on and appends only e-mail items to rows. It then
// sets next to the position where the following batch should resume. Returns false only for a bad
// folder or a folder item that cannot be opened.
bool PstArchive::ListFolderMessages(int32_t folderIndex, int32_t start, int32_t maximum, int32_t& next,
                                    std::vector<PstMessageInfo>& rows, std::string& error, bool cacheFolder) {
  error.clear();
  // Set before any early return, so a failed call leaves the resume point where it was.
  next = start;
  if (!isOpen || folderIndex < 0 || static_cast<size_t>(folderIndex) >= folders.size()) {
    error = kErrInvalidFolderIndex;
    return false;
  }
  // A synthetic folder has no source item to read: next jumps to the end of its existing index
  // list and no rows are added.
  if (folders[static_cast<size_t>(folderIndex)].synthetic) {
    next = static_cast<int32_t>(folders[static_cast<size_t>(folderIndex)].messageIndices.size());
    return true;
  }

  const std::unique_lock<std::mutex> lock = LockAfterPreviews();
  SourceItem* folderItem = nullptr;
  SourceItemPtr owned;  // the folder item when it is not kept
  // With cacheFolder the opened folder item is kept for the next batch of the same folder. A
  // request for a different folder drops the kept item first.
  if (cacheFolder) {
    if (cachedFolderItem != nullptr && cachedFolderIndex != folderIndex) {
      cachedFolderItem.reset();
      cachedFolderIndex = -1;
    }
    if (cachedFolderItem != nullptr) {
      folderItem = cachedFolderItem.get();
    } else {
      auto openStep = [&] { OpenFolderItem(folderIndex, owned); };
      if (RunGuardedStep(kPlaceMessageRow, openStep) && owned != nullptr) {
        cachedFolderItem = std::move(owned);
        cachedFolderIndex = folderIndex;
        folderItem = cachedFolderItem.get();
      } else {
        (void)owned.release();
      }
    }
  } else {
    auto openStep = [&] { OpenFolderItem(folderIndex, owned); };
    // After a faulting open the pointer is released rather than freed, so owned.get() is null and
    // the call fails below.
    if (!RunGuardedStep(kPlaceMessageRow, openStep)) (void)owned.release();
    folderItem = owned.get();
  }
  if (folderItem == nullptr) {
    error = kErrFolderItemUnavailable;
    return false;
  }

  const PstFolderInfo& folder = folders[static_cast<size_t>(folderIndex)];
  // A negative messageCount means unknown, so the folder is counted under a guard. A fault there
  // gives 0: the loop reads nothing and next stays at start.
  int32_t count = folder.messageCount;
  if (count < 0) {
    auto countStep = [&] { count = CountFolderMessages(folderItem, folderIndex); };
    if (!RunGuardedStep(kPlaceMessageRow, countStep)) count = 0;
  }

  const bool synthetic = folder.synthetic;
  int32_t p = start;
  // used counts positions tried, not rows kept, so non-e-mail and unreadable items use up maximum
  // too. For example, with start 200, maximum 100 and count 250, positions 200 to 249 are tried
  // and next becomes 250.
  for (int32_t used = 0; p < count && used < maximum; ++p, ++used) {
    // One sub-message per guarded step: a fault inside libpff on a damaged
    // item skips that item alone.
    bool stop = false;
    SourceItemPtr item;
    auto rowStep = [&] {
      if (!GetMessageItem(folderItem, kSourceSubMessage, p, item)) return;
      uint8_t type = 0;
      if (ReadItemType(*item, type) && IsEmailItemType(type)) {
        PstMessageInfo row;
        ReadMessageInfo(*item, folderIndex, p, type, row);
        row.inSyntheticFolder = synthetic;
        rows.push_back(row);
        // Cancellation is checked only after a row was added, so a cancelled batch still returns
        // the row in hand.
        stop = cancelled.load();
      }
    };
    if (!RunGuardedStep(kPlaceMessageRow, rowStep)) (void)item.release();  // freeing it could fault again
    // break skips the loop's own increment, so p is advanced here. Without it, the row just added
    // would be read again on resume.
    if (stop) {
      ++p;
      break;
    }
  }
  next = p;
  return true;
}

// Returns the index in messages of the first appended row: the current size when rows is empty or
// the folder index is out of range. Each row's index is also recorded in the folder's
// messageIndices.
int32_t PstArchive::AppendMessageRows(int32_t folderIndex, const std::vector<PstMessageInfo>& rows) {
  const auto first = static_cast<int32_t>(messages.size());
  if (folderIndex < 0 || static_cast<size_t>(folderIndex) >= folders.size()) return first;
  PstFolderInfo& folder = folders[static_cast<size_t>(folderIndex)];
  for (const PstMessageInfo& row : rows) {
    folder.messageIndices.push_back(static_cast<int32_t>(messages.size()));
    messages.push_back(row);
  }
  return first;
}

// The window appends a large folder in batches of about a hundred rows, one
// batch per handled event: a list that doubled past some size would copy
// every row read so far inside one of them. With the folder's count known,
// its rows get their room in one step, before most of them exist.
void PstArchive::MakeRoomForFolder(int32_t folderIndex) {
  // The index is not checked here; AppendFolderMessages validates it before calling.
  PstFolderInfo& folder = folders[static_cast<size_t>(folderIndex)];
  const int32_t count = folder.messageCount;
  // An unknown (negative) or zero count, or a folder already complete, reserves nothing.
  if (count <= 0 || folder.complete) return;
  // For example, count 500 with 100 loaded and 1000 rows held gives needed 1400. With capacity
  // 1024, the reserve is max(1400, 2048) = 2048.
  const size_t remaining = static_cast<size_t>(std::max(count - folder.loadedCount, 0));
  const size_t needed = messages.size() + remaining;
  // Twice the room at least, so that many small folders opened one after
  // the other still copy the rows only a few times.
  if (messages.capacity() < needed) messages.reserve(std::max(needed, 2 * messages.capacity()));
  folder.messageIndices.reserve(static_cast<size_t>(count));
}

// next is the resume position from ListFolderMessages and becomes loadedCount. The folder is
// marked complete only once next reaches a known messageCount. With an unknown count, completion
// is left to LoadAllFolderMessages.
int32_t PstArchive::AppendFolderMessages(int32_t folderIndex, const std::vector<PstMessageInfo>& rows, int32_t next) {
  if (folderIndex < 0 || static_cast<size_t>(folderIndex) >= folders.size()) {
    return static_cast<int32_t>(messages.size());
  }
  MakeRoomForFolder(folderIndex);
  const int32_t first = AppendMessageRows(folderIndex, rows);
  PstFolderInfo& folder = folders[static_cast<size_t>(folderIndex)];
  folder.loadedCount = next;
  if (folder.messageCount >= 0 && next >= folder.messageCount) folder.complete = true;
  return first;
}

// Reads batches from loadedCount with no row limit, and without keeping the folder item, until the
// folder is complete.
bool PstArchive::LoadAllFolderMessages(int32_t folderIndex, std::string& error) {
  error.clear();
  if (!isOpen || folderIndex < 0 || static_cast<size_t>(folderIndex) >= folders.size()) {
    error = kErrInvalidFolderIndex;
    return false;
  }
  if (folders[static_cast<size_t>(folderIndex)].complete) return true;
  for (;;) {
    const int32_t start = folders[static_cast<size_t>(folderIndex)].loadedCount;
    std::vector<PstMessageInfo> batch;
    int32_t next = start;
    if (!ListFolderMessages(folderIndex, start, INT_MAX, next, batch, error, false)) return false;
    AppendFolderMessages(folderIndex, batch, next);
    PstFolderInfo& folder = folders[static_cast<size_t>(folderIndex)];
    // A batch that neither advanced nor returned rows ends the loop and marks the folder complete.
    // This covers an unknown count or a count that failed to 0 while messageCount is larger.
    // Without it the loop would never end.
    if (start >= next && batch.empty()) {
      folder.complete = true;
      break;
    }
    if (folder.complete) break;
  }
  return true;
}

// An out-of-range index reports complete, so callers stop trying to load it.
bool PstArchive::IsFolderComplete(int32_t folderIndex) const {
  if (folderIndex < 0 || static_cast<size_t>(folderIndex) >= folders.size()) return true;
  return folders[static_cast<size_t>(folderIndex)].complete;
}

int32_t PstArchive::GetFolderLoadedCount(int32_t folderIndex) const {
  if (folderIndex < 0 || static_cast<size_t>(folderIndex) >= folders.size()) return 0;
  return folders[static_cast<size_t>(folderIndex)].loadedCount;
}

std::vector<int32_t> PstArchive::GetFolderMessageIndices(int32_t folderIndex) const {
  if (folderIndex < 0 || static_cast<size_t>(folderIndex) >= folders.size()) return {};
  return folders[static_cast<size_t>(folderIndex)].messageIndices;
}

// Takes the plain mutex to drop the kept folder item; the next cached listing opens it again.
void PstArchive::ReleaseCachedFolder() {
  std::lock_guard<std::mutex> lock(mutex);
  cachedFolderItem.reset();
  cachedFolderIndex = -1;
}

// Returns false once cancelled. A callback that answers false sets cancelled, which stops later
// listing batches and the sub-tree count. Without a callback the answer is always true unless
// already cancelled.
bool PstArchive::ReportProgress(const char* stage, uint64_t done, uint64_t total) {
  if (cancelled.load()) return false;
  if (!progress) return true;
  if (!progress(stage, done, total)) {
    cancelled = true;
    return false;
  }
  return true;
}

// Sets the shared cancel flag and asks the source to abort. A running listing batch stops after
// the row it is reading.
void PstArchive::Abort() {
  cancelled = true;
  if (archiveSource) archiveSource->SignalAbort();
}

// Reads every sub-message of one folder straight into messages and the folder's index list,
// counting unreadable ones. If the message count cannot be read, unreadableMessages is reset to 0
// and nothing is read.
void PstArchive::ReadAllFolderMessages(SourceItem& folderItem, int32_t folderIndex) {
  PstFolderInfo& folder = folders[static_cast<size_t>(folderIndex)];
  int count = 0;
  if (folderItem.Count(SourceItem::List::kMessages, count) != Got::kValue) {
    folder.unreadableMessages = 0;
    return;
  }
  for (int i = 0; i < count; ++i) {
    // Counted for every position, e-mail or not, so progress against totalMessages from
    // CountSubtree advances per sub-message.
    ++messagesRead;
    bool added = false;
    SourceItemPtr item;
    auto rowStep = [&] {
      if (!GetMessageItem(&folderItem, kSourceSubMessage, i, item)) return;
      uint8_t type = 0;
      if (ReadItemType(*item, type) && IsEmailItemType(type)) {
        PstMessageInfo row;
        ReadMessageInfo(*item, folderIndex, i, type, row);
        folder.messageIndices.push_back(static_cast<int32_t>(messages.size()));
        messages.push_back(row);
        added = true;
      }
    };
    // A fault before the row was added makes the message unreadable; one
    // after it only leaks the item, which is then never touched again.
    const bool returned = RunGuardedStep(kPlaceMessageRow, rowStep);
    const bool fetched = static_cast<bool>(item);
    if (!returned) (void)item.release();
    // Unreadable means the item was never fetched, or a fault came before its row was added. Such
    // positions also skip the progress report below.
    if (!fetched || (!returned && !added)) {
      ++folder.unreadableMessages;
      continue;
    }
    // Reports on every 64th position; the result is not checked here.
    if (messagesRead % kProgressEvery == 0) ReportProgress("messages", messagesRead, totalMessages);
  }
}

// Returns the number of folders visited, not messages. Each folder's message count is added to
// totalMessages along the way.
int32_t PstArchive::CountSubtreeMessages(SourceItem& folderItem) {
  std::set<uint32_t> expanded;
  return CountSubtree(folderItem, expanded, 0);
}

// Each identifier is counted once, which also ends loops and repeated
// sub-trees of a damaged file; the depth cap ends chains without identifiers.
int32_t PstArchive::CountSubtree(SourceItem& folderItem, std::set<uint32_t>& expanded, int32_t depth) {
  const uint32_t nodeId = ReadItemIdentifier(folderItem);
  // An identifier of 0 is never recorded, so items without one are bounded only by
  // kMaxFolderDepth. A repeated identifier or too deep a call counts as no folder.
  if ((nodeId != 0 && !expanded.insert(nodeId).second) || depth >= kMaxFolderDepth) return 0;
  int count = 0;
  // A count that fails or is zero adds nothing to totalMessages.
  if (folderItem.Count(SourceItem::List::kMessages, count) == Got::kValue && count > 0) {
    totalMessages += static_cast<uint64_t>(count);
  }
  int32_t visited = 1;
  const SourceFolderList list = ListSubFolders(folderItem);
  // A cancel stops descending further. Totals already added stay in totalMessages.
  for (int i = 0; i < list.count && !cancelled.load(); ++i) {
    const SourceItemPtr sub = FetchSubFolder(folderItem, list, i);
    if (sub) visited += CountSubtree(*sub, expanded, depth + 1);
  }
  return visited;
}

}  // namespace tovrin
