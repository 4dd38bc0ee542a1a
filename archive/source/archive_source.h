// The engine's one way into a PST or OST archive: an archive source hands
// out the store, the folder tree, items, their record sets and entries,
// bodies, recipients, attachments and attached messages, whoever reads the
// file underneath (our reader, Debian's libpff, or our reader with libpff
// behind it for what ours does not read).
//
// Opening a source answers with the source or why it does not open
// (OpenedSource, engine_source.h). Every read of an open source answers Got:
// the value, nothing there (the item has no such value, the folder no such
// list), or a failure with its text in `error()` of the item or source
// asked. A read keeps this shape rather than a result: "nothing there" is an
// answer as common as a value, the value goes into the caller's own
// variable (reused across a message's many reads), and most callers act on
// a failure without its text. Texts are UTF-8, converted from the value's
// bytes the same way by every source: UTF-16 with surrogate pairs and lone
// surrogates (U+FFFD), 8-bit text by the message's code page (0x3FFD, else
// 0x3FDE) for message texts and bodies, else by the file's. An empty text
// is a value, the empty string.
//
// Threads: one item, and the items it hands out, belong to one thread at a
// time. Distinct items of one source may be read on several threads at once
// only when ReadsConcurrently() says so.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tovrin {

enum class Got { kValue, kNone, kFailed };

// Item types, numbered as libpff numbers them (the engine's stored choices
// and logs use these numbers).
inline constexpr uint8_t kSourceTypeUndefined = 0;
inline constexpr uint8_t kSourceTypeAttachment = 3;
inline constexpr uint8_t kSourceTypeEmail = 11;
inline constexpr uint8_t kSourceTypeEmailSmime = 12;
inline constexpr uint8_t kSourceTypeFolder = 14;
inline constexpr uint8_t kSourceTypeRecipients = 19;
// Beyond libpff's numbers: an item a folder lists as a message whose data
// is no message of its own but another node's (a folder's properties, a
// table, a hidden item's values), as damage to the node B-tree leaves it.
// Whatever class it shows is that node's, not the message's.
inline constexpr uint8_t kSourceTypeNotAMessage = 0xFD;
// Values only a folder has (its counts, whether it has sub-folders, its
// container class): an item listed as a message that holds any of them
// holds a folder's values.
inline constexpr uint32_t kFolderOnlyEntries[] = {0x3602, 0x3603, 0x360A, 0x3613};

// True for a type that only a message class tells (an e-mail, a contact, an
// appointment, ...): an item of it has a class, as both readers give types.
// False for those told by something else (a folder, an attachment, the
// recipients) and for kSourceTypeUndefined.
bool IsTypeOfClass(uint8_t type);

// How an attachment holds its content.
enum class AttachmentKind : char { kData = 'd', kReference = 'r', kMessage = 'i', kUnknown = 'u' };

// A named property's definition, for an entry of the id range 0x8000 and up.
struct SourceName {
  bool numeric = true;
  uint32_t number = 0;  // when numeric
  uint8_t guid[16] = {};  // as stored (the first three fields little-endian)
  std::string text;     // UTF-8, when not numeric
  // Which of the source's ids of this name it is, 0 for the first (a map
  // may give one name several ids).
  uint16_t rank = 0;
};

// One entry of a record set: its property id, value type, the size of its
// value as stored and, for a named property, its name. The bytes are read
// on request (SourceItem::EntryData): an attachment's data is one entry.
struct SourceEntry {
  uint32_t entryType = 0;
  uint32_t valueType = 0;
  size_t size = 0;
  bool named = false;
  SourceName name;
};

class SourceItem;
using SourceItemPtr = std::unique_ptr<SourceItem>;

class SourceItem {
 public:
  virtual ~SourceItem() = default;

  // What the last failed read of this item said.
  const std::string& error() const { return error_; }

  // The item's type (kSourceType*, or any other libpff item type).
  virtual Got Type(uint8_t& type) = 0;
  virtual Got Identifier(uint32_t& id) = 0;
  virtual Got ParentIdentifier(uint32_t& id) = 0;

  // Folders: their sub-folders, messages, associated contents and all of
  // their sub-items (every kind, by identifier).
  enum class List { kSubFolders, kMessages, kAssociated, kSubItems };
  virtual Got Count(List list, int& count) = 0;
  virtual Got Child(List list, int index, SourceItemPtr& child) = 0;
  virtual Got FolderName(std::string& name) = 0;
  // Tells a folder that its messages' types are about to be asked for, on
  // other threads: what the reader needs of the folder to tell them is read
  // now, on the calling thread, rather than by the first of those threads
  // while the others wait for it. Nothing by default.
  virtual void PrepareMessageTypes() {}

  // Values of record set `set`, found by entry type (a named property
  // answers to its number where it has one). The typed getters want that
  // value type unless `anyType`; String takes text of either kind by the
  // file's code page; Binary wants binary data.
  virtual Got Value32(int set, uint32_t entryType, uint32_t& value, bool anyType = false) = 0;
  virtual Got Filetime(int set, uint32_t entryType, uint64_t& value, bool anyType = false) = 0;
  virtual Got String(int set, uint32_t entryType, std::string& text) = 0;
  virtual Got BinarySize(int set, uint32_t entryType, size_t& size) = 0;
  virtual Got Binary(int set, uint32_t entryType, std::vector<uint8_t>& data) = 0;

  // Message texts by the message's code page, and its bodies. The HTML
  // body is its bytes as stored when binary (one trailing zero byte left
  // out), else the text.
  virtual Got MessageString(uint32_t entryType, std::string& text) = 0;
  virtual Got PlainBody(std::string& text) = 0;
  virtual Got HtmlBody(std::string& text) = 0;

  // A message's parts. AttachmentColumns: the tags (id << 16 | type) of the
  // columns its attachment table has, in the table's order, values or not;
  // kNone without a table (or a row to tell them).
  virtual Got Recipients(SourceItemPtr& recipients) = 0;
  virtual Got AttachmentCount(int& count) = 0;
  virtual Got Attachment(int index, SourceItemPtr& attachment) = 0;
  virtual Got AttachmentColumns(std::vector<uint32_t>& tags) = 0;

  // An attachment's kind, data and attached message. ReadData reads on
  // from where the last read stopped: the number of bytes read, 0 at the
  // end, -1 on failure.
  virtual Got AttachmentType(AttachmentKind& kind) = 0;
  virtual Got DataSize(uint64_t& size) = 0;
  virtual ssize_t ReadData(uint8_t* buffer, size_t size) = 0;
  virtual Got AttachedMessage(SourceItemPtr& message) = 0;

  // Every record set and entry, as stored (recipients: one set a row).
  virtual Got RecordSetCount(int& count) = 0;
  virtual Got EntryCount(int set, int& count) = 0;
  virtual Got Entry(int set, int index, SourceEntry& entry) = 0;
  // The entry's bytes; an empty value is kNone.
  virtual Got EntryData(int set, int index, std::string& data) = 0;

 protected:
  Got Fail(std::string text) {
    error_ = std::move(text);
    return Got::kFailed;
  }
  std::string error_;
};

class ArchiveSource {
 public:
  virtual ~ArchiveSource() = default;

  const std::string& error() const { return error_; }

  virtual Got MessageStore(SourceItemPtr& store) = 0;
  virtual Got RootFolder(SourceItemPtr& root) = 0;
  // An item of the node B-tree by its identifier; kNone when there is none.
  virtual Got ItemById(uint32_t id, SourceItemPtr& item) = 0;

  virtual bool Corrupted() = 0;
  virtual int AsciiCodepage() = 0;
  virtual bool ReadsConcurrently() const = 0;

  // The recovery scan and what it finds; a source that cannot scan fails
  // them. Orphans are items the tree does not reach.
  virtual Got OrphanCount(int& count) = 0;
  virtual Got Orphan(int index, SourceItemPtr& item) = 0;
  virtual Got RecoverItems(uint8_t flags) = 0;
  virtual Got RecoveredCount(int& count) = 0;
  virtual Got Recovered(int index, SourceItemPtr& item) = 0;
  virtual Got ScanProgress(uint64_t& scanned, uint64_t& total) = 0;
  virtual Got ZeroFilledBlocks(uint64_t& count) = 0;
  virtual void SignalAbort() = 0;

 protected:
  Got Fail(std::string text) {
    error_ = std::move(text);
    return Got::kFailed;
  }
  std::string error_;
};

using ArchiveSourcePtr = std::unique_ptr<ArchiveSource>;

}  // namespace tovrin
