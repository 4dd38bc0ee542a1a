/*
 * Wraps the archive source's item reads, which report through Got, into plain values with
 * defaults: 0, false, null or empty text. Texts lose trailing NULs. The HTML body is converted to
 * UTF-8 by a code page chosen from message properties, falling back to the file's. Sub-folders and
 * messages are listed from their own tables when those can be counted; otherwise the folder's
 * sub-items are used, split by item type. FolderHasMail and FindMailRootFolder build on that
 * listing, with a depth limit and a loop check on the current chain of folder identifiers.
 */
#include "archive/walk/source_readers.h"

#include <algorithm>
#include <cstdio>

#include "enginecore/codepage_text.h"

namespace tovrin {
namespace {

// Only trailing NULs are removed. A text made only of NULs becomes empty and so counts as absent
// to callers that test empty().
void DropTrailingZeros(std::string& text) {
  while (!text.empty() && text.back() == '\0') text.pop_back();
}

bool IsFolder(SourceItem& item) {
  uint8_t type = 0;
  return ReadItemType(item, type) && type == kSourceTypeFolder;
}

// Looks at the folder's own messages first, then recurses depth-first and stops at the first
// sub-folder found with mail. `path` holds the identifiers of the folders on the current descent
// only.
bool HasMailBelow(SourceItem& folder, std::vector<uint32_t>& path) {
  const int messages = CountOf(folder, SourceItem::List::kMessages);
  for (int i = 0; i < messages; ++i) {
    const SourceItemPtr message = ChildOf(folder, SourceItem::List::kMessages, i);
    uint8_t type = 0;
    if (message && ReadItemType(*message, type) && IsEmailItemType(type)) return true;
  }
  if (path.size() >= static_cast<size_t>(kMaxFolderDepth)) return false;
  const uint32_t id = ReadItemIdentifier(folder);
  // Identifier 0 means the identifier could not be read, so several folders may share it. It is
  // not taken as a loop. For example, a path of [7, 9] and a folder with id 7 gives false.
  if (id != 0 && std::find(path.begin(), path.end(), id) != path.end()) return false;
  path.push_back(id);
  const SourceFolderList list = ListSubFolders(folder);
  bool found = false;
  for (int i = 0; i < list.count && !found; ++i) {
    const SourceItemPtr sub = FetchSubFolder(folder, list, i);
    if (sub) found = HasMailBelow(*sub, path);
  }
  // Popping keeps `path` to the ancestors only, so one folder reached through two siblings is not
  // mistaken for a loop.
  path.pop_back();
  return found;
}

}  // namespace

int CountOf(SourceItem& item, SourceItem::List list) {
  int count = 0;
  // A negative count is turned into 0, so a caller's `i < count` loop runs no times.
  if (item.Count(list, count) != Got::kValue || count < 0) return 0;
  return count;
}

SourceItemPtr ChildOf(SourceItem& item, SourceItem::List list, int index) {
  SourceItemPtr child;
  // The child is reset, so nothing a failed read may have left behind is handed out.
  if (item.Child(list, index, child) != Got::kValue) child.reset();
  return child;
}

int AttachmentCountOf(SourceItem& message) {
  int count = 0;
  if (message.AttachmentCount(count) != Got::kValue || count < 0) return 0;
  return count;
}

SourceItemPtr AttachmentOf(SourceItem& message, int index) {
  SourceItemPtr attachment;
  if (message.Attachment(index, attachment) != Got::kValue) attachment.reset();
  return attachment;
}

bool ReadItemType(SourceItem& item, uint8_t& type) {
  type = 0;
  if (item.Type(type) == Got::kValue) return true;
  // The type is reset to 0 on failure, in case the failed read wrote into it.
  type = 0;
  return false;
}

uint32_t ReadItemIdentifier(SourceItem& item) {
  uint32_t id = 0;
  return item.Identifier(id) == Got::kValue ? id : 0;
}

uint32_t ReadParentIdentifier(SourceItem& item) {
  uint32_t id = 0;
  return item.ParentIdentifier(id) == Got::kValue ? id : 0;
}

bool Read32(SourceItem& item, uint32_t entryType, uint32_t& value, int recordSet) {
  uint32_t read = 0;
  // On failure `value` is left untouched, so a default the caller set beforehand stands.
  if (item.Value32(recordSet, entryType, read) != Got::kValue) return false;
  value = read;
  return true;
}

std::string ReadRecordText(SourceItem& item, int recordSet, uint32_t entryType) {
  std::string text;
  if (item.String(recordSet, entryType, text) != Got::kValue) return {};
  DropTrailingZeros(text);
  return text;
}

std::string ReadRecordBinary(SourceItem& item, int recordSet, uint32_t entryType) {
  std::vector<uint8_t> data;
  if (item.Binary(recordSet, entryType, data) != Got::kValue) return {};
  // The bytes are copied one for one with no NUL trimming, since binary data may hold zero bytes
  // anywhere.
  return {data.begin(), data.end()};
}

std::string ReadFolderName(SourceItem& folder) {
  std::string name;
  if (folder.FolderName(name) != Got::kValue) return {};
  DropTrailingZeros(name);
  return name;
}

std::string ReadPropertyText(SourceItem& item, uint32_t entryType) {
  std::string text;
  if (item.MessageString(entryType, text) != Got::kValue) return {};
  DropTrailingZeros(text);
  return text;
}

std::string ReadPropertyBinary(SourceItem& item, uint32_t entryType) { return ReadRecordBinary(item, 0, entryType); }

uint64_t ReadPropertyFiletime(SourceItem& item, uint32_t entryType) {
  uint64_t value = 0;
  return item.Filetime(0, entryType, value) == Got::kValue ? value : 0;
}

uint64_t ReadMessageDate(SourceItem& message) {
  const uint64_t delivered = ReadPropertyFiletime(message, kEntryDeliveryTime);
  // A delivery time of 0 counts as absent.
  return delivered != 0 ? delivered : ReadPropertyFiletime(message, kEntryClientSubmitTime);
}

std::string ReadPlainBody(SourceItem& message) {
  std::string text;
  if (message.PlainBody(text) != Got::kValue) return {};
  DropTrailingZeros(text);
  return text;
}

std::string ReadHtmlBodyStored(SourceItem& message) {
  std::string text;
  if (message.HtmlBody(text) != Got::kValue) return {};
  DropTrailingZeros(text);
  return text;
}

uint32_t MessageBodyCodepage(SourceItem& message, uint32_t fileCodepage) {
  for (const uint32_t entry : {kEntryInternetCodepage, kEntryMessageCodepage}) {
    uint32_t value = 0;
    // A stored code page of 0 is skipped like a missing one.
    if (Read32(message, entry, value) && value != 0) return value;
  }
  return fileCodepage;
}

std::string ReadHtmlBodyUtf8(SourceItem& message, uint32_t fileCodepage) {
  const std::string stored = ReadHtmlBodyStored(message);
  // An empty body is returned without a code-page lookup.
  if (stored.empty()) return stored;
  return CodepageToUtf8(stored, MessageBodyCodepage(message, fileCodepage));
}

uint32_t ReadFileAnsiCodepage(ArchiveSource& source) {
  const int codepage = source.AsciiCodepage();
  // A value of 0 or below from the source falls back to Windows-1252.
  return codepage > 0 ? static_cast<uint32_t>(codepage) : kCodepageWindows1252;
}

std::string ReadAttachmentName(SourceItem& attachment, int index) {
  for (const uint32_t entry : {kEntryAttachLongFilename, kEntryAttachShortFilename, kEntryAttachDisplayName}) {
    std::string name = ReadPropertyText(attachment, entry);
    if (!name.empty()) return name;
  }
  char generated[32];
  // For example, index 0 gives "attachment_001.bin" and index 999 gives "attachment_1000.bin",
  // since %03d only sets a minimum width.
  std::snprintf(generated, sizeof generated, "attachment_%03d.bin", index + 1);
  return generated;
}

std::string RecipientsKeyText(SourceItem& message) {
  return RecipientsKeyFromDisplayTo(ReadPropertyText(message, kEntryDisplayTo));
}

SourceFolderList ListSubFolders(SourceItem& folder) {
  SourceFolderList list;
  int count = 0;
  if (folder.Count(SourceItem::List::kSubFolders, count) == Got::kValue) {
    list.count = std::max(count, 0);
    return list;
  }
  // A damaged hierarchy table: the folder's sub-items are still known.
  list.count = CountOf(folder, SourceItem::List::kSubItems);
  // With no sub-items the count is 0 and the flag stays false, so no fetch is ever made.
  list.viaSubItems = list.count > 0;
  return list;
}

SourceItemPtr FetchSubFolder(SourceItem& folder, const SourceFolderList& list, int position) {
  if (!list.viaSubItems) return ChildOf(folder, SourceItem::List::kSubFolders, position);
  SourceItemPtr item = ChildOf(folder, SourceItem::List::kSubItems, position);
  // Sub-items mix folders and messages, so `count` includes non-folders. Those come back null,
  // positions stay equal to sub-item indices, and callers must skip nulls.
  if (item && !IsFolder(*item)) item.reset();
  return item;
}

SourceMessageList ListSubMessages(SourceItem& folder) {
  SourceMessageList list;
  int count = 0;
  if (folder.Count(SourceItem::List::kMessages, count) == Got::kValue) {
    list.count = std::max(count, 0);
    return list;
  }
  // Non-folder sub-item indices are gathered up front so positions run densely from 0 to count-1.
  // Items whose type cannot be read are left out.
  const int subItems = CountOf(folder, SourceItem::List::kSubItems);
  for (int i = 0; i < subItems; ++i) {
    const SourceItemPtr item = ChildOf(folder, SourceItem::List::kSubItems, i);
    uint8_t type = 0;
    if (item && ReadItemType(*item, type) && type != kSourceTypeFolder) list.subItems.push_back(i);
  }
  list.count = static_cast<int>(list.subItems.size());
  list.viaSubItems = true;
  return list;
}

SourceItemPtr FetchSubMessage(SourceItem& folder, const SourceMessageList& list, int position) {
  // The bounds check is needed because `subItems` is indexed directly.
  if (position < 0 || position >= list.count) return nullptr;
  if (!list.viaSubItems) return ChildOf(folder, SourceItem::List::kMessages, position);
  return ChildOf(folder, SourceItem::List::kSubItems, list.subItems[static_cast<size_t>(position)]);
}

bool FolderHasMail(SourceItem& folder) {
  std::vector<uint32_t> path;
  return HasMailBelow(folder, path);
}

SourceItemPtr FindMailRootFolder(SourceItem& root) {
  // A root that holds messages is its own top.
  if (CountOf(root, SourceItem::List::kMessages) != 0) return nullptr;
  const SourceFolderList list = ListSubFolders(root);
  if (list.count == 0) return nullptr;
  SourceItemPtr kept;
  int withMail = 0;
  for (int i = 0; i < list.count; ++i) {
    SourceItemPtr sub = FetchSubFolder(root, list, i);
    if (!sub || !FolderHasMail(*sub)) continue;
    ++withMail;
    // The first sub-folder with mail is kept, but the loop goes on counting. For example, with
    // sub-folders [Empty, Top, Other], mail only in Top returns Top, while mail in both Top and
    // Other makes withMail 2 and returns null.
    if (!kept) kept = std::move(sub);
  }
  if (withMail != 1) return nullptr;
  return kept;
}

}  // namespace tovrin
