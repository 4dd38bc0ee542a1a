// A small JSON reader for the manifest: the whole of RFC 8259 (any white
// space, any member order, \uXXXX escapes with surrogate pairs), keeping each
// value's byte position so that errors can say where the problem is. Strings
// stay UTF-8 as written; invalid UTF-8 is left for the caller to repair.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pstw {

struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  size_t offset = 0;  // byte position of the value in the text
  bool boolean = false;
  std::string text;                                        // string value, or the number as written
  std::vector<JsonValue> items;                            // array
  std::vector<std::pair<std::string, JsonValue>> members;  // object, in text order

  // The member named `name` (the last one when repeated), or null.
  const JsonValue* Find(const std::string& name) const;
};

const char* JsonKindName(JsonValue::Kind kind);

struct JsonParse {
  JsonValue value;
  std::string error;  // empty on success, else what is wrong and where
};

// Parses a complete JSON text. Nesting deeper than `maxDepth` is an error,
// so a hostile manifest cannot exhaust the stack.
JsonParse ParseJson(const std::string& text, int maxDepth = 256);

}  // namespace pstw
