// The archive reader's model of a PST or OST file: the node database read
// through the format core's NDB layer, an index of folders and their items
// built once in one pass over the node B-tree, and the LTP structures
// (heaps, B-trees on heaps, property and table contexts) read on demand
// through the core's LTP readers, one node at a time, so memory grows with
// the number of nodes and not with their data.
//
// Everything here throws ReadError when the file holds a structure it cannot
// read; the C interface turns that into a libpff-style error.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "pstformat/ltp/read_value.h"
#include "pstformat/ndb/ndb_reader.h"

namespace pffr {

using pstw::Bid;
using pstw::Bytes;
using pstw::Nid;

class ReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value's bytes and a property as read (a large one perhaps deferred:
// Store::Value reads it).
using ValueBytes = pstw::ValueBytes;
using Prop = pstw::ReadProp;
using PropList = pstw::ReadPropList;  // in key (property id) or column order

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

class Store {
 public:
  // Opens the file and indexes its folders. Throws ReadError for a file this
  // reader does not read (the caller hands it to another reader).
  explicit Store(const std::string& path);

  bool unicode() const { return ndb_.format().unicode; }
  bool ost() const { return ndb_.header().clientMagic == 0x4F53; }
  // The header's flag for a file that lost structures, and what the walk of
  // the B-trees found.
  bool corrupted() const { return !ndb_.faults().empty(); }

  // Nodes whose parent is missing from the node B-tree (libpff's orphans
  // are among them; none means none).
  size_t unparentedNodes() const { return unparentedNodes_; }

  // Nodes of the node B-tree.
  bool FindNode(Nid nid, NodeRef& out) const;
  const std::vector<Nid>& Children(Nid folder, uint32_t nidType) const;

  // The data of a node (all its data blocks) and its sub-nodes.
  std::vector<Bytes> ReadBlocks(Bid data) const;
  // The same, joined into one value.
  Bytes ReadData(Bid data) const;
  std::vector<NodeRef> ReadSubnodes(Bid sub) const;

  // A property context, with large values resolved through `subs`. With
  // `deferValues`, values of sub-nodes are checked but left unread (Prop).
  PropList ReadPropertyContext(const NodeRef& node, const std::vector<NodeRef>& subs,
                               bool deferValues = false) const;
  // The bytes of `p`, read now when they were deferred. Throws ReadError
  // when they no longer read.
  const ValueBytes& Value(const Prop& p) const;
  // A table context's rows, each a list of cells in column order.
  std::vector<PropList> ReadTable(const NodeRef& node, const std::vector<NodeRef>& subs) const;

  // The item type told for node `nid` of the node B-tree, remembered so that
  // it is not read again: a walk asks for every message's type before it
  // reads any message, and every walk asks again. False when none is known.
  bool KnownType(Nid nid, uint8_t& type) const;
  void RememberType(Nid nid, uint8_t type) const;

  // Named property `id` (0x8000 and above), or null.
  const NamedProp* Named(uint16_t id) const;

  int asciiCodepage() const { return 1252; }

 private:
  void LoadNameMap();
  void RankSameNames(const std::vector<bool>& mapped);

  pstw::NdbReader ndb_;
  // Children of every folder by node type (folder, message, associated
  // message), in node id order.
  std::unordered_map<uint64_t, std::vector<Nid>> children_;
  std::vector<NamedProp> named_;  // by id - 0x8000
  // One byte per node of the node B-tree, in its order: the item type plus
  // one, 0 while unknown.
  std::unique_ptr<std::atomic<uint8_t>[]> types_;
  bool namedLoaded_ = false;
  size_t unparentedNodes_ = 0;
};

// UTF-16LE bytes to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const uint8_t* data, size_t size);
// 8-bit text in `codepage` to UTF-8. False when the code page is unknown.
bool CodepageToUtf8(const uint8_t* data, size_t size, int codepage, std::string& out);

}  // namespace pffr
