// The one model every object of the store is written through: a property bag
// (property id -> typed value). Folders, the store, messages, recipient rows
// and attachments are all property bags; tables are lists of bags.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "pstformat/ndb/bytes.h"

namespace pstw {

enum PropType : uint16_t {
  kPtInt16 = 0x0002,
  kPtInt32 = 0x0003,
  kPtFloat = 0x0004,
  kPtDouble = 0x0005,
  kPtCurrency = 0x0006,
  kPtAppTime = 0x0007,
  kPtError = 0x000A,
  kPtBoolean = 0x000B,
  kPtObject = 0x000D,
  kPtInt64 = 0x0014,
  kPtString8 = 0x001E,
  kPtUnicode = 0x001F,
  kPtSysTime = 0x0040,
  kPtGuid = 0x0048,
  kPtBinary = 0x0102,
  kPtMultiValued = 0x1000,  // the flag that makes any of the above a list
  kPtMultiBinary = 0x1102,
};

// Bytes a fixed-size type takes in a row or inline; 0 for variable-size types.
uint32_t FixedSize(uint16_t type);
inline bool IsVariable(uint16_t type) { return FixedSize(type) == 0; }

// One value in its on-disk form (little-endian integers, UTF-16LE text
// without terminator). A value may instead name a file whose bytes are the
// value, so that large attachment data is streamed and never held whole.
struct PropValue {
  uint16_t type = 0;
  // An object value (kPtObject) whose data (or file) is the object's
  // content, to be written as a sub-node of its own; otherwise an object's
  // data is already its reference (sub-node id and size). Beside `type`, so
  // that a value takes no more room than the two alone did.
  bool objectContent = false;
  Bytes data;
  std::string sourceFile;  // when set, the value is this file's content
  uint64_t SourceSize() const;
  // The value's bytes, read from its file when it has one. Throws kIo.
  Bytes Load() const;
};

using PropertyBag = std::map<uint16_t, PropValue>;  // by property id

// Builders for the value kinds the writer sets.
PropValue MakeInt32(uint32_t v);
PropValue MakeBool(bool v);
PropValue MakeInt64(uint64_t v, uint16_t type = kPtInt64);
PropValue MakeBinary(const Bytes& b);
PropValue MakeUnicode(const std::u16string& s);
// UTF-8 text to a Unicode value; invalid sequences become U+FFFD.
PropValue MakeUnicodeUtf8(const std::string& utf8);

inline uint32_t PropTag(uint16_t id, uint16_t type) { return (static_cast<uint32_t>(id) << 16) | type; }

// UTF-8 to UTF-16 (invalid sequences become U+FFFD); `repaired` tells whether
// any was replaced.
std::u16string Utf8ToUtf16(const std::string& utf8, bool* repaired = nullptr);
std::string Utf16ToUtf8(const std::u16string& s);
std::u16string BytesToUtf16(const Bytes& b);
Bytes Utf16ToBytes(const std::u16string& s);

}  // namespace pstw
