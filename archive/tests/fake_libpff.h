// An in-memory archive for tests: a tree of folders, messages, attachments
// and recipient rows with properties by entry type, served as an archive
// source (fake_source.h) that the engine opens in place of its own once
// Install has run. Switches make single reads fail (with an error), find
// nothing or fault (raise a signal, as a damaged archive makes a reader
// fault), for every item or for one item only. The fake counts reads and the
// source items alive, so tests can see that the engine lets go of each one.
//
// One FakeLibpff is current at a time (Install makes it so); it must outlive
// every source and item opened over it.
#pragma once

#include <atomic>
#include <csignal>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "archive/source/archive_source.h"
#include "archive/source/engine_source.h"

namespace tovrin::testing {

// One value per read of the source that can be switched; a read made of
// two steps (a size, then the data) has one for each.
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
  Fail,     // the read fails with the fake's error text
  Nothing,  // the read finds nothing (Got::kNone); no item is handed out
  Fault,    // raises the archive's fault signal inside the read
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
  uint8_t type = kSourceTypeEmail;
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
  size_t readStart = 0;                       // where each item handed out starts reading
  // Reads of the data hand out this many bytes, then fault (a damaged
  // attachment part-way through).
  std::optional<size_t> faultAfterBytes;
  std::map<FakeCall, FakeMode> modes;         // switches for this item only
  // The item a message's Recipients read hands out: its record sets are the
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
  FakeItem& AddMessage(FakeItem& parent, const std::string& subject, uint8_t type = kSourceTypeEmail);
  FakeItem& AddAttachment(FakeItem& message, const std::string& fileName, const std::string& data);
  // A free-standing item (recovered or orphan items, embedded messages).
  FakeItem& NewItem(uint8_t type);
  void AddRecovered(FakeItem& item) { recovered_.push_back(&item); }
  // The message store the source hands out (none: nullptr).
  FakeItem* store = nullptr;
  void AddOrphan(FakeItem& item) { orphans_.push_back(&item); }

  // Switches for every item (a per-item switch wins).
  void Set(FakeCall call, FakeMode mode) { modes_[call] = mode; }
  // Switch for calls on one item (the item the call works on or fetches from).
  static void Set(FakeItem& item, FakeCall call, FakeMode mode) { item.modes[call] = mode; }

  // File-level behaviour.
  std::wstring path = L"/fake/archive.pst";  // the one path that opens
  bool signature = true;                      // false: the file carries no PST/OST signature
  bool corrupted = false;                     // what Corrupted() answers
  int asciiCodepage = 0;                      // what AsciiCodepage() answers
  uint64_t zeroFilledBlocks = 0;
  uint64_t scanned = 0, total = 0;            // recovery scan progress
  int faultSignal = SIGSEGV;
  // Called at every switchable read, before its switch applies (a test's
  // probe: a heap sample, a count that grows as the reads go on).
  std::function<void(FakeCall)> onCall;

  // Makes this fake current and the engine's source opener.
  void Install();

  // Bookkeeping.
  int Calls(FakeCall call) const;
  size_t LiveItems() const;                                 // handed out, not yet destroyed
  int abortSignals = 0;                                     // SignalAbort calls
  // RecoverItems keeps running (as a long scan does) until an abort is
  // signalled or this many milliseconds have passed.
  int recoverRunsMs = 0;
  std::atomic<bool> abortSignalled{false};
  std::atomic<bool> recoveryRunning{false};  // inside RecoverItems
  std::atomic<bool> recoveryCutShort{false};  // the last RecoverItems ended at an abort, before its time
  int recoverFlags = -1;                                    // flags of the last recovery
  bool fileOpen = false;                                    // a source over the fake is open

  // For the fake source.
  static FakeLibpff& Current();
  // Counts the read and gives the switch that applies: the fetched item's,
  // else the item's, else the global one. Raises the fault signal for Fault.
  FakeMode Enter(FakeCall call, const FakeItem* item, const FakeItem* fetched = nullptr);
  void ItemMade();
  void ItemGone();
  const std::vector<FakeItem*>& Recovered() const { return recovered_; }
  const std::vector<FakeItem*>& Orphans() const { return orphans_; }
  FakeItem* FindByIdentifier(uint32_t identifier) const;

 private:
  std::deque<std::unique_ptr<FakeItem>> items_;
  FakeItem* root_ = nullptr;
  std::vector<FakeItem*> recovered_;
  std::vector<FakeItem*> orphans_;
  std::map<FakeCall, FakeMode> modes_;
  mutable std::mutex lock_;  // over the counts and the item list: previews read on threads of their own
  std::map<FakeCall, int> calls_;
  size_t liveItems_ = 0;
};

}  // namespace tovrin::testing
