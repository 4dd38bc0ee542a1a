#include "pstformat/ndb/ndb_writer.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "pstformat/ndb/crc.h"
#include "pstformat/ndb/errors.h"
#include "pstformat/ndb/free_runs.h"
#include "pstformat/ndb/permute.h"

namespace pstformat {

namespace {
// Indexes up to 0x400 are reserved for well-known nodes; Outlook's own files
// start numbering above it.
constexpr uint32_t kFirstUserIndex = 0x401;

// The new data goes to the disk while the run goes on, this much at a time,
// rather than all of it in the final flush.
constexpr uint64_t kWriteBackStep = 4 << 20;

uint64_t RoundUp(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }
}  // namespace

void NdbWriter::CreateNewOrThrow(const std::string& path, uint8_t cryptMethod) {
  ownFile_.CreateNew(path);
  file_ = &ownFile_;
  file_->WriteBackEvery(kWriteBackStep);
  header_ = Header{};
  uint8_t* p = header_.raw;
  header_.clientMagic = kClientMagicPst;
  header_.version = kVersionUnicode;
  Put16(p + 12, 19);  // client file format version
  p[14] = 1;          // created and last opened on the same platform kind
  p[15] = 1;
  std::memset(p + kHdrFreeMap, 0xFF, 128);  // the header's free maps are not used for allocation
  std::memset(p + kHdrFreePageMap, 0xFF, 128);
  p[512] = 0x80;  // sentinel
  header_.cryptMethod = cryptMethod;
  header_.nextBlockBid = kBidStep;
  firstRunBid_ = header_.nextBlockBid;
  header_.nextPageBid = 1;
  header_.unique = 1;
  for (auto& n : header_.nextNid) n = kFirstUserIndex - 1;
  base_ = nullptr;
  baseRegions_ = 0;
  nodes_.clear();
  blocks_.clear();
  pendingRefs_.clear();
  added_.clear();
  regions_.clear();
  lastRegionIndex_ = UINT64_MAX;
  lastRegion_ = nullptr;
  seedFree_.clear();
  seedFreeNext_ = 0;
  scanRegion_ = 0;
  cursor_ = kFirstAMapOffset + RegionMapBytes(0);
  seedEnd_ = 0;
}

void NdbWriter::ContinueOrThrow(NdbReader& reader) {
  if (!reader.faults().empty()) ThrowDamaged("the seed is damaged: " + reader.faults().front());
  if (reader.header().ansi) ThrowDamaged("ANSI (32-bit) PST files are not supported; a Unicode PST is needed");
  if (reader.header().clientMagic != kClientMagicPst) ThrowDamaged("the file is an offline store (OST), not a PST");
  // Only the maps of changed regions are rewritten, so the others must be right.
  if (reader.header().root.amapValid == 0) ThrowDamaged("the seed's allocation maps are marked invalid");
  base_ = &reader;
  seedLastNidKnown_ = false;
  file_ = &reader.file();
  file_->WriteBackEvery(kWriteBackStep);
  header_ = reader.header();
  firstRunBid_ = header_.nextBlockBid;
  nodes_.clear();
  blocks_.clear();
  pendingRefs_.clear();
  added_.clear();
  regions_.clear();
  lastRegionIndex_ = UINT64_MAX;
  lastRegion_ = nullptr;
  const uint64_t eof = header_.root.fileEof;
  if (eof < kFirstAMapOffset + kAMapCoverage || (eof - kFirstAMapOffset) % kAMapCoverage != 0 || eof != file_->Size()) {
    ThrowDamaged("the seed's end of file is not at an allocation-map boundary");
  }
  baseRegions_ = (eof - kFirstAMapOffset) / kAMapCoverage;
  // A seed opened without its walk has no known end of live data: the end of
  // the file stands in, and what the last region has free below it is found
  // in its allocation map like any other free space.
  cursor_ = std::max(kFirstAMapOffset + RegionMapBytes(0), reader.walked() ? reader.liveEnd() : eof);
  seedEnd_ = cursor_;
  seedFree_.clear();
  seedFreeNext_ = 0;
  scanRegion_ = 0;
  CollectSeedFreeSpace();
}

// Collects the seed's free space a batch at a time, region after region, so
// that a large, fragmented seed does not fill memory with extents. Space
// from where the cursor stood at the start is the cursor's to hand out.
void NdbWriter::CollectSeedFreeSpace() {
  // Runs shorter than this take only the smallest blocks; not worth a look.
  constexpr uint64_t kMinRun = 512;
  constexpr size_t kBatch = 4096;
  seedFree_.erase(seedFree_.begin(), seedFree_.begin() + static_cast<long>(seedFreeNext_));
  seedFreeNext_ = 0;
  std::vector<uint8_t> bits(kPageDataSize);
  // Past the first 128 regions each free-map page tells the longest free run
  // of the next 496 regions: a region whose run is too short for a look is
  // passed without reading its allocation map, so that a large seed does not
  // cost a read of every map on every run. Only a hint: a page that is not a
  // free map is not used, and a region it passes is only space not reused.
  std::vector<uint8_t> fmap(kPageSize);
  uint64_t fmapHolder = UINT64_MAX;
  bool fmapValid = false;
  for (; scanRegion_ < baseRegions_ && seedFree_.size() < kBatch; ++scanRegion_) {
    const uint64_t r = scanRegion_;
    if (r >= kFirstFMapAMap) {
      const uint64_t holder = FMapHolder(r);
      if (holder != fmapHolder) {
        fmapHolder = holder;
        fmapValid = file_->ReadSome(FMapOffset(holder), fmap.data(), kPageSize) == kPageSize &&
                    fmap[kPageDataSize] == kPtypeFMap && fmap[kPageDataSize + 1] == kPtypeFMap &&
                    Get32(fmap.data() + kPageDataSize + 4) == Crc32(fmap.data(), kPageDataSize);
      }
      if (fmapValid && fmap[r - holder] < kMinRun / kBlockAlign) continue;
    }
    file_->ReadAt(AMapOffset(r), bits.data(), kPageDataSize);
    ForEachFreeRun(bits.data(), [&](uint32_t first, uint32_t length) {
      const uint64_t start = AMapOffset(r) + uint64_t{first} * kBlockAlign;
      const uint64_t end = std::min(start + uint64_t{length} * kBlockAlign, seedEnd_);
      if (end > start && end - start >= kMinRun) seedFree_.push_back({start, end - start});
    });
  }
}

Bid NdbWriter::NewBid(bool internal) {
  Bid bid = header_.nextBlockBid;
  header_.nextBlockBid += kBidStep;
  return internal ? (bid | kBidInternal) : bid;
}

uint64_t NdbWriter::Allocate(uint64_t size, uint64_t align) {
  // First fit in the seed's free space, looking a few extents ahead; an
  // extent too small for what is still asked for is passed for good.
  constexpr size_t kLookAhead = 16;
  constexpr uint64_t kUseless = 512;
  if (seedFree_.size() - seedFreeNext_ < kLookAhead && scanRegion_ < baseRegions_) CollectSeedFreeSpace();
  for (size_t i = seedFreeNext_; i < seedFree_.size() && i < seedFreeNext_ + kLookAhead; ++i) {
    Extent& e = seedFree_[i];
    const uint64_t at = RoundUp(e.start, align);
    if (at + size <= e.start + e.size) {
      const uint64_t end = at + size;
      e.size -= end - e.start;
      e.start = end;
      while (seedFreeNext_ < seedFree_.size() && seedFree_[seedFreeNext_].size < kUseless) ++seedFreeNext_;
      return at;
    }
  }
  while (seedFreeNext_ < seedFree_.size() && seedFree_[seedFreeNext_].size < kUseless) ++seedFreeNext_;
  uint64_t pos = RoundUp(cursor_, align);
  for (;;) {
    uint64_t region = (pos - kFirstAMapOffset) / kAMapCoverage;
    uint64_t start = AMapOffset(region);
    uint64_t dataStart = start + RegionMapBytes(region);
    if (pos < dataStart) pos = dataStart;
    if (pos + size > start + kAMapCoverage) {
      pos = start + kAMapCoverage;
      continue;
    }
    break;
  }
  cursor_ = pos + size;
  return pos;
}

namespace {
// The recording on this thread, if any.
struct Recorder {
  RecordedBlocks* into = nullptr;
  uint8_t cryptMethod = 0;
};
thread_local Recorder tRecorder;

// Stand-in bids: far above any real one, numbered by the block's position
// in its recording.
constexpr Bid kStandInBid = Bid{1} << 62;
}  // namespace

BlockRecording::BlockRecording(RecordedBlocks& into, uint8_t cryptMethod)
    : outerInto_(tRecorder.into), outerMethod_(tRecorder.cryptMethod) {
  tRecorder = Recorder{&into, cryptMethod};
}

BlockRecording::~BlockRecording() { tRecorder = Recorder{outerInto_, outerMethod_}; }

Bid NdbWriter::PlacedOrThrow(const std::vector<Bid>& placed, Bid bid) {
  if (!(bid & kStandInBid)) return bid;
  const uint64_t index = (bid & ~kStandInBid) >> 2;
  if (index >= placed.size() || placed[index] == 0) ThrowInternal("a block names one not placed before it");
  return placed[index];
}

std::vector<Bid> NdbWriter::PlaceOrThrow(RecordedBlocks& recorded) {
  std::vector<Bid> placed(recorded.blocks.size(), 0);
  for (size_t i = 0; i < recorded.blocks.size(); ++i) {
    RecordedBlocks::Block& b = recorded.blocks[i];
    if (b.internal && b.data.size() >= 8) {
      // The bids an internal block holds: data-tree children, or the data
      // and sub-node trees (or lower blocks) of a sub-node tree's entries.
      uint8_t* d = b.data.data();
      const uint32_t count = Get16(d + 2);
      const bool xblock = d[0] == kBtypeXBlock;
      const size_t entry = xblock ? 8 : d[1] == 0 ? 24 : 16;
      if (8 + entry * count > b.data.size()) ThrowInternal("a recorded internal block is cut short");
      for (uint32_t k = 0; k < count; ++k) {
        uint8_t* e = d + 8 + entry * k;
        if (xblock) {
          Put64(e, PlacedOrThrow(placed, Get64(e)));
        } else {
          Put64(e + 8, PlacedOrThrow(placed, Get64(e + 8)));
          if (entry == 24) Put64(e + 16, PlacedOrThrow(placed, Get64(e + 16)));
        }
      }
    }
    placed[i] = PlaceBlock(b.data.data(), b.data.size(), b.internal, b.encoded, b.crc);
  }
  return placed;
}

namespace {
// Keeps a block in the thread's recording, its bytes already in `b.data`;
// returns its stand-in bid.
Bid Record(RecordedBlocks::Block& b, bool internal) {
  b.internal = internal;
  // The cyclic encoding depends on the bid, so it waits for the real one.
  if (!internal && tRecorder.cryptMethod != kCryptCyclic) {
    EncodeBlockData(tRecorder.cryptMethod, 0, b.data.data(), b.data.size());
    b.crc = Crc32(b.data.data(), b.data.size());
    b.encoded = true;
  }
  return kStandInBid | (static_cast<Bid>(tRecorder.into->blocks.size() - 1) << 2) | (internal ? kBidInternal : 0);
}
}  // namespace

Bid NdbWriter::WriteBlockOrThrow(const uint8_t* data, size_t size, bool internal) {
  if (size > kMaxBlockData) ThrowInternal("block of " + std::to_string(size) + " bytes is too large");
  if (tRecorder.into != nullptr) {
    RecordedBlocks::Block& b = tRecorder.into->blocks.emplace_back();
    b.data.assign(data, data + size);
    return Record(b, internal);
  }
  return PlaceBlock(data, size, internal, false, 0);
}

Bid NdbWriter::TakeBlockOrThrow(Bytes& data, bool internal) {
  if (tRecorder.into == nullptr || data.size() > kMaxBlockData) {
    return WriteBlockOrThrow(data.data(), data.size(), internal);
  }
  RecordedBlocks::Block& b = tRecorder.into->blocks.emplace_back();
  b.data = std::move(data);
  data.clear();
  return Record(b, internal);
}

Bid NdbWriter::PlaceBlock(const uint8_t* data, size_t size, bool internal, bool encoded, uint32_t crc) {
  uint32_t cb = static_cast<uint32_t>(size);
  uint32_t disk = BlockDiskSize(cb);
  Bid bid = NewBid(internal);
  uint64_t ib = Allocate(disk, kBlockAlign);
  // Built where the file gathers its writes: no copy of its own.
  uint8_t* buf = file_->WriteSpan(ib, disk);
  if (size) std::memcpy(buf, data, size);
  std::memset(buf + size, 0, disk - size);
  if (!internal && !encoded) EncodeBlockData(header_.cryptMethod, bid, buf, cb);
  uint8_t* t = buf + disk - kBlockTrailerSize;
  Put16(t, cb);
  Put16(t + 2, ComputeSig(ib, bid));
  Put32(t + 4, encoded ? crc : Crc32(buf, cb));
  Put64(t + 8, bid);
  Mark(ib, disk, true);
  added_.push_back({bid, ib, static_cast<uint16_t>(cb), 2});
  return bid;
}

Bid NdbWriter::WriteSubnodeTreeOrThrow(std::vector<SubnodeEntry> entries) {
  if (entries.empty()) return 0;
  std::sort(entries.begin(), entries.end(), [](const SubnodeEntry& a, const SubnodeEntry& b) { return a.nid < b.nid; });
  std::vector<std::pair<Nid, Bid>> level;  // first nid below, block
  for (size_t i = 0; i < entries.size(); i += kMaxSLBlockEntries) {
    size_t n = std::min<size_t>(kMaxSLBlockEntries, entries.size() - i);
    Bytes b{kBtypeSLBlock, 0};
    Append16(b, static_cast<uint32_t>(n));
    Append32(b, 0);
    for (size_t k = 0; k < n; ++k) {
      Append64(b, entries[i + k].nid);
      Append64(b, entries[i + k].data);
      Append64(b, entries[i + k].sub);
    }
    level.push_back({entries[i].nid, WriteBlockOrThrow(b.data(), b.size(), true)});
  }
  while (level.size() > 1) {
    std::vector<std::pair<Nid, Bid>> up;
    for (size_t i = 0; i < level.size(); i += kMaxSIBlockEntries) {
      size_t n = std::min<size_t>(kMaxSIBlockEntries, level.size() - i);
      Bytes b{kBtypeSLBlock, 1};
      Append16(b, static_cast<uint32_t>(n));
      Append32(b, 0);
      for (size_t k = 0; k < n; ++k) {
        Append64(b, level[i + k].first);
        Append64(b, level[i + k].second);
      }
      up.push_back({level[i].first, WriteBlockOrThrow(b.data(), b.size(), true)});
    }
    level.swap(up);
  }
  return level[0].second;
}

void NdbWriter::SetNodeOrThrow(Nid nid, Bid data, Bid sub, Nid parent) {
  uint32_t& next = header_.nextNid[NidType(nid)];
  next = std::max(next, NidIndex(nid) + 1);
  const NbtEntry* old = FindNodeOrThrow(nid);
  Bid oldData = old ? old->data : 0, oldSub = old ? old->sub : 0;
  nodes_[nid] = {nid, parent, data, sub};
  ReleaseOrThrow(oldData);
  ReleaseOrThrow(oldSub);
}

const NbtEntry* NdbWriter::FindNodeOrThrow(Nid nid) const {
  auto it = nodes_.find(nid);
  if (it != nodes_.end()) return &it->second;
  if (!base_) return nullptr;
  // Every message added asks for a node id the seed cannot have (ids only
  // rise): above the seed's highest, no descent of its B-tree is needed.
  if (!seedLastNidKnown_) {
    seedLastNid_ = base_->LastNodeId();
    seedLastNidKnown_ = true;
  }
  return nid > seedLastNid_ ? nullptr : base_->FindNode(nid);
}

BbtEntry* NdbWriter::Added(Bid bid) {
  if (bid < firstRunBid_) return nullptr;
  auto it = std::lower_bound(added_.begin(), added_.end(), bid, [](const BbtEntry& e, Bid b) { return e.bid < b; });
  return it != added_.end() && it->bid == bid && it->cRef != 0 ? &*it : nullptr;
}

bool NdbWriter::LookupBlockOrThrow(Bid bid, BbtEntry& out) const {
  if (const BbtEntry* a = const_cast<NdbWriter*>(this)->Added(bid)) {
    out = *a;
    return true;
  }
  auto it = blocks_.find(bid);
  if (it != blocks_.end()) {
    out = it->second.entry;
    return !it->second.removed;
  }
  const std::optional<BbtEntry> e = base_ ? base_->FindBlock(bid) : std::nullopt;
  if (!e) return false;
  out = *e;
  return true;
}

// The entry whose count changes: this run's own, or a seed block's copy.
BbtEntry* NdbWriter::Counted(Bid bid, bool*& removed) {
  removed = nullptr;
  if (BbtEntry* a = Added(bid)) return a;
  BbtEntry e;
  if (!LookupBlockOrThrow(bid, e)) return nullptr;
  auto [it, inserted] = blocks_.try_emplace(bid, BlockState{e, false, e.cRef});
  if (inserted) {
    if (auto p = pendingRefs_.find(bid); p != pendingRefs_.end()) {
      it->second.entry.cRef = static_cast<uint16_t>(it->second.entry.cRef + p->second);
      pendingRefs_.erase(p);
    }
  }
  removed = &it->second.removed;
  return &it->second.entry;
}

void NdbWriter::AddRefOrThrow(Bid bid) {
  if (base_ != nullptr && bid != 0 && bid < firstRunBid_ && blocks_.count(bid) == 0) {
    ++pendingRefs_[bid];
    return;
  }
  bool* removed = nullptr;
  if (BbtEntry* e = Counted(bid, removed)) ++e->cRef;
}

void NdbWriter::CountPendingRefsOrThrow() {
  std::vector<std::pair<Bid, uint32_t>> pending(pendingRefs_.begin(), pendingRefs_.end());
  std::sort(pending.begin(), pending.end());  // the B-tree's order
  for (const auto& [bid, count] : pending) {
    bool* removed = nullptr;
    Counted(bid, removed);  // takes the pending count in
  }
  pendingRefs_.clear();
}

void NdbWriter::ReleaseOrThrow(Bid bid) {
  if (bid == 0) return;
  // A pending reference is one more than the seed's own: the block stays.
  if (auto p = pendingRefs_.find(bid); p != pendingRefs_.end()) {
    if (--p->second == 0) pendingRefs_.erase(p);
    return;
  }
  bool* removed = nullptr;
  BbtEntry* e = Counted(bid, removed);
  if (!e) return;
  if (e->cRef > 2) {
    --e->cRef;
    return;
  }
  // A block of this run simply disappears (a count of 0); a seed block is
  // remembered as removed so that its space is freed and its entry left out.
  Mark(e->ib, BlockDiskSize(e->cb), false);
  if (removed) {
    *removed = true;
  } else {
    e->cRef = 0;
  }
  if (!(bid & kBidInternal)) return;
  std::vector<Bid> children;
  Bytes b = ReadBlockAt(*e, bid);
  uint32_t count = b.size() >= 8 ? Get16(b.data() + 2) : 0;
  if (b.size() >= 8 && b[0] == kBtypeXBlock) {
    for (uint32_t i = 0; i < count && 16 + 8 * i <= b.size(); ++i) children.push_back(Get64(b.data() + 8 + 8 * i));
  } else if (b.size() >= 8) {
    uint32_t size = b[1] == 0 ? 24 : 16;
    for (uint32_t i = 0; i < count && 8 + size * (i + 1) <= b.size(); ++i) {
      children.push_back(Get64(b.data() + 8 + size * i + 8));
      if (b[1] == 0) children.push_back(Get64(b.data() + 8 + size * i + 16));
    }
  }
  for (Bid c : children) ReleaseOrThrow(c);
}

Bytes NdbWriter::ReadBlockOrThrow(Bid bid) const {
  BbtEntry e;
  if (!LookupBlockOrThrow(bid, e)) ThrowDamaged("block " + Hex(bid) + " is not in the block B-tree");
  return ReadBlockAt(e, bid);
}

Bytes NdbWriter::ReadBlockAt(const BbtEntry& e, Bid bid) const {
  Bytes raw = file_->ReadAt(e.ib, e.cb);
  if (!(bid & kBidInternal)) DecodeBlockData(header_.cryptMethod, bid, raw.data(), raw.size());
  return raw;
}

std::vector<Bytes> NdbWriter::ReadDataBlocksOrThrow(Bid bid) const {
  std::vector<Bytes> out;
  if (bid == 0) return out;
  Bytes b = ReadBlockOrThrow(bid);
  if (!(bid & kBidInternal)) {
    out.push_back(std::move(b));
    return out;
  }
  if (b.size() < 8 || b[0] != kBtypeXBlock) ThrowDamaged("bad data-tree block " + Hex(bid));
  uint32_t count = Get16(b.data() + 2);
  for (uint32_t i = 0; i < count && 16 + 8 * i <= b.size(); ++i) {
    for (auto& piece : ReadDataBlocksOrThrow(Get64(b.data() + 8 + 8 * i))) out.push_back(std::move(piece));
  }
  return out;
}

std::vector<SubnodeEntry> NdbWriter::ReadSubnodesOrThrow(Bid bid) const {
  std::vector<SubnodeEntry> out;
  if (bid == 0) return out;
  Bytes b = ReadBlockOrThrow(bid);
  if (b.size() < 8 || b[0] != kBtypeSLBlock) ThrowDamaged("bad sub-node block " + Hex(bid));
  uint32_t count = Get16(b.data() + 2);
  uint32_t size = b[1] == 0 ? 24 : 16;
  for (uint32_t i = 0; i < count && 8 + size * (i + 1) <= b.size(); ++i) {
    const uint8_t* e = b.data() + 8 + size * i;
    if (b[1] == 0) {
      out.push_back({Get32(e), Get64(e + 8), Get64(e + 16)});
    } else {
      for (auto& s : ReadSubnodesOrThrow(Get64(e + 8))) out.push_back(s);
    }
  }
  return out;
}

// Readers differ on whether the header's per-type counter names the last
// index used or the next free one, so the writer keeps it one past the
// highest index it hands out (right under either reading) and skips any
// index already taken.
Nid NdbWriter::AllocateNidOrThrow(uint32_t type) {
  uint32_t idx = std::max(header_.nextNid[type], kFirstUserIndex);
  while (NodeExists(MakeNid(type, idx))) ++idx;
  header_.nextNid[type] = idx + 1;
  return MakeNid(type, idx);
}

namespace {
// The node types that share one index: a folder's four, then the four a
// search folder adds.
constexpr uint32_t kSearchFolderFamily[] = {kNidTypeNormalFolder,      kNidTypeHierarchyTable,
                                            kNidTypeContentsTable,     kNidTypeAssocContentsTable,
                                            kNidTypeSearchFolder,      kNidTypeSearchUpdateQueue,
                                            kNidTypeSearchCriteriaObject, kNidTypeSearchContentsTable};
constexpr std::span<const uint32_t> kFolderFamily(kSearchFolderFamily, 4);
}  // namespace

uint32_t NdbWriter::AllocateFolderIndexOrThrow() { return AllocateIndexOrThrow(kFolderFamily); }

uint32_t NdbWriter::AllocateIndexOrThrow(std::span<const uint32_t> types) {
  uint32_t idx = kFirstUserIndex;
  for (uint32_t t : types) idx = std::max(idx, header_.nextNid[t]);
  auto taken = [&](uint32_t i) {
    for (uint32_t t : types) {
      if (NodeExists(MakeNid(t, i))) return true;
    }
    return false;
  };
  while (taken(idx)) ++idx;
  for (uint32_t t : types) header_.nextNid[t] = idx + 1;
  return idx;
}

// The public calls: each answers with what its body gives or the PstError it
// raised, so that nothing is thrown across the layer.
Status NdbWriter::CreateNew(const std::string& path, uint8_t cryptMethod) {
  return Guard([&] { CreateNewOrThrow(path, cryptMethod); });
}
Status NdbWriter::Continue(NdbReader& reader) {
  return Guard([&] { ContinueOrThrow(reader); });
}
Result<Bid> NdbWriter::WriteBlock(const uint8_t* data, size_t size, bool internal) {
  return Guard([&] { return WriteBlockOrThrow(data, size, internal); });
}
Result<std::vector<Bid>> NdbWriter::Place(RecordedBlocks& recorded) {
  return Guard([&] { return PlaceOrThrow(recorded); });
}
Result<Bid> NdbWriter::Placed(const std::vector<Bid>& placed, Bid bid) {
  return Guard([&] { return PlacedOrThrow(placed, bid); });
}
Result<Bid> NdbWriter::WriteSubnodeTree(std::vector<SubnodeEntry> entries) {
  return Guard([&] { return WriteSubnodeTreeOrThrow(std::move(entries)); });
}
Status NdbWriter::SetNode(Nid nid, Bid data, Bid sub, Nid parent) {
  return Guard([&] { SetNodeOrThrow(nid, data, sub, parent); });
}
Result<const NbtEntry*> NdbWriter::FindNode(Nid nid) const {
  return Guard([&] { return FindNodeOrThrow(nid); });
}
Status NdbWriter::AddRef(Bid bid) {
  return Guard([&] { AddRefOrThrow(bid); });
}
Status NdbWriter::Release(Bid bid) {
  return Guard([&] { ReleaseOrThrow(bid); });
}
Result<Bytes> NdbWriter::ReadBlock(Bid bid) const {
  return Guard([&] { return ReadBlockOrThrow(bid); });
}
Result<std::vector<Bytes>> NdbWriter::ReadDataBlocks(Bid bid) const {
  return Guard([&] { return ReadDataBlocksOrThrow(bid); });
}
Result<std::vector<SubnodeEntry>> NdbWriter::ReadSubnodes(Bid bid) const {
  return Guard([&] { return ReadSubnodesOrThrow(bid); });
}
Result<Nid> NdbWriter::AllocateNid(uint32_t type) {
  return Guard([&] { return AllocateNidOrThrow(type); });
}
Result<uint32_t> NdbWriter::AllocateFolderIndex() {
  return Guard([&] { return AllocateFolderIndexOrThrow(); });
}
Result<uint32_t> NdbWriter::AllocateSearchFolderIndex() {
  return Guard([&] {
    return AllocateIndexOrThrow(kSearchFolderFamily);
  });
}

}  // namespace pstformat
