// A value as a reader finds it in a property or table context: its id, type
// and bytes, where a large value kept in a sub-node may be left unread until
// it is asked for.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "pstformat/ndb/bytes.h"
#include "pstformat/ndb/format.h"

namespace pstformat {

// A value's bytes. Most values are a few bytes (numbers, flags, times,
// short texts) and an item has dozens of them: those are kept inline rather
// than each in an allocation of its own.
class ValueBytes {
 public:
  ValueBytes() = default;
  ValueBytes& operator=(Bytes&& bytes) {
    if (bytes.size() <= kInline) {
      assign(bytes.data(), bytes.data() + bytes.size());
    } else {
      heap_ = std::move(bytes);
      size_ = heap_.size();
    }
    return *this;
  }
  void assign(const uint8_t* first, const uint8_t* last) {
    size_ = static_cast<size_t>(last - first);
    if (size_ <= kInline) {
      if (size_ > 0) std::memcpy(inline_, first, size_);
    } else {
      heap_.assign(first, last);
    }
  }
  void clear() {
    heap_ = Bytes();
    size_ = 0;
  }
  const uint8_t* data() const { return size_ <= kInline ? inline_ : heap_.data(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size_; }

 private:
  static constexpr size_t kInline = 24;
  size_t size_ = 0;
  uint8_t inline_[kInline] = {};
  Bytes heap_;  // the bytes when there are more than kInline
};

// One property as stored: its id, its type and its value's bytes (inline
// values in their natural size, references resolved). `present` is false
// for a table cell whose existence bit is clear.
//
// A large value kept in a sub-node may be deferred: it is checked when its
// context is read (every block it needs is found and its trailer matches, so
// a damaged one fails the context as a full read would) and its bytes are
// read when asked for: most callers want an item's type or a few short
// texts, not its attachment's data. size() needs no read.
struct ReadProp {
  uint16_t id = 0;
  uint16_t type = 0;
  bool present = true;
  mutable ValueBytes data;      // the bytes, unless `deferred`
  mutable Bid deferred = 0;     // the data tree of a value not read yet
  uint64_t deferredSize = 0;    // its size in bytes
  size_t size() const { return deferred != 0 ? static_cast<size_t>(deferredSize) : data.size(); }
  bool empty() const { return size() == 0; }
};
using ReadPropList = std::vector<ReadProp>;  // in key (property id) or column order

}  // namespace pstformat
