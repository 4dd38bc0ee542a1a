/*
 * Wraps single libpff reads for items and record sets. Text readers size a buffer, fill it and
 * trim trailing zeros, while the others read a count, value or time. Every failure becomes an
 * empty text, 0 or false. On top sit the message date and body code page fallbacks, attachment
 * naming, the recipients key and ISO date formatting. A bounded recursive search finds the folder
 * where the mailbox's mail begins.
 */
#include "archive/internal/property_readers.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <vector>

#include "enginecore/codepage_text.h"
#include "archive/internal/mail_walk.h"
#include "archive/pst_archive.h"
#include "enginecore/engine_utils.h"

namespace tovrin {
namespace {

// Buffers are filled to the size libpff reported, which can end in zero bytes; they are cut so
// they do not become part of the text.
void DropTrailingZeros(std::string& text) {
  while (!text.empty() && text.back() == '\0') text.pop_back();
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int SubMessageCount(libpff_item_t* folder) {
  return CountOf(GetLibpffApi().libpff_folder_get_number_of_sub_messages, folder);
}

// FolderHasMail below `folder`; `path` holds the identifiers from where the
// search began, against the loops and endless nesting of a damaged file.
bool HasMailBelow(libpff_item_t* folder, std::vector<uint32_t>& path) {
  const LibpffApi& api = GetLibpffApi();
  const int messages = SubMessageCount(folder);
  // A folder's own messages are checked before the depth and loop tests, so a folder at the depth
  // limit still counts its direct mail.
  for (int i = 0; i < messages; ++i) {
    const LibpffItem message = FetchOf(api.libpff_folder_get_sub_message, folder, i);
    uint8_t type = 0;
    if (message && ReadItemType(message.get(), type) && IsEmailItemType(type)) return true;
  }
  // With `path` at kMaxFolderDepth entries the sub-folders are not opened.
  if (path.size() >= static_cast<size_t>(kMaxFolderDepth)) return false;
  const uint32_t id = ReadItemIdentifier(folder);
  // An identifier of 0, which ReadItemIdentifier also gives on failure, is never matched as a
  // loop, else every unreadable folder would look like one.
  if (id != 0 && std::find(path.begin(), path.end(), id) != path.end()) return false;
  // Pushed before and popped after the sub-folders, so `path` holds only this folder's ancestors
  // and siblings never see each other.
  path.push_back(id);
  const SubFolderList list = ListSubFolders(folder);
  bool found = false;
  // Stops at the first sub-folder with mail; each fetched sub-folder is freed when `sub` leaves
  // scope.
  for (int i = 0; i < list.count && !found; ++i) {
    const LibpffItem sub = FetchSubFolder(folder, list, i);
    if (sub) found = HasMailBelow(sub.get(), path);
  }
  path.pop_back();
  return found;
}

}  // namespace

int CountOf(int (*entry)(libpff_item_t*, int*, libpff_error_t**), libpff_item_t* item) {
  int count = 0;
  // A negative count from a damaged file is taken as 0, so callers can loop to `count` without
  // further checks.
  if (!LibpffCall(entry, item, &count) || count < 0) count = 0;
  return count;
}

LibpffItem FetchOf(int (*entry)(libpff_item_t*, int, libpff_item_t**, libpff_error_t**), libpff_item_t* item,
                   int index) {
  return LibpffFetch(entry, item, index);
}

bool ReadItemType(libpff_item_t* item, uint8_t& type) {
  // Zeroed first so a failed read leaves 0, not what the caller passed.
  type = 0;
  return LibpffCall(GetLibpffApi().libpff_item_get_type, item, &type);
}

uint32_t ReadItemIdentifier(libpff_item_t* item) {
  uint32_t id = 0;
  return LibpffCall(GetLibpffApi().libpff_item_get_identifier, item, &id) ? id : 0;
}

uint32_t ReadParentIdentifier(libpff_item_t* item) {
  uint32_t id = 0;
  return LibpffCall(GetLibpffApi().libpff_item_get_parent_identifier, item, &id) ? id : 0;
}

bool Read32(libpff_item_t* item, uint32_t entryType, uint32_t& value, int recordSet) {
  uint32_t read = 0;
  const uint8_t flags = 0;
  if (!LibpffCall(GetLibpffApi().libpff_item_get_entry_value_32bit, item, recordSet, entryType, &read, flags)) {
    return false;
  }
  // `value` is written only on success, so callers can preset a default; ReadRecipientTable
  // presets 1 (To).
  value = read;
  return true;
}

std::string ReadRecordText(libpff_item_t* item, int recordSet, uint32_t entryType) {
  const LibpffApi& api = GetLibpffApi();
  const uint8_t flags = 0;
  size_t size = 0;
  // Sizes 0 and 1 both give an empty text without the second call.
  if (!LibpffCall(api.libpff_item_get_entry_value_utf8_string_size, item, recordSet, entryType, &size, flags) ||
      size <= 1) {
    return {};
  }
  std::string text(size, '\0');
  if (!LibpffCall(api.libpff_item_get_entry_value_utf8_string, item, recordSet, entryType,
                  reinterpret_cast<uint8_t*>(text.data()), size, flags)) {
    return {};
  }
  DropTrailingZeros(text);
  return text;
}

std::string ReadPropertyText(libpff_item_t* item, uint32_t entryType) {
  const LibpffApi& api = GetLibpffApi();
  size_t size = 0;
  // Read through the message-level entry points (no record set, no flags), unlike ReadRecordText.
  if (!LibpffCall(api.libpff_message_get_entry_value_utf8_string_size, item, entryType, &size) || size == 0) {
    return {};
  }
  std::string text(size, '\0');
  if (!LibpffCall(api.libpff_message_get_entry_value_utf8_string, item, entryType,
                  reinterpret_cast<uint8_t*>(text.data()), size)) {
    return {};
  }
  DropTrailingZeros(text);
  return text;
}

uint64_t ReadPropertyFiletime(libpff_item_t* item, uint32_t entryType) {
  uint64_t value = 0;
  const int recordSet = 0;
  const uint8_t flags = 0;
  return LibpffCall(GetLibpffApi().libpff_item_get_entry_value_filetime, item, recordSet, entryType, &value, flags)
             ? value
             : 0;
}

std::string ReadRecordBinary(libpff_item_t* item, int recordSet, uint32_t entryType) {
  const LibpffApi& api = GetLibpffApi();
  const uint8_t flags = 0;
  size_t size = 0;
  // Binary data keeps trailing zero bytes: they are part of the value.
  if (!LibpffCall(api.libpff_item_get_entry_value_binary_data_size, item, recordSet, entryType, &size, flags) ||
      size == 0) {
    return {};
  }
  std::string data(size, '\0');
  if (!LibpffCall(api.libpff_item_get_entry_value_binary_data, item, recordSet, entryType,
                  reinterpret_cast<uint8_t*>(data.data()), size, flags)) {
    return {};
  }
  return data;
}

std::string ReadPropertyBinary(libpff_item_t* item, uint32_t entryType) {
  return ReadRecordBinary(item, /*recordSet=*/0, entryType);
}

uint64_t ReadMessageDate(libpff_item_t* message) {
  const uint64_t delivered = ReadPropertyFiletime(message, kEntryDeliveryTime);
  // With no delivery time (0) the client submit time is used; both 0 give 0.
  return delivered != 0 ? delivered : ReadPropertyFiletime(message, kEntryClientSubmitTime);
}

std::string ReadBodyText(BodySizeEntry sizeEntry, BodyDataEntry dataEntry, libpff_item_t* item) {
  if (sizeEntry == nullptr || dataEntry == nullptr) return {};
  size_t size = 0;
  if (!LibpffCall(sizeEntry, item, &size) || size == 0) return {};
  std::string text(size, '\0');
  if (!LibpffCall(dataEntry, item, reinterpret_cast<uint8_t*>(text.data()), size)) return {};
  DropTrailingZeros(text);
  return text;
}

std::string ReadFolderName(libpff_item_t* folder) {
  const LibpffApi& api = GetLibpffApi();
  return ReadBodyText(api.libpff_folder_get_utf8_name_size, api.libpff_folder_get_utf8_name, folder);
}

uint32_t ReadFileAnsiCodepage(libpff_file_t* file) {
  int codepage = 0;
  if (file == nullptr || !LibpffCall(GetLibpffApi().libpff_file_get_ascii_codepage, file, &codepage) ||
      codepage <= 0) {
    // The 1252 fallback also stands in for a zero or negative code page.
    return kCodepageWindows1252;
  }
  return static_cast<uint32_t>(codepage);
}

uint32_t MessageBodyCodepage(libpff_item_t* message, uint32_t fileCodepage) {
  for (const uint32_t entry : {kEntryInternetCodepage, kEntryMessageCodepage}) {
    uint32_t value = 0;
    // A stored 0 counts as absent, so the next entry or the file's code page is used.
    if (Read32(message, entry, value) && value != 0) return value;
  }
  return fileCodepage;
}

std::string ReadHtmlBodyUtf8(libpff_item_t* message, uint32_t fileCodepage) {
  const LibpffApi& api = GetLibpffApi();
  const std::string stored =
      ReadBodyText(api.libpff_message_get_html_body_size, api.libpff_message_get_html_body, message);
  // An empty body is returned without conversion or code page reads.
  if (stored.empty()) return stored;
  return CodepageToUtf8(stored, MessageBodyCodepage(message, fileCodepage));
}

std::string ReadAttachmentName(libpff_item_t* attachment, int index) {
  for (const uint32_t entry : {kEntryAttachLongFilename, kEntryAttachShortFilename, kEntryAttachDisplayName}) {
    std::string name = ReadPropertyText(attachment, entry);
    if (!name.empty()) return name;
  }
  char generated[32];
  // %03d pads but does not cut: index 0 gives attachment_001.bin, index 999 gives
  // attachment_1000.bin.
  std::snprintf(generated, sizeof generated, "attachment_%03d.bin", index + 1);
  return generated;
}

std::string StripSubjectMarker(std::string subject) {
  // Needs at least two bytes so erase(0, 2) has both to remove; a lone 0x01 byte stays.
  if (subject.size() > 1 && static_cast<unsigned char>(subject[0]) == 0x01) subject.erase(0, 2);
  return subject;
}

std::string RecipientsKeyFromDisplayTo(const std::string& displayTo) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t semi = displayTo.find(';', start);
    std::string part = displayTo.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
    const size_t first = part.find_first_not_of(" \t\r\n");
    if (first != std::string::npos) {
      const size_t last = part.find_last_not_of(" \t\r\n");
      parts.push_back(ToLowerText(part.substr(first, last - first + 1)));
    }
    // For " Bob ; alice;;" the parts are "bob" and "alice", the empty ones are dropped, and after
    // sorting the key is "alice;bob".
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  // std::string compares as unsigned bytes (char_traits<char>::lt), a
  // shorter prefix first.
  std::sort(parts.begin(), parts.end());
  std::string key;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) key += ';';
    key += parts[i];
  }
  return key;
}

std::string RecipientsKeyText(libpff_item_t* message) {
  return RecipientsKeyFromDisplayTo(ReadPropertyText(message, kEntryDisplayTo));
}

std::string ToLowerText(std::string text) {
  for (char& c : text) c = LowerAscii(c);
  return text;
}

std::string FormatIsoDate(uint64_t filetime) {
  if (filetime == 0) return {};
  CalendarTime t;
  if (!FileTimeToCalendar(filetime, t)) return {};
  // Every message's date passes here: digits are written by hand, each
  // field zero-padded to its width and never cut.
  std::string text;
  text.reserve(24);
  // Pads to `width` with leading zeros and never cuts: month 7 gives "07-", year 12345 gives
  // "12345-".
  auto field = [&text](unsigned value, size_t width, char after) {
    char digits[12];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    const auto count = static_cast<size_t>(end - digits);
    if (count < width) text.append(width - count, '0');
    text.append(digits, count);
    text += after;
  };
  field(t.year, 4, '-');
  field(t.month, 2, '-');
  field(t.day, 2, 'T');
  field(t.hour, 2, ':');
  field(t.minute, 2, ':');
  field(t.second, 2, 'Z');
  return text;
}

bool FolderHasMail(libpff_item_t* folder) {
  std::vector<uint32_t> path;
  return HasMailBelow(folder, path);
}

libpff_item_t* FindMailRootFolder(libpff_item_t* root, libpff_item_t*& toFree) {
  toFree = nullptr;
  // A root with its own messages is the top, whatever its sub-folders hold.
  if (SubMessageCount(root) != 0) return root;
  const SubFolderList list = ListSubFolders(root);
  if (list.count == 0) return root;
  LibpffItem kept;
  int withMail = 0;
  // Every sub-folder is checked to count those with mail; only the first is kept, the others are
  // freed as `sub` leaves scope.
  for (int i = 0; i < list.count; ++i) {
    LibpffItem sub = FetchSubFolder(root, list, i);
    if (!sub || !FolderHasMail(sub.get())) continue;
    ++withMail;
    if (!kept) kept = std::move(sub);
  }
  // With no or several sub-folders holding mail, `kept`, if set, is freed on return and the root
  // stays the top.
  if (withMail != 1) return root;
  // Ownership passes to the caller through `toFree`, which is also the returned folder.
  toFree = kept.release();
  return toFree;
}

}  // namespace tovrin
