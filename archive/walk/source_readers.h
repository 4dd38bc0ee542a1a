// The small readers over archive source items that the archive, the walk,
// collection, PST writing and the preview share: counts and children,
// types and identifiers, texts, 32-bit values and times of an item or of
// one record set (a recipient row), bodies, folder names, the message
// date. They never log and never keep the item: a failed read gives an
// empty text, 0 or false.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/walk/property_readers.h"
#include "archive/source/archive_source.h"

namespace tovrin {

// The folder walk's guard against damaged trees: folders below this many
// levels (the root is level 0) are not listed. Real archives nest a few dozen
// levels at most; a damaged one can nest without end.
inline constexpr int kMaxFolderDepth = 256;

// A list's length; 0 when it does not read or is negative.
int CountOf(SourceItem& item, SourceItem::List list);

// One child of a list; null when it does not read or is not there.
SourceItemPtr ChildOf(SourceItem& item, SourceItem::List list, int index);

// A message's attachment count; 0 when it does not read or is negative.
int AttachmentCountOf(SourceItem& message);

// One attachment of a message; null when it does not read or is not there.
SourceItemPtr AttachmentOf(SourceItem& message, int index);

// The item's type; false when it cannot be read.
bool ReadItemType(SourceItem& item, uint8_t& type);

// The item's identifier (its node identifier), its parent's; 0 when absent.
uint32_t ReadItemIdentifier(SourceItem& item);
uint32_t ReadParentIdentifier(SourceItem& item);

// A 32-bit value of record set `recordSet` (0: the item's own properties,
// a row number: one recipient row); false when absent or unreadable.
bool Read32(SourceItem& item, uint32_t entryType, uint32_t& value, int recordSet = 0);

// The text of an entry of one record set, by the file's code page; empty
// when absent, empty or unreadable.
std::string ReadRecordText(SourceItem& item, int recordSet, uint32_t entryType);

// The bytes of a binary entry of one record set; empty when absent or
// unreadable.
std::string ReadRecordBinary(SourceItem& item, int recordSet, uint32_t entryType);

// The folder's name; empty when it has none or it cannot be read.
std::string ReadFolderName(SourceItem& folder);

// A message or attachment text by the message's code page; empty when
// absent or unreadable.
std::string ReadPropertyText(SourceItem& item, uint32_t entryType);

// The bytes of a binary property (record set 0); empty likewise.
std::string ReadPropertyBinary(SourceItem& item, uint32_t entryType);

// The FILETIME of a property (record set 0); 0 when absent or unreadable.
uint64_t ReadPropertyFiletime(SourceItem& item, uint32_t entryType);

// The date a message goes by: its delivery time, else its client submit
// time; 0 when neither is there.
uint64_t ReadMessageDate(SourceItem& message);

// The plain-text body; empty when there is none or it cannot be read.
std::string ReadPlainBody(SourceItem& message);

// The HTML body as the source gives it (bytes as stored); empty likewise.
std::string ReadHtmlBodyStored(SourceItem& message);

// The code page a message's HTML body is stored in: its internet code page
// (0x3FDE), else its message code page (0x3FFD), else `fileCodepage`.
uint32_t MessageBodyCodepage(SourceItem& message, uint32_t fileCodepage);

// The HTML body as UTF-8. The source hands the binary property over as
// stored, in the message's code page (MessageBodyCodepage), and every user
// of the body needs UTF-8: collection hashes it, writing puts it into the
// manifest and the writer marks it as UTF-8, the preview shows it in a UTF-8
// page. Empty when there is none or it cannot be read.
std::string ReadHtmlBodyUtf8(SourceItem& message, uint32_t fileCodepage);

// The file's code page for 8-bit texts; 1252 when the source cannot tell.
uint32_t ReadFileAnsiCodepage(ArchiveSource& source);

// The name an attachment goes by: its long file name, else its short (8.3)
// file name, else its display name, else "attachment_%03d.bin" of its
// position among the message's attachments counted from 1 (`index` + 1).
// Collection and writing both name attachments this way, so a written copy,
// which carries the name as its long file name, keys like its source.
std::string ReadAttachmentName(SourceItem& attachment, int index);

// The recipients key of a message from its display-to text.
std::string RecipientsKeyText(SourceItem& message);

// How a folder's sub-folders are reached: its sub-folder list, or, when
// that cannot be counted (a damaged hierarchy table), the folders among its
// sub-items.
struct SourceFolderList {
  int count = 0;
  bool viaSubItems = false;
};
SourceFolderList ListSubFolders(SourceItem& folder);
// The sub-folder at `position`; null when it cannot be fetched or, through
// sub-items, is no folder.
SourceItemPtr FetchSubFolder(SourceItem& folder, const SourceFolderList& list, int position);

// How a folder's messages are reached: its message list, or, when that
// cannot be counted, its sub-items that are no folders, in their order.
struct SourceMessageList {
  int count = 0;
  bool viaSubItems = false;
  std::vector<int> subItems;
};
SourceMessageList ListSubMessages(SourceItem& folder);
SourceItemPtr FetchSubMessage(SourceItem& folder, const SourceMessageList& list, int position);

// True when the folder or any folder below it holds an e-mail; loops of a
// damaged file and folders below kMaxFolderDepth levels are not looked into.
bool FolderHasMail(SourceItem& folder);

// The folder that counts as the top of the mailbox: the root itself (null)
// when it holds messages, has no sub-folder, or not exactly one of its
// sub-folders holds mail; otherwise that one sub-folder (one level down
// only). Sub-folders are listed as the mail walk lists them, and the search
// ends on looping and endless trees as the walk does.
SourceItemPtr FindMailRootFolder(SourceItem& root);

}  // namespace tovrin
