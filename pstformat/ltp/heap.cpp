/*
 * Builds and edits heaps stored as blocks, and the B-trees kept on them. HeapBuilder lays out a
 * new heap in memory: Allocate appends bytes to the last block, starting another when the page map
 * would overflow, and Build closes each block with its page map and records its fill level in
 * block 0 or a bitmap block. HeapEditor changes an existing heap through a DataTreeEditor, loading
 * blocks on demand into blocks_, replacing, freeing and appending allocations, writing sealed
 * blocks early and the rest in FinishOrThrow. BuildBth and BuildSortedBth create a B-tree on a
 * HeapBuilder; AppendToBth adds keys above the present ones through a HeapEditor.
 */
#include "pstformat/ltp/heap.h"

#include <algorithm>

#include "pstformat/ndb/errors.h"
#include "pstformat/ndb/format.h"
#include "pstformat/ndb/ndb_reader.h"
#include "pstformat/ndb/ndb_writer.h"

namespace pstformat {

namespace {
// Index 0 never names an allocation, so 1-2047 are the usable values.
constexpr uint32_t kMaxAllocsPerBlock = 2047;  // an allocation index has 11 bits

// Free-space class of a block, as the heap's fill-level nibbles count it.
uint8_t FillLevel(uint32_t freeBytes) {
  // The first bound not above freeBytes gives the level: 1000 free bytes first passes 768 at
  // position 7, so level 7; fewer than 8 free bytes is level 15.
  static const uint32_t kBounds[] = {3584, 2560, 2048, 1792, 1536, 1280, 1024, 768, 512, 256, 128, 64, 32, 16, 8};
  for (uint8_t i = 0; i < 15; ++i) {
    if (freeBytes >= kBounds[i]) return i;
  }
  return 15;
}

uint64_t KeyValue(const uint8_t* k, size_t size) {
  uint64_t v = 0;
  // Reads the key as a little-endian integer, last byte most significant: bytes 01 02 give 0x0201.
  // A key of up to 8 bytes fits whole.
  for (size_t i = size; i-- > 0;) v = (v << 8) | k[i];
  return v;
}
uint64_t KeyValue(const Bytes& k) { return KeyValue(k.data(), k.size()); }
}  // namespace

// Most heaps are a property context of a few hundred bytes to a few
// kilobytes: a block starts with room for that and grows from there.
constexpr size_t kFirstHeapBlockBytes = 1024;
constexpr size_t kFirstHeapBlockAllocations = 64;

void HeapBuilder::AddBlock() {
  Block& block = blocks_.emplace_back();
  block.data.reserve(kFirstHeapBlockBytes);
  // The block starts as its zeroed header, whose size depends on the block's index; allocations
  // follow it.
  block.data.assign(HeapBlockHeaderSize(blocks_.size() - 1), 0);
  // A property context's values, one allocation each: its list of starts
  // is made once, not grown one doubling after another.
  block.starts.reserve(kFirstHeapBlockAllocations);
}

Result<Hid> HeapBuilder::Allocate(const Bytes& data) { return Allocate(data.data(), data.size()); }

Result<Hid> HeapBuilder::Allocate(const uint8_t* data, size_t size) {
  if (size > kMaxHeapAlloc) return InternalError("heap allocation too large");
  // Measures the block as it would be serialized after this allocation: data rounded up to even, 4
  // bytes of count and free count, and one offset per allocation plus the end offset. With 1000
  // bytes present, 11 new and 20 allocations in all, that is 1012 + 4 + 42 = 1058.
  auto fits = [&](const Block& block) {
    size_t count = block.starts.size() + 1;
    uint32_t need = static_cast<uint32_t>(block.data.size()) + static_cast<uint32_t>(size);
    need = (need + 1) / 2 * 2 + 4 + 2 * static_cast<uint32_t>(count + 1);
    return count <= kMaxAllocsPerBlock && need <= kMaxBlockData;
  };
  // Only the last block takes allocations; a block once left is never added to again.
  if (!fits(blocks_.back())) AddBlock();
  const size_t b = blocks_.size() - 1;
  Block& block = blocks_[b];
  block.starts.push_back(static_cast<uint32_t>(block.data.size()));
  block.data.insert(block.data.end(), data, data + size);
  // Block number in bits 16 and up, one-based index in bits 5-15: the third allocation of block 1
  // is (1 << 16) | (3 << 5) = 0x10060.
  return static_cast<Hid>((b << 16) | (block.starts.size() << 5));
}

std::vector<Bytes> HeapBuilder::Build() {
  std::vector<Bytes> out;
  out.reserve(blocks_.size());
  for (size_t b = 0; b < blocks_.size(); ++b) {
    Block& block = blocks_[b];
    const size_t count = block.starts.size();
    Bytes blk = std::move(block.data);
    const auto end = static_cast<uint32_t>(blk.size());
    blk.reserve((end + 1) / 2 * 2 + 4 + 2 * (count + 1));
    // Page map offsets must be even; end was taken before this pad byte, so the pad lies outside
    // every allocation.
    if (blk.size() % 2) blk.push_back(0);
    // The page map goes after the data: count, a zero free count, each start and the end offset;
    // its own offset goes into the block's first two bytes.
    uint32_t ibHnpm = static_cast<uint32_t>(blk.size());
    Append16(blk, static_cast<uint32_t>(count));
    Append16(blk, 0);
    for (uint32_t start : block.starts) Append16(blk, start);
    Append16(blk, end);
    Put16(blk.data(), ibHnpm);
    // Block 0 also carries the heap signature, the client signature and the user root hid in bytes
    // 4-7.
    if (b == 0) {
      blk[2] = kHeapSig;
      blk[3] = clientSig_;
      Put32(blk.data() + 4, userRoot_);
    }
    // The level is taken from the finished size, so page map and padding count as used space.
    const uint8_t level = FillLevel(kMaxBlockData - static_cast<uint32_t>(blk.size()));
    out.push_back(std::move(blk));
    // Fill levels: block 0 records blocks 0-7, each bitmap block the next
    // 128; the block that records this one's is this one or one before it.
    size_t holder, slot;
    if (b < 8) {
      holder = 0;
      slot = b;
    } else {
      // Block 140 gives holder 8 + 1 * 128 = 136 and slot 4, the low nibble of header byte 2 + 2 =
      // 4; since a holder never comes after its block, out[holder] is already present.
      holder = 8 + (b - 8) / 128 * 128;
      slot = (b - 8) % 128;
    }
    size_t base = holder == 0 ? 8 : 2;
    // Even slots take the low nibble and odd ones the high; the zeroed header lets each nibble be
    // OR-ed in once.
    out[holder][base + slot / 2] |= static_cast<uint8_t>(level << (4 * (slot % 2)));
  }
  // The blocks' data has been moved into the result, so the builder is emptied.
  blocks_.clear();
  return out;
}

namespace {
// `records`: laid end to end, in ascending key order.
Hid BuildSortedBthOrThrow(HeapBuilder& heap, uint8_t keySize, uint8_t dataSize, const Bytes& records) {
  // Header: client signature, key and data sizes, index levels in byte 3, root hid in bytes 4-7.
  uint8_t header[8] = {kClientSigBth, keySize, dataSize, 0, 0, 0, 0, 0};
  const size_t recSize = keySize + dataSize;
  // A zero record size counts as no records, which avoids a division by zero; an empty tree keeps
  // root hid 0.
  const size_t count = recSize == 0 ? 0 : records.size() / recSize;
  if (count == 0) return OrThrow(heap.Allocate(header, sizeof header));
  size_t perAlloc = kMaxHeapAlloc / recSize;
  if (count <= perAlloc) {
    // One leaf and no index above it, as every property context but the
    // largest has: the records go to the heap as they are.
    Put32(header + 4, OrThrow(heap.Allocate(records.data(), count * recSize)));
    return OrThrow(heap.Allocate(header, sizeof header));
  }
  // Each level: records packed into allocations; the level above holds the
  // first key of each allocation and its hid.
  struct Node {
    Bytes firstKey;
    Hid hid;
  };
  std::vector<Node> level;
  Bytes a;
  for (size_t i = 0; i < count; i += perAlloc) {
    const uint8_t* first = records.data() + i * recSize;
    a.assign(first, first + std::min(count - i, perAlloc) * recSize);
    level.push_back({Bytes(first, first + keySize), OrThrow(heap.Allocate(a))});
  }
  uint8_t levels = 0;
  // Each index entry is a key and a 4-byte hid; levels are stacked until one node is left. With
  // 1000 leaves and 300 entries per index node, that is 4 nodes, then 1, so levels is 2.
  size_t perIndex = kMaxHeapAlloc / (keySize + 4u);
  while (level.size() > 1) {
    std::vector<Node> up;
    for (size_t i = 0; i < level.size(); i += perIndex) {
      a.clear();
      for (size_t k = i; k < std::min(level.size(), i + perIndex); ++k) {
        a.insert(a.end(), level[k].firstKey.begin(), level[k].firstKey.end());
        Append32(a, level[k].hid);
      }
      up.push_back({level[i].firstKey, OrThrow(heap.Allocate(a))});
    }
    level.swap(up);
    ++levels;
  }
  header[3] = levels;
  Put32(header + 4, level[0].hid);
  return OrThrow(heap.Allocate(header, sizeof header));
}

Hid BuildBthOrThrow(HeapBuilder& heap, uint8_t keySize, uint8_t dataSize, std::vector<BthRecord> records) {
  // Keys are sorted as little-endian numbers, and std::sort keeps no order among equal keys. The
  // flat records are cut by keySize and dataSize, so each key and data must have exactly those
  // sizes.
  std::sort(records.begin(), records.end(),
            [](const BthRecord& a, const BthRecord& b) { return KeyValue(a.key) < KeyValue(b.key); });
  Bytes flat;
  flat.reserve(records.size() * (keySize + dataSize));
  for (const BthRecord& r : records) {
    flat.insert(flat.end(), r.key.begin(), r.key.end());
    flat.insert(flat.end(), r.data.begin(), r.data.end());
  }
  return BuildSortedBthOrThrow(heap, keySize, dataSize, flat);
}

}  // namespace

Result<Hid> BuildBth(HeapBuilder& heap, uint8_t keySize, uint8_t dataSize, std::vector<BthRecord> records) {
  // Each public function runs its throwing worker under Guard and returns what Guard gives.
  return Guard([&] { return BuildBthOrThrow(heap, keySize, dataSize, std::move(records)); });
}

Result<Hid> BuildSortedBth(HeapBuilder& heap, uint8_t keySize, uint8_t dataSize, const Bytes& records) {
  return Guard([&] { return BuildSortedBthOrThrow(heap, keySize, dataSize, records); });
}

uint32_t HeapEditor::Block::Size(size_t extra, size_t extraCount) const {
  const uint64_t body = header.size() + used + extra;
  // The same measure as the builder's: header and data rounded to even, 4 bytes, and an offset per
  // allocation, per extraCount and for the end.
  return static_cast<uint32_t>((body + 1) / 2 * 2 + 4 + 2 * (allocs.size() + extraCount + 1));
}

Bytes HeapEditor::Block::Serialize() const {
  Bytes b = header;
  b.reserve(Size());
  std::vector<uint16_t> offsets;
  for (const auto& a : allocs) {
    offsets.push_back(static_cast<uint16_t>(b.size()));
    b.insert(b.end(), a.begin(), a.end());
  }
  // The end offset is recorded before padding, so the pad belongs to no allocation.
  offsets.push_back(static_cast<uint16_t>(b.size()));
  if (b.size() % 2) b.push_back(0);
  Put16(b.data(), static_cast<uint32_t>(b.size()));
  Append16(b, static_cast<uint32_t>(allocs.size()));
  Append16(b, cFree);
  for (uint16_t o : offsets) Append16(b, o);
  return b;
}

HeapEditor::HeapEditor(NdbWriter& w) : tree_(std::make_unique<DataTreeEditor>(w)) {}

// Drops cached blocks, opens the tree and reads block 0 for the signatures and user root; a heap
// needs at least one block.
void HeapEditor::OpenOrThrow(Bid root) {
  blocks_.clear();
  OrThrow(tree_->Open(root));
  count_ = tree_->size();
  if (count_ == 0) ThrowDamaged("heap too short");
  const Block& b0 = Load(0);
  if (b0.header[2] != kHeapSig) ThrowDamaged("heap signature missing");
  clientSig_ = b0.header[3];
  userRoot_ = Get32(b0.header.data() + 4);
}

HeapEditor::~HeapEditor() = default;

// Gives the cached decoded block, or reads the leaf, checks its page map and caches the decoded
// copy.
HeapEditor::Block& HeapEditor::Load(size_t i) {
  auto it = blocks_.find(i);
  if (it != blocks_.end()) return it->second;
  const Bytes raw = OrThrow(tree_->Leaf(i));
  const std::string where = "heap block " + std::to_string(i);
  const uint32_t hdr = HeapBlockHeaderSize(i);
  // The block must hold its header and the 2-byte page-map offset before anything is read.
  if (raw.size() < hdr || raw.size() < 2) ThrowDamaged(where + " too short");
  const uint32_t pm = Get16(raw.data());
  // The page map must lie after the header with room for count and free count; then its count + 1
  // offsets must fit.
  if (pm < hdr || pm + 4 > raw.size()) ThrowDamaged(where + " page map outside the block");
  const uint32_t count = Get16(raw.data() + pm);
  if (pm + 4 + 2ull * (count + 1) > raw.size()) ThrowDamaged(where + " page map overflows");
  Block b;
  b.header.assign(raw.begin(), raw.begin() + hdr);
  b.cFree = Get16(raw.data() + pm + 2);
  uint32_t prev = hdr;
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t from = Get16(raw.data() + pm + 4 + 2 * k), to = Get16(raw.data() + pm + 6 + 2 * k);
    // Allocations must run in order, not overlap and end before the page map; each is copied out,
    // so the raw leaf is not kept.
    if (from < prev || to < from || to > pm) ThrowDamaged(where + " allocation offsets out of order");
    b.allocs.emplace_back(raw.begin() + from, raw.begin() + to);
    b.used += to - from;
    prev = to;
  }
  return blocks_.emplace(i, std::move(b)).first->second;
}

bool HeapEditor::GetOrThrow(Hid hid, Bytes& out) {
  if (!IsHid(hid)) return false;
  const size_t block = hid >> 16;
  // Decodes as Allocate builds: block from the top 16 bits, index from bits 5-15; 0x10060 is block
  // 1, index 3.
  const uint32_t index = (hid >> 5) & 0x7FF;
  // An unknown block or index answers false rather than an error.
  if (block >= count_ || index == 0) return false;
  const Block& b = Load(block);
  if (index > b.allocs.size()) return false;
  out = b.allocs[index - 1];
  return true;
}

bool HeapEditor::ReplaceOrThrow(Hid hid, const Bytes& data) {
  Bytes old;
  // GetOrThrow has also loaded the block into blocks_, which the at call below relies on.
  if (data.size() > kMaxHeapAlloc || !GetOrThrow(hid, old)) return false;
  Block& b = blocks_.at(hid >> 16);
  Bytes& a = b.allocs[((hid >> 5) & 0x7FF) - 1];
  // The new size is tried and taken back when the block would pass kMaxBlockData; false then tells
  // the caller to allocate elsewhere, as AppendToBth does.
  const uint32_t used = b.used - static_cast<uint32_t>(a.size()) + static_cast<uint32_t>(data.size());
  const uint32_t before = b.used;
  b.used = used;
  if (b.Size() > kMaxBlockData) {
    b.used = before;
    return false;
  }
  a = data;
  b.dirty = true;
  return true;
}

Status HeapEditor::Free(Hid hid) {
  return Guard([&] {
    // The allocation is emptied but keeps its index, so other hids in the block stay valid; the
    // block's free count goes up by one.
    if (!ReplaceOrThrow(hid, Bytes())) return;
    ++blocks_.at(hid >> 16).cFree;
  });
}

Hid HeapEditor::AllocateOrThrow(const Bytes& data) {
  if (data.size() > kMaxHeapAlloc) ThrowInternal("heap allocation too large");
  size_t last = count_ - 1;
  Block* b = &Load(last);
  // When the last block would pass 2047 allocations or kMaxBlockData, it is sealed and a new block
  // with a zeroed header begins.
  if (b->allocs.size() + 1 > kMaxAllocsPerBlock || b->Size(data.size(), 1) > kMaxBlockData) {
    Seal(last);
    // The block index must fit in the hid's top 16 bits.
    if (count_ > 0xFFFF) ThrowBadInput("a heap cannot grow beyond 65,535 blocks");
    last = count_++;
    Block nb;
    nb.header.assign(HeapBlockHeaderSize(last), 0);
    b = &blocks_.emplace(last, std::move(nb)).first->second;
  }
  b->allocs.push_back(data);
  b->used += static_cast<uint32_t>(data.size());
  b->dirty = true;
  return static_cast<Hid>((last << 16) | (b->allocs.size() << 5));
}

void HeapEditor::SetFillLevel(size_t i, uint32_t size) {
  // Same placement as Build: block 9 goes to holder 8, slot 1, the high nibble of header byte 2.
  const size_t holder = i < 8 ? 0 : 8 + (i - 8) / 128 * 128;
  const size_t slot = i < 8 ? i : (i - 8) % 128;
  const size_t at = (holder == 0 ? 8 : 2) + slot / 2;
  Block& h = Load(holder);
  const uint8_t shift = static_cast<uint8_t>(4 * (slot % 2));
  const uint8_t level = FillLevel(kMaxBlockData - size);
  // Only this nibble is replaced, and the holder is marked dirty only when the byte really
  // changes.
  const uint8_t byte = static_cast<uint8_t>((h.header[at] & ~(0xF << shift)) | (level << shift));
  if (byte != h.header[at]) {
    h.header[at] = byte;
    h.dirty = true;
  }
}

// A block that takes no more allocations: written at once unless it records
// fill levels, which change until the end.
void HeapEditor::Seal(size_t i) {
  // A block that was never changed is just dropped from the cache; the tree keeps it as it was.
  auto it = blocks_.find(i);
  if (it == blocks_.end()) return;
  if (!it->second.dirty) {
    blocks_.erase(it);
    return;
  }
  SetFillLevel(i, it->second.Size());
  // Looked up again because SetFillLevel may have loaded the holder into blocks_.
  Block& b = blocks_.at(i);
  if (i == 0 || IsHeapBitmapBlock(i)) {
    // Holders stay cached and dirty until FinishOrThrow; one that is new at the tree's end is also
    // set now.
    if (i == tree_->size()) OrThrow(tree_->Set(i, b.Serialize()));
    return;
  }
  // Other blocks are written and dropped, their fill level already recorded.
  OrThrow(tree_->Set(i, b.Serialize(), true));
  blocks_.erase(i);
}

Bid HeapEditor::FinishOrThrow() {
  // Twice: a holder of fill levels loaded by the first pass records its own
  // level in the second.
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<size_t> dirty;
    for (const auto& [i, b] : blocks_) {
      if (b.dirty) dirty.push_back(i);
    }
    for (size_t i : dirty) SetFillLevel(i, blocks_.at(i).Size());
  }
  // Every block still dirty is written; tree_->Finish then gives the root of the changed tree.
  for (auto& [i, b] : blocks_) {
    if (b.dirty) OrThrow(tree_->Set(i, b.Serialize()));
  }
  blocks_.clear();
  return OrThrow(tree_->Finish());
}

namespace {
Status AppendToBthOrThrow(HeapEditor& heap, Hid header, const Bytes& records) {
  Bytes h;
  // The header must be an 8-byte allocation with the B-tree-on-heap signature.
  if (!OrThrow(heap.Get(header, h)) || h.size() != 8 || h[0] != kClientSigBth) return Damaged("bad B-tree-on-heap header " + Hex(header));
  const size_t ks = h[1], recSize = ks + h[2], idxSize = ks + 4;
  // A key size of 0 or above 8, or no records, returns success with nothing changed.
  if (ks == 0 || ks > 8 || records.empty()) return {};
  if (records.size() % recSize != 0) ThrowInternal("B-tree-on-heap records of the wrong size");
  uint8_t levels = h[3];
  Hid root = Get32(h.data() + 4);

  // The rightmost path, root first in path[levels].
  std::vector<Hid> path(levels + 1u, 0);
  std::vector<Bytes> nodes(levels + 1u);
  if (root != 0) {
    Hid at = root;
    // Walks the rightmost path from the root: each index node's last 4 bytes name the child to
    // follow, and each node must be whole, non-empty entries.
    for (int l = levels; l >= 0; --l) {
      const size_t size = l > 0 ? idxSize : recSize;
      if (!OrThrow(heap.Get(at, nodes[l])) || nodes[l].empty() || nodes[l].size() % size != 0) {
        return Damaged("B-tree-on-heap node " + Hex(at) + " is missing or has a bad size");
      }
      path[l] = at;
      if (l > 0) at = Get32(nodes[l].data() + nodes[l].size() - 4);
    }
    // Only the first new key is checked, against the largest present key, the last record of the
    // rightmost leaf.
    if (KeyValue(records.data(), ks) <= KeyValue(nodes[0].data() + nodes[0].size() - recSize, ks)) {
      return Damaged("new B-tree-on-heap keys are not above the present ones");
    }
  }
  // Packs items into new nodes; returns their index entries (first key, hid).
  auto pack = [&heap, ks](const uint8_t* items, size_t bytes, size_t itemSize) {
    Bytes entries;
    // Allocations hold whole items only: per is kMaxHeapAlloc rounded down to a multiple of
    // itemSize.
    const size_t per = kMaxHeapAlloc / itemSize * itemSize;
    for (size_t off = 0; off < bytes; off += per) {
      const size_t n = std::min(per, bytes - off);
      const Hid hid = OrThrow(heap.Allocate(Bytes(items + off, items + off + n)));
      entries.insert(entries.end(), items + off, items + off + ks);
      Append32(entries, hid);
    }
    return entries;
  };

  Bytes incoming = records;
  size_t itemSize = recSize;
  // Empty tree: the records, then the entries, are packed until one entry remains; its hid is the
  // root and levels counts the packs above the leaves.
  if (root == 0) {
    levels = 0;
    for (;;) {
      Bytes up = pack(incoming.data(), incoming.size(), itemSize);
      if (up.size() == idxSize) {
        root = Get32(up.data() + ks);
        break;
      }
      incoming = std::move(up);
      itemSize = idxSize;
      ++levels;
    }
  } else {
    Hid moved = 0;  // the new id of the level below's rightmost node, when it moved
    // From the leaf up, each node on the path takes what fits, and the rest becomes new nodes to
    // its right.
    for (size_t l = 0; l <= levels; ++l) {
      Bytes& node = nodes[l];
      // When the child below moved, this node's last entry, which named it, gets the new hid
      // before anything is appended.
      if (moved) Put32(node.data() + node.size() - 4, moved);
      // room is what the node can still take in whole items; a node at or over the cap takes
      // nothing.
      const size_t room = (kMaxHeapAlloc / itemSize) * itemSize - std::min(node.size(), kMaxHeapAlloc / itemSize * itemSize);
      const size_t take = std::min(room, incoming.size());
      node.insert(node.end(), incoming.begin(), incoming.begin() + static_cast<long>(take));
      const bool changed = take > 0 || moved != 0;
      moved = 0;
      // Replace fails when the block has no room; the node is then copied to a new allocation, the
      // old one freed, and moved tells the level above.
      if (changed && !OrThrow(heap.Replace(path[l], node))) {
        moved = OrThrow(heap.Allocate(node));
        OrThrow(heap.Free(path[l]));
      }
      // What did not fit is packed into new nodes whose entries go up to the next level.
      Bytes up = pack(incoming.data() + take, incoming.size() - take, itemSize);
      itemSize = idxSize;
      if (l < levels) {
        incoming = std::move(up);
        continue;
      }
      // The top node, moved or not, is the root unless it split.
      const Hid top = moved ? moved : path[l];
      root = top;
      if (up.empty()) break;
      // The root split: new levels above it until one node holds them all.
      Bytes level(node.begin(), node.begin() + static_cast<long>(ks));
      Append32(level, top);
      level.insert(level.end(), up.begin(), up.end());
      for (;;) {
        Bytes above = pack(level.data(), level.size(), idxSize);
        ++levels;
        if (above.size() == idxSize) {
          root = Get32(above.data() + ks);
          break;
        }
        level = std::move(above);
      }
      break;
    }
  }
  h[3] = levels;
  Put32(h.data() + 4, root);
  // The header keeps its 8 bytes, so its block's size does not change; a failed replace is
  // reported as an internal error.
  if (!OrThrow(heap.Replace(header, h))) ThrowInternal("B-tree-on-heap header could not be rewritten");
  return {};
}

}  // namespace

Status AppendToBth(HeapEditor& heap, Hid header, const Bytes& records) {
  return Guard([&] { return AppendToBthOrThrow(heap, header, records); });
}

Status HeapEditor::Open(Bid root) {
  return Guard([&] { OpenOrThrow(root); });
}
Result<bool> HeapEditor::Get(Hid hid, Bytes& out) {
  return Guard([&] { return GetOrThrow(hid, out); });
}
Result<bool> HeapEditor::Replace(Hid hid, const Bytes& data) {
  return Guard([&] { return ReplaceOrThrow(hid, data); });
}
Result<Hid> HeapEditor::Allocate(const Bytes& data) {
  return Guard([&] { return AllocateOrThrow(data); });
}
Result<Bid> HeapEditor::Finish() {
  return Guard([&] { return FinishOrThrow(); });
}

}  // namespace pstformat
