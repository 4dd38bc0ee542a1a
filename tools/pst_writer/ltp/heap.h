// Heap-on-node (HN): the small-allocation heap that lives in a node's data
// blocks. Property contexts and table contexts keep their structures in it.
// A heap may span many blocks; every block ends with a page map that lists
// its allocations, and an allocation never crosses a block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/pst_writer/ndb/bytes.h"

namespace pstw {

using Hid = uint32_t;  // block index << 16 | allocation index << 5 (type bits 0)

constexpr uint32_t kMaxHeapAlloc = 3580;  // larger values go to sub-nodes
constexpr uint8_t kHeapSig = 0xEC;
constexpr uint8_t kClientSigBth = 0xB5;
constexpr uint8_t kClientSigPc = 0xBC;
constexpr uint8_t kClientSigTc = 0x7C;

inline bool IsHid(uint32_t hnid) { return (hnid & 0x1F) == 0; }

class HeapBuilder {
 public:
  explicit HeapBuilder(uint8_t clientSig) : clientSig_(clientSig) { blocks_.emplace_back(); }
  // Stores `data` and returns its id. More than kMaxHeapAlloc bytes is a
  // caller's fault: throws kInternal.
  Hid Allocate(const Bytes& data);
  void SetUserRoot(Hid hid) { userRoot_ = hid; }
  // The node's data blocks, each at most 8,176 bytes.
  std::vector<Bytes> Build() const;

 private:
  uint32_t HeaderSize(size_t block) const;
  uint8_t clientSig_;
  Hid userRoot_ = 0;
  std::vector<std::vector<Bytes>> blocks_;  // allocations per block
  std::vector<uint32_t> used_{0};           // allocation bytes per block
};

class HeapReader {
 public:
  // Parses the heap in `blocks`. Empty error on success.
  std::string Open(std::vector<Bytes> blocks);
  uint8_t clientSig() const { return clientSig_; }
  Hid userRoot() const { return userRoot_; }
  // Copies allocation `hid` into `out`; false when the hid is not valid.
  bool Get(Hid hid, Bytes& out) const;
  // Every allocation's id, for the checker's invariants.
  const std::vector<Bytes>& blocks() const { return blocks_; }
  size_t allocationCount() const { return allocCount_; }

 private:
  std::vector<Bytes> blocks_;
  uint8_t clientSig_ = 0;
  Hid userRoot_ = 0;
  size_t allocCount_ = 0;
};

// B-tree-on-heap: sorted fixed-size records (key, data) in heap allocations.
struct BthRecord {
  Bytes key;
  Bytes data;
};

// Writes the records (sorted here by key as little-endian integers) and the
// BTH header; returns the header's hid.
Hid BuildBth(HeapBuilder& heap, uint8_t keySize, uint8_t dataSize, std::vector<BthRecord> records);

// Reads every record of the BTH whose header is `hid`. Empty error on
// success; key order and geometry are verified.
std::string ReadBth(const HeapReader& heap, Hid hid, uint8_t& keySize, uint8_t& dataSize,
                    std::vector<BthRecord>& records);

}  // namespace pstw
