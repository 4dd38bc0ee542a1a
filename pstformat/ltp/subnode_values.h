// Where an LTP reader finds the values that do not fit a node's heap: the
// node's sub-nodes. Readers of either side give their own: the engine's
// reader keeps sub-node lists of its own, the writer and the checker hand
// out blocks.
#pragma once

#include <functional>
#include <vector>

#include "pstformat/ndb/bytes.h"
#include "pstformat/ndb/format.h"
#include "pstformat/status.h"

namespace pstw {

class NdbReader;
struct SubnodeEntry;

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

// Sub-nodes listed in a node's sub-node tree, read from the node database.
class NdbSubnodeValues : public SubnodeValues {
 public:
  NdbSubnodeValues(const NdbReader& ndb, const std::vector<SubnodeEntry>& subs) : ndb_(ndb), subs_(subs) {}
  Result<bool> ReadBlocks(Nid nid, std::vector<Bytes>& out) const override;
  Result<bool> Read(Nid nid, Bytes& out) const override;
  bool Check(Nid nid, Bid& data, uint64_t& size) const override;
  Bid DataRoot(Nid nid) const override;

 private:
  const SubnodeEntry* Find(Nid nid) const;
  const NdbReader& ndb_;
  const std::vector<SubnodeEntry>& subs_;
};

// Reads the data blocks of a sub-node by nid: false when there is no such
// sub-node, an error when it does not read.
using SubnodeReader = std::function<Result<bool>(Nid, std::vector<Bytes>&)>;

// The data blocks of sub-node `nid` among `subs`, read from `ndb`: false
// when it is not listed, an error when it does not read. The body of most
// SubnodeReaders over a node's sub-node list.
Result<bool> ReadListedSubnode(const NdbReader& ndb, const std::vector<SubnodeEntry>& subs, Nid nid,
                               std::vector<Bytes>& out);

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

}  // namespace pstw
