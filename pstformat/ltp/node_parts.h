// What an LTP structure becomes in the node database: the root of its data
// tree plus the sub-nodes it needs (large values, a large row matrix, and for
// messages their recipient and attachment tables and attachments).
#pragma once

#include <algorithm>
#include <functional>
#include <vector>

#include "pstformat/ltp/subnode_values.h"
#include "pstformat/ndb/ndb_reader.h"
#include "pstformat/ndb/ndb_writer.h"

namespace pstformat {

struct NodeParts {
  Bid data = 0;
  std::vector<SubnodeEntry> subs;
};

// Hands out node ids for a node's own sub-nodes; they are local to the node.
class LocalNids {
 public:
  LocalNids() = default;
  // Continues after the sub-nodes a node already has.
  explicit LocalNids(const std::vector<SubnodeEntry>& existing) {
    for (const auto& e : existing) next_ = std::max(next_, NidIndex(e.nid) + 1);
  }
  Nid Next(uint32_t type = kNidTypeLtp) { return MakeNid(type, next_++); }

 private:
  uint32_t next_ = 1;
};

// Writes the sub-node tree of `parts` and sets the node's NBT entry.
inline Status CommitNode(NdbWriter& w, Nid nid, const NodeParts& parts, Nid parent) {
  Result<Bid> sub = w.WriteSubnodeTree(parts.subs);
  if (!sub.ok()) return sub.error();
  return w.SetNode(nid, parts.data, *sub, parent);
}

}  // namespace pstformat
