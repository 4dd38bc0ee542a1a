// The property types of the format: their codes, the size each fixed-size
// type takes, and which codes the format defines at all. A value of a code it
// does not define is damage: readers leave it out, writers refuse it.
#pragma once

#include <cstdint>

namespace pstformat {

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
  kPtServerId = 0x00FB,
  kPtRestriction = 0x00FD,
  kPtRuleAction = 0x00FE,
  kPtBinary = 0x0102,
  kPtMultiValued = 0x1000,  // the flag that makes any of the above a list
  kPtMultiBinary = 0x1102,
};

// Bytes a fixed-size type takes in a row or inline; 0 for variable-size types.
// Inline: every value written and read asks, several times over.
inline uint32_t FixedSize(uint16_t type) {
  switch (type) {
    case kPtBoolean:
      return 1;
    case kPtInt16:
      return 2;
    case kPtInt32:
    case kPtFloat:
    case kPtError:
      return 4;
    case kPtDouble:
    case kPtCurrency:
    case kPtAppTime:
    case kPtInt64:
    case kPtSysTime:
      return 8;
    default:
      return 0;
  }
}
inline bool IsVariable(uint16_t type) { return FixedSize(type) == 0; }
// Fixed-size values of four bytes or fewer sit in a property context's
// record itself; every other value is referenced from it.
inline bool IsInlineInRecord(uint16_t type) {
  const uint32_t f = FixedSize(type);
  return f > 0 && f <= 4;
}

// Whether a value of `size` bytes can be stored as `type`: a fixed-size
// type's value has that size (a type of up to four bytes may come in up to
// four, as a row's slot holds it), a multi-valued fixed-size value is a
// whole number of values (GUIDs count as 16 bytes each). Variable-size
// values fit at any size. Readers and writers each word the misfit their
// own way.
struct SizeMisfit {
  enum class Kind { kNone, kFixed, kWholeValues };
  Kind kind = Kind::kNone;
  uint32_t unit = 0;  // the fixed size, or the size of each value
  explicit operator bool() const { return kind != Kind::kNone; }
};
SizeMisfit CheckValueSize(uint16_t type, uint64_t size);

// Whether the format defines `type` (a single-valued type, or the
// multi-valued form of one that has it).
bool IsDefinedType(uint16_t type);

// Whether a table can lay out a column of `tag`: an id below the named
// range (a named id means nothing outside its file's map), not an object,
// and of a type the format defines. The engine keeps only such columns and
// the writer refuses any other, so both ask here.
inline bool IsLayableColumnTag(uint32_t tag) {
  const auto type = static_cast<uint16_t>(tag & 0xFFFF);
  return (tag >> 16) < 0x8000 && type != kPtObject && IsDefinedType(type);
}

inline uint32_t PropTag(uint16_t id, uint16_t type) { return (static_cast<uint32_t>(id) << 16) | type; }

}  // namespace pstformat
