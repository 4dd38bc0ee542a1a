// Reading the name-to-id map's streams (see name_map.h for the layout): each
// entry of the entry stream with its property set and its number or name.
// The writer's map and the engine's reader both read the streams this way;
// each then keeps what it needs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pstformat {

// The map's property context keeps its bucket count, its three streams and
// its hash buckets (one id each, from kPidFirstBucket on) under these ids.
inline constexpr uint16_t kPidBucketCount = 0x0001;
inline constexpr uint16_t kPidGuidStream = 0x0002;
inline constexpr uint16_t kPidEntryStream = 0x0003;
inline constexpr uint16_t kPidStringStream = 0x0004;
inline constexpr uint16_t kPidFirstBucket = 0x1000;

// GUID indexes 1 and 2 stand for these two sets without a stream entry.
extern const std::array<uint8_t, 16> kPsMapi;
extern const std::array<uint8_t, 16> kPsPublicStrings;

// The map's three streams as stored (any may be missing: null, size 0).
struct NameStreams {
  const uint8_t* guids = nullptr;
  size_t guidsSize = 0;
  const uint8_t* entries = nullptr;
  size_t entriesSize = 0;
  const uint8_t* strings = nullptr;
  size_t stringsSize = 0;
};

struct NameEntry {
  uint16_t index = 0;      // the property id less 0x8000
  uint16_t guidIndex = 0;  // 1 PS_MAPI, 2 PS_PUBLIC_STRINGS, 3 on the GUID stream
  bool guidKnown = false;  // whether `guid` is set (the index names a set)
  std::array<uint8_t, 16> guid{};
  bool isString = false;
  uint32_t number = 0;     // the number, or the name's offset in the string stream
  bool nameKnown = false;  // for a string entry, whether its name lies inside the stream
  std::u16string name;
};

// Every whole entry of the entry stream, in stream order.
std::vector<NameEntry> ReadNameEntries(const NameStreams& streams);

}  // namespace pstformat
