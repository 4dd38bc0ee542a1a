// An in-memory libpff for tests: a tree of folders, messages, attachments and
// recipient rows with properties by entry type, served through a LibpffApi
// table of plain functions. Switches make single calls fail (-1 with an error
// object), return nothing (0) or fault (raise a signal, as a damaged archive
// makes libpff fault), for every item or for one item only. The double counts
// calls and keeps track of the item handles and error objects it handed out,
// so tests can see that the engine frees each one.
//
// One FakeLibpff is current at a time (Install makes it so); it must outlive
// every call made through its table.
#pragma once

#include <atomic>
#include <csignal>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archive/internal/libpff_api.h"

namespace tovrin::testing {

// One value per entry point that can be switched.
enum class FakeCall {
  FileInitialize,
  FileOpen,
  FileClose,
  FileGetRootFolder,
  ItemGetType,
  FolderGetNameSize,
  FolderGetName,
  FolderGetNumberOfSubFolders,
  FolderGetSubFolder,
  FolderGetNumberOfSubMessages,
  FolderGetSubMessage,
  MessageGetNumberOfAttachments,
  MessageGetAttachment,
  AttachmentGetDataSize,
  AttachmentReadBuffer,
  MessageGetStringSize,
  MessageGetString,
  MessageGetHtmlBodySize,
  MessageGetHtmlBody,
  MessageGetPlainBodySize,
  MessageGetPlainBody,
  ItemGet32Bit,
  ItemGetFiletime,
  FileRecoverItems,
  FileGetNumberOfRecoveredItems,
  FileGetRecoveredItem,
  FileGetNumberOfOrphanItems,
  FileGetOrphanItem,
  ItemGetIdentifier,
  ItemGetParentIdentifier,
  FileGetItemByIdentifier,
  FileIsCorrupted,
  FileGetZeroFilledBlocks,
  FileGetRecoveryScanProgress,
  FileSignalAbort,
  MessageGetRecipients,
  ItemGetNumberOfRecordSets,
  ItemGetStringSize,
  ItemGetString,
  ItemGetBinarySize,
  ItemGetBinary,
  AttachmentGetType,
  AttachmentGetItem,
  CheckFileSignature,
  ItemGetNumberOfSubItems,
  ItemGetSubItem,
  FolderGetNumberOfAssociated,
  FolderGetAssociated,
  FileGetMessageStore,
  ItemGetRecordSet,
  RecordEntryGetData,
};

enum class FakeMode {
  Normal,
  Fail,     // returns -1 and hands out an error object
  Nothing,  // returns 0 (no such value); item outputs stay null
  Fault,    // raises the archive's fault signal inside the call
};

// A record entry beyond the typed maps below: any value type, the bytes as
// stored, and for a named property its name.
struct FakeEntry {
  uint32_t entryType = 0;
  uint32_t valueType = 0;
  std::string data;
  bool named = false;
  uint8_t guid[16] = {};
  bool numeric = true;  // named by number (else by `name`)
  uint32_t number = 0;
  std::string name;
};

// Properties of one record set (record set 0 of an item, or one recipient row).
// Its record entries are the typed maps' values as the file would store them
// (texts as UTF-16LE, type 0x001F; 32-bit values 0x0003; times 0x0040;
// binaries 0x0102), followed by `entries`.
struct FakeRecord {
  std::map<uint32_t, std::string> texts;     // UTF-8, without terminator
  std::map<uint32_t, uint32_t> values32;
  std::map<uint32_t, uint64_t> filetimes;
  std::map<uint32_t, std::string> binaries;
  std::vector<FakeEntry> entries;
};

struct FakeItem {
  uint8_t type = kItemTypeEmail;
  uint32_t identifier = 0;
  uint32_t parentIdentifier = 0;
  std::string name;                           // folder name
  FakeRecord props;                           // record set 0
  std::optional<std::string> htmlBody;        // absent: size call returns 0
  std::optional<std::string> plainBody;
  std::vector<FakeItem*> subFolders;
  std::vector<FakeItem*> subMessages;         // messages and other items
  std::vector<FakeItem*> attachments;
  std::vector<FakeItem*> associated;          // a folder's associated contents
  std::optional<std::vector<FakeRecord>> recipients;  // absent: no recipients item
  std::string data;                           // attachment bytes
  int attachmentType = 'd';                   // 'd' data, 'i' item, 'r' reference
  FakeItem* attachedItem = nullptr;           // embedded message of an 'i' attachment
  size_t readPosition = 0;                    // of libpff_attachment_data_read_buffer
  size_t readStart = 0;                       // where each handed-out handle starts reading
  std::map<FakeCall, FakeMode> modes;         // switches for this item only
  // The item libpff_message_get_recipients hands out: its record sets are the
  // rows of `recipients`. A message's own record set 0 stays its `props`.
  bool recipientTable = false;
};

class FakeLibpff {
 public:
  FakeLibpff();
  ~FakeLibpff();
  FakeLibpff(const FakeLibpff&) = delete;
  FakeLibpff& operator=(const FakeLibpff&) = delete;

  // Building the tree. Items live as long as the double.
  FakeItem& Root() { return *root_; }
  FakeItem& AddFolder(FakeItem& parent, const std::string& name);
  // A sub-message of `parent` with the subject (entry 0x0037) when not empty.
  FakeItem& AddMessage(FakeItem& parent, const std::string& subject, uint8_t type = kItemTypeEmail);
  FakeItem& AddAttachment(FakeItem& message, const std::string& fileName, const std::string& data);
  // A free-standing item (recovered or orphan items, embedded messages).
  FakeItem& NewItem(uint8_t type);
  void AddRecovered(FakeItem& item) { recovered_.push_back(&item); }
  // The message store libpff_file_get_message_store hands out (none: 0).
  FakeItem* store = nullptr;
  void AddOrphan(FakeItem& item) { orphans_.push_back(&item); }

  // Switches for every item (a per-item switch wins).
  void Set(FakeCall call, FakeMode mode) { modes_[call] = mode; }
  // Switch for calls on one item (the item the call works on or fetches from).
  static void Set(FakeItem& item, FakeCall call, FakeMode mode) { item.modes[call] = mode; }

  // File-level behaviour.
  std::wstring path = L"/fake/archive.pst";  // the one path that opens
  int signature = 1;                          // libpff_check_file_signature_wide's answer
  int corrupted = 0;                          // libpff_file_is_corrupted's answer
  uint64_t zeroFilledBlocks = 0;
  uint64_t scanned = 0, total = 0;            // recovery scan progress
  int faultSignal = SIGSEGV;

  // A full table of this double's entry points; tests may null entries.
  LibpffApi Api() const;
  // Makes this double current and installs `api` (default: Api()) as the
  // process-wide table.
  void Install();
  void Install(const LibpffApi& api);

  // Bookkeeping.
  int Calls(FakeCall call) const;
  size_t LiveItems() const { return liveItems_.size(); }    // handed out, not yet freed
  size_t LiveErrors() const { return liveErrors_.size(); }  // handed out, not yet freed
  size_t LiveRecords() const { return liveRecords_.size(); }  // record sets and entries not yet freed
  int BadFrees() const { return badFrees_; }                // frees of unknown handles
  int abortSignals = 0;                                     // libpff_file_signal_abort calls
  // libpff_file_recover_items keeps running (as a long scan does) until an
  // abort is signalled or this many milliseconds have passed.
  int recoverRunsMs = 0;
  std::atomic<bool> abortSignalled{false};
  std::atomic<bool> recoveryRunning{false};  // inside libpff_file_recover_items
  int recoverFlags = -1;                                    // flags of the last recovery

  // Internals for the entry points.
  static FakeLibpff& Current();
  // Counts the call and gives the switch that applies: the fetched item's,
  // else the item's, else the global one. Raises the fault signal for Fault.
  FakeMode Enter(FakeCall call, const FakeItem* item, const FakeItem* fetched = nullptr);
  libpff_item_t* NewHandle(FakeItem* item);
  FakeItem* ItemOf(libpff_item_t* handle) const;
  bool FreeHandle(libpff_item_t* handle);
  libpff_error_t* NewError(const std::string& text);
  bool FreeError(libpff_error_t* error);
  const std::vector<FakeItem*>& Recovered() const { return recovered_; }
  const std::vector<FakeItem*>& Orphans() const { return orphans_; }
  FakeItem* FindByIdentifier(uint32_t identifier) const;
  bool fileOpen = false;
  intptr_t* NewRecord(intptr_t* record);
  bool FreeRecord(intptr_t* record);
  bool IsRecord(intptr_t* record) const { return liveRecords_.count(record) != 0; }

 private:
  std::deque<std::unique_ptr<FakeItem>> items_;
  FakeItem* root_ = nullptr;
  std::vector<FakeItem*> recovered_;
  std::vector<FakeItem*> orphans_;
  std::map<FakeCall, FakeMode> modes_;
  std::map<FakeCall, int> calls_;
  std::set<libpff_item_t*> liveItems_;
  std::set<libpff_error_t*> liveErrors_;
  std::set<intptr_t*> liveRecords_;
  int badFrees_ = 0;
};

}  // namespace tovrin::testing
