#include "archive/tests/fake_libpff.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "archive/internal/shared_source.h"
#include "archive/source/engine_source.h"
#include "archive/tests/fake_source.h"
#include "platform/text.h"

namespace tovrin::testing {
namespace {

FakeLibpff* gCurrent = nullptr;

struct FakeHandle {
  FakeItem* item;
};

struct FakeFile {
  bool open = false;
};

FakeLibpff& F() { return FakeLibpff::Current(); }

// Runs the switch of `call` for `item`: the result to return at once, or 1
// when the call should go on normally.
int Gate(FakeCall call, const FakeItem* item, libpff_error_t** error, const FakeItem* fetched = nullptr) {
  switch (F().Enter(call, item, fetched)) {
    case FakeMode::Fail:
      if (error != nullptr) *error = F().NewError("fake failure");
      return -1;
    case FakeMode::Nothing:
      return 0;
    default:
      return 1;
  }
}

int Missing(libpff_error_t** error) {
  if (error != nullptr) *error = F().NewError("no such value");
  return -1;
}

// Copies `text` and its terminator into a caller buffer of `size` bytes.
int CopyText(const std::string& text, uint8_t* out, size_t size, libpff_error_t** error) {
  if (out == nullptr || size < text.size() + 1) return Missing(error);
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = 0;
  return 1;
}

int CopyBytes(const std::string& data, uint8_t* out, size_t size, libpff_error_t** error) {
  if (out == nullptr || size < data.size()) return Missing(error);
  std::memcpy(out, data.data(), data.size());
  return 1;
}

const FakeRecord* RecordOf(FakeItem* item, int set) {
  if (item == nullptr) return nullptr;
  if (item->recipientTable) {  // a recipients item: its rows are its record sets
    const auto& rows = *item->recipients;
    return (set >= 0 && static_cast<size_t>(set) < rows.size()) ? &rows[static_cast<size_t>(set)] : nullptr;
  }
  return set == 0 ? &item->props : nullptr;
}

int GetChild(FakeCall call, libpff_item_t* parentHandle, const std::vector<FakeItem*> FakeItem::*list, int index,
             libpff_item_t** out, libpff_error_t** error) {
  FakeItem* parent = F().ItemOf(parentHandle);
  FakeItem* child = nullptr;
  if (parent != nullptr && index >= 0 && static_cast<size_t>(index) < (parent->*list).size()) {
    child = (parent->*list)[static_cast<size_t>(index)];
  }
  // A switch on the child covers its fetch too.
  if (const int g = Gate(call, parent, error, child); g != 1) return g;
  if (child == nullptr || out == nullptr) return Missing(error);
  *out = F().NewHandle(child);
  return 1;
}

int CountOf(FakeCall call, libpff_item_t* handle, const std::vector<FakeItem*> FakeItem::*list, int* count,
            libpff_error_t** error) {
  FakeItem* item = F().ItemOf(handle);
  if (const int g = Gate(call, item, error); g != 1) return g;
  if (item == nullptr || count == nullptr) return Missing(error);
  *count = static_cast<int>((item->*list).size());
  return 1;
}

// --- entry points -----------------------------------------------------------

int FileInitialize(libpff_file_t** file, libpff_error_t** error) {
  if (const int g = Gate(FakeCall::FileInitialize, nullptr, error); g != 1) return g;
  *file = reinterpret_cast<libpff_file_t*>(new FakeFile);
  return 1;
}

int FileFree(libpff_file_t** file, libpff_error_t**) {
  delete reinterpret_cast<FakeFile*>(*file);
  *file = nullptr;
  return 1;
}

int FileOpenWide(libpff_file_t* file, const wchar_t* path, int, libpff_error_t** error) {
  if (const int g = Gate(FakeCall::FileOpen, nullptr, error); g != 1) return g;
  if (file == nullptr || path == nullptr || F().path != path) return Missing(error);
  reinterpret_cast<FakeFile*>(file)->open = true;
  F().fileOpen = true;
  return 1;
}

int FileClose(libpff_file_t* file, libpff_error_t** error) {
  if (Gate(FakeCall::FileClose, nullptr, error) != 1) return -1;
  if (file != nullptr) reinterpret_cast<FakeFile*>(file)->open = false;
  F().fileOpen = false;
  return 0;
}

int FileGetRootFolder(libpff_file_t*, libpff_item_t** root, libpff_error_t** error) {
  if (const int g = Gate(FakeCall::FileGetRootFolder, &F().Root(), error); g != 1) return g;
  *root = F().NewHandle(&F().Root());
  return 1;
}

int ItemFree(libpff_item_t** item, libpff_error_t**) {
  if (item == nullptr || *item == nullptr) return 1;
  F().FreeHandle(*item);
  *item = nullptr;
  return 1;
}

int ItemGetType(libpff_item_t* handle, uint8_t* type, libpff_error_t** error) {
  FakeItem* item = F().ItemOf(handle);
  if (const int g = Gate(FakeCall::ItemGetType, item, error); g != 1) return g;
  if (item == nullptr) return Missing(error);
  *type = item->type;
  return 1;
}

int FolderGetNameSize(libpff_item_t* handle, size_t* size, libpff_error_t** error) {
  FakeItem* item = F().ItemOf(handle);
  if (const int g = Gate(FakeCall::FolderGetNameSize, item, error); g != 1) return g;
  if (item == nullptr) return Missing(error);
  if (item->name.empty()) return 0;
  *size = item->name.size() + 1;
  return 1;
}

int FolderGetName(libpff_item_t* handle, uint8_t* out, size_t size, libpff_error_t** error) {
  FakeItem* item = F().ItemOf(handle);
  if (const int g = Gate(FakeCall::FolderGetName, item, error); g != 1) return g;
  if (item == nullptr) return Missing(error);
  return CopyText(item->name, out, size, error);
}

int FolderGetNumberOfSubFolders(libpff_item_t* h, int* n, libpff_error_t** e) {
  return CountOf(FakeCall::FolderGetNumberOfSubFolders, h, &FakeItem::subFolders, n, e);
}
int FolderGetSubFolder(libpff_item_t* h, int i, libpff_item_t** out, libpff_error_t** e) {
  return GetChild(FakeCall::FolderGetSubFolder, h, &FakeItem::subFolders, i, out, e);
}
int FolderGetNumberOfSubMessages(libpff_item_t* h, int* n, libpff_error_t** e) {
  return CountOf(FakeCall::FolderGetNumberOfSubMessages, h, &FakeItem::subMessages, n, e);
}
int FolderGetSubMessage(libpff_item_t* h, int i, libpff_item_t** out, libpff_error_t** e) {
  return GetChild(FakeCall::FolderGetSubMessage, h, &FakeItem::subMessages, i, out, e);
}
int MessageGetNumberOfAttachments(libpff_item_t* h, int* n, libpff_error_t** e) {
  return CountOf(FakeCall::MessageGetNumberOfAttachments, h, &FakeItem::attachments, n, e);
}
int MessageGetAttachment(libpff_item_t* h, int i, libpff_item_t** out, libpff_error_t** e) {
  return GetChild(FakeCall::MessageGetAttachment, h, &FakeItem::attachments, i, out, e);
}

int AttachmentGetDataSize(libpff_item_t* handle, uint64_t* size, libpff_error_t** error) {
  FakeItem* item = F().ItemOf(handle);
  if (const int g = Gate(FakeCall::AttachmentGetDataSize, item, error); g != 1) return g;
  if (item == nullptr) return Missing(error);
  *size = item->data.size();
  return 1;
}

ssize_t AttachmentReadBuffer(libpff_item_t* handle, uint8_t* buffer, size_t size, libpff_error_t** error) {
  FakeItem* item = F().ItemOf(handle);
  if (const int g = Gate(FakeCall::AttachmentReadBuffer, item, error); g != 1) return g;
  if (item == nullptr || buffer == nullptr) return Missing(error);
  // The read position is kept per item, as libpff keeps it per attachment.
  size_t& pos = item->readPosition;
  const size_t n = std::min(size, item->data.size() - pos);
  std::memcpy(buffer, item->data.data() + pos, n);
  pos += n;
  return static_cast<ssize_t>(n);
}

int MessageGetStringSize(libpff_item_t* handle, uint32_t entry, size_t* size, libpff_error_t** error) {
  FakeItem* item = F().ItemOf(handle);
  if (const int g = Gate(FakeCall::MessageGetStringSize, item, error); g != 1) return g;
  if (item == nullptr) return Missing(error);
  const auto it = item->props.texts.find(entry);
  if (it == item->props.texts.end()) return 0;
  *size = it->second.size() + 1;
  return 1;
}

int MessageGetString(libpff_item_t* handle, uint32_t entry, uint8_t* out, size_t size, libpff_error_t** error) {
  FakeItem* item = F().ItemOf(handle);
  if (const int g = Gate(FakeCall::MessageGetString, item, error); g != 1) return g;
  if (item == nullptr) return Missing(error);
  const auto it = item->props.texts.find(entry);
  if (it == item->props.texts.end()) return 0;
  return CopyText(it->second, out, size, error);
}

int BodySize(FakeCall call, const std::optional<std::string> FakeItem::*body, libpff_item_t* handle, size_t* size,
             libpff_error_t** error) {
  FakeItem* item = F().ItemOf(handle);
  if (const int g = Gate(call, item, error); g != 1) return g;
  if (item == nullptr) return Missing(error);
  if (!(item->*body).has_value()) return 0;
  *size = (item->*body)->size() + 1;
  return 1;
}

int Body(FakeCall call, const std::optional<std::string> FakeItem::*body, libpff_item_t* handle, uint8_t* out,
         size_t size, libpff_error_t** error) {
  FakeItem* item = F().ItemOf(handle);
  if (const int g = Gate(call, item, error); g != 1) return g;
  if (item == nullptr) return Missing(error);
  if (!(item->*body).has_value()) return 0;
  return CopyText(*(item->*body), out, size, error);
}

int HtmlBodySize(libpff_item_t* h, size_t* s, libpff_error_t** e) {
  return BodySize(FakeCall::MessageGetHtmlBodySize, &FakeItem::htmlBody, h, s, e);
}
int HtmlBody(libpff_item_t* h, uint8_t* o, size_t s, libpff_error_t** e) {
  return Body(FakeCall::MessageGetHtmlBody, &FakeItem::htmlBody, h, o, s, e);
}
int PlainBodySize(libpff_item_t* h, size_t* s, libpff_error_t** e) {
  return BodySize(FakeCall::MessageGetPlainBodySize, &FakeItem::plainBody, h, s, e);
}
int PlainBody(libpff_item_t* h, uint8_t* o, size_t s, libpff_error_t** e) {
  return Body(FakeCall::MessageGetPlainBody, &FakeItem::plainBody, h, o, s, e);
}

int ItemGet32Bit(libpff_item_t* handle, int set, uint32_t entry, uint32_t* value, uint8_t, libpff_error_t** error) {
  FakeItem* item = F().ItemOf(handle);
  if (const int g = Gate(FakeCall::ItemGet32Bit, item, error); g != 1) return g;
  const FakeRecord* record = RecordOf(item, set);
  if (record == nullptr) return Missing(error);
  const auto it = record->values32.find(entry);
  if (it == record->values32.end()) return 0;
  *value = it->second;
  return 1;
}

int ItemGetFiletime(libpff_item_t* handle, int set, uint32_t entry, uint64_t* value, uint8_t, libpff_error_t** error) {
  FakeItem* item = F().ItemOf(handle);
  if (const int g = Gate(FakeCall::ItemGetFiletime, item, error); g != 1) return g;
  const FakeRecord* record = RecordOf(item, set);
  if (record == nullptr) return Missing(error);
  const auto it = record->filetimes.find(entry);
  if (it == record->filetimes.end()) return 0;
  *value = it->second;
  return 1;
}

int FileRecoverItems(libpff_file_t*, uint8_t flags, libpff_error_t** error) {
  if (const int g = Gate(FakeCall::FileRecoverItems, nullptr, error); g != 1) return g;
  F().recoverFlags = flags;
  F().recoveryRunning = true;
  for (int waited = 0; waited < F().recoverRunsMs && !F().abortSignalled.load(); ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  F().recoveryRunning = false;
  return 1;
}

int ListCount(FakeCall call, const std::vector<FakeItem*>& list, int* count, libpff_error_t** error) {
  if (const int g = Gate(call, nullptr, error); g != 1) return g;
  *count = static_cast<int>(list.size());
  return 1;
}

int ListItem(FakeCall call, const std::vector<FakeItem*>& list, int index, libpff_item_t** out,
             libpff_error_t** error) {
  FakeItem* item = (index >= 0 && static_cast<size_t>(index) < list.size()) ? list[static_cast<size_t>(index)] : nullptr;
  if (const int g = Gate(call, nullptr, error, item); g != 1) return g;
  if (item == nullptr) return Missing(error);
  *out = F().NewHandle(item);
  return 1;
}

int FileGetNumberOfRecoveredItems(libpff_file_t*, int* n, libpff_error_t** e) {
  return ListCount(FakeCall::FileGetNumberOfRecoveredItems, F().Recovered(), n, e);
}
int FileGetRecoveredItem(libpff_file_t*, int i, libpff_item_t** out, libpff_error_t** e) {
  return ListItem(FakeCall::FileGetRecoveredItem, F().Recovered(), i, out, e);
}
int FileGetNumberOfOrphanItems(libpff_file_t*, int* n, libpff_error_t** e) {
  return ListCount(FakeCall::FileGetNumberOfOrphanItems, F().Orphans(), n, e);
}
int FileGetOrphanItem(libpff_file_t*, int i, libpff_item_t** out, libpff_error_t** e) {
  return ListItem(FakeCall::FileGetOrphanItem, F().Orphans(), i, out, e);
}

int ItemGetIdentifier(libpff_item_t* handle, uint32_t* id, libpff_error_t** error) {
  FakeItem* item = F().ItemOf(handle);
  if (const int g = Gate(FakeCall::ItemGetIdentifier, item, error); g != 1) return g;
  if (item == nullptr) return Missing(error);
  *id = item->identifier;
  return 1;
}

int ItemGetParentIdentifier(libpff_item_t* handle, uint32_t* id, libpff_error_t** error) {
  FakeItem* item = F().ItemOf(handle);
  if (const int g = Gate(FakeCall::ItemGetParentIdentifier, item, error); g != 1) return g;
  if (item == nullptr) return Missing(error);
  *id = item->parentIdentifier;
  return 1;
}

int FileGetItemByIdentifier(libpff_file_t*, uint32_t id, libpff_item_t** out, libpff_error_t** error) {
  FakeItem* item = F().FindByIdentifier(id);
  if (const int g = Gate(FakeCall::FileGetItemByIdentifier, item, error); g != 1) return g;
  if (item == nullptr) return 0;
  *out = F().NewHandle(item);
  return 1;
}

int FileIsCorrupted(libpff_file_t*, libpff_error_t** error) {
  if (const int g = Gate(FakeCall::FileIsCorrupted, nullptr, error); g != 1) return g;
  return F().corrupted;
}

int FileGetZeroFilledBlocks(libpff_file_t*, uint64_t* count, libpff_error_t** error) {
  if (const int g = Gate(FakeCall::FileGetZeroFilledBlocks, nullptr, error); g != 1) return g;
  *count = F().zeroFilledBlocks;
  return 1;
}

int FileGetRecoveryScanProgress(libpff_file_t*, uint64_t* scanned, uint64_t* total, libpff_error_t** error) {
  if (const int g = Gate(FakeCall::FileGetRecoveryScanProgress, nullptr, error); g != 1) return g;
  *scanned = F().scanned;
  *total = F().total;
  return 1;
}

int FileSignalAbort(libpff_file_t*, libpff_error_t** error) {
  if (const int g = Gate(FakeCall::FileSignalAbort, nullptr, error); g != 1) return g;
  ++F().abortSignals;
  F().abortSignalled = true;
  return 1;
}

int MessageGetRecipients(libpff_item_t* handle, libpff_item_t** out, libpff_error_t** error) {
  FakeItem* item = F().ItemOf(handle);
  if (const int g = Gate(FakeCall::MessageGetRecipients, item, error); g != 1) return g;
  if (item == nullptr) return Missing(error);
  if (!item->recipients.has_value()) return 0;
  // The recipients item is an item of its own whose record sets are the rows.
  FakeItem& rows = F().NewItem(0);
  rows.recipients = item->recipients;
  rows.recipientTable = true;
  *out = F().NewHandle(&rows);
  return 1;
}

int ItemGetNumberOfRecordSets(libpff_item_t* handle, int* count, libpff_error_t** error) {
  FakeItem* item = F().ItemOf(handle);
  if (const int g = Gate(FakeCall::ItemGetNumberOfRecordSets, item, error); g != 1) return g;
  if (item == nullptr) return Missing(error);
  *count = item->recipientTable ? static_cast<int>(item->recipients->size()) : 1;
  return 1;
}

int ItemGetStringSize(libpff_item_t* handle, int set, uint32_t entry, size_t* size, uint8_t, libpff_error_t** error) {
  FakeItem* item = F().ItemOf(handle);
  if (const int g = Gate(FakeCall::ItemGetStringSize, item, error); g != 1) return g;
  const FakeRecord* record = RecordOf(item, set);
  if (record == nullptr) return Missing(error);
  const auto it = record->texts.find(entry);
  if (it == record->texts.end()) return 0;
  *size = it->second.size() + 1;
  return 1;
}

int ItemGetString(libpff_item_t* handle, int set, uint32_t entry, uint8_t* out, size_t size, uint8_t,
                  libpff_error_t** error) {
  FakeItem* item = F().ItemOf(handle);
  if (const int g = Gate(FakeCall::ItemGetString, item, error); g != 1) return g;
  const FakeRecord* record = RecordOf(item, set);
  if (record == nullptr) return Missing(error);
  const auto it = record->texts.find(entry);
  if (it == record->texts.end()) return 0;
  return CopyText(it->second, out, size, error);
}

int ItemGetBinarySize(libpff_item_t* handle, int set, uint32_t entry, size_t* size, uint8_t, libpff_error_t** error) {
  FakeItem* item = F().ItemOf(handle);
  if (const int g = Gate(FakeCall::ItemGetBinarySize, item, error); g != 1) return g;
  const FakeRecord* record = RecordOf(item, set);
  if (record == nullptr) return Missing(error);
  const auto it = record->binaries.find(entry);
  if (it == record->binaries.end()) return 0;
  *size = it->second.size();
  return 1;
}

int ItemGetBinary(libpff_item_t* handle, int set, uint32_t entry, uint8_t* out, size_t size, uint8_t,
                  libpff_error_t** error) {
  FakeItem* item = F().ItemOf(handle);
  if (const int g = Gate(FakeCall::ItemGetBinary, item, error); g != 1) return g;
  const FakeRecord* record = RecordOf(item, set);
  if (record == nullptr) return Missing(error);
  const auto it = record->binaries.find(entry);
  if (it == record->binaries.end()) return 0;
  return CopyBytes(it->second, out, size, error);
}

int AttachmentGetType(libpff_item_t* handle, int* type, libpff_error_t** error) {
  FakeItem* item = F().ItemOf(handle);
  if (const int g = Gate(FakeCall::AttachmentGetType, item, error); g != 1) return g;
  if (item == nullptr) return Missing(error);
  *type = item->attachmentType;
  return 1;
}

int AttachmentGetItem(libpff_item_t* handle, libpff_item_t** out, libpff_error_t** error) {
  FakeItem* item = F().ItemOf(handle);
  if (const int g = Gate(FakeCall::AttachmentGetItem, item, error); g != 1) return g;
  if (item == nullptr) return Missing(error);
  if (item->attachedItem == nullptr) return 0;
  *out = F().NewHandle(item->attachedItem);
  return 1;
}

// --- sub-items, associated contents, the store ---------------------------

std::vector<FakeItem*> SubItemsOf(FakeItem* item) {
  std::vector<FakeItem*> all;
  if (item == nullptr) return all;
  // libpff lists a folder's sub-folders first, then its messages.
  all.insert(all.end(), item->subFolders.begin(), item->subFolders.end());
  all.insert(all.end(), item->subMessages.begin(), item->subMessages.end());
  return all;
}

int ItemGetNumberOfSubItems(libpff_item_t* handle, int* count, libpff_error_t** error) {
  FakeItem* item = F().ItemOf(handle);
  if (const int g = Gate(FakeCall::ItemGetNumberOfSubItems, item, error); g != 1) return g;
  if (item == nullptr || count == nullptr) return Missing(error);
  *count = static_cast<int>(SubItemsOf(item).size());
  return 1;
}

int ItemGetSubItem(libpff_item_t* handle, int index, libpff_item_t** out, libpff_error_t** error) {
  FakeItem* item = F().ItemOf(handle);
  const std::vector<FakeItem*> all = SubItemsOf(item);
  FakeItem* child = index >= 0 && static_cast<size_t>(index) < all.size() ? all[static_cast<size_t>(index)] : nullptr;
  if (const int g = Gate(FakeCall::ItemGetSubItem, item, error, child); g != 1) return g;
  if (child == nullptr || out == nullptr) return Missing(error);
  *out = F().NewHandle(child);
  return 1;
}

int FolderGetNumberOfAssociated(libpff_item_t* h, int* n, libpff_error_t** e) {
  return CountOf(FakeCall::FolderGetNumberOfAssociated, h, &FakeItem::associated, n, e);
}
int FolderGetAssociated(libpff_item_t* h, int i, libpff_item_t** out, libpff_error_t** e) {
  return GetChild(FakeCall::FolderGetAssociated, h, &FakeItem::associated, i, out, e);
}

int FileGetMessageStore(libpff_file_t*, libpff_item_t** out, libpff_error_t** error) {
  if (const int g = Gate(FakeCall::FileGetMessageStore, F().store, error); g != 1) return g;
  if (F().store == nullptr) return 0;
  *out = F().NewHandle(F().store);
  return 1;
}

// --- record sets and entries ------------------------------------------------

struct FakeRecordSet {
  std::vector<FakeEntry> entries;
};

struct FakeRecordEntry {
  FakeEntry entry;
};

std::string Le(uint64_t value, size_t bytes) {
  std::string out;
  for (size_t i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// UTF-8 to UTF-16LE, as the file stores a 0x001F text.
std::string Utf16Le(const std::string& utf8) {
  std::string out;
  for (const wchar_t c : platform::Utf8ToWide(utf8)) {
    const auto code = static_cast<uint32_t>(c);
    if (code >= 0x10000) {
      out += Le(0xD800 + ((code - 0x10000) >> 10), 2);
      out += Le(0xDC00 + ((code - 0x10000) & 0x3FF), 2);
    } else {
      out += Le(code, 2);
    }
  }
  return out;
}

FakeEntry Plain(uint32_t entryType, uint32_t valueType, std::string data) {
  FakeEntry entry;
  entry.entryType = entryType;
  entry.valueType = valueType;
  entry.data = std::move(data);
  return entry;
}

std::vector<FakeEntry> EntriesOf(const FakeRecord& record) {
  std::map<uint32_t, FakeEntry> typed;
  for (const auto& [id, text] : record.texts) typed[id] = Plain(id, 0x001F, Utf16Le(text));
  for (const auto& [id, value] : record.values32) typed[id] = Plain(id, 0x0003, Le(value, 4));
  for (const auto& [id, value] : record.filetimes) typed[id] = Plain(id, 0x0040, Le(value, 8));
  for (const auto& [id, bytes] : record.binaries) typed[id] = Plain(id, 0x0102, bytes);
  std::vector<FakeEntry> all;
  for (auto& [id, entry] : typed) all.push_back(std::move(entry));
  all.insert(all.end(), record.entries.begin(), record.entries.end());
  return all;
}

int ItemGetRecordSet(libpff_item_t* handle, int index, libpff_record_set_t** out, libpff_error_t** error) {
  FakeItem* item = F().ItemOf(handle);
  if (const int g = Gate(FakeCall::ItemGetRecordSet, item, error); g != 1) return g;
  const FakeRecord* record = RecordOf(item, index);
  if (record == nullptr || out == nullptr) return Missing(error);
  auto* set = new FakeRecordSet{EntriesOf(*record)};
  *out = F().NewRecord(reinterpret_cast<intptr_t*>(set));
  return 1;
}

FakeRecordSet* SetOf(libpff_record_set_t* set) {
  return F().IsRecord(set) ? reinterpret_cast<FakeRecordSet*>(set) : nullptr;
}

FakeRecordEntry* EntryOf(libpff_record_entry_t* entry) {
  return F().IsRecord(entry) ? reinterpret_cast<FakeRecordEntry*>(entry) : nullptr;
}

int RecordSetFree(libpff_record_set_t** set, libpff_error_t**) {
  if (set == nullptr || *set == nullptr) return 1;
  if (F().FreeRecord(*set)) delete reinterpret_cast<FakeRecordSet*>(*set);
  *set = nullptr;
  return 1;
}

int RecordSetCount(libpff_record_set_t* set, int* count, libpff_error_t** error) {
  FakeRecordSet* s = SetOf(set);
  if (s == nullptr || count == nullptr) return Missing(error);
  *count = static_cast<int>(s->entries.size());
  return 1;
}

int RecordSetEntry(libpff_record_set_t* set, int index, libpff_record_entry_t** out, libpff_error_t** error) {
  FakeRecordSet* s = SetOf(set);
  if (s == nullptr || out == nullptr || index < 0 || static_cast<size_t>(index) >= s->entries.size()) {
    return Missing(error);
  }
  auto* entry = new FakeRecordEntry{s->entries[static_cast<size_t>(index)]};
  *out = F().NewRecord(reinterpret_cast<intptr_t*>(entry));
  return 1;
}

int RecordEntryFree(libpff_record_entry_t** entry, libpff_error_t**) {
  if (entry == nullptr || *entry == nullptr) return 1;
  if (F().FreeRecord(*entry)) delete reinterpret_cast<FakeRecordEntry*>(*entry);
  *entry = nullptr;
  return 1;
}

int EntryType(libpff_record_entry_t* entry, uint32_t* type, libpff_error_t** error) {
  FakeRecordEntry* e = EntryOf(entry);
  if (e == nullptr) return Missing(error);
  *type = e->entry.entryType;
  return 1;
}

int ValueType(libpff_record_entry_t* entry, uint32_t* type, libpff_error_t** error) {
  FakeRecordEntry* e = EntryOf(entry);
  if (e == nullptr) return Missing(error);
  *type = e->entry.valueType;
  return 1;
}

int DataSize(libpff_record_entry_t* entry, size_t* size, libpff_error_t** error) {
  FakeRecordEntry* e = EntryOf(entry);
  if (e == nullptr) return Missing(error);
  *size = e->entry.data.size();
  return 1;
}

int Data(libpff_record_entry_t* entry, uint8_t* out, size_t size, libpff_error_t** error) {
  FakeRecordEntry* e = EntryOf(entry);
  if (const int g = Gate(FakeCall::RecordEntryGetData, nullptr, error); g != 1) return g;
  // As libpff: an empty value has no data to hand out.
  if (e == nullptr || e->entry.data.empty()) return Missing(error);
  return CopyBytes(e->entry.data, out, size, error);
}

int NameEntry(libpff_record_entry_t* entry, libpff_name_to_id_map_entry_t** out, libpff_error_t** error) {
  FakeRecordEntry* e = EntryOf(entry);
  if (e == nullptr) return Missing(error);
  if (!e->entry.named) return 0;
  *out = reinterpret_cast<libpff_name_to_id_map_entry_t*>(e);  // belongs to the record entry
  return 1;
}

FakeEntry* NamedOf(libpff_name_to_id_map_entry_t* mapEntry) {
  auto* e = reinterpret_cast<FakeRecordEntry*>(mapEntry);
  return F().IsRecord(reinterpret_cast<intptr_t*>(mapEntry)) ? &e->entry : nullptr;
}

int NameType(libpff_name_to_id_map_entry_t* m, uint8_t* type, libpff_error_t** error) {
  FakeEntry* e = NamedOf(m);
  if (e == nullptr) return Missing(error);
  *type = e->numeric ? 'n' : 's';
  return 1;
}

int NameNumber(libpff_name_to_id_map_entry_t* m, uint32_t* number, libpff_error_t** error) {
  FakeEntry* e = NamedOf(m);
  if (e == nullptr || !e->numeric) return Missing(error);
  *number = e->number;
  return 1;
}

int NameGuid(libpff_name_to_id_map_entry_t* m, uint8_t* guid, size_t size, libpff_error_t** error) {
  FakeEntry* e = NamedOf(m);
  if (e == nullptr || size < 16) return Missing(error);
  std::memcpy(guid, e->guid, 16);
  return 1;
}

int NameTextSize(libpff_name_to_id_map_entry_t* m, size_t* size, libpff_error_t** error) {
  FakeEntry* e = NamedOf(m);
  if (e == nullptr || e->numeric) return Missing(error);
  *size = e->name.size() + 1;
  return 1;
}

int NameText(libpff_name_to_id_map_entry_t* m, uint8_t* out, size_t size, libpff_error_t** error) {
  FakeEntry* e = NamedOf(m);
  if (e == nullptr || e->numeric) return Missing(error);
  return CopyText(e->name, out, size, error);
}

void ErrorFree(libpff_error_t** error) {
  if (error == nullptr || *error == nullptr) return;
  F().FreeError(*error);
  *error = nullptr;
}

int GetAccessFlagsRead() { return 1; }

int CheckFileSignatureWide(const wchar_t* path, libpff_error_t** error) {
  if (const int g = Gate(FakeCall::CheckFileSignature, nullptr, error); g != 1) return g;
  if (path == nullptr || F().path != path) return Missing(error);
  return F().signature;
}

int ErrorSprint(libpff_error_t* error, char* text, size_t size) {
  if (error == nullptr || text == nullptr || size == 0) return -1;
  const std::string& message = *reinterpret_cast<std::string*>(error);
  const size_t n = std::min(size - 1, message.size());
  std::memcpy(text, message.data(), n);
  text[n] = '\0';
  return static_cast<int>(n);
}

}  // namespace

FakeLibpff::FakeLibpff() {
  items_.push_back(std::make_unique<FakeItem>());
  root_ = items_.back().get();
  root_->type = kItemTypeFolder;
}

FakeLibpff::~FakeLibpff() {
  // A file the engine kept open for its next batch operation is this fake's.
  if (gCurrent == this) ReleaseSharedSource();
  for (libpff_item_t* h : liveItems_) delete reinterpret_cast<FakeHandle*>(h);
  // Record sets and entries left over are leaked on purpose: their kind is
  // not kept, and a test that leaves one fails on LiveRecords().
  for (libpff_error_t* e : liveErrors_) delete reinterpret_cast<std::string*>(e);
  if (gCurrent == this) {
    gCurrent = nullptr;
    SetEngineSourceOpener({});
  }
}

FakeItem& FakeLibpff::NewItem(uint8_t type) {
  items_.push_back(std::make_unique<FakeItem>());
  items_.back()->type = type;
  return *items_.back();
}

FakeItem& FakeLibpff::AddFolder(FakeItem& parent, const std::string& name) {
  FakeItem& folder = NewItem(kItemTypeFolder);
  folder.name = name;
  parent.subFolders.push_back(&folder);
  return folder;
}

FakeItem& FakeLibpff::AddMessage(FakeItem& parent, const std::string& subject, uint8_t type) {
  FakeItem& message = NewItem(type);
  if (!subject.empty()) message.props.texts[0x0037] = subject;
  parent.subMessages.push_back(&message);
  return message;
}

FakeItem& FakeLibpff::AddAttachment(FakeItem& message, const std::string& fileName, const std::string& data) {
  FakeItem& attachment = NewItem(0);
  if (!fileName.empty()) attachment.props.texts[0x3707] = fileName;
  attachment.data = data;
  message.attachments.push_back(&attachment);
  return attachment;
}

LibpffApi FakeLibpff::Api() const {
  LibpffApi a;
  a.libpff_file_initialize = FileInitialize;
  a.libpff_file_free = FileFree;
  a.libpff_file_open_wide = FileOpenWide;
  a.libpff_file_close = FileClose;
  a.libpff_file_get_root_folder = FileGetRootFolder;
  a.libpff_item_free = ItemFree;
  a.libpff_item_get_type = ItemGetType;
  a.libpff_folder_get_utf8_name_size = FolderGetNameSize;
  a.libpff_folder_get_utf8_name = FolderGetName;
  a.libpff_folder_get_number_of_sub_folders = FolderGetNumberOfSubFolders;
  a.libpff_folder_get_sub_folder = FolderGetSubFolder;
  a.libpff_folder_get_number_of_sub_messages = FolderGetNumberOfSubMessages;
  a.libpff_folder_get_sub_message = FolderGetSubMessage;
  a.libpff_message_get_number_of_attachments = MessageGetNumberOfAttachments;
  a.libpff_message_get_attachment = MessageGetAttachment;
  a.libpff_attachment_get_data_size = AttachmentGetDataSize;
  a.libpff_attachment_data_read_buffer = AttachmentReadBuffer;
  a.libpff_message_get_entry_value_utf8_string_size = MessageGetStringSize;
  a.libpff_message_get_entry_value_utf8_string = MessageGetString;
  a.libpff_message_get_html_body_size = HtmlBodySize;
  a.libpff_message_get_html_body = HtmlBody;
  a.libpff_message_get_plain_text_body_size = PlainBodySize;
  a.libpff_message_get_plain_text_body = PlainBody;
  a.libpff_item_get_entry_value_32bit = ItemGet32Bit;
  a.libpff_item_get_entry_value_filetime = ItemGetFiletime;
  a.libpff_file_recover_items = FileRecoverItems;
  a.libpff_file_get_number_of_recovered_items = FileGetNumberOfRecoveredItems;
  a.libpff_file_get_recovered_item_by_index = FileGetRecoveredItem;
  a.libpff_file_get_number_of_orphan_items = FileGetNumberOfOrphanItems;
  a.libpff_file_get_orphan_item_by_index = FileGetOrphanItem;
  a.libpff_item_get_identifier = ItemGetIdentifier;
  a.libpff_item_get_parent_identifier = ItemGetParentIdentifier;
  a.libpff_file_get_item_by_identifier = FileGetItemByIdentifier;
  a.libpff_file_is_corrupted = FileIsCorrupted;
  a.libpff_file_get_number_of_zero_filled_blocks = FileGetZeroFilledBlocks;
  a.libpff_file_get_recovery_scan_progress = FileGetRecoveryScanProgress;
  a.libpff_file_signal_abort = FileSignalAbort;
  a.libpff_message_get_recipients = MessageGetRecipients;
  a.libpff_item_get_number_of_record_sets = ItemGetNumberOfRecordSets;
  a.libpff_item_get_entry_value_utf8_string_size = ItemGetStringSize;
  a.libpff_item_get_entry_value_utf8_string = ItemGetString;
  a.libpff_item_get_entry_value_binary_data_size = ItemGetBinarySize;
  a.libpff_item_get_entry_value_binary_data = ItemGetBinary;
  a.libpff_attachment_get_type = AttachmentGetType;
  a.libpff_attachment_get_item = AttachmentGetItem;
  a.libpff_error_free = ErrorFree;
  a.libpff_get_access_flags_read = GetAccessFlagsRead;
  a.libpff_check_file_signature_wide = CheckFileSignatureWide;
  a.libpff_error_sprint = ErrorSprint;
  a.libpff_item_get_number_of_sub_items = ItemGetNumberOfSubItems;
  a.libpff_item_get_sub_item = ItemGetSubItem;
  a.libpff_folder_get_number_of_sub_associated_contents = FolderGetNumberOfAssociated;
  a.libpff_folder_get_sub_associated_content = FolderGetAssociated;
  a.libpff_file_get_message_store = FileGetMessageStore;
  a.libpff_item_get_record_set_by_index = ItemGetRecordSet;
  a.libpff_record_set_free = RecordSetFree;
  a.libpff_record_set_get_number_of_entries = RecordSetCount;
  a.libpff_record_set_get_entry_by_index = RecordSetEntry;
  a.libpff_record_entry_free = RecordEntryFree;
  a.libpff_record_entry_get_entry_type = EntryType;
  a.libpff_record_entry_get_value_type = ValueType;
  a.libpff_record_entry_get_data_size = DataSize;
  a.libpff_record_entry_get_data = Data;
  a.libpff_record_entry_get_name_to_id_map_entry = NameEntry;
  a.libpff_name_to_id_map_entry_get_type = NameType;
  a.libpff_name_to_id_map_entry_get_number = NameNumber;
  a.libpff_name_to_id_map_entry_get_guid = NameGuid;
  a.libpff_name_to_id_map_entry_get_utf8_string_size = NameTextSize;
  a.libpff_name_to_id_map_entry_get_utf8_string = NameText;
  return a;
}

void FakeLibpff::Install() { Install(Api()); }

void FakeLibpff::Install(const LibpffApi& api) {
  gCurrent = this;
  InstallLibpffApi(api, L"fake:libpff.so");
  // Once the table is unloaded (a test that goes on to read a real file),
  // the engine opens as the program does.
  SetEngineSourceOpener([](const std::string& file, std::string& error) {
    return GetLibpffApi().libpff_file_initialize != nullptr ? OpenFakeSource(file, error)
                                                             : OpenProgramSource(file, error);
  });
}

FakeLibpff& FakeLibpff::Current() { return *gCurrent; }

int FakeLibpff::Calls(FakeCall call) const {
  const auto it = calls_.find(call);
  return it == calls_.end() ? 0 : it->second;
}

FakeMode FakeLibpff::Enter(FakeCall call, const FakeItem* item, const FakeItem* fetched) {
  ++calls_[call];
  FakeMode mode = FakeMode::Normal;
  if (const auto g = modes_.find(call); g != modes_.end()) mode = g->second;
  for (const FakeItem* it : {item, fetched}) {
    if (it == nullptr) continue;
    if (const auto p = it->modes.find(call); p != it->modes.end()) mode = p->second;
  }
  if (mode == FakeMode::Fault) {
    raise(faultSignal);
    return FakeMode::Fail;  // reached only when the signal did not jump away
  }
  return mode;
}

libpff_item_t* FakeLibpff::NewHandle(FakeItem* item) {
  // Each item libpff hands out reads its data from the start (a damaged
  // attachment may be set to lose its first bytes).
  if (item != nullptr) item->readPosition = std::min(item->readStart, item->data.size());
  auto* handle = reinterpret_cast<libpff_item_t*>(new FakeHandle{item});
  liveItems_.insert(handle);
  return handle;
}

FakeItem* FakeLibpff::ItemOf(libpff_item_t* handle) const {
  if (handle == nullptr || liveItems_.count(handle) == 0) return nullptr;
  return reinterpret_cast<FakeHandle*>(handle)->item;
}

bool FakeLibpff::FreeHandle(libpff_item_t* handle) {
  if (liveItems_.erase(handle) == 0) {
    ++badFrees_;
    return false;
  }
  delete reinterpret_cast<FakeHandle*>(handle);
  return true;
}

libpff_error_t* FakeLibpff::NewError(const std::string& text) {
  auto* error = reinterpret_cast<libpff_error_t*>(new std::string(text));
  liveErrors_.insert(error);
  return error;
}

bool FakeLibpff::FreeError(libpff_error_t* error) {
  if (liveErrors_.erase(error) == 0) {
    ++badFrees_;
    return false;
  }
  delete reinterpret_cast<std::string*>(error);
  return true;
}

intptr_t* FakeLibpff::NewRecord(intptr_t* record) {
  liveRecords_.insert(record);
  return record;
}

bool FakeLibpff::FreeRecord(intptr_t* record) {
  if (liveRecords_.erase(record) == 0) {
    ++badFrees_;
    return false;
  }
  return true;
}

FakeItem* FakeLibpff::FindByIdentifier(uint32_t identifier) const {
  for (const auto& item : items_) {
    if (item->identifier == identifier && identifier != 0) return item.get();
  }
  return nullptr;
}

}  // namespace tovrin::testing
