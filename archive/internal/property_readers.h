// The small readers over libpff items that the archive, the mail walk, the
// collection for duplicate search, PST writing and the preview share: counts
// and fetches, types and identifiers, texts, 32-bit values and times of an
// item or of one record set (a recipient row), bodies, folder names, the
// message date. They call libpff only through GetLibpffApi(), release the
// error of every call, never free the item they are given and never log: a
// failed read gives an empty text, 0 or false.
#pragma once

#include <cstdint>
#include <string>

#include "archive/internal/libpff_api.h"
#include "archive/internal/libpff_handles.h"

namespace tovrin {

// Entry types (MAPI property identifiers) the readers' users ask for.
inline constexpr uint32_t kEntrySubject = 0x0037;
inline constexpr uint32_t kEntryClientSubmitTime = 0x0039;
inline constexpr uint32_t kEntrySenderName = 0x0C1A;
inline constexpr uint32_t kEntrySenderEmail = 0x0C1F;
inline constexpr uint32_t kEntryDisplayTo = 0x0E04;
inline constexpr uint32_t kEntryDeliveryTime = 0x0E06;
inline constexpr uint32_t kEntryMessageFlags = 0x0E07;
inline constexpr uint32_t kEntryMessageSize = 0x0E08;
inline constexpr uint32_t kEntryAttachShortFilename = 0x3704;
inline constexpr uint32_t kEntryAttachLongFilename = 0x3707;
inline constexpr uint32_t kEntryAttachMimeTag = 0x370E;
inline constexpr uint32_t kEntryAttachContentId = 0x3712;
inline constexpr uint32_t kEntryAttachDisplayName = 0x3001;
inline constexpr uint32_t kEntryInternetCodepage = 0x3FDE;
inline constexpr uint32_t kEntryMessageCodepage = 0x3FFD;

// A size entry point and its data entry point (HTML body, plain-text body,
// folder name).
using BodySizeEntry = int (*)(libpff_item_t* item, size_t* size, libpff_error_t** error);
using BodyDataEntry = int (*)(libpff_item_t* item, uint8_t* data, size_t size, libpff_error_t** error);

// A count of sub-items through one of libpff's counting entry points
// (sub-messages, sub-folders, attachments, record sets); 0 when the entry
// point is missing, the call fails or gives a negative count.
int CountOf(int (*entry)(libpff_item_t*, int*, libpff_error_t**), libpff_item_t* item);

// One indexed sub-item (sub-message, sub-folder, attachment) through one of
// libpff's fetching entry points; empty when the entry point is missing or
// the fetch fails or gives nothing.
LibpffItem FetchOf(int (*entry)(libpff_item_t*, int, libpff_item_t**, libpff_error_t**), libpff_item_t* item,
                   int index);

// The item's libpff type; false when it cannot be read.
bool ReadItemType(libpff_item_t* item, uint8_t& type);

// libpff's identifier of an item (its node identifier); 0 when the entry
// point is missing or the call fails.
uint32_t ReadItemIdentifier(libpff_item_t* item);

// libpff's identifier of the item's parent; 0 likewise.
uint32_t ReadParentIdentifier(libpff_item_t* item);

// A 32-bit value of record set `recordSet` (0: the item's own properties, a
// row number: one recipient row); false when absent or unreadable.
bool Read32(libpff_item_t* item, uint32_t entryType, uint32_t& value, int recordSet = 0);

// The UTF-8 text of an entry of one record set (a recipient row); empty when
// absent, empty or unreadable.
std::string ReadRecordText(libpff_item_t* item, int recordSet, uint32_t entryType);

// The bytes of a binary entry of one record set (a recipient row's record
// key); empty when absent, unreadable or the entry points are missing.
std::string ReadRecordBinary(libpff_item_t* item, int recordSet, uint32_t entryType);

// The folder's UTF-8 name without trailing zero bytes; empty when it has
// none or it cannot be read.
std::string ReadFolderName(libpff_item_t* folder);

// The date a message goes by: its delivery time (0x0E06), else its client
// submit time (0x0039); 0 when neither is there.
uint64_t ReadMessageDate(libpff_item_t* message);

// True for the two e-mail item types (plain and S/MIME).
inline bool IsEmailItemType(uint8_t type) { return type == kItemTypeEmail || type == kItemTypeEmailSmime; }

// The UTF-8 text of a message or attachment property, without its trailing
// zero bytes; empty when absent or unreadable.
std::string ReadPropertyText(libpff_item_t* item, uint32_t entryType);

// The bytes of a binary property (record set 0); empty when absent or
// unreadable.
std::string ReadPropertyBinary(libpff_item_t* item, uint32_t entryType);

// The FILETIME of a property (record set 0); 0 when absent, unreadable or the
// filetime entry point is missing.
uint64_t ReadPropertyFiletime(libpff_item_t* item, uint32_t entryType);

// The text behind a size and data entry-point pair, without trailing zero
// bytes; empty when the size entry is null, a call fails or the size is 0.
std::string ReadBodyText(BodySizeEntry sizeEntry, BodyDataEntry dataEntry, libpff_item_t* item);

// The code page libpff reads the file's 8-bit texts in; 1252 when libpff
// cannot tell (or lacks the entry point).
uint32_t ReadFileAnsiCodepage(libpff_file_t* file);

// The code page a message's HTML body is stored in: its internet code page
// (0x3FDE), else its message code page (0x3FFD), else `fileCodepage`.
uint32_t MessageBodyCodepage(libpff_item_t* message, uint32_t fileCodepage);

// The HTML body as UTF-8. libpff hands the binary property over as stored,
// in the message's code page (MessageBodyCodepage), and every user of the
// body needs UTF-8: collection hashes it, writing puts it into the manifest
// and the writer marks it as UTF-8, the preview shows it in a UTF-8 page.
// Empty when there is none or it cannot be read.
std::string ReadHtmlBodyUtf8(libpff_item_t* message, uint32_t fileCodepage);

// The name an attachment goes by: its long file name, else its short (8.3)
// file name, else its display name, else "attachment_%03d.bin" of its
// position among the message's attachments counted from 1 (`index` + 1).
// Collection and writing both name attachments this way, so a written copy,
// which carries the name as its long file name, keys like its source.
std::string ReadAttachmentName(libpff_item_t* attachment, int index);

// Removes the two-byte prefix (0x01 and the byte after it) that marks a
// subject with a normalised prefix; a text of one byte or without it is
// returned unchanged.
std::string StripSubjectMarker(std::string subject);

// The recipients key of a message from its display-to text: the parts between
// ';' trimmed of blank, tab, CR and LF, empty ones dropped, lower-cased (ASCII
// only), sorted bytewise and joined by ';'. Empty when there is no part.
std::string RecipientsKeyText(libpff_item_t* message);

// The same key from a display-to text already read.
std::string RecipientsKeyFromDisplayTo(const std::string& displayTo);

// ASCII lower-casing byte by byte; bytes from 0x80 stay.
std::string ToLowerText(std::string text);

// "2020-01-02T03:04:05Z" (UTC, milliseconds dropped); empty for 0 or a time
// that cannot be converted.
std::string FormatIsoDate(uint64_t filetime);

// True when the folder or any folder below it holds an e-mail (item type 11
// or 12). Counts that cannot be read count as 0; items that cannot be fetched
// are skipped; a folder already on the path from `folder` (a loop of a
// damaged file) and folders below kMaxFolderDepth levels are not looked into.
bool FolderHasMail(libpff_item_t* folder);

// The folder that counts as the top of the mailbox: the root itself when it
// holds messages, has no sub-folder, or not exactly one of its sub-folders
// holds mail; otherwise that one sub-folder (one level down only), which is
// also stored in `toFree` for the caller to free when done (`toFree` is null
// whenever the root is returned). Sub-folders are listed as the mail walk
// lists them (ListSubFolders), and the search ends on looping and endless
// trees as the walk does.
libpff_item_t* FindMailRootFolder(libpff_item_t* root, libpff_item_t*& toFree);

}  // namespace tovrin
