#include "pstformat/ltp/subnode_values.h"

#include "pstformat/ndb/ndb_reader.h"

namespace pstw {

bool SubnodeValues::Read(Nid nid, Bytes& out) const {
  std::vector<Bytes> blocks;
  out.clear();
  if (!ReadBlocks(nid, blocks)) return false;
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

bool NdbSubnodeValues::ReadBlocks(Nid nid, std::vector<Bytes>& out) const {
  const SubnodeEntry* s = Find(nid);
  if (s == nullptr) return false;
  out = s->data == 0 ? std::vector<Bytes>{} : ndb_.ReadDataBlocks(s->data);
  return true;
}

bool NdbSubnodeValues::Read(Nid nid, Bytes& out) const {
  const SubnodeEntry* s = Find(nid);
  if (s == nullptr) return false;
  out = s->data == 0 ? Bytes{} : ndb_.ReadData(s->data);
  return true;
}

bool NdbSubnodeValues::Check(Nid nid, Bid& data, uint64_t& size) const {
  const SubnodeEntry* s = Find(nid);
  if (s == nullptr) return false;
  data = s->data;
  return ndb_.CheckDataTree(s->data, size);
}

}  // namespace pstw
