// The one model every object of the store is written through: a property bag
// (property id -> typed value). Folders, the store, messages, recipient rows
// and attachments are all property bags; tables are lists of bags.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pstformat/ltp/flat_map.h"
#include "pstformat/ltp/property_types.h"
#include "pstformat/ndb/bytes.h"
#include "pstformat/status.h"

namespace pstformat {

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
  // Its size, its file's when it has one; kIo when that cannot be read.
  Result<uint64_t> SourceSize() const;
  // The value's bytes, read from its file when it has one. Fails with kIo.
  Result<Bytes> Load() const;
};

using PropertyBag = FlatMap<uint16_t, PropValue>;  // by property id, in id order

// kBadInput for a value of a type the format does not define: other
// readers refuse it or fail on it, so it is never written.
Status RequireDefinedType(uint16_t id, uint16_t type);

// Builders for the value kinds the writer sets.
PropValue MakeInt32(uint32_t v);
PropValue MakeBool(bool v);
PropValue MakeInt64(uint64_t v, uint16_t type = kPtInt64);
PropValue MakeBinary(const Bytes& b);
PropValue MakeUnicode(const std::u16string& s);
// UTF-8 text to a Unicode value; invalid sequences become U+FFFD.
PropValue MakeUnicodeUtf8(const std::string& utf8);

// UTF-8 to UTF-16 (invalid sequences become U+FFFD); `repaired` tells whether
// any was replaced.
// Walks well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF), handing each code point to `emit`, which answers whether to go
// on. False at the first byte that is not well formed, or when `emit` stops.
template <class Emit>
bool WalkWellFormedUtf8(std::string_view utf8, Emit&& emit) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      if (!emit(uint32_t{c})) return false;
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07u;
    } else {
      return false;  // a stray continuation byte or an invalid lead byte
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3Fu);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    if (!emit(cp)) return false;
    i += len;
  }
  return true;
}

std::u16string Utf8ToUtf16(std::string_view utf8, bool* repaired = nullptr);
std::string Utf16ToUtf8(const std::u16string& s);
std::u16string BytesToUtf16(const Bytes& b);
Bytes Utf16ToBytes(const std::u16string& s);

}  // namespace pstformat
