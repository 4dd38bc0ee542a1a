/*
 * Writes a line-per-fact transcript of what one loaded libpff-style library reads from a PST, so
 * two libraries' transcripts can be compared line by line. DumpFile is the only entry: it sets the
 * output vector, opens the file and walks store, root folder, sub-folders, messages, recipients,
 * attachments and attached messages, each through Item and Sets. Text and Hash turn variable data
 * into short fixed lines, and indent_ is grown by two spaces before each nested walk and cut back
 * after it. The unreadable_ set, shared between two dumpers, and unlisted_ make the second dump
 * write items and lists the first could not read the same way.
 */
#include "archive/reader/tests/pff_dump.h"

namespace pfftest {

// FNV-1a over the bytes, written as "size:hash" so a length difference shows even when hashes are
// not compared by eye; an empty input gives "0:" and the offset basis in hex.
std::string Hash(const uint8_t* data, size_t size) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
  char text[40];
  std::snprintf(text, sizeof text, "%zu:%016llx", size, static_cast<unsigned long long>(h));
  return text;
}

namespace {

// Undoes a shift of 0x3FF on four-byte UTF-8 sequences: U+1F600 stored as U+1F201 (F0 9F 88 81) is
// decoded, raised by 0x3FF and re-encoded as F0 9F 98 80.
void RepairAstral(std::vector<uint8_t>& t) {
  // The bound keeps all four bytes of a sequence inside the buffer; a lead byte in the last three
  // positions is left alone.
  for (size_t i = 0; i + 3 < t.size(); ++i) {
    if ((t[i] & 0xF8) != 0xF0) continue;
    char32_t c = ((t[i] & 0x07u) << 18) | ((t[i + 1] & 0x3Fu) << 12) | ((t[i + 2] & 0x3Fu) << 6) | (t[i + 3] & 0x3Fu);
    // Code points below the astral range or ones that would pass U+10FFFF after the shift are left
    // unchanged.
    if (c < 0x10000 || c + 0x3FF > 0x10FFFF) continue;
    c += 0x3FF;
    t[i] = static_cast<uint8_t>(0xF0 | (c >> 18));
    t[i + 1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
    t[i + 2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
    t[i + 3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    // Skips the three continuation bytes just rewritten so they are not read as lead bytes.
    i += 3;
  }
}

std::string Hex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

}  // namespace

// Any error from freeing is dropped, and the handle is nulled, so calling this on an already null
// or freed handle does nothing.
void Dumper::FreeItem(H*& item) {
  H* error = nullptr;
  if (item != nullptr) api_.libpff_item_free(&item, &error);
  if (error != nullptr) api_.libpff_error_free(&error);
  item = nullptr;
}

// "ok <text hash>" for a text the library gave, "none" for a failure.
std::string Dumper::Text(int r, std::vector<uint8_t>& buffer) {
  // Any return other than 1 is a failure, whatever the buffer holds.
  if (r != 1) return "none";
  if (repair_) RepairAstral(buffer);
  size_t n = 0;
  while (n < buffer.size() && buffer[n] != 0) ++n;
  // Only a buffer whose first zero byte is its last byte counts as terminated: "ab\0" (size 3) is
  // "ok", while "ab\0\0" or "ab" are "unterminated"; either way only the bytes before the first
  // zero are hashed.
  const bool terminated = n + 1 == buffer.size();
  return std::string(terminated ? "ok " : "unterminated ") + Hash(buffer.data(), n);
}

// Writes every record set of an item and each entry's type, value type, data hash and name-to-id
// mapping; a failed count yields one "none" line.
void Dumper::Sets(H* item) {
  H* error = nullptr;
  int sets = 0;
  if (api_.libpff_item_get_number_of_record_sets(item, &sets, &error) != 1) {
    // Each failing call's error is freed here so the shared error pointer is empty again before
    // the next call.
    TakeError(api_, error);
    Line("record sets: none");
    return;
  }
  Line("record sets: " + std::to_string(sets));
  for (int s = 0; s < sets; ++s) {
    H* set = nullptr;
    if (api_.libpff_item_get_record_set_by_index(item, s, &set, &error) != 1) {
      TakeError(api_, error);
      Line(" set " + std::to_string(s) + ": unreadable");
      continue;
    }
    int entries = 0;
    // A failed entry count leaves 0, so the set is written with no entries.
    if (api_.libpff_record_set_get_number_of_entries(set, &entries, &error) != 1) TakeError(api_, error);
    Line(" set " + std::to_string(s) + ": " + std::to_string(entries) + " entries");
    for (int e = 0; e < entries; ++e) {
      H* entry = nullptr;
      if (api_.libpff_record_set_get_entry_by_index(set, e, &entry, &error) != 1) {
        TakeError(api_, error);
        Line("  entry unreadable");
        continue;
      }
      uint32_t type = 0, valueType = 0;
      size_t size = 0;
      api_.libpff_record_entry_get_entry_type(entry, &type, &error);
      TakeError(api_, error);
      api_.libpff_record_entry_get_value_type(entry, &valueType, &error);
      TakeError(api_, error);
      std::string line = "  " + Hex(type) + "/" + Hex(valueType);
      if (api_.libpff_record_entry_get_data_size(entry, &size, &error) == 1) {
        std::vector<uint8_t> data(size);
        // Zero-size data is not fetched and is written as "size 0", the same as data that could
        // not be read.
        if (size > 0 && api_.libpff_record_entry_get_data(entry, data.data(), size, &error) == 1) {
          line += " " + Hash(data.data(), size);
        } else {
          line += " size " + std::to_string(size);
        }
      }
      TakeError(api_, error);
      H* name = nullptr;
      if (api_.libpff_record_entry_get_name_to_id_map_entry(entry, &name, &error) == 1 && name != nullptr) {
        uint8_t kind = 0;
        uint8_t guid[16] = {};
        api_.libpff_name_to_id_map_entry_get_type(name, &kind, &error);
        TakeError(api_, error);
        api_.libpff_name_to_id_map_entry_get_guid(name, guid, sizeof guid, &error);
        TakeError(api_, error);
        line += " named " + std::string(1, static_cast<char>(kind)) + " " + Hash(guid, 16);
        // A numeric name ('n') writes its number; any other kind writes its UTF-8 string through
        // Text.
        if (kind == 'n') {
          uint32_t number = 0;
          api_.libpff_name_to_id_map_entry_get_number(name, &number, &error);
          line += " " + Hex(number);
        } else {
          size_t n = 0;
          if (api_.libpff_name_to_id_map_entry_get_utf8_string_size(name, &n, &error) == 1) {
            std::vector<uint8_t> text(n);
            line += " " + Text(api_.libpff_name_to_id_map_entry_get_utf8_string(name, text.data(), n, &error), text);
          }
        }
        TakeError(api_, error);
      }
      TakeError(api_, error);
      Line(line);
      api_.libpff_record_entry_free(&entry, &error);
      TakeError(api_, error);
    }
    api_.libpff_record_set_free(&set, &error);
    TakeError(api_, error);
  }
}

// Returns false after writing one line when the item cannot be typed here, or when the shared set
// says another dump could not type it; the identifier must be known for either.
bool Dumper::Item(H* item) {
  H* error = nullptr;
  uint8_t type = 0;
  const int r = api_.libpff_item_get_type(item, &type, &error);
  TakeError(api_, error);
  uint32_t itemId = 0;
  const bool known = api_.libpff_item_get_identifier(item, &itemId, &error) == 1;
  TakeError(api_, error);
  // The set is filled by whichever dump runs first, so the second writes that item as one line
  // even if it could read it.
  if (known && unreadable_ != nullptr && (r != 1 || unreadable_->contains(itemId))) {
    if (r != 1) unreadable_->insert(itemId);
    Line("item of no known type");
    return false;
  }
  Line("type " + (r == 1 ? std::to_string(type) : std::string("none")));
  Sets(item);
  // The typed getters the engine calls, on entries most items have.
  uint32_t v32 = 0;
  uint64_t ft = 0;
  size_t size = 0;
  std::string line = "values:";
  // Each getter writes its hex value or "-" in a fixed order, so one line records the same values
  // for every item.
  for (uint32_t id : {0x0E07u, 0x0E08u, 0x3FFDu, 0x0017u, 0x3705u, 0x0C15u}) {
    line += " " + (api_.libpff_item_get_entry_value_32bit(item, 0, id, &v32, 0, &error) == 1 ? Hex(v32) : "-");
    TakeError(api_, error);
  }
  for (uint32_t id : {0x0E06u, 0x3007u, 0x0039u}) {
    line += " " + (api_.libpff_item_get_entry_value_filetime(item, 0, id, &ft, 0, &error) == 1 ? Hex(ft) : "-");
    TakeError(api_, error);
  }
  for (uint32_t id : {0x0037u, 0x001Au, 0x3001u, 0x0C1Fu, 0x3704u}) {
    std::vector<uint8_t> text;
    std::string got = "-";
    if (api_.libpff_item_get_entry_value_utf8_string_size(item, 0, id, &size, 0, &error) == 1) {
      text.resize(size);
      got = "size " + std::to_string(size) + " " +
            Text(api_.libpff_item_get_entry_value_utf8_string(item, 0, id, text.data(), size, 0, &error), text);
    }
    TakeError(api_, error);
    line += " [" + got + "]";
  }
  for (uint32_t id : {0x0FFFu, 0x0071u, 0x300Bu}) {
    std::string got = "-";
    if (api_.libpff_item_get_entry_value_binary_data_size(item, 0, id, &size, 0, &error) == 1) {
      std::vector<uint8_t> data(size);
      // Distinguishes present but empty values, readable ones (hashed) and ones whose size was
      // given but whose bytes failed.
      got = size == 0 ? "empty"
            : api_.libpff_item_get_entry_value_binary_data(item, 0, id, data.data(), size, 0, &error) == 1
                ? Hash(data.data(), size)
                : "unreadable";
    }
    TakeError(api_, error);
    line += " <" + got + ">";
  }
  Line(line);
  return true;
}

void Dumper::Message(H* message, int depth) {
  H* error = nullptr;
  // Nesting of attached messages stops past depth 8, after the item line; an item written as
  // unreadable gets no message lines either.
  if (!Item(message) || depth > 8) return;
  std::string line = "message:";
  for (uint32_t id : {0x0037u, 0x0C1Au, 0x0E04u, 0x007Du}) {
    size_t size = 0;
    std::string got = "-";
    if (api_.libpff_message_get_entry_value_utf8_string_size(message, id, &size, &error) == 1) {
      std::vector<uint8_t> text(size);
      got = "size " + std::to_string(size) + " " +
            Text(api_.libpff_message_get_entry_value_utf8_string(message, id, text.data(), size, &error), text);
    }
    TakeError(api_, error);
    line += " [" + got + "]";
  }
  size_t size = 0;
  std::string plain = "-", html = "-";
  if (api_.libpff_message_get_plain_text_body_size(message, &size, &error) == 1) {
    std::vector<uint8_t> text(size);
    plain = Text(api_.libpff_message_get_plain_text_body(message, text.data(), size, &error), text);
  }
  TakeError(api_, error);
  if (api_.libpff_message_get_html_body_size(message, &size, &error) == 1) {
    std::vector<uint8_t> text(size);
    // The engine's binding leaves the HTML body as libpff gives it.
    const bool repair = repair_;
    repair_ = false;
    html = Text(api_.libpff_message_get_html_body(message, text.data(), size, &error), text);
    repair_ = repair;
  }
  TakeError(api_, error);
  Line(line + " plain [" + plain + "] html [" + html + "]");

  H* recipients = nullptr;
  if (api_.libpff_message_get_recipients(message, &recipients, &error) == 1 && recipients != nullptr) {
    Line("recipients:");
    indent_ += "  ";
    Sets(recipients);
    // Cuts back exactly the two spaces added above; every indent_ growth in this file is paired
    // this way.
    indent_.resize(indent_.size() - 2);
    FreeItem(recipients);
  } else {
    Line("recipients: none");
  }
  TakeError(api_, error);

  int count = 0;
  // -1 marks a failed count and makes the loop below run zero times.
  if (api_.libpff_message_get_number_of_attachments(message, &count, &error) != 1) count = -1;
  TakeError(api_, error);
  Line("attachments: " + std::to_string(count));
  for (int i = 0; i < count; ++i) {
    H* attachment = nullptr;
    if (api_.libpff_message_get_attachment(message, i, &attachment, &error) != 1) {
      TakeError(api_, error);
      Line(" attachment unreadable");
      continue;
    }
    indent_ += "  ";
    Item(attachment);
    int type = 0;
    std::string t = api_.libpff_attachment_get_type(attachment, &type, &error) == 1 ? std::string(1, char(type)) : "-";
    TakeError(api_, error);
    uint64_t dataSize = 0;
    std::string data = "-";
    // Attachments of type 'i' carry a message, not data, so their data size is not asked for.
    if (type != 'i' && api_.libpff_attachment_get_data_size(attachment, &dataSize, &error) == 1) {
      std::vector<uint8_t> bytes(dataSize);
      size_t got = 0;
      // Reads in pieces until the whole size arrives or a read returns zero or less; the hash then
      // covers only the bytes read, and its size prefix shows a short read.
      while (got < dataSize) {
        const ssize_t n = api_.libpff_attachment_data_read_buffer(attachment, bytes.data() + got, dataSize - got, &error);
        TakeError(api_, error);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      data = Hash(bytes.data(), got);
    }
    TakeError(api_, error);
    Line("attachment type " + t + " data " + data);
    if (type == 'i') {
      H* inner = nullptr;
      if (api_.libpff_attachment_get_item(attachment, &inner, &error) == 1 && inner != nullptr) {
        Line("attached message:");
        indent_ += "  ";
        Message(inner, depth + 1);
        indent_.resize(indent_.size() - 2);
        FreeItem(inner);
      } else {
        Line("attached message: none");
      }
      TakeError(api_, error);
    }
    indent_.resize(indent_.size() - 2);
    FreeItem(attachment);
  }
}

// Writes a folder's name, its item, its raw sub-item identifiers and then its three kinds of
// lists, recursing into sub-folders and messages.
void Dumper::Folder(H* folder, int depth) {
  H* error = nullptr;
  size_t size = 0;
  std::string name = "-";
  if (api_.libpff_folder_get_utf8_name_size(folder, &size, &error) == 1) {
    std::vector<uint8_t> text(size);
    name = "size " + std::to_string(size) + " " +
           Text(api_.libpff_folder_get_utf8_name(folder, text.data(), size, &error), text);
  }
  TakeError(api_, error);
  Line("folder [" + name + "]");
  Item(folder);
  // The sub-items the engine falls back on where a folder's lists fail.
  int subItems = 0;
  std::string ids;
  if (api_.libpff_item_get_number_of_sub_items(folder, &subItems, &error) == 1) {
    // A failed get writes "?" in place of an identifier, and FreeItem on a null handle does
    // nothing.
    for (int i = 0; i < subItems; ++i) {
      H* sub = nullptr;
      uint32_t id = 0;
      if (api_.libpff_item_get_sub_item(folder, i, &sub, &error) == 1 &&
          api_.libpff_item_get_identifier(sub, &id, &error) == 1) {
        ids += " " + Hex(id);
      } else {
        ids += " ?";
      }
      TakeError(api_, error);
      FreeItem(sub);
    }
  } else {
    subItems = -1;
  }
  TakeError(api_, error);
  Line("sub-items: " + std::to_string(subItems) + ids);
  // Sub-folder recursion stops below depth 30; the folder's own lines are already written.
  if (depth > 30) return;
  struct Kind {
    const char* what;
    decltype(PffApi::libpff_folder_get_number_of_sub_folders) count;
    decltype(PffApi::libpff_folder_get_sub_folder) get;
  };
  const Kind kinds[] = {
      {"sub-folders", api_.libpff_folder_get_number_of_sub_folders, api_.libpff_folder_get_sub_folder},
      {"messages", api_.libpff_folder_get_number_of_sub_messages, api_.libpff_folder_get_sub_message},
      {"associated", api_.libpff_folder_get_number_of_sub_associated_contents,
       api_.libpff_folder_get_sub_associated_content},
  };
  for (const auto& k : kinds) {
    int count = 0;
    if (k.count(folder, &count, &error) != 1) count = -1;
    TakeError(api_, error);
    // A list the other library could not give (a damaged table): this one
    // may give more, which is not compared.
    uint32_t folderId = 0;
    api_.libpff_item_get_identifier(folder, &folderId, &error);
    TakeError(api_, error);
    // The key joins the folder id with the kind's first letter, e.g. folder 0x8022's sub-folders
    // ('s', 0x73) give 0x802273.
    const uint64_t listKey = (static_cast<uint64_t>(folderId) << 8) | static_cast<uint8_t>(k.what[0]);
    // Only a dump sharing the unreadable set records failed lists, and never for associated
    // contents; a later dump given this set writes "not listed" for the same key.
    if (unreadable_ != nullptr && count == -1 && k.count != api_.libpff_folder_get_number_of_sub_associated_contents) {
      unlisted_.insert(listKey);
    }
    if (unlisted_.contains(listKey)) {
      Line(std::string(k.what) + ": not listed");
      continue;
    }
    // libpff fails to count the associated contents of some folders that
    // have none (search folders without tables); the engine reads no items
    // either way.
    // Nor does it read the one it lists for some search folders: only the
    // associated items a library can read are compared.
    const bool associated = k.count == api_.libpff_folder_get_number_of_sub_associated_contents;
    // A failed count of associated contents is written as zero, and failed gets of them are
    // dropped rather than shown.
    if (count == -1 && associated) count = 0;
    std::vector<H*> items;
    for (int i = 0; i < count; ++i) {
      H* sub = nullptr;
      if (k.get(folder, i, &sub, &error) != 1) {
        TakeError(api_, error);
        // For sub-folders and messages a null placeholder keeps the failed index, written below as
        // " unreadable".
        if (!associated) items.push_back(nullptr);
        continue;
      }
      items.push_back(sub);
    }
    // A negative count is written as it is; otherwise the number of items kept, which for
    // associated contents excludes those not read.
    Line(std::string(k.what) + ": " + std::to_string(count < 0 ? count : static_cast<int>(items.size())));
    for (H* sub : items) {
      if (sub == nullptr) {
        Line(" unreadable");
        continue;
      }
      indent_ += "  ";
      if (k.get == api_.libpff_folder_get_sub_folder) {
        Folder(sub, depth + 1);
      } else {
        // Each message of a folder starts its own attached-message depth at 0.
        Message(sub, 0);
      }
      indent_.resize(indent_.size() - 2);
      FreeItem(sub);
    }
  }
}

// out_ must be set here before any Line call; the vector is cleared so a reused one holds only
// this file.
bool Dumper::DumpFile(const std::string& path, std::vector<std::string>& out, bool* handedOver) {
  out_ = &out;
  out.clear();
  H* file = nullptr;
  H* error = nullptr;
  api_.libpff_file_initialize(&file, &error);
  if (api_.libpff_file_open(file, path.c_str(), api_.libpff_get_access_flags_read(), &error) != 1) {
    Line("open failed");
    TakeError(api_, error);
    api_.libpff_file_free(&file, &error);
    TakeError(api_, error);
    return false;
  }
  if (handedOver != nullptr) {
    *handedOver = api_.tamberlyn_pff_file_handed_over != nullptr && api_.tamberlyn_pff_file_handed_over(file) == 1;
  }
  int orphans = 0;
  const bool counted = api_.libpff_file_get_number_of_orphan_items(file, &orphans, &error) == 1;
  // The orphan count line comes first, before store and folders, in every successful transcript.
  Line("orphan items: " + (counted ? std::to_string(orphans) : std::string("not counted")));
  TakeError(api_, error);
  H* store = nullptr;
  if (api_.libpff_file_get_message_store(file, &store, &error) == 1) {
    Line("store:");
    Item(store);
    FreeItem(store);
  }
  TakeError(api_, error);
  H* root = nullptr;
  if (api_.libpff_file_get_root_folder(file, &root, &error) == 1) {
    Folder(root, 0);
    FreeItem(root);
  } else {
    Line("root folder: none");
  }
  TakeError(api_, error);
  api_.libpff_file_close(file, &error);
  TakeError(api_, error);
  api_.libpff_file_free(&file, &error);
  TakeError(api_, error);
  return true;
}

}  // namespace pfftest
