// One PST or OST archive opened for reading through the engine's archive
// source: the folder tree as a flat list, the message rows read so far, and
// the lock that serialises the source between the window's threads.
//
// Threads: Open, the tree walk and Close (apart from its release of the cached
// folder item) run without the lock; the caller must not run them while another
// thread uses the object. Counting (GetFolderMessageCount) and listing
// (ListFolderMessages) wait until no preview runs, then take `mutex`; a preview
// raises `previewsRunning` before it takes `mutex`, so it is served first.
// `messages` and the folders' loadedCount, complete and messageIndices are
// written only by the thread that owns the object (the window's user-interface
// thread); loader threads fill batches of their own.
//
// The member definitions are split by concern: pst_archive.cpp (open, tree,
// counting), message_rows.cpp (rows and folder loading), message_preview.cpp
// (the HTML preview).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/source/archive_source.h"
#include "archive/source/engine_source.h"
#include "archive/message_source.h"

namespace tovrin {

// Texts the caller sees and file names others read; each appears once.
inline constexpr char kErrPathEmpty[] = "PST path empty.";
inline constexpr char kErrFileNotFound[] = "PST file not found.";
inline constexpr const char* kErrBadSignature = kNoArchiveSignature;
inline constexpr char kErrInitializeFailed[] = "libpff_file_initialize failed.";
inline constexpr char kErrCannotOpen[] =
    "Cannot open PST file. The file may use an unsupported format version, be encrypted, or be corrupt.";
inline constexpr char kErrNoRootFolder[] = "No root folder in PST.";
inline constexpr char kErrNothingReadable[] = "Nothing could be read from this file.";
inline constexpr char kErrInvalidFolderIndex[] = "Invalid folder index.";
inline constexpr char kErrFolderItemUnavailable[] = "Folder item unavailable.";
inline constexpr char kErrArchiveNotOpen[] = "Archive is not open.";
inline constexpr char kErrMessageNotFound[] = "Message not found in folder.";
inline constexpr char kErrNoBody[] = "Message has no HTML or plain text body.";
inline constexpr char kErrPreviewWrite[] = "Failed to write preview HTML.";
inline constexpr char kErrInvalidMessageIndex[] = "Invalid message index.";
inline constexpr char kOpenTimingsFileName[] = "bx_pst_open.log";

// Bits of PstMessageInfo::flags.
inline constexpr uint32_t kRowFlagEmpty = 0x20;        // no subject, sender, recipients, size or date
inline constexpr uint32_t kRowFlagCorruptFile = 0x80;  // libpff reported the file as corrupted
inline constexpr uint32_t kRowFlagRecovered = 0x2000;  // added by the recovery scan

// Where a row's item is fetched from (PstMessageInfo::sourceKind).
inline constexpr uint8_t kSourceSubMessage = 0;
inline constexpr uint8_t kSourceRecovered = 1;
inline constexpr uint8_t kSourceOrphan = 2;

// An int that one thread may write while another reads it (a folder's message
// count is filled in by the count pass while the window reads the list).
// Copyable, so the records that hold it stay plain values.
class SharedCount {
 public:
  SharedCount(int32_t value = 0) : value_(value) {}  // NOLINT: used like an int
  SharedCount(const SharedCount& other) : value_(other.load()) {}
  SharedCount& operator=(const SharedCount& other) {
    store(other.load());
    return *this;
  }
  SharedCount& operator=(int32_t value) {
    store(value);
    return *this;
  }
  operator int32_t() const { return load(); }  // NOLINT: used like an int
  int32_t load() const { return value_.load(std::memory_order_relaxed); }
  void store(int32_t value) { value_.store(value, std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> value_;
};

// One folder of an archive.
struct PstFolderInfo {
  int32_t index = -1;                   // own position in PstArchive::folders
  int32_t parentIndex = -1;             // -1 for a folder without parent
  std::wstring name;                    // display name
  std::wstring path;                    // names from the top folder down joined by '\' (data, not a file path)
  SharedCount messageCount = -1;        // sub-messages of any type; -1 until counted
  bool checked = true;                  // the window's check mark; the engine never changes it
  int32_t ordinal = 0;                  // position in libpff's sub-folder list of the parent
  bool synthetic = false;               // no libpff item of its own (recovered folders)
  uint32_t nodeId = 0;                  // libpff identifier of the folder item; 0 = none
  int32_t unreadableMessages = 0;       // sub-messages that failed to open during eager reading
  int32_t unreadableSubFolders = 0;     // sub-folders that failed to open during the walk
  bool damaged = false;                 // its sub-folder list did not read: sub-folders came from its
                                        // sub-items, and their ordinals are sub-item positions
  bool lostAndFound = false;            // "Lost&Found" or below it
  bool complete = false;                // all rows of the folder are in PstArchive::messages
  int32_t loadedCount = 0;              // the next sub-message position to read
  std::vector<int32_t> messageIndices;  // the folder's rows in PstArchive::messages, in reading order
};

// One message row (texts are UTF-8).
struct PstMessageInfo {
  int32_t folderIndex = -1;
  int32_t indexInFolder = -1;  // position among the folder's sub-items (or in the recovered/orphan list)
  uint8_t sourceKind = kSourceSubMessage;
  uint8_t itemType = 0;          // 11 or 12
  std::string subject;           // 0x0037 without its marker
  std::string senderName;        // 0x0C1A
  std::string senderEmail;       // 0x0C1F
  std::string displayTo;         // 0x0E04
  uint32_t size = 0;             // 0x0E08; 0 when unreadable
  uint64_t date = 0;             // FILETIME: delivery time, else client submit time, else 0
  int32_t attachmentCount = -1;  // -1 = not counted
  bool hasAttachments = false;   // bit 0x10 of the message flags
  bool inSyntheticFolder = false;
  uint32_t itemId = 0;
  uint32_t parentItemId = 0;
  uint32_t flags = 0;  // kRowFlag* bits
};

class PstArchive {
 public:
  // Called with the stage, the number done and the total; false asks the work
  // to stop.
  using ProgressCallback = std::function<bool(const char* stage, uint64_t done, uint64_t total)>;

  PstArchive() = default;
  ~PstArchive();
  PstArchive(const PstArchive&) = delete;
  PstArchive& operator=(const PstArchive&) = delete;

  // --- open, tree and counting (pst_archive.cpp) ---------------------------

  // Opens the archive at `path`; `lazy` leaves counting and row reading for
  // later. The open reads only what the folder tree needs: the header, the
  // B-tree pages (asked for a level at a time, in file order), the name map
  // and the folders' own tables. True: the archive is open and `folders`
  // holds at least one folder. False: the archive is closed and `error` says
  // why (it may be empty when the tree walk faulted on its first folder).
  bool Open(const wchar_t* path, std::string& error, bool lazy);

  // Brings the rest of the open file into the system's cache behind the
  // folder tree, on a thread of its own and reading only what the cache
  // lacks, so that the scattered reads of the work that follows hit it.
  // Never waited for: Close (or the next open) stops it within one read.
  // Does nothing when closed or already warming.
  void WarmFileBehindTree();

  // Releases the source and its items and forgets the archive; safe when
  // closed.
  void Close();

  // Rebuilds `folders` from the root folder (called by Open). False: no
  // folder could be listed; `error` is set when the root folder is missing,
  // else left as it was.
  bool LoadFolderTree(std::string& error);

  // Opens the item of a folder through its ordinal chain, else by its
  // identifier. True: `item` holds the folder item, which the caller frees
  // (null for a synthetic folder). False: closed, index out of range, or the
  // folder cannot be reached (logged).
  bool OpenFolderItem(int32_t folderIndex, SourceItemPtr& item);

  // Opens a message item: kind 0 sub-message `index` of `folderItem`, kind 1
  // recovered item, kind 2 orphan item. True only with a non-null item, which
  // the caller frees.
  bool GetMessageItem(SourceItem* folderItem, uint8_t kind, int32_t index, SourceItemPtr& item);

  // The number of sub-messages of any type of the folder item (a synthetic
  // folder's row count); 0 when unreadable.
  int32_t CountFolderMessages(SourceItem* folderItem, int32_t folderIndex);

  // The folder's message count, counted on first use; 0 for an index outside
  // `folders`, on a closed archive, or when the folder cannot be reached.
  int32_t GetFolderMessageCount(int32_t folderIndex);

  // --- recovery of lost items (recovery_scan.cpp) -----------------------------
  // Run by Open only when the options ask for them.

  // libpff's scan for items the index no longer reaches, with progress and
  // abort on a second thread. True when it found at least one item; sets
  // recoveredItemCount.
  bool RunRecoveryScan();
  // Places the orphan and recovered messages in synthetic folders after the
  // regular tree ("Recovered Items", copies of their folder paths,
  // "Lost&Found").
  void BuildRecoveredItemsFolder();
  // Both passes over one kind of item (kSourceRecovered or kSourceOrphan):
  // the folders among them, then the messages. The number placed.
  int32_t PlaceOutOfTreeItems(uint8_t kind, int32_t count, std::vector<uint32_t>& scratch);
  // The synthetic folder for a parent identifier, built with its parents on
  // first need; `scratch` holds the identifiers being resolved. -1 when the
  // chain loops or runs too deep (the caller's folder then goes to
  // "Lost&Found").
  int32_t RecoverFolderChain(uint32_t nodeId, std::vector<uint32_t>& scratch);

  // --- rows and folder loading (message_rows.cpp) ---------------------------

  // Reads the e-mail rows among up to `maximum` positions of the folder from
  // `start`, appending them to `rows`; `next` is the position after the last
  // one read. `cacheFolder` keeps the folder item for the next batch. True:
  // the positions were read (rows that failed are skipped). False: `error`
  // is kErrInvalidFolderIndex or kErrFolderItemUnavailable; `next` = start.
  bool ListFolderMessages(int32_t folderIndex, int32_t start, int32_t maximum, int32_t& next,
                          std::vector<PstMessageInfo>& rows, std::string& error, bool cacheFolder);

  // Appends a batch to `messages` and records how far the folder is read.
  // Returns the index in `messages` of the batch's first row (the row count
  // for a bad folder index, which changes nothing).
  int32_t AppendFolderMessages(int32_t folderIndex, const std::vector<PstMessageInfo>& rows, int32_t next);

  // Room in `messages` and the folder's messageIndices for the rows of the
  // folder not read yet, once its count is known (AppendFolderMessages asks).
  void MakeRoomForFolder(int32_t folderIndex);

  // As AppendFolderMessages, without touching loadedCount or complete.
  int32_t AppendMessageRows(int32_t folderIndex, const std::vector<PstMessageInfo>& rows);

  // Reads and appends every remaining row of the folder. False: `error` as
  // ListFolderMessages gives it; rows appended so far stay.
  bool LoadAllFolderMessages(int32_t folderIndex, std::string& error);

  bool IsFolderComplete(int32_t folderIndex) const;                         // true out of range
  int32_t GetFolderLoadedCount(int32_t folderIndex) const;                  // 0 out of range
  std::vector<int32_t> GetFolderMessageIndices(int32_t folderIndex) const;  // empty out of range

  // Frees the folder item kept between batches.
  void ReleaseCachedFolder();

  // False (stop) once `cancelled` is set or `progress` asks to stop.
  bool ReportProgress(const char* stage, uint64_t done, uint64_t total);

  // Asks running work to stop.
  void Abort();

  // Fills `row` from a message item (no lock of its own).
  void ReadMessageInfo(SourceItem& message, int32_t folderIndex, int32_t position, uint8_t itemType,
                       PstMessageInfo& row);

  // The eager load of one folder at open (full mode).
  void ReadAllFolderMessages(SourceItem& folderItem, int32_t folderIndex);

  // The pre-count: adds sub-message counts to `totalMessages`; returns the
  // number of folders visited.
  int32_t CountSubtreeMessages(SourceItem& folderItem);

  // --- preview (message_preview.cpp) ---------------------------------------

  // Writes the row's message as preview.html in a fresh numbered folder under
  // the engine's temporary folder. True: `pagePath` and `folderPath` name the
  // file and its folder (the caller deletes the folder). False: `error` says
  // why; the paths are set when the failure came while writing.
  bool PreviewMessage(const PstMessageInfo& row, std::wstring& pagePath, std::wstring& folderPath, std::string& error);

  // PreviewMessage of `messages[index]`; kErrInvalidMessageIndex when closed or
  // out of range (the paths are then left as they were).
  bool PreviewMessageAt(int32_t index, std::wstring& pagePath, std::wstring& folderPath, std::string& error);

  // --- attachments and message sources (message_reading.cpp) ---------------
  // Each public member empties `error`, raises `previewsRunning`, holds
  // `mutex` for the whole call (sinks and filters included, so they must not
  // call back into this archive) and releases both however it ends.

  // The attachments of one message, each handed to `sink` as it is read.
  bool ReadMessageAttachments(const PstMessageInfo& row, const AttachmentSink& sink, std::string& error);
  // The attachments of the folder's e-mail messages, message by message,
  // until `stop` (when given) answers true.
  bool ForEachFolderAttachment(int32_t folderIndex, const MessageFilter& filter, const AttachmentSink& sink,
                               std::string& error, const StopCheck& stop = {});
  // One message's source, reset first from the row.
  bool ReadMessageSource(const PstMessageInfo& row, MimeSource& source, std::string& error);
  // A message source for each e-mail message of the folder.
  bool ForEachFolderMessageSource(int32_t folderIndex, const MessageFilter& filter, const MessageSourceSink& sink,
                                  std::string& error);

  // Reads every attachment of a message item; `damage` (may be null) gains
  // the damage bits of what could not be read whole.
  void ReadAttachments(SourceItem& message, const AttachmentSink& sink, uint32_t* damage);
  // Fills the message fields of `source` (its indices, flags and synthetic
  // mark are the caller's).
  void FillMimeSource(SourceItem& message, MimeSource& source);
  // An embedded message as RFC 822 text; false when nested too deep or it
  // cannot be read or built (`record` then unchanged).
  bool ReadEmbeddedMessage(SourceItem& attachment, TovAttachment& record, uint32_t* damage);

  // --- state ----------------------------------------------------------------

  std::wstring path;  // as opened (native separators)
  bool isOpen = false;
  bool lazy = false;              // mode of the last Open
  bool countAttachments = false;  // options without a setter in this program
  bool scanAtOpen = false;
  bool buildRecoveredItems = false;
  bool precountAtOpen = false;
  uint64_t totalMessages = 0;  // sub-messages found by the pre-count
  uint64_t messagesRead = 0;   // sub-messages visited by the eager load
  int32_t foldersCounted = 0;  // folders found by the pre-count
  uint8_t recoveryFlags = 1;
  int32_t recoveredItemCount = 0;
  int32_t orphanItemCount = 0;
  int32_t recoveredMailCount = 0;
  int32_t rejectedItemCount = 0;
  int32_t recoveredItemsFolder = -1;
  int32_t lostAndFoundFolder = -1;
  bool markDamagedMessages = false;
  bool expandEmbeddedMessages = false;
  bool corrupted = false;
  uint32_t archiveFlags = 0;
  std::map<uint32_t, int32_t> folderByNodeId;  // first folder seen with each identifier
  std::map<uint32_t, int32_t> recoveredFolderByNodeId;
  std::map<uint32_t, uint32_t> outOfTreeParent;
  std::map<uint32_t, std::wstring> outOfTreeName;
  ProgressCallback progress;
  std::atomic<bool> cancelled{false};
  ArchiveSourcePtr archiveSource;
  std::mutex mutex;  // guards `archiveSource` for other threads and the cached folder item
  std::atomic<int32_t> previewsRunning{0};
  std::atomic<uint32_t> previewSerial{0};
  SourceItemPtr cachedFolderItem;
  int32_t cachedFolderIndex = -1;
  std::vector<PstFolderInfo> folders;
  std::vector<PstMessageInfo> messages;

  // Sub-folders the last walk left out of a damaged tree: those whose node
  // identifier was already on the path from the root (a loop), and those
  // below kMaxFolderDepth.
  int32_t loopFoldersSkipped = 0;
  int32_t deepFoldersSkipped = 0;
  // Folders listed again under another parent (an identifier already walked
  // elsewhere) whose sub-folders were not walked a second time.
  int32_t repeatedFoldersNotExpanded = 0;

 private:
  struct TreeWalk;
  void WalkFolder(SourceItem& folderItem, int32_t parentIndex, const std::wstring& parentPath, int32_t ordinal,
                  TreeWalk& walk);
  // The pre-count below one folder; `expanded` holds the identifiers counted,
  // against loops and repeated sub-trees as in the walk.
  int32_t CountSubtree(SourceItem& folderItem, std::set<uint32_t>& expanded, int32_t depth);
  // Stops the warming of the file, if any, and waits for its thread.
  void StopWarming();
  std::thread warming_;
  std::atomic<bool> stopWarming_{false};
  // Waits until no preview runs (a preview goes first), then locks `mutex`.
  std::unique_lock<std::mutex> LockAfterPreviews();
  // The frame of the per-message and per-folder readers (message_reading.cpp).
  bool WithMessageItem(const PstMessageInfo& row, std::string& error,
                       const std::function<void(SourceItem&)>& work);
  bool WalkFolderMessages(int32_t folderIndex, const MessageFilter& filter, std::string& error,
                          const std::function<bool(SourceItem&, const PstMessageInfo&)>& work);
};

// "noname_%08x" for a nameless folder with identifier `nodeId`.
std::wstring MakeNonameFolderName(uint32_t nodeId);


}  // namespace tovrin
