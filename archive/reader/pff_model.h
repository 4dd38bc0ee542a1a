// The archive reader's model of a PST or OST file: the node database read
// through the shared NDB layer, an index of folders and their items built
// once in one pass over the node B-tree, and the LTP structures (heaps,
// B-trees on heaps, property and table contexts) read on demand, one node at
// a time, so memory grows with the number of nodes and not with their data.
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

#include "pstformat/ndb/ndb_reader.h"

namespace pffr {

using pstw::Bid;
using pstw::Bytes;
using pstw::Nid;

class ReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value's bytes. Most values are a few bytes (numbers, flags, times,
// short texts) and an item has dozens of them: those are kept inline rather
// than each in an allocation of its own.
class ValueBytes {
 public:
  ValueBytes() = default;
  ValueBytes& operator=(Bytes&& bytes) {
    if (bytes.size() <= kInline) {
      assign(bytes.data(), bytes.data() + bytes.size());
    } else {
      heap_ = std::move(bytes);
      size_ = heap_.size();
    }
    return *this;
  }
  void assign(const uint8_t* first, const uint8_t* last) {
    size_ = static_cast<size_t>(last - first);
    if (size_ <= kInline) {
      if (size_ > 0) std::memcpy(inline_, first, size_);
    } else {
      heap_.assign(first, last);
    }
  }
  void clear() {
    heap_ = Bytes();
    size_ = 0;
  }
  const uint8_t* data() const { return size_ <= kInline ? inline_ : heap_.data(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size_; }

 private:
  static constexpr size_t kInline = 24;
  size_t size_ = 0;
  uint8_t inline_[kInline] = {};
  Bytes heap_;  // the bytes when there are more than kInline
};

// One property as stored: its id, its type and its value's bytes (inline
// values in their natural size, references resolved). `present` is false
// for a table cell whose existence bit is clear.
//
// A large value kept in a sub-node is only checked when its item is read
// (every block it needs is found and its trailer matches, so a damaged one
// fails the item as a full read would) and its bytes are read when asked
// for: most callers want an item's type or a few short texts, not its
// attachment's data. Store::Value reads it; size() needs no read.
struct Prop {
  uint16_t id = 0;
  uint16_t type = 0;
  bool present = true;
  mutable ValueBytes data;      // the bytes, unless `deferred`
  mutable Bid deferred = 0;     // the data tree of a value not read yet
  uint64_t deferredSize = 0;    // its size in bytes
  size_t size() const { return deferred != 0 ? static_cast<size_t>(deferredSize) : data.size(); }
  bool empty() const { return size() == 0; }
};
using PropList = std::vector<Prop>;  // in key (property id) or column order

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
  // The number of rows of a table without reading them.
  uint32_t CountRows(const NodeRef& node, const std::vector<NodeRef>& subs) const;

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
  // The size of the data tree `data` when every block it needs is in the
  // block B-tree, inside the file and carries a matching trailer; false
  // when any is not (a full read then tells what). Reads the tree's inner
  // blocks and the leaves' trailers only.
  bool CheckDataTree(Bid data, uint64_t& size) const;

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
