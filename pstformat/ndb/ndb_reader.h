// Reading the node database of an existing Unicode PST: the header, the node
// and block B-trees, blocks, data trees and sub-node trees. Faults found while
// walking the B-trees are collected (the checker reports them all; the writer
// refuses a seed that has any).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pstformat/ndb/block_table.h"
#include "pstformat/ndb/file_io.h"
#include "pstformat/ndb/format.h"
#include "pstformat/status.h"

namespace pstformat {

// The two ids side by side, so that an entry takes 24 bytes and not 32: an
// open archive keeps one for every node it holds.
struct NbtEntry {
  Nid nid = 0;
  Nid parent = 0;  // the parent folder for folders and messages, else 0
  Bid data = 0;    // the node's data block or data tree; 0 for a node without data
  Bid sub = 0;     // the node's sub-node tree, or 0
};

struct SubnodeEntry {
  Nid nid = 0;
  Bid data = 0;
  Bid sub = 0;
};

// A B-tree page as found on disk.
struct PageRef {
  uint64_t ib = 0;
  Bid bid = 0;
  uint8_t type = 0;
  uint8_t level = 0;
};

struct NdbOpenOptions {
  // Writable, for the writer's copy; read-only otherwise.
  bool writable = false;
  bool allowAnsi = false;
  // Every entry kept in memory (nodes(), blocks()); without, only the page
  // positions are kept and entries are looked up in the B-trees on demand,
  // so memory does not grow with the file.
  bool load = true;
  // Without a walk (never with `load`) the B-trees are not walked: opening
  // costs the header alone, each page is verified when a lookup reads it
  // (throwing kDamaged), and liveEnd(), the counts and faults() stay empty.
  // For a file this program has just written, whose whole walk would cost
  // more than the work about to be done on it.
  bool walk = true;
  // Whether a block's CRC must match. A reader that must read what libpff
  // reads takes a block whose data no longer matches its CRC as it is, like
  // libpff does; its other checks stay.
  bool blockCrcChecked = true;
  // Whether a block whose trailer has one field wrong (its signature, the
  // block id it names, or a size of zero) is read all the same when the CRC
  // in that trailer matches the data: the data is then provably the block's.
  // libpff reads such blocks without looking (it checks only a size that is
  // not zero); with this a reader that must read what libpff reads reads
  // them itself. Each one read so is told to the thread's BlockDamageNotes.
  // Two wrong fields, or a wrong CRC with a wrong field, still refuse it.
  bool intactBlocksForgiven = false;
  // Whether the 4 KiB-page layout (and its compressed blocks) is accepted:
  // only for reading, never for a file the writer extends.
  bool bigPagesAllowed = false;
};

// Gathers, on the thread that makes it and while it lives, the faults of
// blocks read although their trailer was damaged (see
// NdbOpenOptions::intactBlocksForgiven), so that a caller can say which of
// its reads went past damage. Notes nest: the innermost gathers.
class BlockDamageNotes {
 public:
  BlockDamageNotes();
  ~BlockDamageNotes();
  BlockDamageNotes(const BlockDamageNotes&) = delete;
  BlockDamageNotes& operator=(const BlockDamageNotes&) = delete;
  // The first fault gathered; empty when none was.
  const std::string& first() const { return first_; }
  // Gives `fault` to the thread's innermost notes, when there are any.
  static void Note(const std::string& fault);

 private:
  BlockDamageNotes* outer_;
  std::string first_;
};

class NdbReader {
 public:
  // Opens the file as `options` say, parses the header and (unless told
  // not to) walks both B-trees, verifying every page. Fails with kIo when
  // the file cannot be opened or read, kDamaged when the header is missing,
  // damaged, ANSI (unless allowed) or uses an encoding this program does
  // not read. B-tree faults go to faults().
  Status Open(const std::string& path, const NdbOpenOptions& options = {});
  bool walked() const { return walked_; }

  const Header& header() const { return header_; }
  const Format& format() const { return fmt_; }
  File& file() { return file_; }
  const std::vector<NbtEntry>& nodes() const { return nodes_; }    // by nid
  const BlockTable& blocks() const { return blocks_; }            // by bid
  const std::vector<PageRef>& pages() const { return pages_; }  // only when loaded
  const std::vector<std::string>& faults() const { return faults_; }
  // The first of faults() as a kDamaged error, marked as a loop
  // (Status::loops) when it is one: a walk past any file's size (a page
  // reached twice is damage, not a loop: each level names only the one
  // below it). A success when there is none.
  const Status& firstFault() const { return firstFault_; }
  // How many of faults() the node B-tree's walk found (they come first);
  // the rest are the block B-tree's.
  size_t nodeTreeFaults() const { return nodeTreeFaults_; }
  // How many of the block B-tree's faults are pages reached a second time.
  size_t blockTreeSharedPages() const { return blockTreeSharedPages_; }

  // Entries by key, in either mode; null (none) when absent. A returned
  // node pointer stays valid until the reader is closed; a block entry is
  // given by value, since the loaded table keeps it packed. Without `load`
  // these read and
  // verify B-tree pages on demand and raise PstError on damage: for the
  // layer's own use (NdbWriter answers for them); callers above it use
  // LookupNode and LookupBlock, which answer with the error instead.
  const NbtEntry* FindNode(Nid nid) const;
  std::optional<BbtEntry> FindBlock(Bid bid) const;
  // The highest node id in the node B-tree, reading only the pages along
  // its right edge (the highest possible id when that edge does not end in
  // a leaf with entries); raises PstError on damage, as FindNode.
  Nid LastNodeId() const;
  Result<const NbtEntry*> LookupNode(Nid nid) const;
  Result<std::optional<BbtEntry>> LookupBlock(Bid bid) const;
  // Every leaf entry in key order, in either mode.
  void ForEachNode(const std::function<void(const NbtEntry&)>& visit) const;
  void ForEachBlock(const std::function<void(const BbtEntry&)>& visit) const;
  // The end of the last page or block in use.
  uint64_t liveEnd() const { return liveEnd_; }
  size_t nodeCount() const { return nodeCount_; }
  size_t blockCount() const { return blockCount_; }

  // Reads and verifies one block (trailer bid, size, CRC, signature) and
  // decodes an external block. False with `fault` set when anything is wrong.
  bool TryReadBlock(Bid bid, Bytes& out, std::string& fault) const;
  // The checks TryReadBlock makes before it reads the data (the block's
  // entry, its place in the file, its trailer), reading the trailer alone;
  // `size` gets the block's data size. False with `fault` set.
  bool TryCheckBlock(Bid bid, uint16_t& size, std::string& fault) const;
  // The same, failing with kDamaged and the fault.
  Result<Bytes> ReadBlock(Bid bid) const;
  // The data blocks of a data tree in order (an external block is a tree of
  // one); kDamaged on a damaged tree.
  Result<std::vector<Bytes>> ReadDataBlocks(Bid bid) const;
  Result<Bytes> ReadData(Bid bid) const;
  // The size of the data tree `bid` when every block it needs is in the
  // block B-tree, inside the file and carries a matching trailer; false when
  // any is not (a full read then tells what). Reads the tree's inner blocks
  // and the leaves' trailers only, for a value read later.
  bool CheckDataTree(Bid bid, uint64_t& size) const;
  // The leaf entries of a sub-node tree, by nid; kDamaged when damaged.
  Result<std::vector<SubnodeEntry>> ReadSubnodes(Bid bid) const;
  // The direct children of an internal block (data-tree or sub-node-tree
  // block), for reference counting; kDamaged when damaged.
  Result<std::vector<Bid>> InternalChildren(Bid bid) const;
  // Tells that the calling thread is about to read the node whose data and
  // sub-node trees are `data` and `sub`. A node's blocks are often written
  // side by side, its sub-nodes' between its data and its sub-node tree:
  // when the two lie close together, the bytes from the one to the other
  // are read with one call, and the thread's block reads inside them until
  // its next such call are taken from there. Nothing is read for a reader
  // without its entries loaded, a writable one, or blocks far apart; no
  // error is raised (the block reads tell them).
  void ReadAheadNode(Bid data, Bid sub) const;

 private:
  void OpenOrThrow(const std::string& path, const NdbOpenOptions& options);
  std::optional<BbtEntry> LocateBlock(Bid bid, std::string& fault) const;
  // Leaves of one data-tree block that lie side by side in the file, read
  // with one call (held by the reading thread) for the reads of them that
  // follow: children [first, end) of the inner block `parent`.
  struct ReadAhead {
    Bid parent = 0;
    uint32_t first = 0, end = 0;
  };
  // Reads ahead the run of adjacent blocks that starts at child `index` of
  // the inner block `parent` (its bytes `b`); holds nothing when the run is
  // a single block or any of it is not plainly inside the file.
  void FillReadAhead(Bid parent, const Bytes& b, uint32_t index, ReadAhead& ahead) const;
  // TryReadBlock, taking the block's bytes from what was read ahead for
  // `ahead` (when given) or for the node when they are there.
  bool ReadBlockVia(Bid bid, Bytes& out, std::string& fault, const ReadAhead* ahead) const;
  // Whether the trailer names block `e`; when not, `forgivable` tells
  // whether a matching CRC would prove the data the block's all the same.
  bool TrailerMatches(const BbtEntry& e, const uint8_t* trailer, std::string& fault, bool& forgivable) const;
  // For a trailer TrailerMatches found forgivable: whether `data` (the
  // block's bytes as stored) matches the trailer's CRC; noted when it does.
  bool ForgiveTrailer(const uint8_t* data, const uint8_t* trailer, uint16_t cb, std::string& fault) const;
  // `held`: bytes of the file from the offset given on, read ahead with the
  // page's siblings, where the page is taken from when they hold it.
  void WalkBTree(const Bref& ref, uint8_t type, int expectLevel, uint64_t lowKey, bool hasLow,
                 const std::pair<uint64_t, const Bytes*>& held = {});
  // Asks the system for the pages of both B-trees before the walk reads
  // them, a level at a time and in file order (see the definition); `seen`
  // (one flag a page of the file, all clear) marks the pages asked for.
  void PrefetchBTrees(std::vector<bool>& seen) const;
  // Adds a fault (Damaged or LoopDamage); the first is kept whole.
  void AddFault(Status fault) {
    faults_.push_back(fault.text());
    if (firstFault_.ok()) firstFault_ = std::move(fault);
  }
  // Reads into `run` the child pages of inner page `page` that lie one after
  // another from child `index` on (from `from`), when there are two or more;
  // `run` is left empty otherwise. Returns the child past the run.
  uint32_t ReadPageRun(const uint8_t* page, uint32_t index, uint32_t count, uint8_t cbEnt, Bytes& run,
                       uint64_t& from) const;
  NbtEntry ParseNbt(const uint8_t* e) const;
  BbtEntry ParseBbt(const uint8_t* e) const;
  // Looks a key up by descending from the root; false when absent.
  bool Descend(const Bref& root, uint64_t key, const uint8_t** entry, uint8_t* page) const;
  void Visit(const Bref& ref, const std::function<void(const uint8_t*)>& leaf) const;

  File file_;
  Header header_;
  Format fmt_;
  std::vector<NbtEntry> nodes_;
  BlockTable blocks_;
  std::vector<PageRef> pages_;
  std::vector<std::string> faults_;
  Status firstFault_;
  size_t nodeTreeFaults_ = 0;
  size_t blockTreeSharedPages_ = 0;
  bool loaded_ = true;
  bool walked_ = true;
  bool writable_ = false;
  // Tells this opening of the file from any other, for what a thread read
  // ahead (ReadAheadNode).
  uint64_t opening_ = 0;
  bool blockCrcChecked_ = true;
  bool intactBlocksForgiven_ = false;
  bool bigPagesAllowed_ = false;
  uint64_t liveEnd_ = 0;
  size_t nodeCount_ = 0, blockCount_ = 0, pageCount_ = 0;
  mutable std::map<Nid, NbtEntry> nodeCache_;  // lazy lookups, bounded by what the caller asks for
  mutable std::map<Bid, BbtEntry> blockCache_;
  mutable std::unordered_set<uint64_t> verifiedPages_;
  // Lazy lookups walk down from the same few inner pages each time, and a
  // writer asks twice about each node id it adds (free? then its old
  // entry): each answer kept saves a read, a system call, per level.
  mutable std::unordered_map<uint64_t, std::vector<uint8_t>> innerPages_;
  // The leaf page read last: a writer's new node ids all land in the same
  // rightmost leaf, and looking each up read that page again, once per
  // message added.
  mutable uint64_t lastLeafAt_ = UINT64_MAX;
  mutable std::vector<uint8_t> lastLeaf_;
  mutable std::unordered_set<Nid> absentNodes_;
  // Pages the walk in Open() has entered (by their place in the file), so
  // that none is entered twice.
  std::vector<bool> walkedPages_;
  uint64_t walkSize_ = 0;  // the file's size when the walk began
  // The file's size when last asked; atomic, since a loaded reader is read
  // on several threads at once.
  mutable std::atomic<uint64_t> knownSize_{0};
};

// Verifies a page's trailer (type, repeated type, CRC, bid, signature) for a
// 512-byte page read at `ib`. Returns an empty string or the fault.
std::string CheckPageTrailer(const uint8_t* page, uint64_t ib, uint8_t type, Bid expectBid, bool sigZero,
                             const Format& fmt = Format{});
// The bid a page's trailer names.
Bid PageTrailerBid(const uint8_t* page, const Format& fmt);
// Writes the trailer CheckPageTrailer expects of page `bid` at `ib`: type
// twice, signature (0 with `sigZero`), the CRC of the page's data and bid.
void StampPageTrailer(uint8_t* page, uint64_t ib, uint8_t type, Bid bid, bool sigZero, const Format& fmt = Format{});
// The block ids an internal block's bytes name, in order: a data tree's
// children, or a sub-node tree's data, sub-node (when not 0) and child
// blocks. Counts are bounded by the bytes; nullopt when the block is of no
// internal type. `b` holds at least its 4-byte head.
std::optional<std::vector<Bid>> InternalBlockChildren(const Format& fmt, const Bytes& b);

std::string Hex(uint64_t v);

}  // namespace pstformat
