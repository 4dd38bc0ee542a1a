/*
 * Copies one record set of a libpff item into the manifest as properties, entry by entry.
 * Object-typed values, excluded ids and the caller's `leaveOut` ids are skipped. Named properties
 * (id 0x8000 and up) also carry their GUID and a number or a string name. Small values go inline,
 * and larger ones go to numbered files. `Held` frees each libpff handle, and `ValueFits` notes
 * values whose size does not match their type as left out.
 */
#include "archive/internal/item_props.h"

#include <algorithm>
#include <cstdio>

#include "archive/internal/chunk_files.h"
#include "archive/internal/left_out.h"
#include "archive/internal/raw_value.h"
#include "enginecore/engine_utils.h"
#include "platform/format.h"

namespace tovrin {
namespace {

// Ids from here up are looked up in the name-to-id map; one whose name cannot be read is dropped.
constexpr uint16_t kFirstNamedId = 0x8000;
// Any other kind is read as a UTF-8 string name.
constexpr uint8_t kNamedByNumber = 'n';
constexpr size_t kGuidBytes = 16;

// A record set or entry libpff hands out, released with its own free call.
template <class Handle, int (*LibpffApi::*Free)(Handle**, libpff_error_t**)>
class Held {
 public:
  Held() = default;
  // Frees only a handle libpff actually handed out, through the member `Free`. Copying is deleted
  // so that each handle is freed once.
  ~Held() {
    if (handle_ != nullptr) LibpffResult(GetLibpffApi().*Free, &handle_);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  Handle* get() const { return handle_; }
  Handle** out() { return &handle_; }

 private:
  Handle* handle_ = nullptr;
};

using RecordSet = Held<libpff_record_set_t, &LibpffApi::libpff_record_set_free>;
using RecordEntry = Held<libpff_record_entry_t, &LibpffApi::libpff_record_entry_free>;

// Feeds the text of left-out notes; an owner not listed reads as "item".
const char* OwnerName(PropOwner owner) {
  switch (owner) {
    case PropOwner::kStore:
      return "store";
    case PropOwner::kFolder:
      return "folder";
    case PropOwner::kRecipient:
      return "recipient";
    case PropOwner::kAttachment:
      return "attachment";
    default:
      return "item";
  }
}

// All seven are needed; without any one of them `WriteItemProps` writes nothing and returns 0.
bool HasRecordEntryPoints(const LibpffApi& api) {
  return api.libpff_item_get_record_set_by_index != nullptr && api.libpff_record_set_get_number_of_entries != nullptr &&
         api.libpff_record_set_get_entry_by_index != nullptr && api.libpff_record_entry_get_entry_type != nullptr &&
         api.libpff_record_entry_get_value_type != nullptr && api.libpff_record_entry_get_data_size != nullptr &&
         api.libpff_record_entry_get_data != nullptr;
}

// The name of a named property; false when libpff cannot give it.
bool ReadPropertyName(libpff_record_entry_t* entry, ManifestWriter::Prop& prop) {
  const LibpffApi& api = GetLibpffApi();
  libpff_name_to_id_map_entry_t* mapEntry = nullptr;
  if (!LibpffCall(api.libpff_record_entry_get_name_to_id_map_entry, entry, &mapEntry) || mapEntry == nullptr) {
    return false;
  }
  uint8_t kind = 0;
  uint8_t guid[kGuidBytes] = {};
  if (!LibpffCall(api.libpff_name_to_id_map_entry_get_type, mapEntry, &kind) ||
      !LibpffCall(api.libpff_name_to_id_map_entry_get_guid, mapEntry, guid, sizeof guid)) {
    return false;
  }
  prop.guid = GuidText(guid);
  if (kind == kNamedByNumber) {
    // `hasLid` follows the call's success, so a failed read drops the property.
    prop.hasLid = LibpffCall(api.libpff_name_to_id_map_entry_get_number, mapEntry, &prop.lid);
    return prop.hasLid;
  }
  size_t size = 0;
  // The size counts the terminating NUL, so 1 or less means an empty name, which is refused.
  if (!LibpffCall(api.libpff_name_to_id_map_entry_get_utf8_string_size, mapEntry, &size) || size <= 1) return false;
  std::string name(size, '\0');
  if (!LibpffCall(api.libpff_name_to_id_map_entry_get_utf8_string, mapEntry, reinterpret_cast<uint8_t*>(name.data()),
                  size)) {
    return false;
  }
  while (!name.empty() && name.back() == '\0') name.pop_back();
  prop.name = std::move(name);
  return !prop.name.empty();
}

// False, noting the value as left out, when its size does not fit its type.
bool ValueFits(uint32_t tag, size_t size, PropOwner owner) {
  // The tag's low 16 bits are the value type; the note names the property by the high 16 bits.
  const std::string problem = RawValueProblem(static_cast<uint16_t>(tag & 0xFFFF), size);
  if (problem.empty()) return true;
  NoteLeftOut(platform::FormatText(kLeftOutValue, tag >> 16, OwnerName(owner), problem.c_str()));
  return false;
}

}  // namespace

bool IsExcludedProperty(uint16_t id, PropOwner owner) {
  return std::any_of(std::begin(kExcludedProperties), std::end(kExcludedProperties),
                     [&](const ExcludedProperty& e) { return e.id == id && (e.owners & static_cast<uint8_t>(owner)); });
}

std::string GuidText(const uint8_t* b) {
  // Every named property of every item passes here: spelled out by hand
  // rather than through a formatter.
  static constexpr char kHex[] = "0123456789abcdef";
  // The first three fields are little-endian: bytes 01 02 03 04 at the start print as "04030201".
  static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  std::string text(36, '-');
  size_t at = 0;
  for (int i = 0; i < 16; ++i) {
    // The text is pre-filled with dashes, so skipping positions 8, 13, 18 and 23 leaves them in
    // place.
    if (i == 4 || i == 6 || i == 8 || i == 10) ++at;  // the dashes
    text[at++] = kHex[b[kOrder[i]] >> 4];
    text[at++] = kHex[b[kOrder[i]] & 15];
  }
  return text;
}

int WriteItemProps(libpff_item_t* item, int recordSet, PropOwner owner, const PropsTarget& target,
                   const std::vector<uint16_t>* leaveOut) {
  const LibpffApi& api = GetLibpffApi();
  // In these early returns `BeginProps` is never called, so no props array appears at all.
  if (!HasRecordEntryPoints(api) || target.out == nullptr) return 0;
  RecordSet set;
  if (!LibpffCall(api.libpff_item_get_record_set_by_index, item, recordSet, set.out()) || set.get() == nullptr) {
    return 0;
  }
  int count = 0;
  if (!LibpffCall(api.libpff_record_set_get_number_of_entries, set.get(), &count)) return 0;

  ManifestWriter& out = *target.out;
  // Once begun, the array is always closed, even when every entry is skipped; the return counts
  // only the props written.
  out.BeginProps();
  int written = 0;
  std::string value;
  for (int i = 0; i < count; ++i) {
    RecordEntry entry;
    // An unreadable entry costs only itself, not the rest of the set.
    if (!LibpffCall(api.libpff_record_set_get_entry_by_index, set.get(), i, entry.out()) || entry.get() == nullptr) {
      continue;
    }
    uint32_t entryType = 0;
    uint32_t valueType = 0;
    if (!LibpffCall(api.libpff_record_entry_get_entry_type, entry.get(), &entryType) ||
        !LibpffCall(api.libpff_record_entry_get_value_type, entry.get(), &valueType)) {
      continue;
    }
    const auto id = static_cast<uint16_t>(entryType);
    const auto type = static_cast<uint16_t>(valueType);
    if (type == kPropTypeObject || IsExcludedProperty(id, owner)) continue;
    if (leaveOut != nullptr && std::find(leaveOut->begin(), leaveOut->end(), id) != leaveOut->end()) continue;

    ManifestWriter::Prop prop;
    // The id goes in the high half and the type in the low half: id 0x0037 with type 0x001F gives
    // 0x0037001F.
    prop.tag = static_cast<uint32_t>(id) << 16 | type;
    if (id >= kFirstNamedId && !ReadPropertyName(entry.get(), prop)) continue;

    // An empty value has size 0, and libpff then refuses to hand out data.
    size_t size = 0;
    if (!LibpffCall(api.libpff_record_entry_get_data_size, entry.get(), &size)) continue;
    if (!ValueFits(prop.tag, size, owner)) continue;
    // One buffer is reused across entries and reassigned each time, so moving it into the file
    // writer is harmless.
    value.assign(size, '\0');
    if (size > 0 &&
        !LibpffCall(api.libpff_record_entry_get_data, entry.get(), reinterpret_cast<uint8_t*>(value.data()), size)) {
      continue;
    }
    // The file name is `filePrefix` plus "_p", a three-digit number and ".bin". A counter at 4
    // gives "_p005.bin". The counter is shared through the pointer, so numbers are not reused
    // across calls.
    if (size > kInlinePropBytes) {
      // Without a counter or folder, a large value is dropped rather than written inline.
      if (target.fileCounter == nullptr || target.fileFolder.empty()) continue;
      const std::wstring name =
          Utf8ToWide(target.filePrefix + platform::FormatText("_p%03d.bin", ++*target.fileCounter));
      const std::wstring path = target.fileFolder + name;
      const bool stored = target.files != nullptr
                              ? target.files->Write(path, std::move(value), ChunkFileWriter::Kind::kProperty)
                              : WriteStringToFile(path, value);
      if (!stored) continue;
      // The manifest points at `namedFolder` when one is given, even though the file was written
      // under `fileFolder`.
      prop.file = WideToUtf8((target.namedFolder.empty() ? target.fileFolder : target.namedFolder) + name);
    } else {
      prop.data = value;
    }
    out.WriteProp(prop);
    ++written;
  }
  out.EndArray();
  return written;
}

}  // namespace tovrin
