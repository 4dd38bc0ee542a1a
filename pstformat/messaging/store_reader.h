// The reading side of a store: a PST or OST file opened through the node
// database, an index of folders and their items built once in one pass over
// the node B-tree, and the LTP structures (heaps, B-trees on heaps,
// property and table contexts) of any node read on demand, one node at a
// time, so memory grows with the number of nodes and not with their data.
//
// Every read answers with a Status or Result (a file this reader does not
// read, or a structure of it that does not read, is a kDamaged error).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "pstformat/ltp/read_value.h"
#include "pstformat/ndb/ndb_reader.h"
#include "pstformat/status.h"

namespace pstformat {

// A node's data and its sub-nodes, wherever it lives (the node B-tree or a
// parent's sub-node tree).
struct NodeRef {
  Nid nid = 0;
  Bid data = 0;
  Bid sub = 0;
  Nid parent = 0;  // the parent folder, for nodes of the node B-tree
};

// A named property's definition from the name-to-id map.
struct NamedProp {
  bool numeric = true;
  uint32_t number = 0;
  uint8_t guid[16] = {};
  std::u16string name;
  // How many entries of the map before this one (by id) carry the same
  // name as given here: a copy keeps each of them an id of its own.
  uint16_t rank = 0;
};

class StoreReader {
 public:
  // Opens the file and indexes its folders. Fails (kDamaged) for a file this
  // reader does not read: a damaged header or node B-tree, damage of the
  // block B-tree other than pages named twice, a missing root folder
  // or message store, a folder without its hierarchy or contents table, a
  // name-to-id map that does not read.
  Status Open(const std::string& path);

  bool unicode() const { return ndb_.format().unicode; }
  bool ost() const { return ndb_.header().clientMagic == 0x4F53; }
  // What the walk of the B-trees found damaged.
  bool corrupted() const { return !ndb_.faults().empty(); }
  // The first damage of the block B-tree the open went past (a page named
  // twice, whose blocks are not found); empty when there was none.
  const std::string& blockTreeDamage() const { return blockTreeDamage_; }

  // Nodes whose parent is missing from the node B-tree (none means the file
  // has no orphan items).
  size_t unparentedNodes() const { return unparentedNodes_; }
  // How many nodes the node B-tree holds.
  size_t nodeCount() const { return ndb_.nodeCount(); }

  // Nodes of the node B-tree.
  bool FindNode(Nid nid, NodeRef& out) const;
  // A folder's children of one node type (folder, message, associated
  // message; search folders count as folders), in node id order.
  const std::vector<Nid>& Children(Nid folder, uint32_t nidType) const;

  // The data of a node (all its data blocks) and its sub-nodes; none for 0.
  Result<std::vector<Bytes>> ReadBlocks(Bid data) const;
  // The same, joined into one value.
  Result<Bytes> ReadData(Bid data) const;
  Result<std::vector<NodeRef>> ReadSubnodes(Bid sub) const;
  // Tells that the calling thread is about to read `node` (its data, its
  // sub-nodes and their data): see NdbReader::ReadAheadNode.
  void ReadAheadNode(const NodeRef& node) const { ndb_.ReadAheadNode(node.data, node.sub); }

  // A property context, with large values resolved through `subs`. With
  // `deferValues`, values of sub-nodes are checked but left unread.
  Result<ReadPropList> ReadPropertyContext(const NodeRef& node, const std::vector<NodeRef>& subs,
                                           bool deferValues = false) const;
  // Reads the bytes of `p` now when they were deferred; an error when they
  // no longer read. `p.data` holds them after success.
  Status LoadValue(const ReadProp& p) const;
  // The client signature of the heap a node's data holds (a property
  // context's, a table context's, ...); 0 when its data is no heap.
  uint8_t HeapSignature(const NodeRef& node) const;
  // A table context's rows, each a list of cells in column order.
  Result<std::vector<ReadPropList>> ReadTable(const NodeRef& node, const std::vector<NodeRef>& subs) const;

  // The item type told for node `nid` of the node B-tree, remembered so that
  // it is not read again: a walk asks for every message's type before it
  // reads any message, and every walk asks again. False when none is known.
  bool KnownType(Nid nid, uint8_t& type) const;
  void RememberType(Nid nid, uint8_t type) const;

  // The message class of each row of a folder's contents table, by row id
  // (the id of the message node the row stands for): the class a folder
  // keeps for each of its messages apart from the message's own data.
  struct RowClasses {
    struct Class {
      uint16_t type = 0;  // 0x001F or 0x001E
      Bytes text;
    };
    std::vector<Class> classes;                           // each distinct class once
    std::vector<std::pair<uint32_t, uint16_t>> rows;      // row id, its class's index; by row id
    // Row `id`'s class; null when the table has no such row or the row
    // no class.
    const Class* Of(uint32_t id) const;
  };
  // Folder `folder`'s (read once per folder, on whichever thread asks
  // first); null when it has none or it does not read. Reads only the row
  // ids and the class column's values.
  std::shared_ptr<const RowClasses> ContentsRowClasses(Nid folder) const;

  // Named property `id` (0x8000 and above), or null.
  const NamedProp* Named(uint16_t id) const;

  int asciiCodepage() const { return 1252; }

 private:
  Status LoadNameMap();
  // The leaf blocks of data tree `data`, in order, reading its inner
  // blocks alone.
  Result<std::vector<Bid>> DataLeaves(Bid data) const;
  void RankSameNames(const std::vector<bool>& mapped);

  NdbReader ndb_;
  // Children of every folder by node type (folder, message, associated
  // message), in node id order.
  std::unordered_map<uint64_t, std::vector<Nid>> children_;
  std::vector<NamedProp> named_;  // by id - 0x8000
  // One byte per node of the node B-tree, in its order: the item type plus
  // one, 0 while unknown.
  std::unique_ptr<std::atomic<uint8_t>[]> types_;
  size_t unparentedNodes_ = 0;
  std::string blockTreeDamage_;
  // Row classes of the contents tables asked for so far, by folder.
  struct RowClassesSlot {
    std::once_flag read;
    std::shared_ptr<const RowClasses> classes;
  };
  mutable std::mutex rowClassesLock_;
  mutable std::unordered_map<Nid, std::shared_ptr<RowClassesSlot>> rowClasses_;
};

}  // namespace pstformat
