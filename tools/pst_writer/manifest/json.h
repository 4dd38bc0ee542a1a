// A small JSON reader for the manifest: the whole of RFC 8259 (any white
// space, any member order, \uXXXX escapes with surrogate pairs), keeping each
// value's byte position so that errors can say where the problem is. Strings
// stay UTF-8 as written; invalid UTF-8 is left for the caller to repair.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <forward_list>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace pstformat {

// Eight bytes of text loaded as a little-endian word: zero when all eight
// are digits, else the lowest byte that is not zero is the first that is no
// digit (a byte from 0xFA up marks the byte after it too, but it is no
// digit itself). Numbers in a manifest are read eight digits at a time.
inline uint64_t NonDigitBytes(uint64_t w) {
  constexpr uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull, kThrees = 0x3030303030303030ull;
  return ((w & kHigh) ^ kThrees) | (((w + 0x0606060606060606ull) & kHigh) ^ kThrees);
}

// Where the run of ASCII digits that starts at `at` ends (`at` itself when
// there is none), eight bytes at a time.
inline size_t DigitRunEnd(std::string_view text, size_t at) {
  const char* t = text.data();
  const size_t n = text.size();
  if constexpr (std::endian::native == std::endian::little) {
    for (; at + 8 <= n; at += 8) {
      uint64_t w;
      std::memcpy(&w, t + at, 8);
      if (const uint64_t other = NonDigitBytes(w); other != 0) {
        return at + static_cast<size_t>(__builtin_ctzll(other)) / 8;
      }
    }
  }
  while (at < n && static_cast<unsigned char>(t[at] - '0') <= 9) ++at;
  return at;
}

struct JsonValue;

// An element of a deferred array: where it starts and, when it is of the
// usual shape its array was read with (a JsonPairShape), the sizes of its
// number and of its string's text; 0 and 0 for any other element (the
// number of one of the shape has a digit at least).
struct JsonDeferred {
  size_t offset = 0;
  uint32_t numberSize = 0;
  uint32_t textSize = 0;
  bool shaped() const { return numberSize != 0; }
};

// A run of values the parse laid out in its own memory (JsonParse::arena):
// a value's elements, its members or a deferred array's offsets. Values are
// plain data, so a parse's tree is made without an allocation per object or
// array and goes in one piece.
template <typename T>
class JsonList {
 public:
  JsonList() = default;
  JsonList(T* data, size_t size) : data_(data), size_(size) {}
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](size_t i) const { return data_[i]; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

 private:
  T* data_ = nullptr;
  size_t size_ = 0;
};

struct JsonValue {
  // A byte, beside `boolean`: a message is hundreds of values, each built
  // and then copied into the parse's arena.
  enum class Kind : uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  size_t offset = 0;  // byte position of the value in the text
  // The string's value, or the number as written: a view into the parsed
  // text, or into the parse's own copy for a string with escapes. Every
  // message of a manifest is parsed twice, and most of its strings (base64
  // values, bodies, names) need no unescaping: a copy of each was most of
  // the parse's work.
  std::string_view text;
  JsonList<JsonValue> items;                                 // array
  JsonList<JsonDeferred> deferredItems;  // a deferred array's elements (`items` stays empty)
  JsonList<std::pair<std::string_view, JsonValue>> members;  // object, in text order; names as `text`

  // The member named `name` (the last one when repeated), or null.
  const JsonValue* Find(std::string_view name) const;
};

// The memory a parse's lists live in, taken in blocks and given back all at
// once with the parse.
class JsonArena {
 public:
  JsonArena() = default;
  // A moved-from arena holds no room: what it had went with its blocks.
  JsonArena(JsonArena&& other) noexcept { *this = std::move(other); }
  JsonArena& operator=(JsonArena&& other) noexcept {
    if (this != &other) {
      blocks_ = std::move(other.blocks_);
      other.blocks_.clear();
      next_ = std::exchange(other.next_, nullptr);
      left_ = std::exchange(other.left_, 0);
      nextBlock_ = other.nextBlock_;
    }
    return *this;
  }
  ~JsonArena();
  // Blocks grow to this size; a larger one is made only for a list that
  // needs it, and is not kept for the thread's next parse.
  static constexpr size_t kLargestBlock = size_t{4} << 20;
  // Room for `count` values of a plain type (one that needs no destructor).
  template <typename T>
  T* Allocate(size_t count) {
    static_assert(std::is_trivially_destructible_v<T>);
    return static_cast<T*>(Take(count * sizeof(T), alignof(T)));
  }

  struct Block {
    std::unique_ptr<std::byte[]> bytes;
    size_t size = 0;
  };

 private:
  void* Take(size_t bytes, size_t align);
  std::vector<Block> blocks_;
  std::byte* next_ = nullptr;
  size_t left_ = 0;
  size_t nextBlock_ = 16 << 10;
};

const char* JsonKindName(JsonValue::Kind kind);

// The views in `value` are into the parsed text, which must outlive the
// result, and into `unescaped` and `arena`, which move with it.
struct JsonParse {
  JsonValue value;
  JsonArena arena;
  std::string error;  // empty on success, else what is wrong and where
  size_t deferredCount = 0;  // elements of deferred arrays, in all
  // Strings with escapes, as values; most messages have none, and an
  // empty list takes no memory.
  std::forward_list<std::string> unescaped;
};

// Parses a complete JSON text. Nesting deeper than `maxDepth` is an error,
// so a hostile manifest cannot exhaust the stack. The elements of an array
// that is the value of a member named in `deferMembers` are checked but kept
// only as their offsets (`deferredItems`), sixteen bytes each, so that a large
// manifest never sits in memory as a tree; ParseJsonAt reads one of them
// when it is needed. `passed`, when given, learns after each deferred
// element how far the text has been read, so that a mapped text can be
// dropped from memory behind the parse.
//
// With `delimitOnly`, an object or array element of a deferred array is only
// delimited (its strings and brackets followed, much faster than checking
// it), not checked: the result is the same for a valid text, but an invalid
// element may pass. The caller must then parse every deferred element (all
// `deferredCount` of them) and, when one fails or not all were parsed, parse
// the text again without it to learn whether, and where, it is invalid.
JsonParse ParseJson(std::string_view text, int maxDepth = 256, const std::vector<std::string>& deferMembers = {},
                    const std::function<void(size_t)>& passed = {}, bool delimitOnly = false);

// An object of two members written without blanks or escapes, a whole
// number (digits alone) then a string: {"<number>":123,"<text>":"..."},
// the names given here.
struct JsonPairShape {
  std::string_view number;
  std::string_view text;
  // What comes before the number, and between the number and the string's
  // text: `{"<number>":` and `,"<text>":"`.
  std::string Head() const { return "{\"" + std::string(number) + "\":"; }
  std::string Middle() const { return ",\"" + std::string(text) + "\":\""; }
  // The number and the string's text of an element of this shape in `json`.
  std::string_view NumberOf(std::string_view json, const JsonDeferred& e) const {
    return json.substr(e.offset + number.size() + kHeadMarks, e.numberSize);
  }
  std::string_view TextOf(std::string_view json, const JsonDeferred& e) const {
    return json.substr(e.offset + number.size() + kHeadMarks + e.numberSize + text.size() + kMiddleMarks, e.textSize);
  }
  static constexpr size_t kHeadMarks = 4, kMiddleMarks = 5;  // the marks of Head and Middle around the names
};

// Parses the one value that starts at `offset` of `text`; offsets in the
// result and in the error are positions in the whole text. Arrays that are
// the value of a member named in `deferMembers` (when given) are checked
// and kept as their elements' offsets, as ParseJson keeps them. With a
// `usual` shape, only elements of that shape are: checked by the shape
// alone, without the general parse, and kept with the sizes of their
// number and text; any other element is parsed, its value kept in `items`
// in order.
JsonParse ParseJsonAt(std::string_view text, size_t offset, int maxDepth = 256,
                      const std::vector<std::string>* deferMembers = nullptr, const JsonPairShape* usual = nullptr);

}  // namespace pstformat
