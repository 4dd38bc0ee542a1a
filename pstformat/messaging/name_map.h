// The store's name-to-id map (node 0x61): which named property (a property
// set GUID with a number or a name) each property id from 0x8000 up stands
// for in this file. Properties of the same name must keep one id across
// every run that adds to the file, so the map is read from the seed, names
// are looked up in it, and new names are added after the ones it has.
//
// On disk it is a property context: the GUIDs (0x0002, 16 bytes each), the
// entries (0x0003, 8 bytes each: the number or the name's offset in the
// string stream; the GUID index shifted left by one with the string flag in
// bit 0; the property index, id - 0x8000), the names (0x0004, each a 4-byte
// length and UTF-16LE text, padded to 4 bytes) and hash buckets (0x1000 +
// n) holding the same entries again, a number or the CRC of a name in
// place of the offset, so that a reader finds a name without a search.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "pstformat/ltp/property.h"
#include "pstformat/messaging/name_entries.h"

namespace pstformat {

struct PropertyName {
  std::array<uint8_t, 16> guid{};  // as stored
  bool isString = false;
  uint32_t lid = 0;     // when !isString
  std::u16string name;  // when isString
  // Which of the map's entries of this name is meant, in the order they
  // were added: 0 for the first, the one a lookup by name finds. A source
  // whose map names one property under several ids keeps them apart this
  // way, so that two values of one item under those ids stay two.
  uint16_t rank = 0;
};

// The bucket a map record hashes to: its number (or name CRC) XOR its GUID
// field, modulo the bucket count.
inline uint32_t NameBucket(uint32_t key, uint16_t guidField, uint32_t buckets) {
  return (key ^ guidField) % buckets;
}
// The CRC a bucket record holds for a string name.
uint32_t NameCrc(const std::u16string& name);

class NameMap {
 public:
  // Takes the map's property context. Fails with kDamaged when its streams
  // are malformed.
  Status Load(const PropertyBag& bag);
  // A map for a store that has none: no names yet.
  void LoadEmpty();
  // The property id of `name` in this file, 0x8000 and above; a new name is
  // added, and a rank the map lacks adds entries of that name up to it.
  // Fails with kBadInput when the map holds as many names as ids exist.
  Result<uint16_t> IdOf(const PropertyName& name);
  // The names the map has now, to be looked up from other threads while the
  // map itself goes on changing.
  class Snapshot {
   public:
    // False for a name the map did not have when the snapshot was taken.
    bool Find(const PropertyName& name, uint16_t& id) const;

   private:
    friend class NameMap;
    std::map<std::tuple<std::array<uint8_t, 16>, bool, uint32_t, std::u16string>, std::vector<uint16_t>> ids_;
  };
  Snapshot Known() const;
  bool changed() const { return changed_; }
  size_t size() const { return entries_.size() / 8; }
  // The map's property context with the added names in every stream and
  // bucket.
  PropertyBag Save() const;

 private:
  void LoadOrThrow(const PropertyBag& bag);
  uint16_t IdOfOrThrow(const PropertyName& name);
  using Key = std::tuple<std::array<uint8_t, 16>, bool, uint32_t, std::u16string>;
  static Key KeyOf(const PropertyName& n);
  uint16_t Add(const PropertyName& name);
  PropertyBag bag_;
  std::vector<std::array<uint8_t, 16>> guids_;
  Bytes entries_, strings_;
  std::map<Key, std::vector<uint16_t>> ids_;  // name -> its property indexes, by rank
  std::map<uint16_t, Bytes> added_;  // bucket property id -> records to add
  uint32_t buckets_ = 0;
  uint32_t nextIndex_ = 0;
  bool changed_ = false;
};

}  // namespace pstformat
