#include "archive/walk/mail_walk.h"

#include <algorithm>
#include <thread>

#include "enginecore/engine_log.h"
#include "archive/walk/folder_paths.h"
#include "archive/source/seh_guard.h"
#include "platform/format.h"

namespace tovrin {
namespace {

// Guard places of the walk.
constexpr char kPlaceFolder[] = "walk_folder";
constexpr char kPlaceItem[] = "walk_item";
constexpr char kPlaceSubFolder[] = "walk_sub_folder";
constexpr char kPlaceStore[] = "walk_store";

constexpr char kEventWalk[] = "walk";

// The store's entry identifier of the IPM subtree, the top of the mailbox.
constexpr uint32_t kEntryIpmSubtreeEntryId = 0x35E0;
constexpr size_t kEntryIdSize = 24;
constexpr char kIpmSubtreeName[] = "IPM_SUBTREE";

// Whether `item` holds any value only a folder has.
bool HoldsFolderValues(SourceItem& item) {
  uint32_t value = 0;
  std::string text;
  for (const uint32_t entry : kFolderOnlyEntries) {
    if (item.Value32(0, entry, value, true) == Got::kValue || item.String(0, entry, text) == Got::kValue) return true;
  }
  return false;
}

}  // namespace

FolderVisit FolderTreeBounds::Enter(uint32_t nodeId) {
  if (nodeId != 0 && std::find(path_.begin(), path_.end(), nodeId) != path_.end()) {
    ++loops;
    return FolderVisit::kLoop;
  }
  if (path_.size() >= static_cast<size_t>(kMaxFolderDepth)) {
    ++tooDeep;
    return FolderVisit::kTooDeep;
  }
  path_.push_back(nodeId);
  if (nodeId != 0 && !seen_.insert(nodeId).second) {
    ++repeats;
    return FolderVisit::kRepeat;
  }
  return FolderVisit::kWalk;
}

void FolderTreeBounds::Leave() {
  if (!path_.empty()) path_.pop_back();
}

int WalkFolder::EmailCount() const {
  return static_cast<int>(std::count_if(types.begin(), types.end(), IsEmailItemType));
}

uint32_t NodeIdOfEntryId(const std::string& entryId) {
  if (entryId.size() != kEntryIdSize) return 0;
  const auto* b = reinterpret_cast<const unsigned char*>(entryId.data()) + kEntryIdSize - 4;
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

MailWalk::MailWalk(ArchiveSourcePtr source, SourceItemPtr root, const MailWalkOptions& options)
    : options_(options), source_(std::move(source)), rootItem_(std::move(root)), root_(std::make_unique<WalkFolder>()) {}

void MailWalk::Scan(const ItemVisitor& visitor) { ScanTree(visitor, nullptr, nullptr); }

void MailWalk::ScanPositions(const PositionVisitor& listed, const std::function<void()>& settle) {
  ScanTree(nullptr, listed, settle);
}

void MailWalk::ScanTree(const ItemVisitor& visitor, const PositionVisitor& listed,
                        const std::function<void()>& settle) {
  if (options_.fullCopy) {
    auto step = [&] {
      if (source_->MessageStore(store_) != Got::kValue) store_.reset();
    };
    if (!RunGuardedStep(kPlaceStore, step)) (void)store_.release();
  }
  const uint32_t rootId = ReadItemIdentifier(*rootItem_);
  root_->nodeId = rootId;
  bounds_.Enter(rootId);
  ScanFolder(*root_, *rootItem_, visitor, listed);
  bounds_.Leave();
  if (settle) settle();
  PickMailRoot();
  if (bounds_.loops > 0 || bounds_.tooDeep > 0 || bounds_.repeats > 0 || unreadableFolders_ > 0) {
    LogEvent(kEventWalk, platform::FormatText("left out of a damaged tree: loops=%d too_deep=%d max_depth=%d "
                                              "repeats=%d unreadable=%d",
                                              bounds_.loops, bounds_.tooDeep, kMaxFolderDepth, bounds_.repeats,
                                              unreadableFolders_)
                             .c_str());
  }
}

void MailWalk::ScanFolder(WalkFolder& folder, SourceItem& item, const ItemVisitor& visitor,
                          const PositionVisitor& listed) {
  SourceFolderList subFolders;
  auto listStep = [&] {
    folder.messages = ListSubMessages(item);
    // Helpers type the messages: what that needs of the folder is read
    // here, while they are still reading the folders listed before.
    if (listed && folder.messages.count > 0) item.PrepareMessageTypes();
    subFolders = ListSubFolders(item);
    if (options_.fullCopy) {
      folder.associated = CountOf(item, SourceItem::List::kAssociated);
    }
  };
  if (!RunGuardedStep(kPlaceFolder, listStep)) {
    // Nothing of this folder's contents can be trusted; it stays, empty.
    folder.messages = {};
    folder.associated = 0;
    ++unreadableFolders_;
    return;
  }
  folder.damaged = subFolders.viaSubItems;

  folder.types.assign(static_cast<size_t>(folder.messages.count), kItemNotFetched);
  for (int i = 0; i < folder.messages.count; ++i) {
    if (listed) {
      listed(folder, i);
      continue;
    }
    uint8_t type = kItemNotFetched;
    SourceItemPtr message = FetchTyped(folder, item, i, type);
    if (!message) continue;
    folder.types[static_cast<size_t>(i)] = type;
    if (visitor && !visitor(folder, i, type, *message)) (void)message.release();
  }

  for (int i = 0; i < subFolders.count; ++i) {
    SourceItemPtr sub;
    std::string name;
    uint32_t nodeId = 0;
    auto subStep = [&] {
      sub = FetchSubFolder(item, subFolders, i);
      if (!sub) return;
      name = ReadFolderName(*sub);
      nodeId = ReadItemIdentifier(*sub);
    };
    if (!RunGuardedStep(kPlaceSubFolder, subStep)) {
      (void)sub.release();
      ++unreadableFolders_;
      continue;
    }
    if (!sub) continue;
    const FolderVisit visit = bounds_.Enter(nodeId);
    if (visit == FolderVisit::kWalk) {
      auto child = std::make_unique<WalkFolder>();
      child->name = std::move(name);
      child->nodeId = nodeId;
      child->parent = &folder;
      child->position = i;
      // In the tree before it is scanned: jobs of helpers read it while the
      // scan goes on, and a scan that fails must not free it on its way out.
      WalkFolder& scanned = *folder.children.emplace_back(std::move(child));
      ScanFolder(scanned, *sub, visitor, listed);
    }
    if (visit == FolderVisit::kWalk || visit == FolderVisit::kRepeat) bounds_.Leave();
  }
}

void MailWalk::PickMailRoot() {
  // Flags first: the mail root rule asks which sub-trees hold mail.
  std::function<void(WalkFolder&)> flag = [&](WalkFolder& f) {
    f.hasMail = f.EmailCount() > 0;
    f.hasItems = f.associated > 0 || std::any_of(f.types.begin(), f.types.end(),
                                                 [](uint8_t type) { return type != kItemNotFetched; });
    f.hasUnreadable = std::find(f.types.begin(), f.types.end(), kItemUnreadable) != f.types.end();
    for (const auto& child : f.children) {
      flag(*child);
      f.hasMail = f.hasMail || child->hasMail;
      f.hasItems = f.hasItems || child->hasItems;
      f.hasUnreadable = f.hasUnreadable || child->hasUnreadable;
    }
  };
  flag(*root_);

  WalkFolder* chosen = nullptr;
  if (options_.fullCopy && store_) {
    const uint32_t nodeId = NodeIdOfEntryId(ReadPropertyBinary(*store_, kEntryIpmSubtreeEntryId));
    std::function<WalkFolder*(WalkFolder&)> find = [&](WalkFolder& f) -> WalkFolder* {
      if (f.nodeId == nodeId) return &f;
      for (const auto& child : f.children) {
        if (WalkFolder* found = find(*child)) return found;
      }
      return nullptr;
    };
    if (nodeId != 0) chosen = find(*root_);
    // An OST's store names no IPM subtree; Exchange calls that folder
    // IPM_SUBTREE in every language, below the mailbox's root folder (and an
    // empty one below the public folders' root).
    for (const auto& top : root_->children) {
      if (chosen != nullptr) break;
      if (top->name == kIpmSubtreeName && top->hasItems) chosen = top.get();
      for (const auto& below : top->children) {
        if (chosen == nullptr && below->name == kIpmSubtreeName && below->hasItems) chosen = below.get();
      }
    }
  }
  if (chosen == nullptr) {
    // FindMailRootFolder's rule, on the listed tree.
    chosen = root_.get();
    if (root_->messages.count == 0 && !root_->children.empty()) {
      WalkFolder* only = nullptr;
      int withMail = 0;
      for (const auto& child : root_->children) {
        if (!child->hasMail) continue;
        ++withMail;
        if (only == nullptr) only = child.get();
      }
      if (withMail == 1) chosen = only;
    }
  }
  mailRoot_ = chosen;
  AssignPaths(*mailRoot_, WalkPlace::kMailRoot);

  if (!options_.fullCopy) return;
  // Beside the mail root: the other sub-trees of every folder above it, from
  // the root down.
  std::vector<WalkFolder*> above;
  for (WalkFolder* f = mailRoot_->parent; f != nullptr; f = f->parent) above.insert(above.begin(), f);
  ChildFolderPaths tops{std::wstring()};
  for (WalkFolder* f : above) {
    for (const auto& child : f->children) {
      const bool onPath = child.get() == mailRoot_ ||
                          std::find(above.begin(), above.end(), child.get()) != above.end();
      if (onPath) continue;
      child->path = kOutsidePathPrefix + tops.Next(child->name);
      AssignPaths(*child, WalkPlace::kOutside);
      outside_.push_back(child.get());
    }
  }
}

void MailWalk::AssignPaths(WalkFolder& folder, WalkPlace place) {
  folder.place = place;
  if (&folder == mailRoot_) folder.path.clear();
  ChildFolderPaths childPaths(folder.path);
  for (const auto& child : folder.children) {
    child->path = childPaths.Next(child->name);
    AssignPaths(*child, place);
  }
}

std::vector<WalkFolder*> MailWalk::FoldersInWalkOrder() const {
  std::vector<WalkFolder*> out;
  std::function<void(WalkFolder*)> add = [&](WalkFolder* f) {
    out.push_back(f);
    for (const auto& child : f->children) add(child.get());
  };
  if (mailRoot_ != nullptr) add(mailRoot_);
  for (WalkFolder* top : outside_) add(top);
  return out;
}

SourceItemPtr MailWalk::OpenFolder(const WalkFolder& folder, SourceItem* parentItem) const {
  if (folder.parent == nullptr) {
    SourceItemPtr root;
    if (source_->RootFolder(root) != Got::kValue) root.reset();
    return root;
  }
  SourceItemPtr parent;
  if (parentItem == nullptr) {
    parent = OpenFolder(*folder.parent);
    if (!parent) return nullptr;
    parentItem = parent.get();
  }
  SourceFolderList list;
  list.count = folder.position + 1;
  list.viaSubItems = folder.parent->damaged;
  return FetchSubFolder(*parentItem, list, folder.position);
}

SourceItemPtr MailWalk::FetchMessage(const WalkFolder& folder, SourceItem& folderItem, int32_t index) const {
  return FetchSubMessage(folderItem, folder.messages, index);
}

SourceItemPtr MailWalk::FetchTyped(const WalkFolder& folder, SourceItem& folderItem, int32_t index,
                                   uint8_t& type) const {
  SourceItemPtr message;
  uint8_t read = 0;
  auto step = [&] {
    message = FetchMessage(folder, folderItem, index);
    if (!message) return;
    // An item of a message list has a class, which its type is told by.
    // One of no type, or one a reader calls a folder, without a class or
    // with values only a folder has, is damage (its data another node's),
    // not an item of another class; so is one whose data the reader finds
    // is no message's (a folder's values or table, a hidden item's values),
    // whatever class that data shows.
    ReadItemType(*message, read);
    if (read == kSourceTypeNotAMessage ||
        ((read == kSourceTypeUndefined || read == kSourceTypeFolder) &&
         (ReadRecordText(*message, 0, kEntryMessageClass).empty() || HoldsFolderValues(*message)))) {
      read = kItemUnreadable;
    }
  };
  if (!RunGuardedStep(kPlaceItem, step)) {
    (void)message.release();  // the read faulted on it: freeing it could fault again
    type = kItemNotFetched;
    return nullptr;
  }
  type = message ? read : kItemNotFetched;
  return message;
}

SourceItemPtr MailWalk::FetchAssociated(SourceItem& folderItem, int32_t index) const {
  return ChildOf(folderItem, SourceItem::List::kAssociated, index);
}

int HelpersBesideTheWalk() {
  const unsigned processors = std::thread::hardware_concurrency();
  return processors < 3 ? 0 : static_cast<int>(std::min(3u, processors - 1));
}

SourceItem* WalkFolderItems::Of(const WalkFolder& folder) {
  const auto found = items_.find(&folder);
  if (found != items_.end()) return found->second.get();
  SourceItem* parent = folder.parent != nullptr ? Of(*folder.parent) : nullptr;
  SourceItemPtr item;
  if (folder.parent == nullptr || parent != nullptr) {
    auto step = [&] { item = walk_.OpenFolder(folder, parent); };
    if (!RunGuardedStep(kPlaceSubFolder, step)) (void)item.release();  // freeing it could fault again
  }
  return items_.emplace(&folder, std::move(item)).first->second.get();
}

}  // namespace tovrin
