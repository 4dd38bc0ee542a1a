// Every property of an item as the manifest carries it raw: each record
// entry of one record set (the item's own properties, or one recipient row)
// with its tag and its bytes as the source stores them, a named property
// with its GUID and its number or name. Read once per item, straight into
// the manifest; values above kInlinePropBytes go to files of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/source/archive_source.h"
#include "archive/pstwrite/manifest_writer.h"

namespace tovrin {

class ChunkFileWriter;

// Which object a record set belongs to.
enum class PropOwner : uint8_t {
  kStore = 1,
  kFolder = 2,
  kMessage = 4,
  kRecipient = 8,
  kAttachment = 16,
};

// A source property that is not carried raw, and why. Only properties that
// name the source file's own structure are left out: what they say is true
// of the source's nodes and tables, not of the copy's, and the writer sets
// its own.
struct ExcludedProperty {
  uint16_t id;
  uint8_t owners;  // PropOwner bits
  const char* reason;
};

inline constexpr uint8_t kAllOwners = 0x1F;

inline constexpr ExcludedProperty kExcludedProperties[] = {
    {0x67F1, kAllOwners, "the node a search-folder row stands for in the source"},
    {0x67F2, kAllOwners, "a row's identifier in a table of the source"},
    {0x67F3, kAllOwners, "a row's version in a table of the source"},
    {0x3602, static_cast<uint8_t>(PropOwner::kFolder), "the number of items in the source folder's table"},
    {0x3603, static_cast<uint8_t>(PropOwner::kFolder), "the number of unread items in the source folder's table"},
    {0x3617, static_cast<uint8_t>(PropOwner::kFolder), "the number of associated items in the source folder"},
    {0x360A, static_cast<uint8_t>(PropOwner::kFolder), "whether the source folder's hierarchy table has rows"},
    {0x3701, static_cast<uint8_t>(PropOwner::kAttachment),
     "the attachment's data: its bytes travel as the attachment's file, an attached message as its message"},
};

// Beyond the table: a value of type object (0x000D) is the identifier of a
// node of the source file, and a named property (id 0x8000 and above) whose
// name libpff cannot give has an id that means nothing outside the source.
inline constexpr uint16_t kPropTypeObject = 0x000D;

// True when `id` of an object of `owner` is in kExcludedProperties.
bool IsExcludedProperty(uint16_t id, PropOwner owner);

// Values larger than this go to a file beside the attachment files.
inline constexpr size_t kInlinePropBytes = 32 * 1024;

// Where the values of one object's properties go.
struct PropsTarget {
  ManifestWriter* out = nullptr;
  // The folder of the chunk's files (with its trailing '/'), and the prefix
  // of this object's file names: a property file is `filePrefix` +
  // "_p%03d.bin", numbered by `fileCounter`, which the object's recipients
  // share with it.
  std::string fileFolder;  // the file system's bytes, as namedFolder
  // The folder the manifest names for those files when they are written
  // elsewhere first and moved there before the writer reads them; empty:
  // `fileFolder`.
  std::string namedFolder;
  std::string filePrefix;
  int* fileCounter = nullptr;
  // Not null: the files are handed to it rather than written here.
  ChunkFileWriter* files = nullptr;
};

// Writes the "props" member for record set `recordSet` of `item`: every
// entry but the excluded ones and those `leaveOut` names (ids; null: none).
// Entries that cannot be read are skipped; a value that cannot be written
// to its file is left out. Returns the number of properties written.
int WriteItemProps(SourceItem& item, int recordSet, PropOwner owner, const PropsTarget& target,
                   const std::vector<uint16_t>* leaveOut = nullptr);

// The GUID text "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" of 16 bytes as stored
// (the first three fields little-endian).
std::string GuidText(const uint8_t* bytes);

}  // namespace tovrin
