/*
 * Reads typed values from libpff items through the function table that GetLibpffApi returns, and
 * walks folders to find where the mail starts. CountOf and FetchOf wrap libpff's count and fetch
 * entries so that a missing entry, a failed call or a negative count all come out as 0 or null;
 * the text and body readers follow the same pattern of reading the size first and then the bytes.
 * Body text is converted to UTF-8 with a code page chosen from the message, then from the file,
 * and Windows-1252 when neither gives one. Every libpff error object is released as soon as its
 * call returns, whether the call succeeded or not.
 */
#include "archive/property_readers.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "archive/codepage_text.h"
#include "archive/engine_utils.h"

namespace tovrin {
namespace {

void DropTrailingZeros(std::string& text) {
  while (!text.empty() && text.back() == '\0') text.pop_back();
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int SubMessageCount(libpff_item_t* folder) {
  return CountOf(GetLibpffApi().libpff_folder_get_number_of_sub_messages, folder);
}

int SubFolderCount(libpff_item_t* folder) { return CountOf(GetLibpffApi().libpff_folder_get_number_of_sub_folders, folder); }

libpff_item_t* SubFolder(libpff_item_t* folder, int index) {
  return FetchOf(GetLibpffApi().libpff_folder_get_sub_folder, folder, index);
}

}  // namespace

// A null entry (a function the loaded library lacks), a failed call or a negative count all give
// 0, so callers can loop up to the result without checking further.
int CountOf(int (*entry)(libpff_item_t*, int*, libpff_error_t**), libpff_item_t* item) {
  if (entry == nullptr) return 0;
  int count = 0;
  libpff_error_t* error = nullptr;
  if (entry(item, &count, &error) != 1 || count < 0) count = 0;
  ReleaseLibpffError(&error);
  return count;
}

libpff_item_t* FetchOf(int (*entry)(libpff_item_t*, int, libpff_item_t**, libpff_error_t**), libpff_item_t* item,
                       int index) {
  if (entry == nullptr) return nullptr;
  libpff_item_t* sub = nullptr;
  libpff_error_t* error = nullptr;
  const int result = entry(item, index, &sub, &error);
  ReleaseLibpffError(&error);
  if (result != 1) FreeLibpffItem(sub);  // a failed call hands out nothing usable
  return sub;
}

bool ReadItemType(libpff_item_t* item, uint8_t& type) {
  const LibpffApi& api = GetLibpffApi();
  libpff_error_t* error = nullptr;
  type = 0;
  const int result = api.libpff_item_get_type(item, &type, &error);
  ReleaseLibpffError(&error);
  return result == 1;
}

// Takes two calls: the first asks for the UTF-8 size and the second fills a buffer of that size.
// An unsized, empty or failed property gives an empty string, so an empty result cannot tell
// "absent" from "empty".
std::string ReadPropertyText(libpff_item_t* item, uint32_t entryType) {
  const LibpffApi& api = GetLibpffApi();
  size_t size = 0;
  libpff_error_t* error = nullptr;
  const int sized = api.libpff_message_get_entry_value_utf8_string_size(item, entryType, &size, &error);
  ReleaseLibpffError(&error);
  if (sized != 1 || size == 0) return {};
  std::string text(size, '\0');
  const int read = api.libpff_message_get_entry_value_utf8_string(
      item, entryType, reinterpret_cast<uint8_t*>(text.data()), size, &error);
  ReleaseLibpffError(&error);
  if (read != 1) return {};
  // Trailing zero bytes, such as a terminator counted in the size, are dropped so that the text
  // ends with its last real character.
  DropTrailingZeros(text);
  return text;
}

// 0 stands for both "absent" and "unreadable"; FormatIsoDate turns 0 into an empty string.
uint64_t ReadPropertyFiletime(libpff_item_t* item, uint32_t entryType) {
  const LibpffApi& api = GetLibpffApi();
  if (api.libpff_item_get_entry_value_filetime == nullptr) return 0;
  uint64_t value = 0;
  libpff_error_t* error = nullptr;
  const int result = api.libpff_item_get_entry_value_filetime(item, 0, entryType, &value, 0, &error);
  ReleaseLibpffError(&error);
  return result == 1 ? value : 0;
}

// The size and data entries are passed in so that one reader can serve any body kind that has a
// size-and-data pair, such as the HTML body in ReadHtmlBodyUtf8.
std::string ReadBodyText(BodySizeEntry sizeEntry, BodyDataEntry dataEntry, libpff_item_t* item) {
  if (sizeEntry == nullptr || dataEntry == nullptr) return {};
  size_t size = 0;
  libpff_error_t* error = nullptr;
  const int sized = sizeEntry(item, &size, &error);
  ReleaseLibpffError(&error);
  if (sized != 1 || size == 0) return {};
  std::string text(size, '\0');
  const int read = dataEntry(item, reinterpret_cast<uint8_t*>(text.data()), size, &error);
  ReleaseLibpffError(&error);
  if (read != 1) return {};
  DropTrailingZeros(text);
  return text;
}

uint32_t ReadFileAnsiCodepage(libpff_file_t* file) {
  const LibpffApi& api = GetLibpffApi();
  // Windows-1252 is used when there is no file, the library lacks the entry, the call fails or the
  // code page is not positive.
  if (file == nullptr || api.libpff_file_get_ascii_codepage == nullptr) return kCodepageWindows1252;
  int codepage = 0;
  libpff_error_t* error = nullptr;
  const int result = api.libpff_file_get_ascii_codepage(file, &codepage, &error);
  ReleaseLibpffError(&error);
  return result == 1 && codepage > 0 ? static_cast<uint32_t>(codepage) : kCodepageWindows1252;
}

uint32_t MessageBodyCodepage(libpff_item_t* message, uint32_t fileCodepage) {
  const LibpffApi& api = GetLibpffApi();
  if (api.libpff_item_get_entry_value_32bit != nullptr) {
    // The internet code page is tried before the message code page. A zero or unreadable value
    // falls through to the next one, and finally to the file's code page.
    for (const uint32_t entry : {kEntryInternetCodepage, kEntryMessageCodepage}) {
      uint32_t value = 0;
      libpff_error_t* error = nullptr;
      const int result = api.libpff_item_get_entry_value_32bit(message, 0, entry, &value, 0, &error);
      ReleaseLibpffError(&error);
      if (result == 1 && value != 0) return value;
    }
  }
  return fileCodepage;
}

std::string ReadHtmlBodyUtf8(libpff_item_t* message, uint32_t fileCodepage) {
  const LibpffApi& api = GetLibpffApi();
  const std::string stored =
      ReadBodyText(api.libpff_message_get_html_body_size, api.libpff_message_get_html_body, message);
  // An empty body is returned without looking up a code page or converting anything.
  if (stored.empty()) return stored;
  return CodepageToUtf8(stored, MessageBodyCodepage(message, fileCodepage));
}

std::string ReadAttachmentName(libpff_item_t* attachment, int index) {
  // Tries the long file name, then the short one, then the display name, taking the first one that
  // is not empty.
  for (const uint32_t entry : {kEntryAttachLongFilename, kEntryAttachShortFilename, kEntryAttachDisplayName}) {
    std::string name = ReadPropertyText(attachment, entry);
    if (!name.empty()) return name;
  }
  char generated[32];
  // The number shown is one-based and padded to three digits: index 0 gives "attachment_001.bin"
  // and index 11 gives "attachment_012.bin".
  std::snprintf(generated, sizeof generated, "attachment_%03d.bin", index + 1);
  return generated;
}

std::string StripSubjectMarker(std::string subject) {
  // A leading 0x01 byte is removed together with the byte after it. A subject of just one byte is
  // kept as it is.
  if (subject.size() > 1 && static_cast<unsigned char>(subject[0]) == 0x01) subject.erase(0, 2);
  return subject;
}

// Builds a key in which the same set of names matches whatever their order, spacing or ASCII
// letter case. For example, "Bob ; alice;;" splits into "bob" and "alice", drops the blank parts,
// and sorts them to "alice;bob".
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

// Only A to Z are lowered; bytes of UTF-8 sequences pass through unchanged.
std::string ToLowerText(std::string text) {
  for (char& c : text) c = LowerAscii(c);
  return text;
}

std::string FormatIsoDate(uint64_t filetime) {
  // A zero time, or one that FileTimeToCalendar rejects, gives an empty string rather than a
  // placeholder date.
  if (filetime == 0) return {};
  CalendarTime t;
  if (!FileTimeToCalendar(filetime, t)) return {};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02uZ", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return buf;
}

// Searches depth first and returns at the first message whose type is an e-mail type. Each item it
// fetches is freed before the result is used, so nothing stays open.
bool FolderHasMail(libpff_item_t* folder) {
  const LibpffApi& api = GetLibpffApi();
  const int messages = SubMessageCount(folder);
  for (int i = 0; i < messages; ++i) {
    libpff_item_t* message = FetchOf(api.libpff_folder_get_sub_message, folder, i);
    if (message == nullptr) continue;
    uint8_t type = 0;
    const bool typed = ReadItemType(message, type);
    FreeLibpffItem(message);
    if (typed && IsEmailItemType(type)) return true;
  }
  const int folders = SubFolderCount(folder);
  for (int i = 0; i < folders; ++i) {
    libpff_item_t* sub = SubFolder(folder, i);
    if (sub == nullptr) continue;
    const bool hasMail = FolderHasMail(sub);
    FreeLibpffItem(sub);
    if (hasMail) return true;
  }
  return false;
}

// Gives the root itself when the root holds messages or has no sub-folders. Otherwise it gives the
// only sub-folder whose subtree has mail; `toFree` then holds that item, which the caller must
// free.
libpff_item_t* FindMailRootFolder(libpff_item_t* root, libpff_item_t*& toFree) {
  toFree = nullptr;
  if (SubMessageCount(root) != 0) return root;
  const int folders = SubFolderCount(root);
  if (folders == 0) return root;
  libpff_item_t* kept = nullptr;
  int withMail = 0;
  for (int i = 0; i < folders; ++i) {
    libpff_item_t* sub = SubFolder(root, i);
    if (sub == nullptr) continue;
    if (FolderHasMail(sub)) {
      ++withMail;
      // Only the first folder with mail is kept open. Later ones are freed at once, because a
      // second hit already means the root will be returned.
      if (kept == nullptr) {
        kept = sub;
        continue;
      }
    }
    FreeLibpffItem(sub);
  }
  if (withMail == 1) {
    toFree = kept;
    return kept;
  }
  // With no folder holding mail, or with two or more, the root is used and the kept item is
  // released.
  FreeLibpffItem(kept);
  return root;
}

}  // namespace tovrin
