// A whole B-tree laid out at once over entries in key order, as the writers
// that build one from nothing do (the item extract's new trees, the 4 KiB
// page copy's): each page filled up to its capacity, level by level until
// one page is left, its root. The writer's update of a tree in place shares
// entries evenly among pages instead, and does not come here.
#pragma once

#include <cstdint>
#include <vector>

#include "pstformat/ndb/format.h"

namespace pstformat {

struct NbtEntry;

// A leaf entry of the node and of the block B-tree in the layout of `fmt`.
Bytes NbtLeafEntry(const Format& fmt, const NbtEntry& e);
Bytes BbtLeafEntry(const Format& fmt, Bid bid, uint64_t ib, uint16_t cb, uint16_t cRef);

// Where the laid-out pages go: each new page is given its id and place,
// then handed over whole, trailer stamped.
class BTreePageSink {
 public:
  virtual ~BTreePageSink() = default;
  virtual Bref Place() = 0;
  virtual void Put(const Bref& ref, const Bytes& page) = 0;
};

// Lays out the B-tree of `type` over `entries` (each `entrySize` bytes,
// keyed by its first id, in key order) in the layout of `fmt`, the leaves
// first, and gives its root. An empty tree is one empty leaf page.
Bref WriteBTree(const Format& fmt, uint8_t type, const std::vector<Bytes>& entries, uint32_t entrySize,
                BTreePageSink& sink);

}  // namespace pstformat
