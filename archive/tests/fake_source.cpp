/*
 * Serves the current `FakeLibpff` tree through the engine's `ArchiveSource` and `SourceItem`
 * interfaces. Every read first passes `Gate`, which counts it through `Enter` and turns the switch
 * into a `Got`. Only after that does the read answer from the `FakeItem` fields. `OpenFakeSource`
 * checks the signature, then initialization, then the open and path, before it creates a
 * `FakeSource`. That source hands out `FakeSourceItem` wrappers for the root, store, orphans,
 * recovered items and fetched children. Each wrapper counts itself live for as long as it exists.
 * Record sets are rebuilt on every read from the typed maps by `EntriesOf`.
 */
#include "archive/tests/fake_source.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>
#include <utility>

#include "archive/pst_archive.h"
#include "archive/source/engine_source.h"
#include "archive/tests/fake_libpff.h"
#include "platform/text.h"

namespace tovrin::testing {
namespace {

// The error text of every read a switch fails, and of a read the fake
// cannot serve (an index or record set out of range).
constexpr char kFailed[] = "fake failure";

// Runs the switch of `call`: kValue when the read should go on.
Got Gate(FakeLibpff& f, FakeCall call, const FakeItem* item, std::string& error, const FakeItem* fetched = nullptr) {
  // A `Fault` switch raises the signal inside `Enter`; if the handler returns, `Enter` gives
  // `Fail` and the read fails normally. `Normal` falls to the default case and the read goes on.
  switch (f.Enter(call, item, fetched)) {
    case FakeMode::Fail:
      error = kFailed;
      return Got::kFailed;
    case FakeMode::Nothing:
      return Got::kNone;
    default:
      return Got::kValue;
  }
}

// An out-of-range index or record set is reported as a failure, not as nothing, so tests can tell
// a bad request from an absent value.
Got Missing(std::string& error) {
  error = kFailed;
  return Got::kFailed;
}

// Writes the low bytes first, e.g. `Le(0x0102, 4)` gives the bytes 02 01 00 00.
std::string Le(uint64_t value, size_t bytes) {
  std::string out;
  for (size_t i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// UTF-8 to UTF-16LE, as the file stores a 0x001F text.
std::string Utf16Le(const std::string& utf8) { return platform::WideToUtf16Le(platform::Utf8ToWide(utf8)); }

// Builds an unnamed entry; only entries in `record.entries` carry names.
FakeEntry Plain(uint32_t entryType, uint32_t valueType, std::string data) {
  FakeEntry entry;
  entry.entryType = entryType;
  entry.valueType = valueType;
  entry.data = std::move(data);
  return entry;
}

// A record set's entries as the file would store them: the typed maps'
// values by entry type, then the free entries.
std::vector<FakeEntry> EntriesOf(const FakeRecord& record) {
  // Keying by entry type sorts the typed entries in ascending order. If one entry type is in
  // several maps, the later map overwrites it: texts[0x37] plus values32[0x37] yields only the
  // 32-bit entry.
  std::map<uint32_t, FakeEntry> typed;
  for (const auto& [id, text] : record.texts) typed[id] = Plain(id, 0x001F, Utf16Le(text));
  for (const auto& [id, value] : record.values32) typed[id] = Plain(id, 0x0003, Le(value, 4));
  for (const auto& [id, value] : record.filetimes) typed[id] = Plain(id, 0x0040, Le(value, 8));
  for (const auto& [id, bytes] : record.binaries) typed[id] = Plain(id, 0x0102, bytes);
  std::vector<FakeEntry> all;
  for (auto& [id, entry] : typed) all.push_back(std::move(entry));
  // Free entries come after the typed ones and are not checked for duplicates against them.
  all.insert(all.end(), record.entries.begin(), record.entries.end());
  return all;
}

const FakeRecord* RecordOf(const FakeItem* item, int set) {
  // A recipients item exists only as made by `Recipients`, which always fills its `recipients`.
  if (item->recipientTable) {  // a recipients item: its rows are its record sets
    const auto& rows = *item->recipients;
    return (set >= 0 && static_cast<size_t>(set) < rows.size()) ? &rows[static_cast<size_t>(set)] : nullptr;
  }
  return set == 0 ? &item->props : nullptr;
}

// An out-of-range index gives null, which `Fetch` reports as a failure after the read has been
// counted.
FakeItem* At(const std::vector<FakeItem*>& list, int index) {
  return index >= 0 && static_cast<size_t>(index) < list.size() ? list[static_cast<size_t>(index)] : nullptr;
}

// Declared ahead because `Fetch` wraps children before `FakeSourceItem` is defined.
SourceItemPtr Wrap(FakeLibpff& f, FakeItem& item);

// A child of `list` handed out; a switch on the child covers its fetch too.
Got Fetch(FakeLibpff& f, FakeCall call, const FakeItem* from, FakeItem* child, std::string& error, SourceItemPtr& out) {
  out.reset();
  // The gate runs before the range check, so a fetch past the end is still counted and still
  // subject to its switch.
  const Got got = Gate(f, call, from, error, child);
  if (got != Got::kValue) return got;
  if (child == nullptr) return Missing(error);
  out = Wrap(f, *child);
  return Got::kValue;
}

// A value of one of the typed maps of record set `set`.
template <class Map, class Value>
Got Typed(FakeLibpff& f, FakeCall call, const FakeItem* item, int set, Map FakeRecord::*map, uint32_t entryType, Value& value,
          std::string& error) {
  const Got got = Gate(f, call, item, error);
  if (got != Got::kValue) return got;
  const FakeRecord* record = RecordOf(item, set);
  // A record set that does not exist fails, while a missing entry in an existing set is `kNone`.
  if (record == nullptr) return Missing(error);
  const auto it = (record->*map).find(entryType);
  if (it == (record->*map).end()) return Got::kNone;
  value = it->second;
  return Got::kValue;
}

// A text behind a size and a data step, as the file gives one: the size
// step finds it or not, the data step hands it out.
Got SizedText(FakeLibpff& f, FakeCall sizeCall, FakeCall dataCall, const FakeItem* item, const std::string* text, std::string& error,
              std::string& out) {
  Got got = Gate(f, sizeCall, item, error);
  if (got != Got::kValue) return got;
  // When the text is absent, only the size step is counted; the data step is never reached.
  if (text == nullptr) return Got::kNone;
  // Room for the text before it is read, as a reader makes it.
  out.assign(text->size(), '\0');
  got = Gate(f, dataCall, item, error);
  if (got == Got::kValue) {
    out.replace(0, out.size(), *text);
  } else {
    // After a failed or empty data step, `out` is left empty rather than holding the zero-filled
    // placeholder.
    out.clear();
  }
  return got;
}

const std::string* Find(const std::map<uint32_t, std::string>& texts, uint32_t entryType) {
  const auto it = texts.find(entryType);
  return it == texts.end() ? nullptr : &it->second;
}

class FakeSourceItem final : public SourceItem {
 public:
  FakeSourceItem(FakeLibpff& fake, FakeItem& item)
      : f_(fake), item_(&item), position_(std::min(item.readStart, item.data.size())) {
    // Paired with `ItemGone` in the destructor; `LiveItems` counts wrappers that exist now, not
    // items in the tree.
    f_.ItemMade();
  }
  ~FakeSourceItem() override { f_.ItemGone(); }
  FakeItem* item() const { return item_; }

  Got Type(uint8_t& type) override {
    const Got got = Gate(f_, FakeCall::ItemGetType, item_, error_);
    if (got == Got::kValue) type = item_->type;
    return got;
  }
  Got Identifier(uint32_t& id) override {
    const Got got = Gate(f_, FakeCall::ItemGetIdentifier, item_, error_);
    if (got == Got::kValue) id = item_->identifier;
    return got;
  }
  Got ParentIdentifier(uint32_t& id) override {
    const Got got = Gate(f_, FakeCall::ItemGetParentIdentifier, item_, error_);
    if (got == Got::kValue) id = item_->parentIdentifier;
    return got;
  }

  Got Count(List list, int& count) override {
    const ListCalls calls = CallsOf(list);
    const Got got = Gate(f_, calls.count, item_, error_);
    // For `kSubItems`, the count is sub-folders plus messages (see `SubItems`).
    if (got == Got::kValue) count = static_cast<int>(calls.items.size());
    return got;
  }
  Got Child(List list, int index, SourceItemPtr& child) override {
    const ListCalls calls = CallsOf(list);
    return Fetch(f_, calls.child, item_, At(calls.items, index), error_, child);
  }
  Got FolderName(std::string& name) override {
    const Got got = Gate(f_, FakeCall::FolderGetNameSize, item_, error_);
    if (got != Got::kValue) return got;
    // An empty name reads as absent after the size step, and the name step is not counted.
    if (item_->name.empty()) return Got::kNone;
    const Got data = Gate(f_, FakeCall::FolderGetName, item_, error_);
    if (data == Got::kValue) name = item_->name;
    return data;
  }

  // The trailing flag is ignored; the value comes from the typed map of record set `set`.
  Got Value32(int set, uint32_t entryType, uint32_t& value, bool) override {
    return Typed(f_, FakeCall::ItemGet32Bit, item_, set, &FakeRecord::values32, entryType, value, error_);
  }
  Got Filetime(int set, uint32_t entryType, uint64_t& value, bool) override {
    return Typed(f_, FakeCall::ItemGetFiletime, item_, set, &FakeRecord::filetimes, entryType, value, error_);
  }
  Got String(int set, uint32_t entryType, std::string& text) override {
    // The size step is counted before the record set is checked, so a bad set still counts one
    // `ItemGetStringSize`.
    const Got got = Gate(f_, FakeCall::ItemGetStringSize, item_, error_);
    if (got != Got::kValue) return got;
    const FakeRecord* record = RecordOf(item_, set);
    if (record == nullptr) return Missing(error_);
    const std::string* found = Find(record->texts, entryType);
    if (found == nullptr) return Got::kNone;
    const Got data = Gate(f_, FakeCall::ItemGetString, item_, error_);
    if (data == Got::kValue) text = *found;
    return data;
  }
  Got BinarySize(int set, uint32_t entryType, size_t& size) override {
    std::string bytes;
    const Got got = Typed(f_, FakeCall::ItemGetBinarySize, item_, set, &FakeRecord::binaries, entryType, bytes, error_);
    if (got == Got::kValue) size = bytes.size();
    return got;
  }
  Got Binary(int set, uint32_t entryType, std::vector<uint8_t>& data) override {
    size_t size = 0;
    // Going through `BinarySize` first counts both the size and data reads, and either switch can
    // stop the read. The size itself is discarded.
    Got got = BinarySize(set, entryType, size);
    if (got != Got::kValue) return got;
    std::string bytes;
    got = Typed(f_, FakeCall::ItemGetBinary, item_, set, &FakeRecord::binaries, entryType, bytes, error_);
    if (got == Got::kValue) data.assign(bytes.begin(), bytes.end());
    return got;
  }

  Got MessageString(uint32_t entryType, std::string& text) override {
    // Message strings always come from record set 0 (`props`), whatever the item's type.
    return SizedText(f_, FakeCall::MessageGetStringSize, FakeCall::MessageGetString, item_,
                     Find(item_->props.texts, entryType), error_, text);
  }
  Got PlainBody(std::string& text) override {
    return SizedText(f_, FakeCall::MessageGetPlainBodySize, FakeCall::MessageGetPlainBody, item_,
                     item_->plainBody ? &*item_->plainBody : nullptr, error_, text);
  }
  Got HtmlBody(std::string& text) override {
    return SizedText(f_, FakeCall::MessageGetHtmlBodySize, FakeCall::MessageGetHtmlBody, item_,
                     item_->htmlBody ? &*item_->htmlBody : nullptr, error_, text);
  }

  Got Recipients(SourceItemPtr& recipients) override {
    recipients.reset();
    const Got got = Gate(f_, FakeCall::MessageGetRecipients, item_, error_);
    if (got != Got::kValue) return got;
    if (!item_->recipients.has_value()) return Got::kNone;
    // The recipients item is an item of its own whose record sets are the rows.
    FakeItem& rows = f_.NewItem(kSourceTypeUndefined);
    rows.recipients = item_->recipients;
    rows.recipientTable = true;
    recipients = Wrap(f_, rows);
    return Got::kValue;
  }
  Got AttachmentCount(int& count) override {
    const Got got = Gate(f_, FakeCall::MessageGetNumberOfAttachments, item_, error_);
    if (got == Got::kValue) count = static_cast<int>(item_->attachments.size());
    return got;
  }
  Got Attachment(int index, SourceItemPtr& attachment) override {
    return Fetch(f_, FakeCall::MessageGetAttachment, item_, At(item_->attachments, index), error_, attachment);
  }
  // Always answers nothing without counting a read; no switch covers it.
  Got AttachmentColumns(std::vector<uint32_t>&) override { return Got::kNone; }

  Got AttachmentType(AttachmentKind& kind) override {
    const Got got = Gate(f_, FakeCall::AttachmentGetType, item_, error_);
    if (got != Got::kValue) return got;
    switch (item_->attachmentType) {
      case 'd':
        kind = AttachmentKind::kData;
        break;
      case 'r':
        kind = AttachmentKind::kReference;
        break;
      case 'i':
        kind = AttachmentKind::kMessage;
        break;
      default:
        // Any value other than 'd', 'r' or 'i' maps to unknown.
        kind = AttachmentKind::kUnknown;
    }
    return got;
  }
  Got DataSize(uint64_t& size) override {
    const Got got = Gate(f_, FakeCall::AttachmentGetDataSize, item_, error_);
    if (got == Got::kValue) size = item_->data.size();
    return got;
  }
  ssize_t ReadData(uint8_t* buffer, size_t size) override {
    const Got got = Gate(f_, FakeCall::AttachmentReadBuffer, item_, error_);
    // `kNone` reads as end of data (0), and a failure as -1.
    if (got != Got::kValue) return got == Got::kNone ? 0 : -1;
    const std::string& data = item_->data;
    size_t n = std::min(size, data.size() - position_);
    if (item_->faultAfterBytes) {
      // Worked example: 10 bytes of data, `faultAfterBytes` 4 and size 8. The first read gives 4
      // bytes. The second has 0 left while 6 remain, so it raises the fault; if the handler
      // returns, it gives 0.
      const size_t left = *item_->faultAfterBytes > position_ ? *item_->faultAfterBytes - position_ : 0;
      if (left == 0 && n > 0) raise(f_.faultSignal);
      n = std::min(n, left);
    }
    std::memcpy(buffer, data.data() + position_, n);
    position_ += n;
    return static_cast<ssize_t>(n);
  }
  Got AttachedMessage(SourceItemPtr& message) override {
    message.reset();
    const Got got = Gate(f_, FakeCall::AttachmentGetItem, item_, error_);
    if (got != Got::kValue) return got;
    if (item_->attachedItem == nullptr) return Got::kNone;
    message = Wrap(f_, *item_->attachedItem);
    return Got::kValue;
  }

  Got RecordSetCount(int& count) override {
    const Got got = Gate(f_, FakeCall::ItemGetNumberOfRecordSets, item_, error_);
    // Only a recipients item has several record sets, one per row; every other item has exactly
    // one.
    if (got == Got::kValue) count = item_->recipientTable ? static_cast<int>(item_->recipients->size()) : 1;
    return got;
  }
  Got EntryCount(int set, int& count) override {
    std::vector<FakeEntry> entries;
    // Goes through `Entries`, so each count also counts an `ItemGetRecordSet` read.
    const Got got = Entries(set, entries);
    if (got == Got::kValue) count = static_cast<int>(entries.size());
    return got;
  }
  Got Entry(int set, int index, SourceEntry& entry) override {
    std::vector<FakeEntry> entries;
    const Got got = Entries(set, entries);
    if (got != Got::kValue) return got;
    if (index < 0 || static_cast<size_t>(index) >= entries.size()) return Missing(error_);
    const FakeEntry& e = entries[static_cast<size_t>(index)];
    // Reset first, so name fields of an unnamed entry stay at their defaults.
    entry = {};
    entry.entryType = e.entryType;
    entry.valueType = e.valueType;
    entry.size = e.data.size();
    entry.named = e.named;
    if (e.named) {
      entry.name.numeric = e.numeric;
      std::memcpy(entry.name.guid, e.guid, sizeof entry.name.guid);
      if (e.numeric) {
        entry.name.number = e.number;
      } else {
        entry.name.text = e.name;
      }
    }
    return Got::kValue;
  }
  Got EntryData(int set, int index, std::string& data) override {
    std::vector<FakeEntry> entries;
    Got got = Entries(set, entries);
    if (got != Got::kValue) return got;
    if (index < 0 || static_cast<size_t>(index) >= entries.size()) return Missing(error_);
    const std::string& bytes = entries[static_cast<size_t>(index)].data;
    // An empty value is reported as nothing without counting `RecordEntryGetData`.
    if (bytes.empty()) return Got::kNone;
    got = Gate(f_, FakeCall::RecordEntryGetData, item_, error_);
    if (got == Got::kValue) data = bytes;
    return got;
  }

 private:
  // A list's items, with the call that counts them and the call that
  // fetches one.
  struct ListCalls {
    FakeCall count;
    FakeCall child;
    // Refers to the item's own vector, or to `subItems_` for `kSubItems`, so a `ListCalls` must
    // not outlive this wrapper.
    const std::vector<FakeItem*>& items;
  };
  ListCalls CallsOf(List list) const {
    switch (list) {
      case List::kSubFolders:
        return {FakeCall::FolderGetNumberOfSubFolders, FakeCall::FolderGetSubFolder, item_->subFolders};
      case List::kMessages:
        return {FakeCall::FolderGetNumberOfSubMessages, FakeCall::FolderGetSubMessage, item_->subMessages};
      case List::kAssociated:
        return {FakeCall::FolderGetNumberOfAssociated, FakeCall::FolderGetAssociated, item_->associated};
      case List::kSubItems:
        break;
    }
    return {FakeCall::ItemGetNumberOfSubItems, FakeCall::ItemGetSubItem, SubItems()};
  }
  // A folder's sub-items: its sub-folders first, then its messages.
  const std::vector<FakeItem*>& SubItems() const {
    // Rebuilt on every call, so counts and fetches see the tree as it stands at that moment;
    // `mutable` lets the const `CallsOf` fill it.
    subItems_ = item_->subFolders;
    subItems_.insert(subItems_.end(), item_->subMessages.begin(), item_->subMessages.end());
    return subItems_;
  }
  Got Entries(int set, std::vector<FakeEntry>& entries) {
    const Got got = Gate(f_, FakeCall::ItemGetRecordSet, item_, error_);
    if (got != Got::kValue) return got;
    const FakeRecord* record = RecordOf(item_, set);
    if (record == nullptr) return Missing(error_);
    entries = EntriesOf(*record);
    return Got::kValue;
  }

  FakeLibpff& f_;
  FakeItem* item_;
  size_t position_;  // of ReadData
  mutable std::vector<FakeItem*> subItems_;
};

// Each call makes a new wrapper, so fetching the same item twice gives two live items.
SourceItemPtr Wrap(FakeLibpff& f, FakeItem& item) { return std::make_unique<FakeSourceItem>(f, item); }

// A list of the file's (recovered or orphan items).
Got ListCount(FakeLibpff& f, FakeCall call, const std::vector<FakeItem*>& list, int& count, std::string& error) {
  // No item is passed, so only global switches affect the file-level lists.
  const Got got = Gate(f, call, nullptr, error);
  if (got == Got::kValue) count = static_cast<int>(list.size());
  return got;
}

class FakeSource final : public ArchiveSource {
 public:
  explicit FakeSource(FakeLibpff& fake) : f_(fake) { f_.fileOpen = true; }
  ~FakeSource() override {
    std::string ignored;
    // The close is counted and its switch runs, but its result is not used; the source is marked
    // closed either way.
    Gate(f_, FakeCall::FileClose, nullptr, ignored);
    f_.fileOpen = false;
  }

  Got MessageStore(SourceItemPtr& store) override {
    store.reset();
    // The store is passed as the item, so a switch set on the store covers this read.
    const Got got = Gate(f_, FakeCall::FileGetMessageStore, f_.store, error_);
    if (got != Got::kValue) return got;
    if (f_.store == nullptr) return Got::kNone;
    store = Wrap(f_, *f_.store);
    return Got::kValue;
  }
  Got RootFolder(SourceItemPtr& root) override {
    // The root goes in as the fetched item, so a per-item switch on the root applies to this read.
    return Fetch(f_, FakeCall::FileGetRootFolder, nullptr, &f_.Root(), error_, root);
  }
  Got ItemById(uint32_t id, SourceItemPtr& item) override {
    item.reset();
    // The lookup runs before the gate so the found item's switch applies. An unknown id or 0 finds
    // nothing.
    FakeItem* found = f_.FindByIdentifier(id);
    const Got got = Gate(f_, FakeCall::FileGetItemByIdentifier, found, error_);
    if (got != Got::kValue) return got;
    if (found == nullptr) return Got::kNone;
    item = Wrap(f_, *found);
    return Got::kValue;
  }
  bool Corrupted() override {
    std::string ignored;
    // A non-value switch reads as not corrupted.
    return Gate(f_, FakeCall::FileIsCorrupted, nullptr, ignored) == Got::kValue && f_.corrupted;
  }
  int AsciiCodepage() override { return f_.asciiCodepage; }
  bool ReadsConcurrently() const override { return false; }

  Got OrphanCount(int& count) override {
    return ListCount(f_, FakeCall::FileGetNumberOfOrphanItems, f_.Orphans(), count, error_);
  }
  Got Orphan(int index, SourceItemPtr& item) override {
    return Fetch(f_, FakeCall::FileGetOrphanItem, nullptr, At(f_.Orphans(), index), error_, item);
  }
  Got RecoverItems(uint8_t flags) override {
    const Got got = Gate(f_, FakeCall::FileRecoverItems, nullptr, error_);
    if (got != Got::kValue) return got;
    FakeLibpff& f = f_;
    f.recoverFlags = flags;
    f.recoveryRunning = true;
    int waited = 0;
    // Waits in 1 ms steps up to `recoverRunsMs` and stops early once an abort is flagged. For
    // example, with 50 ms and an abort after about 10, the wait ends near 10 and
    // `recoveryCutShort` becomes true. With 0 ms the loop never runs and the flag stays false.
    for (; waited < f.recoverRunsMs && !f.abortSignalled.load(); ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    f.recoveryCutShort = waited < f.recoverRunsMs;
    f.recoveryRunning = false;
    // The scan reports success whether or not it was aborted.
    return Got::kValue;
  }
  Got RecoveredCount(int& count) override {
    return ListCount(f_, FakeCall::FileGetNumberOfRecoveredItems, f_.Recovered(), count, error_);
  }
  Got Recovered(int index, SourceItemPtr& item) override {
    return Fetch(f_, FakeCall::FileGetRecoveredItem, nullptr, At(f_.Recovered(), index), error_, item);
  }
  Got ScanProgress(uint64_t& scanned, uint64_t& total) override {
    const Got got = Gate(f_, FakeCall::FileGetRecoveryScanProgress, nullptr, error_);
    if (got == Got::kValue) {
      scanned = f_.scanned;
      total = f_.total;
    }
    return got;
  }
  Got ZeroFilledBlocks(uint64_t& count) override {
    const Got got = Gate(f_, FakeCall::FileGetZeroFilledBlocks, nullptr, error_);
    if (got == Got::kValue) count = f_.zeroFilledBlocks;
    return got;
  }
  void SignalAbort() override {
    std::string ignored;
    // When the switch stops the call, nothing is counted or flagged.
    if (Gate(f_, FakeCall::FileSignalAbort, nullptr, ignored) != Got::kValue) return;
    ++f_.abortSignals;
    f_.abortSignalled = true;
  }

 private:
  FakeLibpff& f_;
};

}  // namespace

FakeItem* FakeItemOf(const SourceItem* item) {
  // Returns null for any item that is not a wrapper made here.
  const auto* fake = dynamic_cast<const FakeSourceItem*>(item);
  return fake == nullptr ? nullptr : fake->item();
}

SourceItemPtr FakeSourceItemOf(FakeItem& item) { return Wrap(FakeLibpff::Current(), item); }

ArchiveSourcePtr OpenFakeSource(const std::string& path, std::string& error) {
  FakeLibpff& f = FakeLibpff::Current();
  // The path is compared in wide form with `path`; only that path opens.
  const bool ours = platform::Utf8ToWide(path) == f.path;
  std::string text;
  const Got signature = Gate(f, FakeCall::CheckFileSignature, nullptr, text);
  // `kNone` from the signature check fails any path. A missing signature fails only the fake's own
  // path, and a failed check lets the open go on.
  if (signature == Got::kNone || (signature == Got::kValue && ours && !f.signature)) {
    error = kNoArchiveSignature;
    return nullptr;
  }
  if (Gate(f, FakeCall::FileInitialize, nullptr, text) != Got::kValue) {
    error = kErrInitializeFailed;
    return nullptr;
  }
  // An open that fails says why; one that finds nothing says nothing.
  text.clear();
  const Got opened = Gate(f, FakeCall::FileOpen, nullptr, text);
  if (opened != Got::kValue || !ours) {
    // A successful open of another path gives "no such file". A failing open gives the fake's
    // error text, and a `Nothing` open gives an empty one.
    error = opened == Got::kValue ? "no such file" : text;
    return nullptr;
  }
  return std::make_unique<FakeSource>(f);
}

}  // namespace tovrin::testing
