// For tests that damage large values in place: the blocks that hold each
// sub-node's data when that data is a tree of blocks.
#pragma once

#include <vector>

#include "pstformat/ndb/errors.h"
#include "pstformat/ndb/ndb_reader.h"

namespace pstformat::testing {

// For every sub-node whose data is a data tree, in the order of the block
// B-tree and of each sub-node tree's leaf, the tree's data blocks in order.
// `ndb` must have been opened with its entries loaded.
inline std::vector<std::vector<BbtEntry>> SubnodeDataTreeLeaves(const NdbReader& ndb) {
  std::vector<std::vector<BbtEntry>> out;
  for (const auto& b : ndb.blocks()) {
    if (!(b.bid & kBidInternal)) continue;
    const Bytes block = pstformat::OrThrow(ndb.ReadBlock(b.bid));
    // Leaf blocks of sub-node trees only: the trees above them list no data.
    if (block.size() < 8 || block[0] != kBtypeSLBlock || block[1] != 0) continue;
    for (const auto& sub : pstformat::OrThrow(ndb.ReadSubnodes(b.bid))) {
      if (!(sub.data & kBidInternal)) continue;
      std::vector<BbtEntry> leaves;
      for (const Bid leaf : pstformat::OrThrow(ndb.InternalChildren(sub.data))) leaves.push_back(*ndb.FindBlock(leaf));
      out.push_back(std::move(leaves));
    }
  }
  return out;
}

}  // namespace pstformat::testing
