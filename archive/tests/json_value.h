// A small JSON reader for tests that look into the manifests the engine
// writes: objects keep their members in order, strings come back as UTF-8
// bytes (\uXXXX escapes, surrogate pairs included, decoded), numbers as
// their text. Throws std::runtime_error on text that is not JSON.
#pragma once

#include <cctype>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text.h"

namespace tovrin::testing {

// Holds one parsed value: `kind` says which field is meaningful. `boolean` is for kBool, `text`
// for kString and kNumber, `items` for kArray and `members` for kObject. A default-constructed
// value is null with every field empty.
struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = Kind::kNull;
  bool boolean = false;
  std::string text;  // string value, or a number's text
  std::vector<JsonValue> items;
  // Members stay in document order, and a name that appears twice is kept twice.
  std::vector<std::pair<std::string, JsonValue>> members;

  // The member's value, or null when there is none.
  const JsonValue* Find(std::string_view name) const {
    // Linear scan in which the first member with the name wins. The pointer aims into `members`
    // and stays valid only while this object is not changed.
    for (const auto& [key, value] : members) {
      if (key == name) return &value;
    }
    return nullptr;
  }
  // The member's items; empty when there is no such array.
  const std::vector<JsonValue>& Array(std::string_view name) const {
    // A static empty vector lets a reference be returned when the member is missing or is not an
    // array. It lives for the whole program.
    static const std::vector<JsonValue> kNone;
    const JsonValue* v = Find(name);
    return v != nullptr && v->kind == Kind::kArray ? v->items : kNone;
  }
  // Returns `text` whatever the member's kind, so a number member gives its digits. A missing,
  // null, bool, array or object member gives an empty string, because the reader fills `text` only
  // for strings and numbers.
  std::string String(std::string_view name) const {
    const JsonValue* v = Find(name);
    return v != nullptr ? v->text : std::string();
  }
};

// Recursive-descent reader over a string_view that must outlive the parse. `at_` is the byte
// offset and only moves forward.
class JsonReader {
 public:
  static JsonValue Parse(std::string_view text) {
    JsonReader reader(text);
    JsonValue value = reader.Value();
    reader.Space();
    // Only whitespace may follow the value. For "1 2" the number 1 is read, `at_` stops at the
    // '2', and the parse fails with "text after the value at byte 2".
    if (reader.at_ != text.size()) reader.Fail("text after the value");
    return value;
  }

 private:
  explicit JsonReader(std::string_view text) : s_(text) {}

  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error("JSON: " + what + " at byte " + std::to_string(at_));
  }
  void Space() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\n' || s_[at_] == '\r' || s_[at_] == '\t')) ++at_;
  }
  // Peek skips whitespace first, so every token test tolerates leading space. At the end of input
  // it throws rather than returning a sentinel.
  char Peek() {
    Space();
    if (at_ >= s_.size()) Fail("unexpected end");
    return s_[at_];
  }
  void Expect(char c) {
    if (Peek() != c) Fail(std::string("expected '") + c + "'");
    ++at_;
  }
  // Does not skip whitespace; callers reach it after a Peek. `substr` clamps at the end, so a
  // short tail just compares unequal and `at_` is left as it was.
  bool Word(std::string_view word) {
    if (s_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  uint32_t Hex4() {
    if (at_ + 4 > s_.size()) Fail("short \\u escape");
    const uint32_t value = static_cast<uint32_t>(std::stoul(std::string(s_.substr(at_, 4)), nullptr, 16));
    at_ += 4;
    return value;
  }
  std::string Str() {
    // Expect allows whitespace before the opening quote, but none is skipped inside the string.
    // Escapes other than those listed, such as \" or \\, add the escaped character as it is.
    Expect('"');
    std::string out;
    while (true) {
      if (at_ >= s_.size()) Fail("unterminated string");
      const char c = s_[at_++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= s_.size()) Fail("unterminated escape");
      const char e = s_[at_++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          uint32_t c1 = Hex4();
          if (c1 >= 0xD800 && c1 < 0xDC00 && Word("\\u")) c1 = 0x10000 + ((c1 - 0xD800) << 10) + (Hex4() - 0xDC00);
          platform::AppendUtf8(out, static_cast<char32_t>(c1));
          break;
        }
        default: out += e;
      }
    }
  }
  JsonValue Value() {
    JsonValue v;
    const char c = Peek();
    if (c == '{') {
      v.kind = JsonValue::Kind::kObject;
      ++at_;
      // An empty object closes at once. Otherwise each member must be followed by ',' or the
      // closing brace.
      if (Peek() == '}') {
        ++at_;
        return v;
      }
      while (true) {
        std::string key = Str();
        Expect(':');
        v.members.emplace_back(std::move(key), Value());
        if (Peek() == ',') {
          ++at_;
          continue;
        }
        Expect('}');
        return v;
      }
    }
    if (c == '[') {
      v.kind = JsonValue::Kind::kArray;
      ++at_;
      if (Peek() == ']') {
        ++at_;
        return v;
      }
      while (true) {
        v.items.push_back(Value());
        if (Peek() == ',') {
          ++at_;
          continue;
        }
        Expect(']');
        return v;
      }
    }
    if (c == '"') {
      v.kind = JsonValue::Kind::kString;
      v.text = Str();
      return v;
    }
    // A failed Word leaves `at_` unchanged, so "false" is tried at the same spot.
    if (Word("true") || Word("false")) {
      v.kind = JsonValue::Kind::kBool;
      // "true" ends in "ue" and "false" in "se", so the last two bytes tell them apart.
      v.boolean = s_[at_ - 1] == 'e' && s_[at_ - 2] == 'u';
      return v;
    }
    // The default kind is already kNull.
    if (Word("null")) return v;
    const size_t start = at_;
    // Any run of digits, signs, dots and e/E is accepted as a number and kept as text. For
    // example, "-1.5e3" is never converted.
    while (at_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[at_])) || s_[at_] == '-' ||
                               s_[at_] == '+' || s_[at_] == '.' || s_[at_] == 'e' || s_[at_] == 'E')) {
      ++at_;
    }
    if (start == at_) Fail("not a value");
    v.kind = JsonValue::Kind::kNumber;
    v.text = std::string(s_.substr(start, at_ - start));
    return v;
  }

  std::string_view s_;
  size_t at_ = 0;
};

}  // namespace tovrin::testing
