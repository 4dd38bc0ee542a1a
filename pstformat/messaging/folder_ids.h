// Properties of the store and of folders whose values name folders of the
// store by entry id (4 flag bytes, the store's provider id, the folder's
// node id): the special folders (mail root, Deleted Items, Sent Items,
// Calendar, Contacts, ...). Copied from another store they would name
// whatever node has that number here, so they are pointed at the copies of
// the folders they named, or left out when that folder was not copied.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "pstformat/ltp/property.h"
#include "pstformat/ndb/format.h"

namespace pstformat {

enum class FolderIdForm {
  kEntryId,      // one entry id (binary)
  kEntryIdList,  // a list of entry ids (multi-valued binary), each position with its own meaning
  kPersistData,  // blocks of persisted data, each with an id and an entry-id element
};

struct FolderIdProperty {
  uint16_t id;
  uint16_t type;
  FolderIdForm form;
};

// The known ones, or null.
const FolderIdProperty* FindFolderIdProperty(uint16_t id);

// A 24-byte entry id of a folder in a store: false when `value` is not one.
bool ParseFolderEntryId(const Bytes& value, Bytes& uid, Nid& nid);
Bytes MakeEntryId(const Bytes& uid, Nid nid);

// Where a value names a folder: the property, and the position in a list or
// the persisted block's id; the same place in two stores names the same
// special folder.
using SpecialKey = uint64_t;

// Calls `visit` for each folder the value of property `id` names.
void ForEachNamedFolder(uint16_t id, uint16_t type, const Bytes& value,
                        const std::function<void(SpecialKey, const Bytes& uid, Nid nid)>& visit);

// Points each folder the value names at its copy: `map` gives the copy's
// node id for a source folder's provider id and node id, or false when the
// folder was not copied. A single entry id naming no copy, a list with no
// element naming one, persisted data with no block naming one: false, and
// the property is to be left out. In a list an element naming no copy
// becomes empty (positions keep their meaning); such a persisted block is
// left out.
bool RemapFolderIds(uint16_t id, uint16_t type, Bytes& value, const Bytes& newUid,
                    const std::function<bool(const Bytes& uid, Nid nid, Nid& copy)>& map);

}  // namespace pstformat
