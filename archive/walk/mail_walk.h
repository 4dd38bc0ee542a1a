// The one walk over an archive's folders and items that collection for the
// duplicate search, PST writing and every later job share, so that they see
// the same folders, the same items and the same message identities:
//
//   - the folders are listed from the store's root folder down, each with
//     its items' types, once (Scan); sub-folders whose list the source cannot
//     read are taken from the folder's sub-items (the folder is then marked
//     damaged) and so are messages whose list does not read;
//   - a damaged tree cannot make the walk loop or nest without end: a folder
//     already on the path from the root, one below kMaxFolderDepth levels
//     and a second listing of a folder walked elsewhere are left out, and
//     counted;
//   - every read runs under the fault guard: a fault skips the folder
//     or item it happened in;
//   - the mail root is picked (the store's IPM subtree in a full copy, else
//     FindMailRootFolder's rule) and every folder gets its identity path
//     once, through ChildFolderPaths, in the source's order.
//
// Callers open the file and its root folder themselves (their error texts
// differ) and hand both to the walk, which owns them from then on.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/walk/source_readers.h"
#include "archive/source/archive_source.h"

namespace tovrin {

// --- the bounds of a folder tree walk ---------------------------------------

enum class FolderVisit {
  kWalk,     // walk it
  kLoop,     // its identifier is already on the path from the top: leave it out
  kTooDeep,  // it lies below kMaxFolderDepth levels: leave it out
  kRepeat,   // a folder of this identifier was walked elsewhere already
};

// Keeps a walk of a damaged tree finite. Enter before walking a folder;
// after kWalk or kRepeat the folder is on the path until Leave.
class FolderTreeBounds {
 public:
  FolderVisit Enter(uint32_t nodeId);
  void Leave();

  int loops = 0;
  int tooDeep = 0;
  int repeats = 0;

 private:
  std::vector<uint32_t> path_;
  std::set<uint32_t> seen_;
};

// --- the walk ---------------------------------------------------------------

// A message position whose item the source did not give.
inline constexpr uint8_t kItemNotFetched = 0xFF;
// A message position whose item the source gave but of which not even the
// class can be read, or whose data the source finds is another node's (as
// when its data block is a folder's or a hidden item's): it may well
// have been an e-mail, so every copy that would have held one names it as
// left out rather than pass it over as an item of another class.
inline constexpr uint8_t kItemUnreadable = 0xFE;

// Where a folder lies relative to the mail root.
enum class WalkPlace {
  kAbove,     // the root folder or another folder above the mail root
  kMailRoot,  // the mail root or a folder below it
  kOutside,   // beside the mail root (a full copy only)
};

// The prefix of the identity paths of folders beside the mail root. A name
// below the mail root never starts a path with it, unless a folder's own
// name begins with a backslash.
inline constexpr wchar_t kOutsidePathPrefix[] = L"\\";

// One folder as the walk listed it. Its item is not kept (a folder
// item holds its tables in memory): OpenFolder reaches it again.
struct WalkFolder {
  std::string name;         // as the source gives it (UTF-8); empty for a nameless folder
  uint32_t nodeId = 0;
  WalkFolder* parent = nullptr;
  int position = 0;         // in the parent's sub-folder list (its sub-items when the parent is damaged)
  std::vector<std::unique_ptr<WalkFolder>> children;  // in the source's order
  SourceMessageList messages;
  // The item type of each message position: 0 when the source gave the item
  // and its class but no type for it, kItemUnreadable when it gave neither,
  // kItemNotFetched when it did not give the item.
  std::vector<uint8_t> types;
  int associated = 0;          // associated contents (read only for a full copy)
  bool damaged = false;        // sub-folders came from sub-items

  // Set once the mail root is known.
  WalkPlace place = WalkPlace::kAbove;
  std::wstring path;      // identity path: below the mail root, "" for the mail root itself
  bool hasMail = false;   // an e-mail item here or below
  bool hasItems = false;  // an item of any class here or below
  bool hasUnreadable = false;  // a kItemUnreadable item here or below

  int EmailCount() const;
};

struct MailWalkOptions {
  // The mail root is the store's IPM subtree: the folder its entry
  // identifier 0x35E0 names, else (an OST's store names none) the folder
  // called IPM_SUBTREE one or two levels below the root that holds items,
  // else FindMailRootFolder's rule. Folders beside it lie outside, and each
  // folder's associated contents are counted.
  bool fullCopy = false;
};

class MailWalk {
 public:
  // Called for every item the scan fetches, while it is open (and its folder
  // too); `type` is 0 when the source could not tell it. Returns false when the
  // item must not be freed (a fault while reading it).
  using ItemVisitor =
      std::function<bool(const WalkFolder& folder, int32_t index, uint8_t type, SourceItem& item)>;

  // Takes over the opened source and its root folder.
  MailWalk(ArchiveSourcePtr source, SourceItemPtr root, const MailWalkOptions& options);
  MailWalk(const MailWalk&) = delete;
  MailWalk& operator=(const MailWalk&) = delete;

  // Lists every folder and the type of every item, handing each item to
  // `visitor` (may be null), then picks the mail root and sets every
  // folder's place, path and flags. Logs once under "walk" what a damaged
  // tree made it leave out.
  void Scan(const ItemVisitor& visitor);

  // Called for every message position a folder lists, in the order Scan
  // fetches them, on the walk's thread; the item is not fetched.
  using PositionVisitor = std::function<void(WalkFolder& folder, int32_t index)>;

  // Scan, with every message fetched and typed by the caller, on threads of
  // its own (FetchTyped) while the walk lists the folders: each position
  // goes to `listed`, whose caller records the type FetchTyped told into
  // the folder's `types` before `settle` returns; the mail root is picked
  // after it. The walk's thread only lists, which reading every item's
  // class would otherwise hold up.
  void ScanPositions(const PositionVisitor& listed, const std::function<void()>& settle);

  ArchiveSource& Source() const { return *source_; }
  // Hands the open source over, for a later batch operation on the same
  // file; the walk's own items are freed when it ends, and the source must
  // stay open until then.
  ArchiveSourcePtr TakeSource() {
    rootItem_.reset();
    store_.reset();
    return std::move(source_);
  }
  WalkFolder* Root() const { return root_.get(); }
  WalkFolder* MailRoot() const { return mailRoot_; }
  // The top folders beside the mail root (each with its sub-tree), in walk
  // order; empty unless a full copy.
  const std::vector<WalkFolder*>& OutsideTops() const { return outside_; }
  // The store's item (a full copy only, when the source gives it).
  SourceItem* Store() const { return store_.get(); }

  // Every folder below the mail root and then every folder outside, each
  // before its sub-folders: the order in which messages are collected and
  // written.
  std::vector<WalkFolder*> FoldersInWalkOrder() const;

  // The item of `folder`: from its parent's open item `parentItem`, or, with
  // a null parent item, from the root down. Empty when the source no longer
  // gives it.
  SourceItemPtr OpenFolder(const WalkFolder& folder, SourceItem* parentItem = nullptr) const;

  // The message at `index` of `folder` (whose item is `folderItem`), or its
  // associated item at `index`.
  SourceItemPtr FetchMessage(const WalkFolder& folder, SourceItem& folderItem, int32_t index) const;
  SourceItemPtr FetchAssociated(SourceItem& folderItem, int32_t index) const;

  // FetchMessage under the fault guard, with the item's type as Scan
  // records it in `types` (kItemNotFetched when there is no item, also
  // after a fault, which leaves it unfreed).
  SourceItemPtr FetchTyped(const WalkFolder& folder, SourceItem& folderItem, int32_t index, uint8_t& type) const;

  const FolderTreeBounds& Bounds() const { return bounds_; }

 private:
  void ScanTree(const ItemVisitor& visitor, const PositionVisitor& listed, const std::function<void()>& settle);
  void ScanFolder(WalkFolder& folder, SourceItem& item, const ItemVisitor& visitor, const PositionVisitor& listed);
  void PickMailRoot();
  void AssignPaths(WalkFolder& folder, WalkPlace place);

  MailWalkOptions options_;
  ArchiveSourcePtr source_;
  SourceItemPtr store_;
  SourceItemPtr rootItem_;
  std::unique_ptr<WalkFolder> root_;
  WalkFolder* mailRoot_ = nullptr;
  std::vector<WalkFolder*> outside_;
  FolderTreeBounds bounds_;
  int unreadableFolders_ = 0;
};

// The node identifier an entry identifier names: its last four bytes of the
// 24-byte form (flags, store, node); 0 when it has another length.
uint32_t NodeIdOfEntryId(const std::string& entryId);

// --- reading beside the walk ------------------------------------------------
// Where the source lets several threads read distinct items of the walk's
// file at once (ReadsConcurrently), helper threads read the messages the
// walk lists, each through items of its own.

// How many helper threads: all processors but one, at most three; none on
// fewer than three processors, where one helper reads no faster than the
// walk's thread alone.
int HelpersBesideTheWalk();

// One helper thread's own items of the walk's folders, each reached from its
// parent's as the walk reached it, opened on first need under the fault
// guard and freed with this object (the file must still be open then).
class WalkFolderItems {
 public:
  explicit WalkFolderItems(const MailWalk& walk) : walk_(walk) {}
  WalkFolderItems(const WalkFolderItems&) = delete;
  WalkFolderItems& operator=(const WalkFolderItems&) = delete;

  // The folder's item; null when the source no longer gives it or faults on
  // it.
  SourceItem* Of(const WalkFolder& folder);

 private:
  const MailWalk& walk_;
  std::map<const WalkFolder*, SourceItemPtr> items_;
};

}  // namespace tovrin
