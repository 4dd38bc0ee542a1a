/*
 * Default SubnodeValues bodies: Read joins whatever blocks ReadBlocks returns, and Check refuses
 * every value, so nothing is deferred unless a subclass overrides it.
 */
#include "pstformat/ltp/subnode_values.h"

namespace pstformat {

Result<bool> SubnodeValues::Read(Nid nid, Bytes& out) const {
  std::vector<Bytes> blocks;
  out.clear();
  Result<bool> found = ReadBlocks(nid, blocks);
  if (!found || !*found) return found;
  for (const auto& b : blocks) out.insert(out.end(), b.begin(), b.end());
  return true;
}

bool SubnodeValues::Check(Nid, Bid&, uint64_t&) const { return false; }

}  // namespace pstformat
