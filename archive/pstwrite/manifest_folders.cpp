#include "archive/pstwrite/manifest_folders.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/pstwrite/chunk_placement.h"
#include "archive/pstwrite/item_element.h"
#include "archive/pstwrite/item_props.h"
#include "archive/pstwrite/left_out.h"
#include "archive/walk/mail_walk.h"
#include "archive/pstwrite/message_jobs.h"
#include "archive/walk/property_readers.h"
#include "archive/source/seh_guard.h"
#include "platform/format.h"
#include "pstformat/manifest_names.h"

namespace tovrin {
namespace {

// The guard place of reaching a folder's item again.
constexpr char kPlaceSubFolder[] = "write_sub_folder";

// The elements of a folder's "messages" array: every e-mail item the filter
// keeps and, when items of every class are written, every other item, each
// taking the next running number; only those numbered inside the chunk are
// read and written. An item of which not even the class can be read is
// asked about as an e-mail: where the filter keeps it, it takes its number
// and is named as left out. Returns how many were written.
int WriteFolderMessages(const WalkFolder& folder, SourceItem* folderItem, ChunkPass& pass) {
  int written = 0;
  for (size_t i = 0; i < folder.types.size() && !pass.LimitReached(); ++i) {
    const uint8_t type = folder.types[i];
    const auto index = static_cast<int32_t>(i);
    if (IsEmailItemType(type) || type == kItemUnreadable) {
      if (pass.Skips(folder.path, index)) continue;
    } else if (!pass.AllClasses() || type == kItemNotFetched) {
      // Items of every other class go into a full copy, those whose class
      // libpff cannot tell included: what can be read of them is kept.
      continue;
    }
    const int32_t number = pass.counter++;
    if (number < pass.start || number >= pass.end) continue;
    if (pass.jobs != nullptr) {
      written += pass.jobs->Add(pass, folder, index, number, ClassCheckFor(type));
      continue;
    }
    if (WriteItem(pass, number, [&] { return folderItem != nullptr ? pass.walk->FetchMessage(folder, *folderItem, index) : nullptr; }, folder, index,
                  ClassCheckFor(type))) {
      if (pass.placed != nullptr) pass.placed->Add(index);
      ++written;
    }
  }
  // The array ends after its last message.
  if (pass.jobs != nullptr) written += pass.jobs->TakeAll(pass);
  return written;
}

// The elements of a folder's "associated" array (items of every class
// only), numbered after the folder's messages. Returns how many were
// written.
int WriteFolderAssociated(const WalkFolder& folder, SourceItem* folderItem, ChunkPass& pass) {
  int written = 0;
  for (int32_t i = 0; i < folder.associated && !pass.LimitReached(); ++i) {
    const int32_t number = pass.counter++;
    if (number < pass.start || number >= pass.end) continue;
    if (WriteItem(pass, number, [&] { return folderItem != nullptr ? pass.walk->FetchAssociated(*folderItem, i) : nullptr; }, folder, i)) ++written;
  }
  return written;
}

// A search folder's node (its node id's type 0x03): its contents are what a
// search found among other folders' messages, which the copy lists where they
// are; the folder itself is copied without them.
bool IsSearchFolder(const WalkFolder& folder) {
  constexpr uint32_t kNodeTypeMask = 0x1F;
  constexpr uint32_t kNodeTypeSearchFolder = 0x03;
  return (folder.nodeId & kNodeTypeMask) == kNodeTypeSearchFolder;
}

// Whether a folder below the mail root or beside it goes into the manifest:
// e-mail alone writes the folders with e-mail somewhere below them, and
// those with an item that cannot be read, which is named from there; items
// of every class write every folder, empty ones and search folders too (the
// store names some of them: the views folders, the search root, the
// reminders).
bool FolderIsWritten(const WalkFolder& folder, const ChunkPass& pass) {
  if (pass.LimitReached()) return false;
  if (pass.AllClasses()) return true;
  return folder.hasMail || folder.hasUnreadable;
}

int WriteSubFolders(const WalkFolder& folder, SourceItem* folderItem, ChunkPass& pass, int& folderNumber,
                    const std::string& member);

// A folder object's member name as the writer spells it: the element
// `position` of an array named `array` of the object `parent` (empty for
// the manifest itself).
std::string MemberOf(const std::string& parent, const char* array, size_t position) {
  return (parent.empty() ? std::string() : parent + ".") + array + "[" + std::to_string(position) + "]";
}

// An object's own properties, written to files named after `prefix`; the
// values left out are reported once, by the first chunk (every chunk writes
// the folders and the store again).
void WriteOwnProps(ChunkPass& pass, SourceItem& item, PropOwner owner, const std::string& prefix,
                   const std::wstring& path) {
  int fileCounter = 0;
  std::vector<std::string> leftOut;
  {
    const LeftOutScope scope(&leftOut);
    WriteItemProps(item, 0, owner, TargetFor(pass, prefix, &fileCounter));
  }
  if (pass.start == 0) ReportLeftOut(path, -1, leftOut, pass.leftOut);
}

// The body of a folder object after its name (the mail root's is the
// manifest's root): in a full copy its node identifier and properties,
// then its messages, associated items and sub-folders. `folderItem` is the
// folder's item, null when the source no longer gives it (its items still take
// their numbers, so that every pass numbers alike); `member` its object's
// member name. Returns the items written in it and below.
int WriteFolderContent(const WalkFolder& folder, SourceItem* folderItem, ChunkPass& pass, int& folderNumber,
                       const std::string& member) {
  ManifestWriter& out = pass.Out();
  const int number = folderNumber++;
  if (pass.fullCopy) {
    if (folder.nodeId != 0) out.FolderNid(folder.nodeId);
    if (folderItem != nullptr) {
      WriteOwnProps(pass, *folderItem, PropOwner::kFolder, platform::FormatText("f%05d", number), folder.path);
    }
    // A search folder holds no items or folders of its own.
    if (IsSearchFolder(folder)) {
      out.FolderIsSearch();
      return 0;
    }
  }
  out.BeginMessages();
  if (pass.placed != nullptr) pass.placed->BeginFolder(member, folder.path);
  int written = WriteFolderMessages(folder, folderItem, pass);
  out.EndArray();
  if (pass.AllClasses() && folder.associated > 0) {
    out.BeginAssociated();
    written += WriteFolderAssociated(folder, folderItem, pass);
    out.EndArray();
  }
  out.BeginFolders();
  written += WriteSubFolders(folder, folderItem, pass, folderNumber, member);
  out.EndArray();
  return written;
}

// Reaches a folder's item again, from its parent's item (null: from the
// root down), under the guard as the walk first reached it. Null when the
// source no longer gives it or faults on it.
SourceItemPtr OpenFolderItem(const WalkFolder& folder, SourceItem* parentItem, const ChunkPass& pass) {
  SourceItemPtr item;
  auto step = [&] { item = pass.walk->OpenFolder(folder, parentItem); };
  if (!RunGuardedStep(kPlaceSubFolder, step)) (void)item.release();  // freeing it could fault again
  return item;
}

// One folder object, with its name. Returns the items written in it and
// below.
int WriteFolderObject(const WalkFolder& folder, SourceItem* parentItem, ChunkPass& pass, int& folderNumber,
                      const std::string& member) {
  const SourceItemPtr item = OpenFolderItem(folder, parentItem, pass);
  pass.Out().BeginFolder(folder.name);
  const int written = WriteFolderContent(folder, item.get(), pass, folderNumber, member);
  pass.Out().EndFolder();
  return written;
}

// The elements of a folder's "folders" array. Returns the items written in
// them.
int WriteSubFolders(const WalkFolder& folder, SourceItem* folderItem, ChunkPass& pass, int& folderNumber,
                    const std::string& member) {
  int written = 0;
  size_t position = 0;
  for (const auto& child : folder.children) {
    if (!FolderIsWritten(*child, pass)) continue;
    written += WriteFolderObject(*child, folderItem, pass, folderNumber,
                                 MemberOf(member, manifest::kFolders, position++));
  }
  return written;
}

// The root folder's own properties, when it is not the mail root: it names
// the special folders (calendar, reminders, ...) as the Inbox does.
void WriteRootFolderProps(ChunkPass& pass) {
  WalkFolder* root = pass.walk->Root();
  if (root == nullptr || root == pass.walk->MailRoot()) return;
  const SourceItemPtr item = OpenFolderItem(*root, nullptr, pass);
  if (item == nullptr) return;
  ManifestWriter& out = pass.Out();
  out.BeginRootFolder();
  WriteOwnProps(pass, *item, PropOwner::kFolder, "r", std::wstring());
  out.EndStore();
}

}  // namespace

int WriteManifest(ChunkPass& pass) {
  ManifestWriter& out = pass.Out();
  int folderNumber = 0;
  out.BeginManifest();
  out.BeginRoot();
  const SourceItemPtr mailRoot = OpenFolderItem(*pass.walk->MailRoot(), nullptr, pass);
  int written = WriteFolderContent(*pass.walk->MailRoot(), mailRoot.get(), pass, folderNumber, manifest::kRoot);
  out.EndFolder();
  if (pass.fullCopy) {
    if (pass.walk->Store() != nullptr) {
      out.BeginStore();
      WriteOwnProps(pass, *pass.walk->Store(), PropOwner::kStore, "s", std::wstring());
      out.EndStore();
    }
    WriteRootFolderProps(pass);
    out.BeginOutside();
    size_t position = 0;
    for (const WalkFolder* top : pass.walk->OutsideTops()) {
      if (!FolderIsWritten(*top, pass)) continue;
      written += WriteFolderObject(*top, nullptr, pass, folderNumber, MemberOf({}, manifest::kOutside, position++));
    }
    out.EndOutside();
  }
  out.EndManifest();
  return written;
}

}  // namespace tovrin
