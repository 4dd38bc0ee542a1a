// Heap-on-node (HN): the small-allocation heap that lives in a node's data
// blocks. Property contexts and table contexts keep their structures in it.
// A heap may span many blocks; every block ends with a page map that lists
// its allocations, and an allocation never crosses a block.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <map>
#include <memory>

#include "pstformat/ndb/bytes.h"
#include "pstformat/ndb/format.h"
#include "pstformat/status.h"

namespace pstformat {

using Hid = uint32_t;  // block index << 16 | allocation index << 5 (type bits 0)

constexpr uint32_t kMaxHeapAlloc = 3580;  // larger values go to sub-nodes
constexpr uint8_t kHeapSig = 0xEC;
constexpr uint8_t kClientSigBth = 0xB5;
constexpr uint8_t kClientSigPc = 0xBC;
constexpr uint8_t kClientSigTc = 0x7C;

inline bool IsHid(uint32_t hnid) { return (hnid & 0x1F) == 0; }

// Blocks 8, 136, 264, ... carry a fill-level bitmap for the next 128 blocks.
inline bool IsHeapBitmapBlock(size_t block) { return block >= 8 && (block - 8) % 128 == 0; }
// The header a heap block starts with: the heap's own in block 0, else a
// page header with or without the bitmap.
inline uint32_t HeapBlockHeaderSize(size_t block) {
  if (block == 0) return 12;
  return IsHeapBitmapBlock(block) ? 66 : 2;
}

// Where values go: a heap being built whole or one being added to.
class HeapSink {
 public:
  virtual ~HeapSink() = default;
  // Stores `data` and returns its id. More than kMaxHeapAlloc bytes is a
  // caller's fault: kInternal.
  virtual Result<Hid> Allocate(const Bytes& data) = 0;
};

class HeapBuilder : public HeapSink {
 public:
  explicit HeapBuilder(uint8_t clientSig) : clientSig_(clientSig) { AddBlock(); }
  Result<Hid> Allocate(const Bytes& data) override;
  // The same for `size` bytes at `data`, which need no vector of their own.
  Result<Hid> Allocate(const uint8_t* data, size_t size);
  void SetUserRoot(Hid hid) { userRoot_ = hid; }
  // The node's data blocks, each at most 8,176 bytes. Called once: the
  // blocks are completed where they were built, not copied.
  std::vector<Bytes> Build();

 private:
  // A block as it will be written: room for its header, then its
  // allocations one after another (the page map follows in Build()), and
  // where each starts in the block: a property context has dozens of small
  // values, and a vector of its own for each was most of building one.
  struct Block {
    Bytes data;
    std::vector<uint32_t> starts;
  };
  void AddBlock();
  uint8_t clientSig_;
  Hid userRoot_ = 0;
  std::vector<Block> blocks_;
};

class HeapReader {
 public:
  // Parses the heap in `blocks`: every block's page map must lie inside the
  // block and list its allocations in order, so that no two overlap.
  Status Open(std::vector<Bytes> blocks);
  // Reads block `index` of a heap read lazily.
  using BlockLoader = std::function<Result<Bytes>(size_t index)>;
  // Opens a heap of `count` blocks lazily: block 0 now, each other block
  // when an allocation in it is first asked for, checked then as Open
  // checks it (one that does not read or is damaged holds no allocation).
  // For a reader that needs a few of a large heap's allocations. blocks()
  // holds the blocks read so far (empty for the others), byteSize() and
  // allocationCount() count them; the reader belongs to one thread.
  Status OpenLazily(size_t count, BlockLoader load);
  uint8_t clientSig() const { return clientSig_; }
  Hid userRoot() const { return userRoot_; }
  // Allocation `hid` where it lies; false when the hid is not valid.
  bool Find(Hid hid, const uint8_t*& data, size_t& size) const;
  // Copies allocation `hid` into `out`; false when the hid is not valid.
  bool Get(Hid hid, Bytes& out) const;
  // Every allocation's id, for the checker's invariants.
  const std::vector<Bytes>& blocks() const { return blocks_; }
  size_t allocationCount() const { return allocCount_; }
  // The bytes of all its blocks: what all its allocations together cannot
  // exceed.
  size_t byteSize() const { return byteSize_; }

 private:
  // Checks block `i`'s page map and counts it.
  Status CheckBlock(size_t i) const;
  // Reads block `i` of a lazy heap when it has not been read; false when
  // it does not read or is damaged.
  bool Loaded(size_t i) const;

  // Blocks are read once: allocations found stay where they are.
  mutable std::vector<Bytes> blocks_;
  uint8_t clientSig_ = 0;
  Hid userRoot_ = 0;
  mutable size_t allocCount_ = 0;
  mutable size_t byteSize_ = 0;
  BlockLoader load_;            // empty unless opened lazily
  mutable std::vector<int8_t> state_;  // of each block, lazily: 0 unread, 1 read, -1 unreadable
};

class NdbWriter;
class DataTreeEditor;

// Changes a heap stored in a node in place: allocations are read, replaced
// and added, and only the heap blocks that change (and those that record
// their fill levels) are written again. Full new blocks are written as soon
// as the next one starts.
// Every call that reads a block may find damage (kDamaged) or fail to read
// (kIo).
class HeapEditor : public HeapSink {
 public:
  explicit HeapEditor(NdbWriter& w);
  ~HeapEditor() override;
  // Opens the heap in the data tree `root`. Fails with kDamaged when it is
  // not a sound heap.
  Status Open(Bid root);
  uint8_t clientSig() const { return clientSig_; }
  Hid userRoot() const { return userRoot_; }
  // Copies allocation `hid`; false when there is none.
  Result<bool> Get(Hid hid, Bytes& out);
  // Gives allocation `hid` new content (of any size) under the same id;
  // false when its block has no room for it.
  Result<bool> Replace(Hid hid, const Bytes& data);
  // Empties allocation `hid`: its id stays, its bytes go.
  Status Free(Hid hid);
  Result<Hid> Allocate(const Bytes& data) override;
  // Writes the changed blocks; returns the new data tree root (see
  // DataTreeEditor::Finish). Fails with kIo.
  Result<Bid> Finish();

 private:
  void OpenOrThrow(Bid root);
  bool GetOrThrow(Hid hid, Bytes& out);
  bool ReplaceOrThrow(Hid hid, const Bytes& data);
  Hid AllocateOrThrow(const Bytes& data);
  Bid FinishOrThrow();
  struct Block {
    Bytes header;  // 12 bytes in block 0, 66 in a fill-level block, else 2
    std::vector<Bytes> allocs;
    uint32_t cFree = 0;
    uint32_t used = 0;  // bytes of all allocations
    bool dirty = false;
    uint32_t Size(size_t extra = 0, size_t extraCount = 0) const;
    Bytes Serialize() const;
  };
  Block& Load(size_t i);
  void Seal(size_t i);
  void SetFillLevel(size_t i, uint32_t size);

  std::unique_ptr<DataTreeEditor> tree_;
  std::map<size_t, Block> blocks_;  // loaded blocks, by index
  size_t count_ = 0;                // heap blocks
  uint8_t clientSig_ = 0;
  Hid userRoot_ = 0;
};

// Adds `records` (each keySize + dataSize bytes; sorted, every key above the
// BTH's present keys) to the B-tree-on-heap whose header is `header`. Full
// nodes stay as they are; the rightmost node of each level grows in place
// or moves, and levels are added as needed. Fails (kDamaged) when the BTH is
// damaged or a key is not above the present ones.
Status AppendToBth(HeapEditor& heap, Hid header, const Bytes& records);

// B-tree-on-heap: sorted fixed-size records (key, data) in heap allocations.
struct BthRecord {
  Bytes key;
  Bytes data;
};

// Writes the records (sorted here by key as little-endian integers) and the
// BTH header; returns the header's hid.
Result<Hid> BuildBth(HeapBuilder& heap, uint8_t keySize, uint8_t dataSize, std::vector<BthRecord> records);
// The same for records laid end to end (key, then data), whose keys are
// already in strictly ascending order as little-endian integers: no record
// needs a vector of its own, nor sorting.
Result<Hid> BuildSortedBth(HeapBuilder& heap, uint8_t keySize, uint8_t dataSize, const Bytes& records);

// A BTH's records as read: each keySize + dataSize bytes, one after the
// other, in key order.
struct BthRecords {
  uint8_t keySize = 0;
  uint8_t dataSize = 0;
  Bytes bytes;
  size_t count() const { return keySize + dataSize == 0 ? 0 : bytes.size() / (keySize + dataSize); }
  const uint8_t* key(size_t i) const { return bytes.data() + i * (keySize + dataSize); }
  const uint8_t* data(size_t i) const { return key(i) + keySize; }
};

// Reads every record of the BTH whose header is `hid`, failing with
// kDamaged on damage. Checked as the writer builds it: its geometry, every node an
// allocation reached once (a node named again, by itself, an ancestor or a
// second parent, is refused rather than read over and over), each index key
// the first key below it, and keys strictly rising. With `sortKeys`, keys
// out of order are put in order instead of refused (a key repeated still
// is): some writers of real archives leave a context's keys unsorted, and
// every record of it is still there to read.
Status ReadBth(const HeapReader& heap, Hid hid, BthRecords& out, bool sortKeys = false);

}  // namespace pstformat
