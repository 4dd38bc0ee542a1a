// Loads the values one property or table context references, by HNID: heap
// allocations and sub-nodes. Damaged contexts may reference the same bytes
// from many records or cells; reading them over and over would let a small
// file cost gigabytes, so what one context loads is bounded: its heap
// values together never exceed the heap, each sub-node holds one value, and
// no two of its sub-nodes name the same data tree.
#pragma once

#include <string>
#include <unordered_set>

#include "pstformat/ltp/heap.h"
#include "pstformat/ltp/read_value.h"
#include "pstformat/ltp/subnode_values.h"
#include "pstformat/status.h"

namespace pstformat {

class ValueLoader {
 public:
  ValueLoader(const HeapReader& heap, const SubnodeValues& values) : heap_(heap), values_(values) {}
  // The value `hnid` names (0: an empty one).
  Status Load(uint32_t hnid, ValueBytes& out);
  Status Load(uint32_t hnid, Bytes& out);
  // Claims sub-node `nid` for a value that is read later; an error when
  // another value claimed it, or its data tree, already.
  Status Claim(Nid nid);

 private:
  template <typename Out>
  Status LoadInto(uint32_t hnid, Out& out);
  const HeapReader& heap_;
  const SubnodeValues& values_;
  size_t heapBytes_ = 0;
  std::unordered_set<Nid> claimed_;
  std::unordered_set<Bid> dataRoots_;
};

}  // namespace pstformat
