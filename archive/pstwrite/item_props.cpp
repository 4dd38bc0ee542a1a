#include "archive/pstwrite/item_props.h"

#include <algorithm>
#include <cstdio>

#include "archive/pstwrite/chunk_files.h"
#include "archive/pstwrite/left_out.h"
#include "archive/pstwrite/raw_value.h"
#include "enginecore/whole_files.h"
#include "platform/format.h"

namespace tovrin {
namespace {

constexpr uint16_t kFirstNamedId = 0x8000;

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

// The name of a named property as the manifest gives it; false when it has
// none.
bool TakePropertyName(const SourceEntry& entry, ManifestWriter::Prop& prop) {
  if (!entry.named) return false;
  prop.guid = GuidText(entry.name.guid);
  prop.nameRank = entry.name.rank;
  if (entry.name.numeric) {
    prop.hasLid = true;
    prop.lid = entry.name.number;
    return true;
  }
  std::string name = entry.name.text;
  while (!name.empty() && name.back() == '\0') name.pop_back();
  prop.name = std::move(name);
  return !prop.name.empty();
}

// False, noting the value as left out, when its size does not fit its type.
bool ValueFits(uint32_t tag, size_t size, PropOwner owner) {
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
  static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  std::string text(36, '-');
  size_t at = 0;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) ++at;  // the dashes
    text[at++] = kHex[b[kOrder[i]] >> 4];
    text[at++] = kHex[b[kOrder[i]] & 15];
  }
  return text;
}

int WriteItemProps(SourceItem& item, int recordSet, PropOwner owner, const PropsTarget& target,
                   const std::vector<uint16_t>* leaveOut) {
  if (target.out == nullptr) return 0;
  int count = 0;
  if (item.EntryCount(recordSet, count) != Got::kValue) return 0;

  ManifestWriter& out = *target.out;
  out.BeginProps();
  int written = 0;
  std::string value;
  std::string nameless;  // the ids of named properties the source's map names not
  int namelessCount = 0;
  for (int i = 0; i < count; ++i) {
    SourceEntry entry;
    if (item.Entry(recordSet, i, entry) != Got::kValue) {
      NoteLeftOut(platform::FormatText(kLeftOutEntry, i, OwnerName(owner)));
      continue;
    }
    const uint32_t entryType = entry.entryType;
    const uint32_t valueType = entry.valueType;
    const auto id = static_cast<uint16_t>(entryType);
    const auto type = static_cast<uint16_t>(valueType);
    if (type == kPropTypeObject || IsExcludedProperty(id, owner)) continue;
    if (leaveOut != nullptr && std::find(leaveOut->begin(), leaveOut->end(), id) != leaveOut->end()) continue;

    ManifestWriter::Prop prop;
    prop.tag = static_cast<uint32_t>(id) << 16 | type;
    // A named property's id means something only through the source's
    // name-to-id map; one the map does not name has no name to be written
    // under in the copy, whose map would not name it either.
    if (id >= kFirstNamedId && !TakePropertyName(entry, prop)) {
      nameless += platform::FormatText(namelessCount++ == 0 ? "0x%04X" : ", 0x%04X", id);
      continue;
    }

    // An empty value has size 0 and no data to hand out.
    const size_t size = entry.size;
    if (!ValueFits(prop.tag, size, owner)) continue;
    value.clear();
    if (size > 0 && item.EntryData(recordSet, i, value) != Got::kValue) {
      NoteLeftOut(platform::FormatText(kLeftOutValue, id, OwnerName(owner), kLeftOutUnreadableValue));
      continue;
    }
    if (size > kInlinePropBytes) {
      if (target.fileCounter == nullptr || target.fileFolder.empty()) continue;
      const std::string name = target.filePrefix + platform::FormatText("_p%03d.bin", ++*target.fileCounter);
      const std::string path = target.fileFolder + name;
      const bool stored = target.files != nullptr
                              ? target.files->Write(path, std::move(value), ChunkFileWriter::Kind::kProperty)
                              : WriteStringToFile(path, value);
      if (!stored) continue;
      prop.file = (target.namedFolder.empty() ? target.fileFolder : target.namedFolder) + name;
    } else {
      prop.data = std::move(value);
    }
    out.WriteProp(prop);
    ++written;
  }
  out.EndArray();
  if (namelessCount > 0) {
    NoteLeftOut(platform::FormatText(kLeftOutNameless, OwnerName(owner), namelessCount, nameless.c_str()));
  }
  return written;
}

}  // namespace tovrin
