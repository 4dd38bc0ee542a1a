#include "pstformat/ndb/ndb_writer.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "pstformat/ndb/crc.h"
#include "pstformat/ndb/errors.h"
#include "pstformat/ndb/permute.h"

namespace pstw {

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
  added_.clear();
  regions_.clear();
  seedFree_.clear();
  seedFreeNext_ = 0;
  scanRegion_ = 0;
  cursor_ = kFirstAMapOffset + RegionMapBytes(0);
  seedEnd_ = 0;
}

void NdbWriter::ContinueOrThrow(NdbReader& reader) {
  if (!reader.faults().empty()) ThrowBadSeed("the seed is damaged: " + reader.faults().front());
  if (reader.header().ansi) ThrowBadSeed("ANSI (32-bit) PST files are not supported; a Unicode PST is needed");
  if (reader.header().clientMagic != kClientMagicPst) ThrowBadSeed("the file is an offline store (OST), not a PST");
  // Only the maps of changed regions are rewritten, so the others must be right.
  if (reader.header().root.amapValid == 0) ThrowBadSeed("the seed's allocation maps are marked invalid");
  base_ = &reader;
  file_ = &reader.file();
  file_->WriteBackEvery(kWriteBackStep);
  header_ = reader.header();
  firstRunBid_ = header_.nextBlockBid;
  nodes_.clear();
  blocks_.clear();
  added_.clear();
  regions_.clear();
  const uint64_t eof = header_.root.fileEof;
  if (eof < kFirstAMapOffset + kAMapCoverage || (eof - kFirstAMapOffset) % kAMapCoverage != 0 || eof != file_->Size()) {
    ThrowBadSeed("the seed's end of file is not at an allocation-map boundary");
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
  const uint64_t units = kPageDataSize * 8;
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
    uint64_t runStart = 0, runLength = 0;
    for (uint64_t u = 0; u <= units; ++u) {
      // A full byte outside a run: eight units in use, nothing to collect.
      if (runLength == 0 && u % 8 == 0 && u < units && bits[u / 8] == 0xFF) {
        u += 7;
        continue;
      }
      const bool used = u == units || (bits[u / 8] & (0x80u >> (u % 8))) != 0;
      if (!used) {
        if (runLength++ == 0) runStart = u;
        continue;
      }
      const uint64_t start = AMapOffset(r) + runStart * kBlockAlign;
      const uint64_t end = std::min(start + runLength * kBlockAlign, seedEnd_);
      if (end > start && end - start >= kMinRun) seedFree_.push_back({start, end - start});
      runLength = 0;
    }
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

Bid NdbWriter::WriteBlockOrThrow(const uint8_t* data, size_t size, bool internal) {
  if (size > kMaxBlockData) ThrowInternal("block of " + std::to_string(size) + " bytes is too large");
  if (tRecorder.into != nullptr) {
    std::vector<RecordedBlocks::Block>& blocks = tRecorder.into->blocks;
    RecordedBlocks::Block& b = blocks.emplace_back();
    b.internal = internal;
    b.data.assign(data, data + size);
    // The cyclic encoding depends on the bid, so it waits for the real one.
    if (!internal && tRecorder.cryptMethod != kCryptCyclic) {
      EncodeBlockData(tRecorder.cryptMethod, 0, b.data.data(), size);
      b.crc = Crc32(b.data.data(), size);
      b.encoded = true;
    }
    return kStandInBid | (static_cast<Bid>(blocks.size() - 1) << 2) | (internal ? kBidInternal : 0);
  }
  return PlaceBlock(data, size, internal, false, 0);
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

namespace {
// An XBLOCK (level 1) or XXBLOCK (level 2) over `kids`, holding `total` bytes
// below it.
Bytes XBlock(uint8_t level, const std::vector<Bid>& kids, uint64_t total) {
  if (total > 0xFFFFFFFFull) ThrowBadInput("a value larger than 4 GiB cannot be stored");
  Bytes b{kBtypeXBlock, level};
  Append16(b, static_cast<uint32_t>(kids.size()));
  Append32(b, static_cast<uint32_t>(total));
  for (Bid k : kids) Append64(b, k);
  return b;
}

// Groups `children` (bids with the byte counts below them) under XBLOCKs, and
// those under one XXBLOCK when more than one XBLOCK is needed.
Bid BuildXTree(NdbWriter& w, const std::vector<std::pair<Bid, uint64_t>>& leaves) {
  if (leaves.empty()) return 0;
  if (leaves.size() == 1) return leaves[0].first;
  auto writeLevel = [&w](const std::vector<std::pair<Bid, uint64_t>>& kids, uint8_t level) {
    std::vector<std::pair<Bid, uint64_t>> parents;
    for (size_t i = 0; i < kids.size(); i += kMaxXBlockEntries) {
      const size_t n = std::min<size_t>(kMaxXBlockEntries, kids.size() - i);
      std::vector<Bid> bids;
      uint64_t total = 0;
      for (size_t k = 0; k < n; ++k) {
        bids.push_back(kids[i + k].first);
        total += kids[i + k].second;
      }
      const Bytes b = XBlock(level, bids, total);
      parents.push_back({OrThrow(w.WriteBlock(b.data(), b.size(), true)), total});
    }
    return parents;
  };
  auto x = writeLevel(leaves, 1);
  if (x.size() == 1) return x[0].first;
  auto xx = writeLevel(x, 2);
  if (xx.size() != 1) ThrowBadInput("a value is too large for a data tree");
  return xx[0].first;
}
}  // namespace

Result<Bid> NdbWriter::WriteDataTree(const std::vector<Bytes>& blocks) {
  return Guard([&] {
    std::vector<std::pair<Bid, uint64_t>> leaves;
    for (const auto& b : blocks) leaves.push_back({WriteBlockOrThrow(b.data(), b.size(), false), b.size()});
    return BuildXTree(*this, leaves);
  });
}

Status DataTreeBuilder::Append(const uint8_t* data, size_t size) {
  total_ += size;
  while (size > 0) {
    size_t take = std::min<size_t>(size, kMaxBlockData - pending_.size());
    pending_.insert(pending_.end(), data, data + take);
    data += take;
    size -= take;
    if (pending_.size() == kMaxBlockData) {
      Result<Bid> leaf = writer_.WriteBlock(pending_.data(), pending_.size(), false);
      if (!leaf.ok()) return leaf.status();
      leaves_.push_back(*leaf);
      pending_.clear();
    }
  }
  return Status();
}

Result<Bid> DataTreeBuilder::Finish() {
  return Guard([&] {
    if (!pending_.empty()) leaves_.push_back(writer_.WriteBlockOrThrow(pending_.data(), pending_.size(), false));
    pending_.clear();
    std::vector<std::pair<Bid, uint64_t>> leaves;
    uint64_t left = total_;
    for (Bid b : leaves_) {
      uint64_t n = std::min<uint64_t>(left, kMaxBlockData);
      leaves.push_back({b, n});
      left -= n;
    }
    return BuildXTree(writer_, leaves);
  });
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
  return base_ ? base_->FindNode(nid) : nullptr;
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
  auto [it, inserted] = blocks_.try_emplace(bid, BlockState{e, false});
  removed = &it->second.removed;
  return &it->second.entry;
}

void NdbWriter::AddRefOrThrow(Bid bid) {
  bool* removed = nullptr;
  if (BbtEntry* e = Counted(bid, removed)) ++e->cRef;
}

void NdbWriter::ReleaseOrThrow(Bid bid) {
  if (bid == 0) return;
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
  if (!LookupBlockOrThrow(bid, e)) ThrowBadSeed("block " + Hex(bid) + " is not in the block B-tree");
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
  if (b.size() < 8 || b[0] != kBtypeXBlock) ThrowBadSeed("bad data-tree block " + Hex(bid));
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
  if (b.size() < 8 || b[0] != kBtypeSLBlock) ThrowBadSeed("bad sub-node block " + Hex(bid));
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

NdbWriter::Region& NdbWriter::TouchRegion(uint64_t region) {
  auto it = regions_.find(region);
  if (it != regions_.end()) return it->second;
  Region r;
  r.bits.assign(kPageDataSize, 0);
  if (region < baseRegions_) {
    file_->ReadAt(AMapOffset(region), r.bits.data(), kPageDataSize);
    for (uint8_t b : r.bits) r.freeBefore += kBlockAlign * static_cast<uint64_t>(8 - __builtin_popcount(b));
  } else {
    // A new region: only its own map pages are in use.
    uint64_t units = RegionMapBytes(region) / kBlockAlign;
    for (uint64_t u = 0; u < units; ++u) r.bits[u / 8] |= static_cast<uint8_t>(0x80u >> (u % 8));
  }
  return regions_.emplace(region, std::move(r)).first->second;
}

void NdbWriter::Mark(uint64_t ib, uint64_t size, bool used) {
  const uint64_t first = (ib - kFirstAMapOffset) / kBlockAlign;
  const uint64_t last = (ib + size - 1 - kFirstAMapOffset) / kBlockAlign;
  const uint64_t perRegion = kPageDataSize * 8;
  // Region by region; within one, whole bytes of the map at once.
  for (uint64_t u = first; u <= last;) {
    const uint64_t region = u / perRegion;
    const uint64_t end = std::min(last + 1, (region + 1) * perRegion);  // past the last unit here
    uint8_t* bits = TouchRegion(region).bits.data();
    for (uint64_t k = u % perRegion, stop = k + (end - u); k < stop;) {
      uint8_t mask;
      uint64_t n;
      if (k % 8 == 0 && stop - k >= 8) {
        n = (stop - k) / 8 * 8;
        std::memset(bits + k / 8, used ? 0xFF : 0x00, n / 8);
        k += n;
        continue;
      }
      n = std::min<uint64_t>(8 - k % 8, stop - k);
      mask = static_cast<uint8_t>((0xFFu >> (k % 8)) & ~(0xFFu >> (k % 8 + n)));
      if (used) {
        bits[k / 8] |= mask;
      } else {
        bits[k / 8] &= static_cast<uint8_t>(~mask);
      }
      k += n;
    }
    u = end;
  }
}

template <typename Entry, typename Emit>
Bref NdbWriter::BuildBTree(const std::function<void(const std::function<void(const Entry&)>&)>& entries, uint8_t type,
                           uint32_t leafSize, Emit emit) {
  struct Child {
    uint64_t key;
    Bref ref;
  };
  auto writePage = [&](uint8_t cLevel, uint32_t cbEnt, size_t count, auto fill) -> Bref {
    uint8_t page[kPageSize] = {};
    fill(page);
    return PlacePage(page, type, cLevel, cbEnt, count);
  };
  // Pages of every level are written as the sorted entries stream past;
  // each level holds back only its last two pages' worth, so that they can
  // share it evenly and no page ends up less than half full, and memory does
  // not follow the number of entries.
  const size_t cap = kBtEntriesSize / leafSize;
  const size_t capUp = kBtEntriesSize / kBtIntermediateEntrySize;
  std::vector<Entry> pending;
  std::vector<std::vector<Child>> up;  // up[l]: entries waiting for a page of level l + 1
  std::function<void(size_t, Child)> push;
  auto flushUp = [&](size_t l, size_t count) {
    const std::vector<Child> take(up[l].begin(), up[l].begin() + static_cast<long>(count));
    up[l].erase(up[l].begin(), up[l].begin() + static_cast<long>(count));
    Bref ref = writePage(static_cast<uint8_t>(l + 1), kBtIntermediateEntrySize, count, [&](uint8_t* page) {
      for (size_t k = 0; k < count; ++k) {
        uint8_t* e = page + k * kBtIntermediateEntrySize;
        Put64(e, take[k].key);
        Put64(e + 8, take[k].ref.bid);
        Put64(e + 16, take[k].ref.ib);
      }
    });
    push(l + 1, {take[0].key, ref});
  };
  push = [&](size_t l, Child c) {
    if (up.size() <= l) up.resize(l + 1);
    up[l].push_back(c);
    if (up[l].size() == 2 * capUp) flushUp(l, capUp);
  };
  auto flush = [&](size_t count) {
    Bref ref = writePage(0, leafSize, count, [&](uint8_t* page) {
      for (size_t k = 0; k < count; ++k) emit(page + k * leafSize, pending[k]);
    });
    push(0, {count ? emit.key(pending[0]) : 0, ref});
    pending.erase(pending.begin(), pending.begin() + static_cast<long>(count));
  };
  entries([&](const Entry& e) {
    pending.push_back(e);
    if (pending.size() == 2 * cap) flush(cap);
  });
  if (pending.size() > cap) flush((pending.size() + 1) / 2);
  flush(pending.size());
  for (size_t l = 0;; ++l) {
    const size_t n = up[l].size();
    if (l + 1 == up.size() && n == 1) return up[l][0].ref;  // the root
    if (n > capUp) flushUp(l, (n + 1) / 2);
    flushUp(l, up[l].size());
  }
}

namespace {
struct NbtEmit {
  void operator()(uint8_t* e, const NbtEntry& n) const {
    Put64(e, n.nid);
    Put64(e + 8, n.data);
    Put64(e + 16, n.sub);
    Put32(e + 24, n.parent);
  }
  uint64_t key(const NbtEntry& n) const { return n.nid; }
};
struct BbtEmit {
  void operator()(uint8_t* e, const BbtEntry& b) const {
    Put64(e, b.bid);
    Put64(e + 8, b.ib);
    Put16(e + 16, b.cb);
    Put16(e + 18, b.cRef);
  }
  uint64_t key(const BbtEntry& b) const { return b.bid; }
};

void WriteMapPage(File& f, uint64_t ib, const uint8_t* data, uint8_t type, Bid bid, bool sigZero) {
  uint8_t page[kPageSize] = {};
  std::memcpy(page, data, kPageDataSize);
  StampPageTrailer(page, ib, type, bid, sigZero);
  f.WriteAt(ib, page, kPageSize);
}

// Longest run of clear bits in one AMap's 496 bytes, in 64-byte units, capped
// to what a byte holds.
uint8_t LongestFreeRun(const uint8_t* bits) {
  uint32_t best = 0, run = 0;
  for (uint32_t b = 0; b < kPageDataSize * 8; ++b) {
    if (bits[b / 8] & (0x80u >> (b % 8))) {
      run = 0;
    } else {
      best = std::max(best, ++run);
    }
  }
  return static_cast<uint8_t>(std::min<uint32_t>(best, 255));
}

uint64_t FreeBytes(const std::vector<uint8_t>& bits) {
  uint64_t n = 0;
  for (uint8_t b : bits) n += kBlockAlign * static_cast<uint64_t>(8 - __builtin_popcount(b));
  return n;
}
}  // namespace

Bref NdbWriter::WritePage(uint8_t type, uint8_t level, uint32_t cbEnt, const BtItem* items, size_t count) {
  uint8_t page[kPageSize] = {};
  for (size_t k = 0; k < count; ++k) std::memcpy(page + k * cbEnt, items[k].bytes.data(), cbEnt);
  return PlacePage(page, type, level, cbEnt, count);
}

Bref NdbWriter::PlacePage(uint8_t* page, uint8_t type, uint8_t level, uint32_t cbEnt, size_t count) {
  page[kBtEntriesSize] = static_cast<uint8_t>(count);
  page[kBtEntriesSize + 1] = static_cast<uint8_t>(kBtEntriesSize / cbEnt);
  page[kBtEntriesSize + 2] = static_cast<uint8_t>(cbEnt);
  page[kBtEntriesSize + 3] = level;
  const uint64_t ib = Allocate(kPageSize, kPageSize);
  const Bid bid = header_.nextPageBid++;
  StampPageTrailer(page, ib, type, bid, false);
  file_->WriteAt(ib, page, kPageSize);
  Mark(ib, kPageSize, true);
  return {bid, ib};
}

// Shares `items` evenly among as few pages as hold them and returns the
// entries that lead to those pages from the level above.
std::vector<NdbWriter::BtItem> NdbWriter::WritePages(uint8_t type, uint8_t level, uint32_t cbEnt,
                                                     const std::vector<BtItem>& items) {
  std::vector<BtItem> up;
  if (items.empty()) return up;
  const size_t cap = kBtEntriesSize / cbEnt;
  const size_t pages = (items.size() + cap - 1) / cap;
  for (size_t p = 0, at = 0; p < pages; ++p) {
    const size_t count = items.size() / pages + (p < items.size() % pages ? 1 : 0);
    const Bref ref = WritePage(type, level, cbEnt, items.data() + at, count);
    BtItem entry;
    entry.key = items[at].key;
    Put64(entry.bytes.data(), entry.key);
    Put64(entry.bytes.data() + 8, ref.bid);
    Put64(entry.bytes.data() + 16, ref.ib);
    up.push_back(entry);
    at += count;
  }
  return up;
}

std::vector<NdbWriter::BtItem> NdbWriter::UpdatePage(const Bref& ref, uint8_t type, int expectLevel, uint32_t leafSize,
                                                     const BtChange* first, const BtChange* last, uint8_t& level) {
  uint8_t page[kPageSize];
  file_->ReadAt(ref.ib, page, kPageSize);
  const char* tree = type == kPtypeNbt ? "node B-tree" : "block B-tree";
  const std::string fault = CheckPageTrailer(page, ref.ib, type, ref.bid, false);
  if (!fault.empty()) ThrowBadSeed(std::string("the seed's ") + tree + " is damaged: " + fault);
  const uint32_t count = page[kBtEntriesSize];
  const uint32_t cbEnt = page[kBtEntriesSize + 2];
  level = page[kBtEntriesSize + 3];
  if ((expectLevel >= 0 && level != expectLevel) || cbEnt != (level > 0 ? kBtIntermediateEntrySize : leafSize) ||
      count * cbEnt > kBtEntriesSize) {
    ThrowBadSeed(std::string("the seed's ") + tree + " page at " + Hex(ref.ib) + " is damaged");
  }
  // The old page goes once the header names the new tree; nothing of this
  // run is put there before (only space free when the run began is used).
  Mark(ref.ib, kPageSize, false);
  auto item = [&](uint32_t i) {
    BtItem it;
    std::memcpy(it.bytes.data(), page + i * cbEnt, cbEnt);
    it.key = Get64(page + i * cbEnt);
    if (type == kPtypeNbt) it.key &= 0xFFFFFFFFull;  // a node id is 32 bits in a 64-bit key
    return it;
  };
  std::vector<BtItem> out;
  out.reserve(count + static_cast<size_t>(last - first));
  if (level == 0) {
    const BtChange* c = first;
    for (uint32_t i = 0; i < count || c != last;) {
      const BtItem old = i < count ? item(i) : BtItem{};
      if (c == last || (i < count && old.key < c->key)) {
        out.push_back(old);
        ++i;
        continue;
      }
      if (!c->remove) out.push_back({c->key, c->bytes});
      if (i < count && old.key == c->key) ++i;
      ++c;
    }
    return WritePages(type, 0, leafSize, out);
  }
  const BtChange* c = first;
  for (uint32_t i = 0; i < count; ++i) {
    const BtItem child = item(i);
    const bool lastChild = i + 1 == count;
    const uint64_t upper = lastChild ? 0 : item(i + 1).key;
    const BtChange* end = c;
    while (end != last && (lastChild || end->key < upper)) ++end;
    if (end == c) {
      out.push_back(child);
      continue;
    }
    uint8_t childLevel = 0;
    const std::vector<BtItem> below =
        UpdatePage({Get64(child.bytes.data() + 8), Get64(child.bytes.data() + 16)}, type, level - 1, leafSize, c, end,
                   childLevel);
    out.insert(out.end(), below.begin(), below.end());
    c = end;
  }
  return WritePages(type, level, kBtIntermediateEntrySize, out);
}

Bref NdbWriter::UpdateBTree(const Bref& root, uint8_t type, uint32_t leafSize, const std::vector<BtChange>& changes) {
  if (changes.empty()) return root;
  uint8_t level = 0;
  std::vector<BtItem> top = UpdatePage(root, type, -1, leafSize, changes.data(), changes.data() + changes.size(), level);
  if (top.empty()) return WritePage(type, 0, leafSize, nullptr, 0);  // every entry went: an empty root
  while (top.size() > 1) top = WritePages(type, ++level, kBtIntermediateEntrySize, top);
  return {Get64(top[0].bytes.data() + 8), Get64(top[0].bytes.data() + 16)};
}

void (*NdbWriter::beforeHeaderHook)() = nullptr;
void (*NdbWriter::afterHeaderHook)() = nullptr;

void NdbWriter::FinishOrThrow(bool durable) {
  Bref nbtRoot, bbtRoot;
  if (base_) {
    // Continuing a seed: its B-trees change where this run changed them.
    // This run's nodes and blocks have keys above the seed's, so most of
    // what is added lands at the right edge of each tree.
    std::vector<BtChange> nbt;
    nbt.reserve(nodes_.size());
    for (const auto& [nid, entry] : nodes_) {
      BtChange c;
      c.key = nid;
      NbtEmit{}(c.bytes.data(), entry);
      nbt.push_back(c);
    }
    nbtRoot = UpdateBTree(header_.root.nbt, kPtypeNbt, kNbtLeafEntrySize, nbt);
    std::vector<BtChange> bbt;
    bbt.reserve(blocks_.size() + added_.size());
    for (const auto& [bid, state] : blocks_) {
      BtChange c;
      c.key = bid;
      c.remove = state.removed;
      BbtEmit{}(c.bytes.data(), state.entry);
      bbt.push_back(c);
    }
    // This run's bids are above every seed bid.
    for (const auto& a : added_) {
      if (a.cRef == 0) continue;
      BtChange c;
      c.key = a.bid;
      BbtEmit{}(c.bytes.data(), a);
      bbt.push_back(c);
    }
    // The BBT's own pages are not blocks, so its entries are final here.
    bbtRoot = UpdateBTree(header_.root.bbt, kPtypeBbt, kBbtLeafEntrySize, bbt);
  } else {
    std::function<void(const std::function<void(const NbtEntry&)>&)> nbt = [this](const auto& out) {
      for (const auto& [nid, entry] : nodes_) out(entry);
    };
    std::function<void(const std::function<void(const BbtEntry&)>&)> bbt = [this](const auto& out) {
      for (const auto& [bid, state] : blocks_) {
        if (!state.removed) out(state.entry);
      }
      for (const auto& a : added_) {
        if (a.cRef != 0) out(a);
      }
    };
    nbtRoot = BuildBTree<NbtEntry>(nbt, kPtypeNbt, kNbtLeafEntrySize, NbtEmit{});
    bbtRoot = BuildBTree<BbtEntry>(bbt, kPtypeBbt, kBbtLeafEntrySize, BbtEmit{});
  }

  const uint64_t regions = std::max(baseRegions_, (cursor_ - 1 - kFirstAMapOffset) / kAMapCoverage + 1);
  const uint64_t fileEof = AMapOffset(regions);
  for (uint64_t i = baseRegions_; i < regions; ++i) TouchRegion(i);
  file_->Truncate(fileEof);

  if (journal_ != nullptr) {
    // Everything below overwrites pages of the seed in place; the new blocks
    // and B-tree pages went to space nothing of the seed's uses.
    for (const auto& entry : regions_) {
      const uint64_t i = entry.first;
      OrThrow(journal_->Save(*file_, AMapOffset(i), kPageSize));
      if (i >= kFirstFMapAMap) {
        OrThrow(journal_->Save(*file_, FMapOffset(FMapHolder(i)), kPageSize));
      }
    }
    OrThrow(journal_->Save(*file_, 0x4200, kPageSize));
    OrThrow(journal_->Save(*file_, 0, kHeaderSize));
    OrThrow(journal_->Sync());
  }

  uint64_t freeBytes = base_ ? header_.root.amapFree : 0;
  std::vector<uint8_t> fill(kPageDataSize, 0xFF);
  std::map<uint64_t, std::vector<uint8_t>> fmaps;  // FMap pages to rewrite, by their region
  for (auto& [i, r] : regions_) {
    freeBytes = freeBytes - r.freeBefore + FreeBytes(r.bits);
    uint64_t ib = AMapOffset(i);
    WriteMapPage(*file_, ib, r.bits.data(), kPtypeAMap, ib, true);
    uint64_t next = ib + kPageSize;
    const bool isNew = i >= baseRegions_;
    if (RegionHasPMap(i)) {
      if (isNew) WriteMapPage(*file_, next, fill.data(), kPtypePMap, next, true);
      next += kPageSize;
    }
    if (RegionHasFMap(i)) next += kPageSize;
    if (RegionHasFPMap(i) && isNew) WriteMapPage(*file_, next, fill.data(), kPtypeFPMap, next, true);
    if (i >= kFirstFMapAMap) {
      // The FMap page covering this AMap gets its byte updated.
      const uint64_t holder = FMapHolder(i);
      auto f = fmaps.find(holder);
      if (f == fmaps.end()) {
        std::vector<uint8_t> page(kPageDataSize, 0);
        if (holder < baseRegions_)
          file_->ReadAt(FMapOffset(holder), page.data(), kPageDataSize);
        f = fmaps.emplace(holder, std::move(page)).first;
      }
      f->second[i - holder] = LongestFreeRun(r.bits.data());
    }
  }
  for (const auto& [holder, page] : fmaps) {
    const uint64_t ib = FMapOffset(holder);
    WriteMapPage(*file_, ib, page.data(), kPtypeFMap, ib, true);
  }
  // An empty density list: it is only a hint for finding free space, and an
  // empty one sends a reader to the allocation maps themselves.
  std::vector<uint8_t> dlist(kPageDataSize, 0);
  WriteMapPage(*file_, 0x4200, dlist.data(), kPtypeDList, header_.nextPageBid++, false);

  header_.root.fileEof = fileEof;
  header_.root.amapLast = AMapOffset(regions - 1);
  header_.root.amapFree = freeBytes;
  header_.root.pmapFree = 0;
  header_.root.nbt = nbtRoot;
  header_.root.bbt = bbtRoot;
  header_.root.amapValid = 2;
  ++header_.unique;
  SerializeHeader(header_);
  // Without a journal, the new blocks must be on the disk before a header
  // that leads to them. With one, the old header and maps are in the synced
  // journal, which stays until the sync after the header has returned: a
  // cut-off at any point in between is rolled back from it, whatever part of
  // the new data, maps or header reached the disk. So one sync of the file
  // does, and on a busy disk each sync waits for everyone's dirty data.
  if (durable && journal_ == nullptr) file_->Sync();
  if (beforeHeaderHook != nullptr) beforeHeaderHook();
  file_->WriteAt(0, header_.raw, kHeaderSize);
  file_->Flush();
  if (afterHeaderHook != nullptr) afterHeaderHook();
  if (durable) file_->Sync();
  if (file_ == &ownFile_) ownFile_.Close();
}

namespace {
// An XBLOCK's or XXBLOCK's children, checked for the expected level.
std::vector<Bid> XBlockKids(const Bytes& b, uint8_t level, Bid bid) {
  if (b.size() < 8 || b[0] != kBtypeXBlock || b[1] != level) ThrowBadSeed("bad data-tree block " + Hex(bid));
  const uint32_t count = Get16(b.data() + 2);
  if (count == 0 || 8 + 8ull * count > b.size()) ThrowBadSeed("data-tree block " + Hex(bid) + " has a bad size");
  std::vector<Bid> kids(count);
  for (uint32_t i = 0; i < count; ++i) kids[i] = Get64(b.data() + 8 + 8 * i);
  return kids;
}

}  // namespace

void DataTreeEditor::OpenOrThrow(Bid root) {
  groups_.clear();
  changed_.clear();
  count_ = 0;
  total_ = 0;
  if (root == 0) return;
  if (!(root & kBidInternal)) {
    BbtEntry e;
    if (!w_.LookupBlockOrThrow(root, e)) ThrowBadSeed("block " + Hex(root) + " is not in the block B-tree");
    Group g;
    g.count = 1;
    g.total = e.cb;
    g.kids = {root};
    g.loaded = true;
    groups_.push_back(std::move(g));
  } else {
    const Bytes b = w_.ReadBlockOrThrow(root);
    const uint8_t level = b.size() >= 2 ? b[1] : 0;
    if (level == 1) {
      Group g;
      g.xblock = root;
      g.kids = XBlockKids(b, 1, root);
      g.count = g.kids.size();
      g.total = Get32(b.data() + 4);
      g.loaded = true;
      groups_.push_back(std::move(g));
    } else {
      // Only the XBLOCKs' sizes are kept; their entries are read again when
      // one of them changes.
      for (Bid x : XBlockKids(b, 2, root)) {
        const Bytes xb = w_.ReadBlockOrThrow(x);
        Group g;
        g.xblock = x;
        g.count = XBlockKids(xb, 1, x).size();
        g.total = Get32(xb.data() + 4);
        groups_.push_back(std::move(g));
      }
    }
  }
  for (const auto& g : groups_) {
    count_ += g.count;
    total_ += g.total;
  }
}

void DataTreeEditor::Locate(size_t i, size_t& group, size_t& offset) const {
  for (group = 0; group < groups_.size(); ++group) {
    if (i < groups_[group].count) {
      offset = i;
      return;
    }
    i -= groups_[group].count;
  }
  ThrowInternal("data block " + std::to_string(i) + " is beyond the tree");
}

std::vector<Bid>& DataTreeEditor::Kids(Group& g) {
  if (!g.loaded) {
    g.kids = XBlockKids(w_.ReadBlockOrThrow(g.xblock), 1, g.xblock);
    g.loaded = true;
  }
  return g.kids;
}

uint32_t DataTreeEditor::OldSize(size_t i) {
  size_t g = 0, k = 0;
  Locate(i, g, k);
  BbtEntry e;
  const Bid bid = Kids(groups_[g])[k];
  if (!w_.LookupBlockOrThrow(bid, e)) ThrowBadSeed("block " + Hex(bid) + " is not in the block B-tree");
  return e.cb;
}

Bytes DataTreeEditor::LeafOrThrow(size_t i) {
  auto it = changed_.find(i);
  if (it != changed_.end()) return it->second.bid ? w_.ReadBlockOrThrow(it->second.bid) : it->second.data;
  size_t g = 0, k = 0;
  Locate(i, g, k);
  return w_.ReadBlockOrThrow(Kids(groups_[g])[k]);
}

void DataTreeEditor::SetOrThrow(size_t i, Bytes data, bool final) {
  if (data.size() > kMaxBlockData || i > count_) ThrowInternal("bad data block for a data tree");
  uint32_t oldSize = 0;
  if (i == count_) {
    if (groups_.empty() || groups_.back().count == kMaxXBlockEntries) {
      Group g;
      g.loaded = true;
      groups_.push_back(std::move(g));
    }
    ++groups_.back().count;
    ++count_;
  } else {
    auto it = changed_.find(i);
    if (it == changed_.end()) {
      oldSize = OldSize(i);
    } else {
      oldSize = it->second.size;
      if (it->second.bid) w_.ReleaseOrThrow(it->second.bid);  // written in this run and no longer used
    }
  }
  size_t g = 0, k = 0;
  Locate(i, g, k);
  Group& group = groups_[g];
  group.dirty = true;
  group.total = group.total - oldSize + data.size();
  total_ = total_ - oldSize + data.size();
  Slot& slot = changed_[i];
  slot.size = static_cast<uint32_t>(data.size());
  slot.bid = 0;
  if (final) {
    slot.bid = w_.WriteBlockOrThrow(data.data(), data.size(), false);
    slot.data = Bytes();
  } else {
    slot.data = std::move(data);
  }
}

Bid DataTreeEditor::FinishOrThrow() {
  if (count_ == 0) return 0;
  std::vector<Bid> tops;
  size_t first = 0;
  for (auto& g : groups_) {
    if (!g.dirty && g.xblock) {
      w_.AddRefOrThrow(g.xblock);
      tops.push_back(g.xblock);
      first += g.count;
      continue;
    }
    std::vector<Bid> kids;
    if (g.xblock || g.loaded) kids = Kids(g);
    kids.resize(g.count, 0);
    for (size_t k = 0; k < g.count; ++k) {
      auto it = changed_.find(first + k);
      if (it == changed_.end()) {
        w_.AddRefOrThrow(kids[k]);
        continue;
      }
      Slot& s = it->second;
      if (!s.bid) s.bid = w_.WriteBlockOrThrow(s.data.data(), s.data.size(), false);
      kids[k] = s.bid;
      s.data = Bytes();
    }
    first += g.count;
    // A tree of one data block needs no XBLOCK.
    if (groups_.size() == 1 && kids.size() == 1) return kids[0];
    const Bytes b = XBlock(1, kids, g.total);
    tops.push_back(w_.WriteBlockOrThrow(b.data(), b.size(), true));
  }
  changed_.clear();
  if (tops.size() == 1) return tops[0];
  if (tops.size() > kMaxXBlockEntries) ThrowBadInput("a value is too large for a data tree");
  const Bytes xx = XBlock(2, tops, total_);
  return w_.WriteBlockOrThrow(xx.data(), xx.size(), true);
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
Status NdbWriter::Finish(bool durable) {
  return Guard([&] { FinishOrThrow(durable); });
}

Status DataTreeEditor::Open(Bid root) {
  return Guard([&] { OpenOrThrow(root); });
}
Result<Bytes> DataTreeEditor::Leaf(size_t i) {
  return Guard([&] { return LeafOrThrow(i); });
}
Status DataTreeEditor::Set(size_t i, Bytes data, bool final) {
  return Guard([&] { SetOrThrow(i, std::move(data), final); });
}
Result<Bid> DataTreeEditor::Finish() {
  return Guard([&] { return FinishOrThrow(); });
}

}  // namespace pstw
