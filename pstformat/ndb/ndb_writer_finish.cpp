// The end of a run: the allocation maps this run changed, the node and
// block B-trees (built whole for a new file, changed only along the paths to
// this run's changes for a seed), the density list and, last, the header.
#include "pstformat/ndb/ndb_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "pstformat/ndb/errors.h"
#include "pstformat/ndb/free_runs.h"

namespace pstformat {

namespace {
// The free bytes an allocation map shows, counted a word at a time.
uint64_t FreeBytes(const std::vector<uint8_t>& bits) {
  uint64_t used = 0;
  size_t i = 0;
  for (; i + 8 <= bits.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, bits.data() + i, 8);
    used += static_cast<uint64_t>(std::popcount(word));
  }
  for (; i < bits.size(); ++i) used += static_cast<uint64_t>(std::popcount(bits[i]));
  return kBlockAlign * (bits.size() * 8 - used);
}
}  // namespace

NdbWriter::Region& NdbWriter::TouchRegion(uint64_t region) {
  // Blocks are placed one after another, mostly in the region of the one
  // before: that one is kept at hand rather than looked up for each.
  if (region == lastRegionIndex_) return *lastRegion_;
  auto it = regions_.find(region);
  if (it != regions_.end()) {
    lastRegionIndex_ = region;
    lastRegion_ = &it->second;
    return it->second;
  }
  Region r;
  r.bits.assign(kPageDataSize, 0);
  if (region < baseRegions_) {
    file_->ReadAt(AMapOffset(region), r.bits.data(), kPageDataSize);
    r.freeBefore = FreeBytes(r.bits);
  } else {
    // A new region: only its own map pages are in use.
    uint64_t units = RegionMapBytes(region) / kBlockAlign;
    for (uint64_t u = 0; u < units; ++u) r.bits[u / 8] |= static_cast<uint8_t>(0x80u >> (u % 8));
  }
  Region& added = regions_.emplace(region, std::move(r)).first->second;
  lastRegionIndex_ = region;
  lastRegion_ = &added;
  return added;
}

void NdbWriter::Mark(uint64_t ib, uint64_t size, bool used) {
  const uint64_t first = (ib - kFirstAMapOffset) / kBlockAlign;
  const uint64_t last = (ib + size - 1 - kFirstAMapOffset) / kBlockAlign;
  const uint64_t perRegion = kPageDataSize * 8;
  auto apply = [used](uint8_t& byte, uint8_t mask) {
    byte = used ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
  };
  // Region by region; within one, a part of a byte, whole bytes, a part of
  // a byte.
  for (uint64_t u = first; u <= last;) {
    const uint64_t region = u / perRegion;
    const uint64_t end = std::min(last + 1, (region + 1) * perRegion);  // past the last unit here
    uint8_t* bits = TouchRegion(region).bits.data();
    uint64_t k = u % perRegion;
    const uint64_t stop = k + (end - u);
    if (k % 8 != 0) {
      const uint64_t n = std::min<uint64_t>(8 - k % 8, stop - k);
      apply(bits[k / 8], static_cast<uint8_t>((0xFFu >> (k % 8)) & ~(0xFFu >> (k % 8 + n))));
      k += n;
    }
    if (stop - k >= 8) {
      const uint64_t whole = (stop - k) / 8;
      std::memset(bits + k / 8, used ? 0xFF : 0x00, whole);
      k += whole * 8;
    }
    if (k < stop) apply(bits[k / 8], static_cast<uint8_t>(~(0xFFu >> (stop - k))));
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
// to what a byte holds. A commit rewrites a map for every region it touched,
// a hundred or more a chunk.
uint8_t LongestFreeRun(const uint8_t* bits) {
  uint32_t best = 0;
  ForEachFreeRun(bits, [&best](uint32_t, uint32_t length) { best = std::max(best, length); });
  return static_cast<uint8_t>(std::min<uint32_t>(best, 255));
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
  if (!fault.empty()) ThrowDamaged(std::string("the seed's ") + tree + " is damaged: " + fault);
  const uint32_t count = page[kBtEntriesSize];
  const uint32_t cbEnt = page[kBtEntriesSize + 2];
  level = page[kBtEntriesSize + 3];
  if ((expectLevel >= 0 && level != expectLevel) || cbEnt != (level > 0 ? kBtIntermediateEntrySize : leafSize) ||
      count * cbEnt > kBtEntriesSize) {
    ThrowDamaged(std::string("the seed's ") + tree + " page at " + Hex(ref.ib) + " is damaged");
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
  // A leaf takes every change; a page above takes an entry per page below,
  // about one for each leaf's worth of changes, not one per change (a
  // reservation of the whole run's changes at every level was most of the
  // memory a commit took).
  const size_t changes = static_cast<size_t>(last - first);
  std::vector<BtItem> out;
  out.reserve(count + (level == 0 ? changes : changes / (kBtEntriesSize / leafSize) + 1));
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
  // What the last messages wrote goes to the disk while the B-trees are
  // changed, rather than all in the syncs below.
  file_->StartWriteBack();
  CountPendingRefsOrThrow();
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
      // A block counted up and down again as a data tree was rewritten
      // around it (the unchanged blocks of a table's rows, say) ends where
      // it began: its page stays as it is.
      if (!state.removed && state.entry.cRef == state.seedRef) continue;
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

// The public call: it answers with the PstError its body raised, so that
// nothing is thrown across the layer.
Status NdbWriter::Finish(bool durable) {
  return Guard([&] { FinishOrThrow(durable); });
}

}  // namespace pstformat
