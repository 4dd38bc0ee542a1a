// Writing the node database. Blocks are written to the file as soon as they
// are built (nothing of a node's data is kept once written); in Finish() a
// new file's node and block B-trees are built from this run's entries, and
// a seed's are changed only along the paths to this run's changes (pages
// nothing changed in stay where they are). Appending to a copy
// of a seed keeps every seed block in place: this run's blocks go after the
// last live allocation, and only the allocation maps of the regions that
// changed are rewritten. Memory grows with this run's changes, not with the
// seed.
//
// Defined in three files: ndb_writer.cpp (opening, blocks, nodes and their
// references), data_tree_writer.cpp (data trees: DataTreeBuilder,
// DataTreeEditor) and ndb_writer_finish.cpp (Finish: the B-trees, the
// allocation maps and the header).
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "pstformat/ndb/file_io.h"
#include "pstformat/ndb/format.h"
#include "pstformat/ndb/ndb_reader.h"

namespace pstformat {

// Blocks written on a thread of their own while a BlockRecording lived
// there, in the order they were written, under stand-in bids; placed in the
// file later by NdbWriter::Place.
struct RecordedBlocks {
  struct Block {
    bool internal = false;
    bool encoded = false;  // external data already encoded (every method but the cyclic one)
    uint32_t crc = 0;      // of the encoded data, when encoded
    Bytes data;
  };
  std::vector<Block> blocks;
};

// While one lives on a thread, every block that thread writes through any
// NdbWriter is kept in `into` rather than written: building a message's
// blocks (its heaps, tables and attachment data) can then go on beside the
// writing. `cryptMethod` is the file's, so that blocks are encoded there.
// A recording started inside another takes the blocks until it ends; the
// outer one then goes on.
class BlockRecording {
 public:
  BlockRecording(RecordedBlocks& into, uint8_t cryptMethod);
  ~BlockRecording();
  BlockRecording(const BlockRecording&) = delete;
  BlockRecording& operator=(const BlockRecording&) = delete;

 private:
  RecordedBlocks* outerInto_ = nullptr;
  uint8_t outerMethod_ = 0;
};

// Every call that can fail answers with a Status or Result (status.h); a
// seed's entries are looked up on demand, so even a lookup can find damage.
class NdbWriter {
 public:
  // Starts a new, empty file at `path` (which must not exist) with the given
  // block encoding. Fails with kIo.
  Status CreateNew(const std::string& path, uint8_t cryptMethod);
  // Continues the file `reader` has open writable (a copy of a seed); the
  // reader stays the source of the seed's entries and must outlive the
  // writer. Fails with kDamaged when the reader found faults, since a
  // damaged seed must not be extended.
  Status Continue(NdbReader& reader);

  // Writes one block of at most 8,176 bytes. An external block is encoded
  // with the file's method. The block starts with one reference (the caller's).
  // Fails with kIo.
  Result<Bid> WriteBlock(const uint8_t* data, size_t size, bool internal);
  // Writes recorded blocks in their order, each getting its bid and place
  // as if written then (the stand-in bids inside internal blocks replaced),
  // and returns the real bids by the blocks' positions. Fails with kIo.
  Result<std::vector<Bid>> Place(RecordedBlocks& recorded);
  // A bid that may be a recorded block's stand-in, as placed; kInternal for
  // a stand-in that was not placed.
  static Result<Bid> Placed(const std::vector<Bid>& placed, Bid bid);
  // Writes `blocks` (each at most 8,176 bytes) as the data blocks of one data
  // tree and returns its root: the block itself, an XBLOCK or an XXBLOCK.
  // Fails with kIo, or kBadInput for more data than a data tree holds (4 GiB).
  // While a BlockRecording lives on this thread the buffers are kept as they
  // are rather than copied: a caller done with its blocks moves them in.
  Result<Bid> WriteDataTree(std::vector<Bytes> blocks);
  // Writes a sub-node tree over `entries` (sorted here by nid) and returns its
  // root SLBLOCK/SIBLOCK, or 0 when there are none. Fails with kIo.
  Result<Bid> WriteSubnodeTree(std::vector<SubnodeEntry> entries);

  // Sets a node's NBT entry. A node being replaced releases its old data and
  // sub-node trees (blocks whose last reference goes are dropped). Fails
  // with kDamaged/kIo when an old tree cannot be read to release it.
  Status SetNode(Nid nid, Bid data, Bid sub, Nid parent);
  // The node's entry after this run's changes, or null; kDamaged/kIo when
  // the seed's B-tree cannot be read to find it.
  Result<const NbtEntry*> FindNode(Nid nid) const;
  // Adds a reference to an existing block (a block shared by several nodes).
  Status AddRef(Bid bid);
  // Drops one reference to the tree rooted at `bid` (0 is ignored). Fails
  // with kDamaged/kIo when an internal block cannot be read.
  Status Release(Bid bid);
  // Reads back a block (decoded), the data blocks of a data tree, the leaf
  // entries of a sub-node tree. Each fails with kDamaged/kIo.
  Result<Bytes> ReadBlock(Bid bid) const;
  Result<std::vector<Bytes>> ReadDataBlocks(Bid bid) const;
  Result<std::vector<SubnodeEntry>> ReadSubnodes(Bid bid) const;

  // A node id of `type` not used before in this file.
  Result<Nid> AllocateNid(uint32_t type);
  // The next index valid for a folder and its three tables at once.
  Result<uint32_t> AllocateFolderIndex();
  // The next index free for a search folder and its family (search update
  // queue, criteria object, search contents table) and for a folder and its
  // tables alike, so that no node of either family shares it.
  Result<uint32_t> AllocateSearchFolderIndex();

  Header& header() { return header_; }
  uint8_t cryptMethod() const { return header_.cryptMethod; }
  // Entries this run added or changed (the rest are the seed's).
  size_t changedNodes() const { return nodes_.size(); }
  size_t changedBlocks() const { return blocks_.size() + added_.size(); }

  // Builds both B-trees, the allocation maps and the density list, writes the
  // header last and, when `durable`, flushes the file to the disk after the
  // header, and before it too unless a journal holds the old header. Fails
  // with kIo.
  Status Finish(bool durable = true);

  // Extends the seed in place: everything Finish() is about to overwrite of
  // what the seed's header leads to (allocation maps, free maps, the density
  // list, the header) is saved to `journal` first, so that a run stopped at
  // any point can be rolled back. New blocks and pages only ever go to space
  // the seed's maps show free or beyond its end.
  void SetJournal(UndoJournal* journal) { journal_ = journal; }
  // Called just before the header is written, and just after it was handed
  // to the system, before the file is synced (tests stop the program there).
  static void (*beforeHeaderHook)();
  static void (*afterHeaderHook)();

 private:
  // Within the layer failures travel as PstError; these are the public
  // calls' bodies, for the layer's own use.
  friend class DataTreeBuilder;
  friend class DataTreeEditor;
  void CreateNewOrThrow(const std::string& path, uint8_t cryptMethod);
  void ContinueOrThrow(NdbReader& reader);
  Bid WriteBlockOrThrow(const uint8_t* data, size_t size, bool internal);
  // Writes `data` as a block; while recording, its buffer becomes the
  // recorded block's (and `data` is left empty) instead of being copied.
  Bid TakeBlockOrThrow(Bytes& data, bool internal);
  std::vector<Bid> PlaceOrThrow(RecordedBlocks& recorded);
  static Bid PlacedOrThrow(const std::vector<Bid>& placed, Bid bid);
  Bid WriteSubnodeTreeOrThrow(std::vector<SubnodeEntry> entries);
  void SetNodeOrThrow(Nid nid, Bid data, Bid sub, Nid parent);
  const NbtEntry* FindNodeOrThrow(Nid nid) const;
  void AddRefOrThrow(Bid bid);
  // Looks up every block with pending references and counts them in.
  void CountPendingRefsOrThrow();
  bool LookupBlockOrThrow(Bid bid, BbtEntry& out) const;
  void ReleaseOrThrow(Bid bid);
  Bytes ReadBlockOrThrow(Bid bid) const;
  std::vector<Bytes> ReadDataBlocksOrThrow(Bid bid) const;
  std::vector<SubnodeEntry> ReadSubnodesOrThrow(Bid bid) const;
  Nid AllocateNidOrThrow(uint32_t type);
  uint32_t AllocateFolderIndexOrThrow();
  uint32_t AllocateIndexOrThrow(std::span<const uint32_t> types);
  void FinishOrThrow(bool durable);

  struct BlockState {
    BbtEntry entry;
    bool removed = false;  // its last reference went
    uint16_t seedRef = 0;  // its count in the seed: an entry back at it needs no rewrite
  };
  // One allocation map being rewritten: its bits and its free bytes before.
  struct Region {
    std::vector<uint8_t> bits;
    uint64_t freeBefore = 0;
  };
  uint64_t Allocate(uint64_t size, uint64_t align);
  Region& TouchRegion(uint64_t region);
  void Mark(uint64_t ib, uint64_t size, bool used);
  template <typename Entry, typename Emit>
  Bref BuildBTree(const std::function<void(const std::function<void(const Entry&)>&)>& entries, uint8_t type,
                  uint32_t leafSize, Emit emit);
  // A B-tree entry as it lies in a page, and a change to a leaf entry.
  struct BtItem {
    uint64_t key = 0;
    std::array<uint8_t, 32> bytes{};
  };
  struct BtChange {
    uint64_t key = 0;
    bool remove = false;
    std::array<uint8_t, 32> bytes{};
  };
  // Changes a seed's B-tree: only the pages that hold a change, and the
  // pages above them, are written anew (and the old ones freed); every
  // other page stays where it is. `changes` are sorted by key.
  Bref UpdateBTree(const Bref& root, uint8_t type, uint32_t leafSize, const std::vector<BtChange>& changes);
  std::vector<BtItem> UpdatePage(const Bref& ref, uint8_t type, int expectLevel, uint32_t leafSize,
                                 const BtChange* first, const BtChange* last, uint8_t& level);
  std::vector<BtItem> WritePages(uint8_t type, uint8_t level, uint32_t cbEnt, const std::vector<BtItem>& items);
  Bref WritePage(uint8_t type, uint8_t level, uint32_t cbEnt, const BtItem* items, size_t count);
  // Completes a B-tree page whose entries are in place (counts, level,
  // trailer), finds it room and writes it.
  Bref PlacePage(uint8_t* page, uint8_t type, uint8_t level, uint32_t cbEnt, size_t count);
  Bid NewBid(bool internal);
  Bid PlaceBlock(const uint8_t* data, size_t size, bool internal, bool encoded, uint32_t crc);
  bool NodeExists(Nid nid) const { return FindNodeOrThrow(nid) != nullptr; }
  BbtEntry* Added(Bid bid);
  BbtEntry* Counted(Bid bid, bool*& removed);
  Bytes ReadBlockAt(const BbtEntry& e, Bid bid) const;

  File ownFile_;
  File* file_ = nullptr;
  NdbReader* base_ = nullptr;  // the seed's entries, when continuing one
  mutable Nid seedLastNid_ = 0;  // the seed's highest node id, once asked for
  mutable bool seedLastNidKnown_ = false;
  UndoJournal* journal_ = nullptr;
  uint64_t baseRegions_ = 0;   // allocation-map regions the file had when opened
  Header header_;
  std::map<Nid, NbtEntry> nodes_;       // nodes added or changed in this run
  std::map<Bid, BlockState> blocks_;    // seed blocks recounted or removed in this run
  // References added to seed blocks not yet looked up in the seed's block
  // B-tree. A data tree rewritten around its unchanged blocks adds one to
  // each, and its old XBLOCK, released in the same commit, takes it away
  // again: the pair then costs no look-up. What is left is counted in when
  // the block is next looked up, at the latest by Finish.
  std::unordered_map<Bid, uint32_t> pendingRefs_;
  // Blocks written in this run, by rising bid (bids only grow), 24 bytes
  // each; a count of 0 marks one freed again.
  std::vector<BbtEntry> added_;
  Bid firstRunBid_ = 0;  // the first bid this run hands out
  std::map<uint64_t, Region> regions_;  // allocation maps being rewritten
  uint64_t lastRegionIndex_ = UINT64_MAX;  // the one TouchRegion gave last
  Region* lastRegion_ = nullptr;
  uint64_t cursor_ = 0;                 // the next free byte after every live allocation
  // Space the seed's allocation maps show free when the run began, used
  // before the file grows. Space freed during the run is not in it: the
  // seed's B-trees and replaced blocks must stay readable until the end.
  struct Extent {
    uint64_t start;
    uint64_t size;
  };
  std::vector<Extent> seedFree_;
  size_t seedFreeNext_ = 0;
  uint64_t scanRegion_ = 0;  // the next allocation map to collect free space from
  uint64_t seedEnd_ = 0;     // the cursor when the run began
  void CollectSeedFreeSpace();
};

// Builds the blocks of a data stream on the fly: bytes go to the file in
// 8,176-byte blocks as they arrive, so a large value is never held whole.
class DataTreeBuilder {
 public:
  explicit DataTreeBuilder(NdbWriter& writer) : writer_(writer) {}
  // Fails with kIo when a full block cannot be written.
  Status Append(const uint8_t* data, size_t size);
  // Writes the rest and the tree blocks; returns the root bid (0 when
  // empty). Fails with kIo, or kBadInput beyond 4 GiB.
  Result<Bid> Finish();
  uint64_t size() const { return total_; }

 private:
  NdbWriter& writer_;
  Bytes pending_;
  std::vector<Bid> leaves_;
  uint64_t total_ = 0;
};

// Changes a data tree in place: replaces and appends data blocks and writes
// only them and the XBLOCKs above them; every other block is shared with the
// old tree. A table with 100,000 rows gains rows by rewriting a handful of
// blocks, not its whole data. Memory holds the XXBLOCK's entries, the
// XBLOCKs being changed and the leaves not yet written.
class DataTreeEditor {
 public:
  // An empty tree until opened.
  explicit DataTreeEditor(NdbWriter& writer) : w_(writer) {}
  // Opens the tree rooted at `root` (0: an empty tree). Fails with kDamaged
  // on a damaged tree.
  Status Open(Bid root);
  size_t size() const { return count_; }  // data blocks
  uint64_t total() const { return total_; }
  // The current content of data block `i` (< size()). Fails with
  // kDamaged/kIo.
  Result<Bytes> Leaf(size_t i);
  // Sets data block `i`; `i == size()` appends one. A `final` block is
  // written at once, the others in Finish(). Fails with kIo, kInternal on a
  // bad index.
  Status Set(size_t i, Bytes data, bool final = false);
  // Writes what is pending and returns the new root, holding one reference
  // of its own (0 for an empty tree); blocks kept from the old tree gain a
  // reference, so the caller then drops the old root's (SetNode or a
  // replaced sub-node entry does). Fails with kIo, kBadInput beyond 4 GiB.
  Result<Bid> Finish();

 private:
  void OpenOrThrow(Bid root);
  Bytes LeafOrThrow(size_t i);
  void SetOrThrow(size_t i, Bytes data, bool final);
  Bid FinishOrThrow();
  struct Group {  // the data blocks under one XBLOCK
    Bid xblock = 0;  // the old XBLOCK, 0 for a new group or a root that is a data block
    size_t count = 0;
    uint64_t total = 0;
    bool dirty = false;
    std::vector<Bid> kids;  // loaded on demand
    bool loaded = false;
  };
  struct Slot {
    Bytes data;
    Bid bid = 0;  // once written
    uint32_t size = 0;
  };
  void Locate(size_t i, size_t& group, size_t& offset) const;
  std::vector<Bid>& Kids(Group& g);
  uint32_t OldSize(size_t i);

  NdbWriter& w_;
  std::vector<Group> groups_;
  std::map<size_t, Slot> changed_;  // by data block index
  size_t count_ = 0;
  uint64_t total_ = 0;
};

}  // namespace pstformat
