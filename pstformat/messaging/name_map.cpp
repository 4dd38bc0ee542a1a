/*
 * Keeps the store's name-to-id map. It loads the map's property bag, indexes every readable entry
 * by property set and by numeric id or name, and hands out property ids as 0x8000 plus the entry's
 * index. Names not yet known are appended to the entry, GUID and string streams, and to their hash
 * bucket's records in `added_`. Save lays those records onto the loaded bag. Known hands out a
 * copy of the index whose lookups never add names.
 */
#include "pstformat/messaging/name_map.h"

#include "pstformat/ndb/crc.h"
#include "pstformat/ndb/errors.h"

namespace pstformat {

namespace {
constexpr uint32_t kDefaultBuckets = 251;
// Property ids run from 0x8000 to 0xFFFF.
constexpr uint32_t kMaxIndex = 0x7FFF;
// The GUID field has 15 bits; indexes 0-2 are not stream positions.
constexpr size_t kMaxGuids = 0x7FFF - 3;

const Bytes* Binary(const PropertyBag& bag, uint16_t id) {
  auto it = bag.find(id);
  return it != bag.end() && it->second.type == kPtBinary ? &it->second.data : nullptr;
}
}  // namespace

uint32_t NameCrc(const std::u16string& name) {
  const Bytes b = Utf16ToBytes(name);
  return Crc32(b.data(), b.size());
}

// A numeric name's key ignores its name text and a string name's key ignores its lid, so leftover
// values in those fields cannot split one name into two keys.
NameMap::Key NameMap::KeyOf(const PropertyName& n) {
  return Key{n.guid, n.isString, n.isString ? 0 : n.lid, n.isString ? n.name : std::u16string()};
}

void NameMap::LoadEmpty() {
  bag_.clear();
  bag_[kPidBucketCount] = MakeInt32(kDefaultBuckets);
  guids_.clear();
  entries_.clear();
  strings_.clear();
  ids_.clear();
  added_.clear();
  buckets_ = kDefaultBuckets;
  nextIndex_ = 0;
  changed_ = false;
}

void NameMap::LoadOrThrow(const PropertyBag& bag) {
  // Clearing first means nothing from an earlier load survives. The loaded bag then replaces the
  // default bucket count. If a throw follows, the map keeps this bag with empty streams, and Load
  // reports the throw as a Status.
  LoadEmpty();
  bag_ = bag;
  auto count = bag.find(kPidBucketCount);
  if (count == bag.end() || count->second.type != kPtInt32 || count->second.data.size() < 4 ||
      Get32(count->second.data.data()) == 0) {
    ThrowDamaged("the name-to-id map has no bucket count");
  }
  buckets_ = Get32(count->second.data.data());
  const Bytes* guids = Binary(bag, kPidGuidStream);
  const Bytes* entries = Binary(bag, kPidEntryStream);
  const Bytes* strings = Binary(bag, kPidStringStream);
  // The GUID and entry streams must hold whole 16- and 8-byte records, while the string stream may
  // have any size. A missing or non-binary stream counts as empty.
  if ((guids && guids->size() % 16) || (entries && entries->size() % 8)) {
    ThrowDamaged("the name-to-id map's GUID or entry stream has a bad size");
  }
  if (guids) {
    for (size_t i = 0; i < guids->size(); i += 16) {
      std::array<uint8_t, 16> g;
      std::copy(guids->begin() + static_cast<long>(i), guids->begin() + static_cast<long>(i + 16), g.begin());
      guids_.push_back(g);
    }
  }
  if (entries) entries_ = *entries;
  if (strings) strings_ = *strings;
  NameStreams streams;
  streams.guids = guids ? guids->data() : nullptr;
  streams.guidsSize = guids ? guids->size() : 0;
  streams.entries = entries_.data();
  streams.entriesSize = entries_.size();
  streams.strings = strings_.data();
  streams.stringsSize = strings_.size();
  for (const NameEntry& e : ReadNameEntries(streams)) {
    // Skipped entries also raise `nextIndex_`, so a new name never reuses an index in the stream:
    // with indexes 0 and 5, the next name gets 6.
    nextIndex_ = std::max<uint32_t>(nextIndex_, e.index + 1u);
    // An entry that names nothing this writer can look up keeps its index.
    if (!e.guidKnown || (e.isString && !e.nameKnown)) continue;
    PropertyName n;
    n.guid = e.guid;
    n.isString = e.isString;
    if (n.isString) {
      n.name = e.name;
    } else {
      n.lid = e.number;
    }
    // One key can carry several indexes in stream order; a name's rank is its position in that
    // list.
    ids_[KeyOf(n)].push_back(e.index);
  }
}

Status NameMap::Load(const PropertyBag& bag) {
  return Guard([&] { LoadOrThrow(bag); });
}

NameMap::Snapshot NameMap::Known() const {
  Snapshot s;
  s.ids_ = ids_;
  return s;
}

bool NameMap::Snapshot::Find(const PropertyName& name, uint16_t& id) const {
  auto it = ids_.find(KeyOf(name));
  // A rank beyond the list counts as not found, because a snapshot never adds names.
  if (it == ids_.end() || it->second.size() <= name.rank) return false;
  id = static_cast<uint16_t>(0x8000 + it->second[name.rank]);
  return true;
}

uint16_t NameMap::IdOfOrThrow(const PropertyName& name) {
  auto it = ids_.find(KeyOf(name));
  // Ranks below the one asked for are added first, so that every run that
  // adds to the file gives one rank the same id.
  while (it == ids_.end() || it->second.size() <= name.rank) {
    Add(name);
    it = ids_.find(KeyOf(name));
  }
  return static_cast<uint16_t>(0x8000 + it->second[name.rank]);
}

uint16_t NameMap::Add(const PropertyName& name) {
  // Index 0x7FFF is the last one handed out, which gives property id 0xFFFF.
  if (nextIndex_ > kMaxIndex) ThrowBadInput("the store's name-to-id map is full: no property id is left for a new name");
  uint16_t g;
  if (name.guid == kPsMapi) {
    g = 1;
  } else if (name.guid == kPsPublicStrings) {
    g = 2;
  } else {
    size_t i = 0;
    while (i < guids_.size() && guids_[i] != name.guid) ++i;
    if (i == guids_.size()) {
      if (i >= kMaxGuids) ThrowBadInput("the store's name-to-id map holds as many property sets as it can");
      guids_.push_back(name.guid);
    }
    g = static_cast<uint16_t>(3 + i);
  }
  const uint16_t field = static_cast<uint16_t>((g << 1) | (name.isString ? 1 : 0));
  const uint16_t index = static_cast<uint16_t>(nextIndex_++);
  uint32_t number = name.lid, hashed = name.lid;
  if (name.isString) {
    // Names start on 4-byte boundaries; a stream may end without padding
    // after its last one.
    while (strings_.size() % 4) strings_.push_back(0);
    number = static_cast<uint32_t>(strings_.size());
    const Bytes text = Utf16ToBytes(name.name);
    Append32(strings_, static_cast<uint32_t>(text.size()));
    strings_.insert(strings_.end(), text.begin(), text.end());
    while (strings_.size() % 4) strings_.push_back(0);
    // Buckets hash the lid for a numeric name and the CRC of the UTF-16 bytes for a string name.
    hashed = NameCrc(name.name);
  }
  Append32(entries_, number);
  Append16(entries_, field);
  Append16(entries_, index);
  // A bucket record has the entry's layout, but with the hash where the entry has the number or
  // offset.
  Bytes& bucket = added_[static_cast<uint16_t>(kPidFirstBucket + NameBucket(hashed, field, buckets_))];
  Append32(bucket, hashed);
  Append16(bucket, field);
  Append16(bucket, index);
  ids_[KeyOf(name)].push_back(index);
  changed_ = true;
  return static_cast<uint16_t>(0x8000 + index);
}

Result<uint16_t> NameMap::IdOf(const PropertyName& name) {
  return Guard([&] { return IdOfOrThrow(name); });
}

// The three streams are rewritten whole. `added_` is not cleared, and each Save starts again from
// the loaded bag, so bucket records are not doubled across saves.
PropertyBag NameMap::Save() const {
  PropertyBag bag = bag_;
  Bytes guids;
  for (const auto& g : guids_) guids.insert(guids.end(), g.begin(), g.end());
  bag[kPidGuidStream] = MakeBinary(guids);
  bag[kPidEntryStream] = MakeBinary(entries_);
  bag[kPidStringStream] = MakeBinary(strings_);
  for (const auto& [id, records] : added_) {
    PropValue& v = bag[id];
    // An existing bucket value that is not binary is replaced by an empty one before the new
    // records are appended.
    if (v.type != kPtBinary) v = MakeBinary({});
    v.data.insert(v.data.end(), records.begin(), records.end());
  }
  return bag;
}

}  // namespace pstformat
