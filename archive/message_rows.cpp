#include "archive/message_rows.h"

#include <algorithm>
#include <climits>

#include "archive/property_readers.h"

namespace tovrin {
namespace {

constexpr uint32_t kEntryMessageSize = 0x0E08;
constexpr uint32_t kMessageFlagHasAttachments = 0x10;
// The eager load reports progress once per this many sub-messages.
constexpr uint64_t kProgressEvery = 64;


bool Read32(libpff_item_t* item, uint32_t entry, uint32_t& value) {
  const LibpffApi& api = GetLibpffApi();
  libpff_error_t* error = nullptr;
  const int result = api.libpff_item_get_entry_value_32bit(item, 0, entry, &value, 0, &error);
  ReleaseLibpffError(&error);
  return result == 1;
}

}  // namespace

uint32_t ReadItemIdentifier(libpff_item_t* item) {
  const LibpffApi& api = GetLibpffApi();
  if (api.libpff_item_get_identifier == nullptr) return 0;
  uint32_t id = 0;
  libpff_error_t* error = nullptr;
  const int result = api.libpff_item_get_identifier(item, &id, &error);
  ReleaseLibpffError(&error);
  return result == 1 ? id : 0;
}

uint32_t ReadParentIdentifier(libpff_item_t* item) {
  const LibpffApi& api = GetLibpffApi();
  if (api.libpff_item_get_parent_identifier == nullptr) return 0;
  uint32_t id = 0;
  libpff_error_t* error = nullptr;
  const int result = api.libpff_item_get_parent_identifier(item, &id, &error);
  ReleaseLibpffError(&error);
  return result == 1 ? id : 0;
}

void PstArchive::ReadMessageInfo(libpff_item_t* message, int32_t folderIndex, int32_t position, uint8_t itemType,
                                 PstMessageInfo& row) {
  row.folderIndex = folderIndex;
  row.indexInFolder = position;
  row.itemType = itemType;
  row.flags = archiveFlags;
  row.itemId = ReadItemIdentifier(message);
  row.parentItemId = ReadParentIdentifier(message);
  row.subject = StripSubjectMarker(ReadPropertyText(message, kEntrySubject));
  row.senderName = ReadPropertyText(message, kEntrySenderName);
  row.senderEmail = ReadPropertyText(message, kEntrySenderEmail);
  row.displayTo = ReadPropertyText(message, kEntryDisplayTo);
  uint32_t size = 0;
  if (Read32(message, kEntryMessageSize, size)) row.size = size;
  row.date = ReadPropertyFiletime(message, kEntryDeliveryTime);
  if (row.date == 0) row.date = ReadPropertyFiletime(message, kEntryClientSubmitTime);
  uint32_t messageFlags = 0;
  if (Read32(message, kEntryMessageFlags, messageFlags))
    row.hasAttachments = (messageFlags & kMessageFlagHasAttachments) != 0;
  if (countAttachments) {
    const LibpffApi& api = GetLibpffApi();
    if (!row.hasAttachments) {
      row.attachmentCount = 0;
    } else if (api.libpff_message_get_number_of_attachments != nullptr) {
      int count = 0;
      libpff_error_t* error = nullptr;
      if (api.libpff_message_get_number_of_attachments(message, &count, &error) == 1 && count >= 0) {
        row.attachmentCount = count;
      }
      ReleaseLibpffError(&error);
    }
  }
  if (row.subject.empty() && row.senderName.empty() && row.senderEmail.empty() && row.displayTo.empty() &&
      row.size == 0 && row.date == 0) {
    row.flags |= kRowFlagEmpty;
  }
}

bool PstArchive::ListFolderMessages(int32_t folderIndex, int32_t start, int32_t maximum, int32_t& next,
                                    std::vector<PstMessageInfo>& rows, std::string& error, bool cacheFolder) {
  error.clear();
  next = start;
  if (!isOpen || folderIndex < 0 || static_cast<size_t>(folderIndex) >= folders.size()) {
    error = kErrInvalidFolderIndex;
    return false;
  }
  if (folders[static_cast<size_t>(folderIndex)].synthetic) {
    next = static_cast<int32_t>(folders[static_cast<size_t>(folderIndex)].messageIndices.size());
    return true;
  }

  const std::unique_lock<std::mutex> lock = LockAfterPreviews();
  libpff_item_t* folderItem = nullptr;
  if (cacheFolder) {
    if (cachedFolderItem != nullptr && cachedFolderIndex != folderIndex) {
      FreeLibpffItem(cachedFolderItem);
      cachedFolderIndex = -1;
    }
    if (cachedFolderItem != nullptr) {
      folderItem = cachedFolderItem;
    } else {
      auto openStep = [&] { OpenFolderItem(folderIndex, folderItem); };
      if (RunGuardedStep(kPlaceMessageRow, openStep) && folderItem != nullptr) {
        cachedFolderItem = folderItem;
        cachedFolderIndex = folderIndex;
      } else {
        folderItem = nullptr;
      }
    }
  } else {
    auto openStep = [&] { OpenFolderItem(folderIndex, folderItem); };
    if (!RunGuardedStep(kPlaceMessageRow, openStep)) folderItem = nullptr;
  }
  if (folderItem == nullptr) {
    error = kErrFolderItemUnavailable;
    return false;
  }

  const PstFolderInfo& folder = folders[static_cast<size_t>(folderIndex)];
  int32_t count = folder.messageCount;
  if (count < 0) {
    auto countStep = [&] { count = CountFolderMessages(folderItem, folderIndex); };
    if (!RunGuardedStep(kPlaceMessageRow, countStep)) count = 0;
  }

  const bool synthetic = folder.synthetic;
  int32_t p = start;
  for (int32_t used = 0; p < count && used < maximum; ++p, ++used) {
    // One sub-message per guarded step: a fault inside libpff on a damaged
    // item skips that item alone.
    bool stop = false;
    auto rowStep = [&] {
      libpff_item_t* item = nullptr;
      if (!GetMessageItem(folderItem, kSourceSubMessage, p, item)) return;
      uint8_t type = 0;
      if (ReadItemType(item, type) && IsEmailItemType(type)) {
        PstMessageInfo row;
        ReadMessageInfo(item, folderIndex, p, type, row);
        row.inSyntheticFolder = synthetic;
        rows.push_back(row);
        stop = cancelled.load();
      }
      FreeLibpffItem(item);
    };
    RunGuardedStep(kPlaceMessageRow, rowStep);
    if (stop) {
      ++p;
      break;
    }
  }
  next = p;
  if (folderItem != cachedFolderItem) FreeLibpffItem(folderItem);
  return true;
}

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

int32_t PstArchive::AppendFolderMessages(int32_t folderIndex, const std::vector<PstMessageInfo>& rows, int32_t next) {
  if (folderIndex < 0 || static_cast<size_t>(folderIndex) >= folders.size()) {
    return static_cast<int32_t>(messages.size());
  }
  const int32_t first = AppendMessageRows(folderIndex, rows);
  PstFolderInfo& folder = folders[static_cast<size_t>(folderIndex)];
  folder.loadedCount = next;
  if (folder.messageCount >= 0 && next >= folder.messageCount) folder.complete = true;
  return first;
}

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
    if (start >= next && batch.empty()) {
      folder.complete = true;
      break;
    }
    if (folder.complete) break;
  }
  return true;
}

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

void PstArchive::ReleaseCachedFolder() {
  std::lock_guard<std::mutex> lock(mutex);
  FreeLibpffItem(cachedFolderItem);
  cachedFolderIndex = -1;
}

bool PstArchive::ReportProgress(const char* stage, uint64_t done, uint64_t total) {
  if (cancelled.load()) return false;
  if (!progress) return true;
  if (!progress(stage, done, total)) {
    cancelled = true;
    return false;
  }
  return true;
}

void PstArchive::Abort() {
  cancelled = true;
  const LibpffApi& api = GetLibpffApi();
  if (file != nullptr && api.libpff_file_signal_abort != nullptr) {
    libpff_error_t* error = nullptr;
    api.libpff_file_signal_abort(file, &error);
    ReleaseLibpffError(&error);
  }
}

void PstArchive::ReadAllFolderMessages(libpff_item_t* folderItem, int32_t folderIndex) {
  const LibpffApi& api = GetLibpffApi();
  PstFolderInfo& folder = folders[static_cast<size_t>(folderIndex)];
  int count = 0;
  libpff_error_t* error = nullptr;
  const int counted = api.libpff_folder_get_number_of_sub_messages(folderItem, &count, &error);
  ReleaseLibpffError(&error);
  if (counted != 1) {
    folder.unreadableMessages = 0;
    return;
  }
  for (int i = 0; i < count; ++i) {
    ++messagesRead;
    bool fetched = false;
    bool added = false;
    auto rowStep = [&] {
      libpff_item_t* item = nullptr;
      if (!GetMessageItem(folderItem, kSourceSubMessage, i, item)) return;
      fetched = true;
      uint8_t type = 0;
      if (ReadItemType(item, type) && IsEmailItemType(type)) {
        PstMessageInfo row;
        ReadMessageInfo(item, folderIndex, i, type, row);
        folder.messageIndices.push_back(static_cast<int32_t>(messages.size()));
        messages.push_back(row);
        added = true;
      }
      FreeLibpffItem(item);
    };
    // A fault before the row was added makes the message unreadable; one in
    // the final free only leaks the item.
    const bool returned = RunGuardedStep(kPlaceMessageRow, rowStep);
    if (!fetched || (!returned && !added)) {
      ++folder.unreadableMessages;
      continue;
    }
    if (messagesRead % kProgressEvery == 0) ReportProgress("messages", messagesRead, totalMessages);
  }
}

int32_t PstArchive::CountSubtreeMessages(libpff_item_t* folderItem) {
  std::set<uint32_t> expanded;
  return CountSubtree(folderItem, expanded, 0);
}

// Each identifier is counted once, which also ends loops and repeated
// sub-trees of a damaged file; the depth cap ends chains without identifiers.
int32_t PstArchive::CountSubtree(libpff_item_t* folderItem, std::set<uint32_t>& expanded, int32_t depth) {
  const uint32_t nodeId = ReadItemIdentifier(folderItem);
  if ((nodeId != 0 && !expanded.insert(nodeId).second) || depth >= kMaxFolderDepth) return 0;
  const LibpffApi& api = GetLibpffApi();
  libpff_error_t* error = nullptr;
  int count = 0;
  if (api.libpff_folder_get_number_of_sub_messages(folderItem, &count, &error) == 1 && count > 0) {
    totalMessages += static_cast<uint64_t>(count);
  }
  ReleaseLibpffError(&error);
  int32_t visited = 1;
  int subCount = 0;
  if (api.libpff_folder_get_number_of_sub_folders(folderItem, &subCount, &error) != 1) subCount = 0;
  ReleaseLibpffError(&error);
  for (int i = 0; i < subCount && !cancelled.load(); ++i) {
    libpff_item_t* sub = nullptr;
    if (api.libpff_folder_get_sub_folder(folderItem, i, &sub, &error) == 1 && sub != nullptr) {
      ReleaseLibpffError(&error);
      visited += CountSubtree(sub, expanded, depth + 1);
      FreeLibpffItem(sub);
    } else {
      ReleaseLibpffError(&error);
      FreeLibpffItem(sub);
    }
  }
  return visited;
}

}  // namespace tovrin
