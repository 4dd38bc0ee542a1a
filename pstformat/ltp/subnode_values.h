// Where an LTP reader finds the values that do not fit a node's heap: the
// node's sub-nodes. Readers of either side give their own: the engine's
// reader keeps sub-node lists of its own, the writer and the checker hand
// out blocks.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "pstformat/ndb/bytes.h"
#include "pstformat/ndb/format.h"
#include "pstformat/ndb/ndb_reader.h"
#include "pstformat/status.h"

namespace pstformat {

class SubnodeValues {
 public:
  virtual ~SubnodeValues() = default;
  // The data blocks of sub-node `nid` in order; false when the node has no
  // such sub-node, an error when its data does not read.
  virtual Result<bool> ReadBlocks(Nid nid, std::vector<Bytes>& out) const = 0;
  // The same, joined into one value.
  virtual Result<bool> Read(Nid nid, Bytes& out) const;
  // For a value read later: the data tree of sub-node `nid` and its size,
  // when every block it needs is found, lies inside the file and carries a
  // matching trailer. False when not (a full read then tells what), and
  // always where values are not deferred.
  virtual bool Check(Nid nid, Bid& data, uint64_t& size) const;
  // The data tree sub-node `nid` names, where known (else 0): two
  // sub-nodes of one node that name the same tree are damage, which would
  // let a small file stand for the tree's size many times over.
  virtual Bid DataRoot(Nid) const { return 0; }
};

// The data blocks of sub-node `nid` among `subs` (a node's sub-node list,
// of entries with a nid and a data tree), read from `ndb`: false when it is
// not listed, an error when it does not read. The body of most
// SubnodeReaders over a node's sub-node list.
template <typename Entry>
Result<bool> ReadListedSubnode(const NdbReader& ndb, const std::vector<Entry>& subs, Nid nid,
                               std::vector<Bytes>& out) {
  for (const auto& s : subs) {
    if (s.nid != nid) continue;
    out.clear();
    if (s.data == 0) return true;
    Result<std::vector<Bytes>> blocks = ndb.ReadDataBlocks(s.data);
    if (!blocks) return blocks.error();
    out = std::move(blocks).value();
    return true;
  }
  return false;
}

// Sub-nodes listed in a node's sub-node tree, read from the node database;
// `Entry` is the list's own record of a sub-node (a nid and a data tree).
template <typename Entry>
class ListedSubnodeValues : public SubnodeValues {
 public:
  ListedSubnodeValues(const NdbReader& ndb, const std::vector<Entry>& subs) : ndb_(ndb), subs_(subs) {}
  Result<bool> ReadBlocks(Nid nid, std::vector<Bytes>& out) const override {
    return ReadListedSubnode(ndb_, subs_, nid, out);
  }
  Result<bool> Read(Nid nid, Bytes& out) const override {
    const Entry* s = Find(nid);
    if (s == nullptr) return false;
    out.clear();
    if (s->data == 0) return true;
    Result<Bytes> data = ndb_.ReadData(s->data);
    if (!data) return data.error();
    out = std::move(data).value();
    return true;
  }
  bool Check(Nid nid, Bid& data, uint64_t& size) const override {
    const Entry* s = Find(nid);
    if (s == nullptr) return false;
    data = s->data;
    return ndb_.CheckDataTree(s->data, size);
  }
  Bid DataRoot(Nid nid) const override {
    const Entry* s = Find(nid);
    return s == nullptr ? 0 : s->data;
  }

 private:
  const Entry* Find(Nid nid) const {
    for (const auto& s : subs_) {
      if (s.nid == nid) return &s;
    }
    return nullptr;
  }
  const NdbReader& ndb_;
  const std::vector<Entry>& subs_;
};

// Reads the data blocks of a sub-node by nid: false when there is no such
// sub-node, an error when it does not read.
using SubnodeReader = std::function<Result<bool>(Nid, std::vector<Bytes>&)>;

// Sub-nodes handed out by a function.
class FunctionSubnodeValues : public SubnodeValues {
 public:
  explicit FunctionSubnodeValues(const SubnodeReader& read) : read_(read) {}
  Result<bool> ReadBlocks(Nid nid, std::vector<Bytes>& out) const override {
    if (!read_) return false;
    return read_(nid, out);
  }

 private:
  const SubnodeReader& read_;
};

}  // namespace pstformat
