/*
 * Finds and rewrites the folder entry ids held in store and folder properties. A table maps each
 * such property id to its type and one of three encodings: a single 24-byte entry id, a
 * multi-valued binary list of them, or persisted data blocks. ForEachNamedFolder splits a value by
 * its encoding and reports each entry id that names a normal or search folder, keyed by property
 * id and position. RemapFolderIds splits values the same way and replaces each entry id with one
 * built from a new store uid and the nid the caller's map gives.
 */
#include "pstformat/messaging/folder_ids.h"

namespace pstformat {

namespace {

// Store: the special folders of the message store. Folders (the Inbox and
// the root folder): the folders Outlook keeps for each item kind, and the
// lists of further ones.
const FolderIdProperty kFolderIdProperties[] = {
    {0x35E0, kPtBinary, FolderIdForm::kEntryId},           // mail root (IPM subtree)
    {0x35E2, kPtBinary, FolderIdForm::kEntryId},           // Outbox
    {0x35E3, kPtBinary, FolderIdForm::kEntryId},           // Deleted Items
    {0x35E4, kPtBinary, FolderIdForm::kEntryId},           // Sent Items
    {0x35E5, kPtBinary, FolderIdForm::kEntryId},           // views
    {0x35E6, kPtBinary, FolderIdForm::kEntryId},           // common views
    {0x35E7, kPtBinary, FolderIdForm::kEntryId},           // search root (finder)
    {0x36D0, kPtBinary, FolderIdForm::kEntryId},           // Calendar
    {0x36D1, kPtBinary, FolderIdForm::kEntryId},           // Contacts
    {0x36D2, kPtBinary, FolderIdForm::kEntryId},           // Journal
    {0x36D3, kPtBinary, FolderIdForm::kEntryId},           // Notes
    {0x36D4, kPtBinary, FolderIdForm::kEntryId},           // Tasks
    {0x36D5, kPtBinary, FolderIdForm::kEntryId},           // Reminders
    {0x36D6, kPtBinary, FolderIdForm::kEntryId},           // Reminders (offline)
    {0x36D7, kPtBinary, FolderIdForm::kEntryId},           // Drafts
    {0x36D8, kPtMultiBinary, FolderIdForm::kEntryIdList},  // Conflicts, Sync Issues, Local and Server Failures, Junk
    {0x36D9, kPtBinary, FolderIdForm::kPersistData},       // RSS Feeds, Suggested Contacts, Conversation Actions, ...
    {0x36E4, kPtMultiBinary, FolderIdForm::kEntryIdList},  // free/busy data and delegate folders
};

// An entry id is 4 flag bytes, a 16-byte uid and a 4-byte nid.
constexpr size_t kEntryIdSize = 24;
constexpr uint16_t kPersistSentinel = 0x0000;
constexpr uint16_t kElementEntryId = 0x0001;

// The property id goes in the upper 32 bits and the part (a list index or a persist block id) in
// the lower 32 bits.
SpecialKey Key(uint16_t id, uint32_t part) { return (static_cast<SpecialKey>(id) << 32) | part; }

// A multi-valued binary value as stored: a count, an offset per value, the
// values.
bool SplitList(const Bytes& v, std::vector<Bytes>& out) {
  out.clear();
  if (v.size() < 4) return false;
  const uint32_t count = Get32(v.data());
  // The offsets table must fit after the count: a 20-byte value allows at most 4 offsets.
  if (count > (v.size() - 4) / 4) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t from = Get32(v.data() + 4 + 4 * i);
    const uint32_t to = i + 1 < count ? Get32(v.data() + 8 + 4 * i) : static_cast<uint32_t>(v.size());
    // Each value starts after the offsets table and runs to the next offset; the last one runs to
    // the end. For example, count 2 with offsets 12 and 36 in a 60-byte value gives bytes [12,36)
    // and [36,60).
    if (from < 4 + 4 * count || to < from || to > v.size()) return false;
    out.emplace_back(v.begin() + from, v.begin() + to);
  }
  return true;
}

// Builds the layout SplitList reads, with offsets starting at 4 + 4n: two 24-byte values get
// offsets 12 and 36, 60 bytes in all. An empty value gets the same offset as the one after it.
Bytes JoinList(const std::vector<Bytes>& values) {
  Bytes v;
  Append32(v, static_cast<uint32_t>(values.size()));
  uint32_t at = static_cast<uint32_t>(4 + 4 * values.size());
  for (const auto& e : values) {
    Append32(v, at);
    at += static_cast<uint32_t>(e.size());
  }
  for (const auto& e : values) v.insert(v.end(), e.begin(), e.end());
  return v;
}

// One persisted block: its id and where its entry-id element's data lies.
struct PersistBlock {
  uint16_t id = 0;
  size_t from = 0, to = 0;        // the whole block
  size_t idFrom = 0, idSize = 0;  // its entry id, when it has one
  bool hasId = false;
};

// Each block is a 2-byte id and a 2-byte size followed by elements, each a 2-byte type, a 2-byte
// size and its data. Only the first entry-id element of a block is recorded, and an element of
// type 0 ends the block's element scan.
bool SplitPersist(const Bytes& v, std::vector<PersistBlock>& out) {
  out.clear();
  size_t at = 0;
  while (at + 4 <= v.size()) {
    PersistBlock b;
    b.from = at;
    b.id = static_cast<uint16_t>(Get16(v.data() + at));
    const size_t size = Get16(v.data() + at + 2);
    // A block id of 0 ends the list successfully, and whatever bytes follow it are not examined.
    if (b.id == kPersistSentinel) return true;
    if (at + 4 + size > v.size()) return false;
    size_t e = at + 4;
    while (e + 4 <= at + 4 + size) {
      const uint16_t element = static_cast<uint16_t>(Get16(v.data() + e));
      const size_t elementSize = Get16(v.data() + e + 2);
      if (e + 4 + elementSize > at + 4 + size) return false;
      if (element == kElementEntryId && !b.hasId) {
        b.hasId = true;
        b.idFrom = e + 4;
        b.idSize = elementSize;
      }
      if (element == 0) break;  // the element sentinel
      e += 4 + elementSize;
    }
    at += 4 + size;
    b.to = at;
    out.push_back(b);
  }
  // Without a sentinel, the blocks must end exactly at the value's end; 1 to 3 leftover bytes
  // fail.
  return at == v.size();
}

}  // namespace

const FolderIdProperty* FindFolderIdProperty(uint16_t id) {
  for (const auto& p : kFolderIdProperties) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

bool ParseFolderEntryId(const Bytes& value, Bytes& uid, Nid& nid) {
  if (value.size() != kEntryIdSize) return false;
  // The uid is bytes 4 to 19 and the nid bytes 20 to 23. Both are filled even when the nid's type
  // then rejects the entry.
  uid.assign(value.begin() + 4, value.begin() + 20);
  nid = Get32(value.data() + 20);
  const uint32_t type = NidType(nid);
  return type == kNidTypeNormalFolder || type == kNidTypeSearchFolder;
}

Bytes MakeEntryId(const Bytes& uid, Nid nid) {
  Bytes e;
  e.reserve(kEntryIdSize);
  // The flags are written as zero; RemapFolderIds copies the original flags over them.
  Append32(e, 0);  // flags
  AppendBytes(e, uid.data(), uid.size());
  Append32(e, nid);
  return e;
}

void ForEachNamedFolder(uint16_t id, uint16_t type, const Bytes& value,
                        const std::function<void(SpecialKey, const Bytes& uid, Nid nid)>& visit) {
  const FolderIdProperty* p = FindFolderIdProperty(id);
  // Properties that are not in the table, or whose type differs from the table's, name no folder.
  // Values that fail to split are skipped silently.
  if (!p || p->type != type) return;
  Bytes uid;
  Nid nid = 0;
  switch (p->form) {
    case FolderIdForm::kEntryId:
      if (ParseFolderEntryId(value, uid, nid)) visit(Key(id, 0), uid, nid);
      return;
    case FolderIdForm::kEntryIdList: {
      std::vector<Bytes> list;
      if (!SplitList(value, list)) return;
      for (size_t i = 0; i < list.size(); ++i) {
        if (ParseFolderEntryId(list[i], uid, nid)) visit(Key(id, static_cast<uint32_t>(i)), uid, nid);
      }
      return;
    }
    case FolderIdForm::kPersistData: {
      std::vector<PersistBlock> blocks;
      if (!SplitPersist(value, blocks)) return;
      for (const auto& b : blocks) {
        if (!b.hasId) continue;
        const Bytes e(value.begin() + static_cast<long>(b.idFrom), value.begin() + static_cast<long>(b.idFrom + b.idSize));
        if (ParseFolderEntryId(e, uid, nid)) visit(Key(id, b.id), uid, nid);
      }
      return;
    }
  }
}

// For a single entry id, the result is false when it does not parse or the map gives no copy. A
// list or persisted value is rewritten, and true returned, only when at least one of its entry ids
// maps.
bool RemapFolderIds(uint16_t id, uint16_t type, Bytes& value, const Bytes& newUid,
                    const std::function<bool(const Bytes& uid, Nid nid, Nid& copy)>& map) {
  const FolderIdProperty* p = FindFolderIdProperty(id);
  if (!p || p->type != type) return true;  // names no folder: kept as it is
  auto remap = [&](const Bytes& in, Bytes& out) {
    Bytes uid;
    Nid nid = 0, copy = 0;
    if (!ParseFolderEntryId(in, uid, nid) || !map(uid, nid, copy)) return false;
    out = MakeEntryId(newUid, copy);
    std::copy(in.begin(), in.begin() + 4, out.begin());  // the flags as they were
    return true;
  };
  switch (p->form) {
    case FolderIdForm::kEntryId:
      return remap(value, value);
    case FolderIdForm::kEntryIdList: {
      std::vector<Bytes> list;
      if (!SplitList(value, list)) return false;
      bool any = false;
      for (auto& e : list) {
        // Empty entries stay empty and count neither as mapped nor as failed.
        if (e.empty()) continue;
        if (remap(e, e)) {
          any = true;
        } else {
          // An entry that does not map is emptied, so the list keeps its count and the positions
          // of the others.
          e.clear();
        }
      }
      if (any) value = JoinList(list);
      return any;
    }
    case FolderIdForm::kPersistData: {
      std::vector<PersistBlock> blocks;
      if (!SplitPersist(value, blocks)) return false;
      Bytes out;
      bool any = false;
      for (const auto& b : blocks) {
        const Bytes e(value.begin() + static_cast<long>(b.idFrom), value.begin() + static_cast<long>(b.idFrom + b.idSize));
        Bytes mapped;
        // A block with no entry id, or one that does not map, is left out of the rewritten value
        // entirely.
        if (!b.hasId || !remap(e, mapped)) continue;
        // Same size as before (both are 24-byte entry ids), so the block's
        // sizes stay right.
        out.insert(out.end(), value.begin() + static_cast<long>(b.from), value.begin() + static_cast<long>(b.idFrom));
        out.insert(out.end(), mapped.begin(), mapped.end());
        out.insert(out.end(), value.begin() + static_cast<long>(b.idFrom + b.idSize),
                   value.begin() + static_cast<long>(b.to));
        any = true;
      }
      if (!any) return false;
      // The rewritten blocks end with a sentinel block of id 0 and size 0.
      Append16(out, kPersistSentinel);
      Append16(out, 0);
      value = std::move(out);
      return true;
    }
  }
  // Reached only for a form outside the three cases above, leaving the value unchanged.
  return true;
}

}  // namespace pstformat
