#include "pstformat/ltp/subnode_values.h"

#include "pstformat/ndb/ndb_reader.h"

namespace pstw {

Result<bool> SubnodeValues::Read(Nid nid, Bytes& out) const {
  std::vector<Bytes> blocks;
  out.clear();
  Result<bool> found = ReadBlocks(nid, blocks);
  if (!found || !*found) return found;
  for (const auto& b : blocks) out.insert(out.end(), b.begin(), b.end());
  return true;
}

bool SubnodeValues::Check(Nid, Bid&, uint64_t&) const { return false; }

const SubnodeEntry* NdbSubnodeValues::Find(Nid nid) const {
  for (const auto& s : subs_) {
    if (s.nid == nid) return &s;
  }
  return nullptr;
}

Result<bool> ReadListedSubnode(const NdbReader& ndb, const std::vector<SubnodeEntry>& subs, Nid nid,
                               std::vector<Bytes>& out) {
  for (const auto& s : subs) {
    if (s.nid != nid) continue;
    out.clear();
    if (s.data == 0) return true;
    Result<std::vector<Bytes>> blocks = ndb.ReadDataBlocks(s.data);
    if (!blocks) return blocks.status();
    out = std::move(blocks).value();
    return true;
  }
  return false;
}

Result<bool> NdbSubnodeValues::ReadBlocks(Nid nid, std::vector<Bytes>& out) const {
  return ReadListedSubnode(ndb_, subs_, nid, out);
}

Result<bool> NdbSubnodeValues::Read(Nid nid, Bytes& out) const {
  const SubnodeEntry* s = Find(nid);
  if (s == nullptr) return false;
  out.clear();
  if (s->data == 0) return true;
  Result<Bytes> data = ndb_.ReadData(s->data);
  if (!data) return data.status();
  out = std::move(data).value();
  return true;
}

Bid NdbSubnodeValues::DataRoot(Nid nid) const {
  const SubnodeEntry* s = Find(nid);
  return s == nullptr ? 0 : s->data;
}

bool NdbSubnodeValues::Check(Nid nid, Bid& data, uint64_t& size) const {
  const SubnodeEntry* s = Find(nid);
  if (s == nullptr) return false;
  data = s->data;
  return ndb_.CheckDataTree(s->data, size);
}

}  // namespace pstw
