// Reading heaps-on-node and the B-trees kept in them.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "pstformat/ltp/heap.h"
#include "pstformat/ndb/ndb_reader.h"

namespace pstformat {

namespace {
// Keys compare as little-endian integers of up to 16 bytes.
int CompareKeys(const uint8_t* a, const uint8_t* b, size_t size) {
  // The bytes are compared from the last, the most significant in a little-endian key, down. For
  // example, 0x0001 is stored as 01 00 and 0x0100 as 00 01, so at i = 1 the bytes 00 and 01 decide
  // that the first key is lower.
  for (size_t i = size; i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}
// Puts the records in key order; a key that repeats is still refused.
Status SortRecords(BthRecords& records) {
  const size_t record = records.keySize + records.dataSize;
  // Indices are sorted rather than the records themselves, so each record is copied only once,
  // when `sorted` is built.
  std::vector<size_t> order(records.count());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return CompareKeys(records.key(a), records.key(b), records.keySize) < 0;
  });
  Bytes sorted;
  sorted.reserve(records.bytes.size());
  for (size_t i = 0; i < order.size(); ++i) {
    // After sorting, equal keys sit next to each other, so a repeat shows up as two neighbours
    // that compare equal.
    if (i > 0 && CompareKeys(records.key(order[i - 1]), records.key(order[i]), records.keySize) == 0) {
      return Damaged("B-tree-on-heap key repeated");
    }
    sorted.insert(sorted.end(), records.key(order[i]), records.key(order[i]) + record);
  }
  records.bytes = std::move(sorted);
  return {};
}
}  // namespace

Status HeapReader::Open(std::vector<Bytes> blocks) {
  blocks_ = std::move(blocks);
  // A reader opened again by Open stops loading lazily: the loader and block states of an earlier
  // OpenLazily are dropped.
  load_ = nullptr;
  state_.clear();
  allocCount_ = 0;
  byteSize_ = 0;
  // Block 0 needs at least the 12 header bytes read below: the page map offset, the signature at
  // byte 2, the client signature at 3 and the user root at 4 to 7.
  if (blocks_.empty() || blocks_[0].size() < 12) return Damaged("heap too short");
  const Bytes& b0 = blocks_[0];
  if (b0[2] != kHeapSig) return Damaged("heap signature missing");
  clientSig_ = b0[3];
  userRoot_ = Get32(b0.data() + 4);
  // CheckBlock adds each block's size and allocation count to the totals reset above.
  for (size_t i = 0; i < blocks_.size(); ++i) {
    if (Status checked = CheckBlock(i); !checked) return checked;
  }
  return {};
}

Status HeapReader::OpenLazily(size_t count, BlockLoader load) {
  if (count == 0) return Damaged("heap too short");
  Result<Bytes> first = load(0);
  if (!first) return first.error();
  std::vector<Bytes> one;
  one.push_back(std::move(first).value());
  // Open clears `load_`, so the loader is stored only after it returns. Open checks block 0 alone;
  // the other slots stay empty until Loaded reads them.
  if (Status opened = Open(std::move(one)); !opened) return opened;
  blocks_.resize(count);
  state_.assign(count, 0);
  state_[0] = 1;
  load_ = std::move(load);
  return {};
}

Status HeapReader::CheckBlock(size_t i) const {
  const Bytes& b = blocks_[i];
  // The block's size is counted before it is checked, so a damaged block's bytes still count in
  // byteSize().
  byteSize_ += b.size();
  if (b.size() < 2) return Damaged("heap block " + std::to_string(i) + " too short");
  uint32_t pm = Get16(b.data());
  // The allocation offsets start four bytes into the page map, after the allocation count at `pm`.
  if (pm + 4 > b.size()) return Damaged("heap block " + std::to_string(i) + " page map outside the block");
  uint32_t count = Get16(b.data() + pm);
  // A page map of `count` allocations holds count + 1 offsets: allocation k runs from offset k - 1
  // to offset k.
  if (pm + 4 + 2ull * (count + 1) > b.size()) return Damaged("heap block " + std::to_string(i) + " page map overflows");
  uint32_t prev = HeapBlockHeaderSize(i);
  for (uint32_t k = 0; k <= count; ++k) {
    uint32_t off = Get16(b.data() + pm + 4 + 2 * k);
    // Offsets may not fall before the header's end, go backwards or pass the page map. This keeps
    // every allocation between the header and the page map, with no two overlapping; an allocation
    // of zero bytes (off == prev) is allowed.
    if (off < prev || off > pm) return Damaged("heap block " + std::to_string(i) + " allocation offsets out of order");
    prev = off;
  }
  allocCount_ += count;
  return {};
}

bool HeapReader::Loaded(size_t i) const {
  if (!load_ || state_[i] == 1) return true;
  if (state_[i] < 0) return false;
  // The block is marked unreadable before the read, so a failed read or check is never tried
  // again; only success sets it to 1.
  state_[i] = -1;
  Result<Bytes> read = load_(i);
  if (!read) return false;
  blocks_[i] = std::move(read).value();
  if (!CheckBlock(i)) {
    // A block that fails its check is emptied, so Find never reaches into it.
    blocks_[i] = Bytes();
    return false;
  }
  state_[i] = 1;
  return true;
}

bool HeapReader::Find(Hid hid, const uint8_t*& data, size_t& size) const {
  if (!IsHid(hid)) return false;
  // For example, hid 0x00010040 names block 1, allocation 2. Allocation index 0 never exists.
  const size_t block = hid >> 16;
  const uint32_t index = (hid >> 5) & 0x7FF;
  if (block >= blocks_.size() || index == 0 || !Loaded(block)) return false;
  const Bytes& b = blocks_[block];
  const uint32_t pm = Get16(b.data());
  const uint32_t count = Get16(b.data() + pm);
  if (index > count) return false;
  // No bounds are checked here: CheckBlock has already proved that the page map and its offsets
  // lie inside the block.
  const uint32_t from = Get16(b.data() + pm + 4 + 2 * (index - 1));
  const uint32_t to = Get16(b.data() + pm + 4 + 2 * index);
  data = b.data() + from;
  size = to - from;
  return true;
}

bool HeapReader::Get(Hid hid, Bytes& out) const {
  const uint8_t* p = nullptr;
  size_t size = 0;
  if (!Find(hid, p, size)) return false;
  out.assign(p, p + size);
  return true;
}

Status ReadBth(const HeapReader& heap, Hid hid, BthRecords& out, bool sortKeys) {
  const uint8_t* h = nullptr;
  size_t hSize = 0;
  out.bytes.clear();
  // The header is 8 bytes: the signature, key size, data size, number of index levels, then the
  // root's hid.
  if (!heap.Find(hid, h, hSize) || hSize != 8 || h[0] != kClientSigBth) {
    return Damaged("bad B-tree-on-heap header " + Hex(hid));
  }
  const uint8_t keySize = h[1], dataSize = h[2], levels = h[3];
  if (keySize == 0 || keySize > 16 || dataSize > 32) return Damaged("bad B-tree-on-heap geometry");
  out.keySize = keySize;
  out.dataSize = dataSize;
  const Hid root = Get32(h + 4);
  // A root of 0 is a tree with no records.
  if (root == 0) return {};
  struct Pending {
    Hid hid;
    uint8_t depth;
    bool keyed;  // whether `key` is the first key it must start with
    uint8_t key[16];
  };
  std::vector<Pending> stack;
  // The root has no parent key to match.
  stack.push_back({root, levels, false, {}});
  // Allocations do not overlap (HeapReader::Open), so nodes reached once
  // each fit in the heap together: what is read stays within its size.
  std::unordered_set<Hid> visited;
  const size_t record = keySize + dataSize;
  bool unsorted = false;
  // Children are pushed in reverse so that records come out in key order.
  while (!stack.empty()) {
    const Pending at = stack.back();
    stack.pop_back();
    // (A tree of one leaf, as most are, needs no record of it.)
    if (levels > 0 && !visited.insert(at.hid).second) {
      return LoopDamage("B-tree-on-heap node " + Hex(at.hid) + " is reached twice");
    }
    const uint8_t* node = nullptr;
    size_t size = 0;
    if (!heap.Find(at.hid, node, size)) return Damaged("B-tree-on-heap refers to a missing allocation " + Hex(at.hid));
    // Leaf entries are whole records; index entries are a key followed by a 4-byte child hid.
    const size_t entry = at.depth == 0 ? record : keySize + 4u;
    if (size == 0 || size % entry != 0) return Damaged("B-tree-on-heap node " + Hex(at.hid) + " has a bad size");
    if (at.keyed && std::memcmp(node, at.key, keySize) != 0) {
      return Damaged("B-tree-on-heap index key does not match its child " + Hex(at.hid));
    }
    if (at.depth == 0) {
      for (size_t off = 0; off < size; off += record) {
        const bool first = out.bytes.empty();
        // Each new key is compared with the last record already taken, so order is checked across
        // leaves as well as within one.
        if (!first && CompareKeys(out.bytes.data() + out.bytes.size() - record, node + off, keySize) >= 0) {
          if (!sortKeys) return Damaged("B-tree-on-heap keys out of order in " + Hex(at.hid));
          unsorted = true;
        }
        out.bytes.insert(out.bytes.end(), node + off, node + off + record);
      }
      continue;
    }
    // For a node with children A, B and C, they are pushed C, B, A, so A is popped first.
    for (size_t i = size / entry; i-- > 0;) {
      Pending child{Get32(node + i * entry + keySize), static_cast<uint8_t>(at.depth - 1), true, {}};
      std::memcpy(child.key, node + i * entry, keySize);
      stack.push_back(child);
    }
  }
  // Sorting runs only when some key was out of place; it still refuses keys that repeat.
  if (unsorted) return SortRecords(out);
  return {};
}

}  // namespace pstformat
