#include "pstformat/ndb/ndb_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "pstformat/ndb/crc.h"
#include "pstformat/ndb/errors.h"
#include "pstformat/ndb/permute.h"

namespace pstformat {

namespace {
thread_local BlockDamageNotes* tNotes = nullptr;

// The most bytes read ahead at once: a node's usual blocks together, or
// enough of a tree's leaves for one call to stand for several; little
// enough to be kept on the side by each reading thread.
constexpr size_t kReadAheadBytes = size_t{64} << 10;

// Whether the `n` bytes at `at` lie inside the `size` bytes from `from` on;
// written so that no sum can wrap, since a damaged entry may name any offset.
bool Inside(uint64_t from, uint64_t size, uint64_t at, uint64_t n) {
  return at >= from && n <= size && at - from <= size - n;
}

// Bytes a thread read ahead, from `from` on, of one opening of one file. The
// room is made once and kept: a fresh buffer for every read ahead would cost
// about what the calls it saves do.
struct HeldBytes {
  uint64_t opening = 0;
  uint64_t from = 0;
  size_t size = 0;
  std::unique_ptr<uint8_t[]> data;
  bool Holds(uint64_t of, uint64_t at, uint64_t n) const {
    return size != 0 && of == opening && Inside(from, size, at, n);
  }
  const uint8_t* At(uint64_t at) const { return data.get() + (at - from); }
  // Reads `n` (at most kReadAheadBytes) bytes at `at`. Bytes read ahead
  // stand for reads made block by block, which tell what goes wrong: when
  // not all of them read, nothing is held and the failure is left to those.
  void Fill(const File& file, uint64_t of, uint64_t at, size_t n) {
    size = 0;
    if (!data) data = std::make_unique_for_overwrite<uint8_t[]>(kReadAheadBytes);
    try {
      if (file.ReadSome(at, data.get(), n) != n) return;
    } catch (const PstError&) {
      return;
    }
    opening = of;
    from = at;
    size = n;
  }
};
// What the thread read ahead for the node it reads (ReadAheadNode), and for
// the run of a tree's leaves it reads (ReadDataBlocks).
thread_local HeldBytes tNodeAhead;
thread_local HeldBytes tLeavesAhead;
std::atomic<uint64_t> gOpenings{0};
}  // namespace

BlockDamageNotes::BlockDamageNotes() : outer_(tNotes) { tNotes = this; }
BlockDamageNotes::~BlockDamageNotes() { tNotes = outer_; }

void BlockDamageNotes::Note(const std::string& fault) {
  if (tNotes != nullptr && tNotes->first_.empty()) tNotes->first_ = fault;
}

std::string Hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

// Page trailers: Unicode holds type, type, signature, CRC, 8-byte bid; ANSI
// holds type, type, signature, 4-byte bid, CRC.
Bid PageTrailerBid(const uint8_t* page, const Format& fmt) {
  const uint8_t* t = page + fmt.pageTrailerAt;
  return fmt.unicode ? Get64(t + 8) : Get32(t + 4);
}

void StampPageTrailer(uint8_t* page, uint64_t ib, uint8_t type, Bid bid, bool sigZero, const Format& fmt) {
  uint8_t* t = page + fmt.pageTrailerAt;
  t[0] = t[1] = type;
  Put16(t + 2, sigZero ? 0 : ComputeSig(ib, bid));
  const uint32_t crc = Crc32(page, fmt.pageTrailerAt);
  if (fmt.unicode) {
    Put32(t + 4, crc);
    Put64(t + 8, bid);
  } else {
    Put32(t + 4, static_cast<uint32_t>(bid));
    Put32(t + 8, crc);
  }
}

std::string CheckPageTrailer(const uint8_t* page, uint64_t ib, uint8_t type, Bid expectBid, bool sigZero,
                             const Format& fmt) {
  const uint8_t* t = page + fmt.pageTrailerAt;
  auto where = [ib] { return " of page at " + Hex(ib); };
  if (t[0] != type) return "page type " + Hex(t[0]) + " instead of " + Hex(type) + where();
  if (t[1] != type) return "repeated page type mismatch" + where();
  uint32_t crc = fmt.unicode ? Get32(t + 4) : Get32(t + 8);
  if (crc != Crc32(page, fmt.pageTrailerAt)) return "page CRC mismatch" + where();
  Bid bid = PageTrailerBid(page, fmt);
  if (bid != expectBid) return "page bid " + Hex(bid) + " instead of " + Hex(expectBid) + where();
  uint16_t sig = sigZero ? 0 : ComputeSig(ib, bid);
  if (Get16(t + 2) != sig) return "page signature mismatch" + where();
  return {};
}

Status NdbReader::Open(const std::string& path, const NdbOpenOptions& options) {
  return Guard([&] { OpenOrThrow(path, options); });
}

void NdbReader::OpenOrThrow(const std::string& path, const NdbOpenOptions& options) {
  const bool writable = options.writable, allowAnsi = options.allowAnsi;
  loaded_ = options.load;
  walked_ = options.walk || options.load;
  writable_ = writable;
  opening_ = ++gOpenings;
  blockCrcChecked_ = options.blockCrcChecked;
  intactBlocksForgiven_ = options.intactBlocksForgiven;
  bigPagesAllowed_ = options.bigPagesAllowed;
  liveEnd_ = 0;
  nodeCount_ = blockCount_ = pageCount_ = 0;
  nodeCache_.clear();
  blockCache_.clear();
  verifiedPages_.clear();
  innerPages_.clear();
  lastLeafAt_ = UINT64_MAX;
  lastLeaf_.clear();
  absentNodes_.clear();
  file_.OpenExisting(path, writable);
  knownSize_ = 0;
  uint8_t head[kHeaderSize] = {};
  size_t n = file_.ReadSome(0, head, sizeof head);
  HeaderParse hp = ParseHeader(head, n, allowAnsi, bigPagesAllowed_);
  if (!hp.error.empty()) ThrowDamaged(hp.error);
  header_ = hp.header;
  fmt_ = header_.ansi ? AnsiFormat() : header_.version >= kVersionBigPages ? BigPageFormat() : UnicodeFormat();
  if (header_.cryptMethod != kCryptNone && header_.cryptMethod != kCryptPermute &&
      header_.cryptMethod != kCryptCyclic) {
    ThrowDamaged("unsupported encoding method " + std::to_string(header_.cryptMethod));
  }
  nodes_.clear();
  blocks_.clear();
  pages_.clear();
  faults_.clear();
  firstFault_ = Status();
  nodeTreeFaults_ = 0;
  blockTreeSharedPages_ = 0;
  if (!walked_) return;
  // The file's size is taken once: none of the pages it holds now lies
  // beyond it, and the walk enters no others.
  walkSize_ = file_.Size();
  walkedPages_.assign(walkSize_ / fmt_.pageSize + 1, false);
  PrefetchBTrees(walkedPages_);
  walkedPages_.assign(walkedPages_.size(), false);
  WalkBTree(header_.root.nbt, kPtypeNbt, -1, 0, false);
  nodeTreeFaults_ = faults_.size();
  WalkBTree(header_.root.bbt, kPtypeBbt, -1, 0, false);
  walkedPages_ = {};
  // Kept for as long as the file is open: without the room the walk's
  // growth left, which can be as much again as the entries themselves.
  nodes_.shrink_to_fit();
  blocks_.Finish();
  pages_.shrink_to_fit();
}

void NdbReader::WalkBTree(const Bref& ref, uint8_t type, int expectLevel, uint64_t lowKey, bool hasLow,
                          const std::pair<uint64_t, const Bytes*>& held) {
  const char* tree = type == kPtypeNbt ? "node B-tree" : "block B-tree";
  if (ref.ib % fmt_.pageSize != 0 || ref.ib + fmt_.pageSize > walkSize_) {
    AddFault(Damaged(std::string(tree) + " page at " + Hex(ref.ib) + " lies outside the file"));
    return;
  }
  if (pageCount_ > 1000000) {
    AddFault(LoopDamage(std::string(tree) + " is too large or loops"));
    return;
  }
  // Every page has one parent. One named again (by a second parent) is not
  // entered again: what the walk reads stays within the file's own pages
  // however the references multiply. It cannot come back round (each level
  // names only the one below it), so this is damage, not a loop: what the
  // page holds was read once, what the entry that names it again should
  // have named is lost.
  const size_t pageIndex = static_cast<size_t>(ref.ib / fmt_.pageSize);
  if (pageIndex >= walkedPages_.size() || walkedPages_[pageIndex]) {
    AddFault(Damaged(std::string(tree) + " page at " + Hex(ref.ib) + " is reached twice"));
    if (type == kPtypeBbt) ++blockTreeSharedPages_;
    return;
  }
  walkedPages_[pageIndex] = true;
  uint8_t page[kMaxPageSize];
  if (held.second != nullptr && Inside(held.first, held.second->size(), ref.ib, fmt_.pageSize)) {
    std::memcpy(page, held.second->data() + (ref.ib - held.first), fmt_.pageSize);
  } else {
    file_.ReadAt(ref.ib, page, fmt_.pageSize);
  }
  std::string fault = CheckPageTrailer(page, ref.ib, type, ref.bid, false, fmt_);
  if (!fault.empty()) {
    AddFault(Damaged(std::string(tree) + ": " + fault));
    return;
  }
  const uint32_t cEnt = fmt_.Count(page), cEntMax = fmt_.MaxCount(page);
  const uint8_t cbEnt = fmt_.EntrySize(page), cLevel = fmt_.Level(page);
  ++pageCount_;
  if (loaded_) pages_.push_back({ref.ib, ref.bid, type, cLevel});
  liveEnd_ = std::max(liveEnd_, ref.ib + fmt_.pageSize);
  auto where = [&] { return std::string(tree) + " page at " + Hex(ref.ib); };
  if (expectLevel >= 0 && cLevel != expectLevel) {
    AddFault(Damaged(where() + ": level " + std::to_string(cLevel) + " instead of " + std::to_string(expectLevel)));
    return;
  }
  uint32_t want = cLevel > 0 ? fmt_.btIntermediate : (type == kPtypeNbt ? fmt_.nbtLeaf : fmt_.bbtLeaf);
  if (cbEnt != want || cEntMax != fmt_.btMetaAt / want || cEnt > cEntMax) {
    AddFault(Damaged(where() + ": bad entry geometry"));
    return;
  }
  if (cEnt == 0 && expectLevel >= 0) {
    AddFault(Damaged(where() + ": empty page below the root"));
    return;
  }
  const uint32_t id = fmt_.idSize;
  uint64_t prev = 0;
  // Child pages written one after another are read with one call a run.
  Bytes run;
  uint64_t runFrom = 0;
  uint32_t runEnd = 0;
  for (uint32_t i = 0; i < cEnt; ++i) {
    const uint8_t* e = page + i * cbEnt;
    if (cLevel > 0 && i >= runEnd) runEnd = ReadPageRun(page, i, cEnt, cbEnt, run, runFrom);
    uint64_t key = fmt_.Id(e);
    if (type == kPtypeNbt) key &= 0xFFFFFFFFull;
    if ((i > 0 && key <= prev) || (hasLow && key < lowKey) || (i == 0 && hasLow && key != lowKey)) {
      AddFault(Damaged(where() + ": keys out of order at entry " + std::to_string(i)));
      return;
    }
    prev = key;
    if (cLevel > 0) {
      WalkBTree({fmt_.Id(e + id), fmt_.Id(e + 2 * id)}, type, cLevel - 1, key, true, {runFrom, &run});
    } else if (type == kPtypeNbt) {
      ++nodeCount_;
      if (loaded_) nodes_.push_back(ParseNbt(e));
    } else {
      BbtEntry b = ParseBbt(e);
      ++blockCount_;
      liveEnd_ = std::max(liveEnd_, b.ib + fmt_.DiskSize(b.cb));
      if (loaded_) blocks_.Add(b);
    }
  }
}

// The walk goes depth first and waits for each page it reads in turn; from
// a cold cache that is one trip to the disk a page, where a disk serves
// many requests at once, in file order, far faster. So the pages are asked
// for first, a level of both trees at a time, sorted and in runs: inner
// pages are read here (they name the level below), leaves only asked for.
// Nothing is checked or reported here: the walk finds what is wrong. A page
// outside the file, or named again, is not followed, and no more pages are
// asked for than the walk may enter.
void NdbReader::PrefetchBTrees(std::vector<bool>& seen) const {
  const uint64_t size = fmt_.pageSize;
  // Pages closer than this are asked for in one request with what lies
  // between them (the system reads whole memory pages anyway).
  constexpr uint64_t kJoinGap = 4096;
  auto ask = [&](std::vector<uint64_t>& pages) {
    std::sort(pages.begin(), pages.end());
    for (size_t i = 0; i < pages.size();) {
      size_t j = i;
      while (j + 1 < pages.size() && pages[j + 1] - pages[j] <= kJoinGap) ++j;
      file_.WillNeed(pages[i], pages[j] + size - pages[i]);
      i = j + 1;
    }
  };
  auto take = [&](uint64_t ib, std::vector<uint64_t>& into) {
    if (ib % size != 0 || !Inside(0, walkSize_, ib, size) || seen[ib / size]) return;
    seen[ib / size] = true;
    into.push_back(ib);
  };
  // A level's inner pages are a twentieth of the level below or less; the
  // leaves, most of the pages, are asked for a parent at a time (parents in
  // file order), so that nothing the size of the tree is held here.
  std::vector<uint64_t> inner, leaves;
  take(header_.root.nbt.ib, inner);
  take(header_.root.bbt.ib, inner);
  size_t taken = inner.size();
  const uint32_t id = fmt_.idSize;
  std::vector<uint8_t> page(size);
  for (int depth = 0; depth < 16 && !inner.empty(); ++depth) {
    ask(inner);
    std::vector<uint64_t> next;
    for (const uint64_t ib : inner) {
      try {
        if (file_.ReadSome(ib, page.data(), size) != size) continue;
      } catch (const PstError&) {
        continue;
      }
      const uint8_t type = page[fmt_.pageTrailerAt];
      const uint32_t cEnt = fmt_.Count(page.data());
      const uint8_t cbEnt = fmt_.EntrySize(page.data()), cLevel = fmt_.Level(page.data());
      if ((type != kPtypeNbt && type != kPtypeBbt) || cLevel == 0 || cbEnt != fmt_.btIntermediate ||
          cEnt > fmt_.btMetaAt / cbEnt) {
        continue;
      }
      std::vector<uint64_t>& into = cLevel == 1 ? leaves : next;
      for (uint32_t i = 0; i < cEnt && taken <= 1000000; ++i, ++taken) {
        take(fmt_.Id(page.data() + i * cbEnt + 2 * id), into);
      }
      ask(leaves);
      leaves.clear();
    }
    inner = std::move(next);
  }
}

uint32_t NdbReader::ReadPageRun(const uint8_t* page, uint32_t index, uint32_t count, uint8_t cbEnt, Bytes& run,
                                uint64_t& from) const {
  run.clear();
  const uint64_t size = fmt_.pageSize;
  from = fmt_.Id(page + index * cbEnt + 2 * fmt_.idSize);
  uint32_t end = index;
  while (end < count && end - index < kReadAheadBytes / size) {
    const uint64_t ib = fmt_.Id(page + end * cbEnt + 2 * fmt_.idSize);
    if (ib != from + (end - index) * size || ib % size != 0 || !Inside(0, walkSize_, ib, size)) break;
    ++end;
  }
  if (end - index < 2) return index + 1;
  run.resize(static_cast<size_t>((end - index) * size));
  try {
    if (file_.ReadSome(from, run.data(), run.size()) == run.size()) return end;
  } catch (const PstError&) {
    // Read page by page, which tells what is wrong.
  }
  run.clear();
  return end;
}

NbtEntry NdbReader::ParseNbt(const uint8_t* e) const {
  const uint32_t id = fmt_.idSize;
  return {static_cast<Nid>(fmt_.Id(e)), Get32(e + 3 * id), fmt_.Id(e + id), fmt_.Id(e + 2 * id)};
}

BbtEntry NdbReader::ParseBbt(const uint8_t* e) const {
  const uint32_t id = fmt_.idSize;
  return {fmt_.Id(e), fmt_.Id(e + id), Get16(e + 2 * id), Get16(e + 2 * id + 2)};
}

// The walk in Open() verified every page, so descents trust what they read;
// without that walk each page is verified here as it is read.
bool NdbReader::Descend(const Bref& root, uint64_t key, const uint8_t** entry, uint8_t* page) const {
  Bref ref = root;
  int level = -1;
  for (int depth = 0; depth < 16; ++depth) {
    const auto inner = innerPages_.find(ref.ib);
    if (inner != innerPages_.end()) {
      std::memcpy(page, inner->second.data(), fmt_.pageSize);
    } else if (ref.ib == lastLeafAt_) {
      std::memcpy(page, lastLeaf_.data(), fmt_.pageSize);
    } else {
      file_.ReadAt(ref.ib, page, fmt_.pageSize);
    }
    const uint32_t cEnt = fmt_.Count(page);
    const uint8_t cbEnt = fmt_.EntrySize(page), cLevel = fmt_.Level(page);
    if (!walked_ && verifiedPages_.count(ref.ib) == 0) {
      const uint8_t type = page[fmt_.pageTrailerAt];
      std::string fault = type == kPtypeNbt || type == kPtypeBbt
                              ? CheckPageTrailer(page, ref.ib, type, ref.bid, false, fmt_)
                              : "not a B-tree page";
      if (fault.empty() && (cbEnt == 0 || cEnt * cbEnt > fmt_.btMetaAt || (depth > 0 && cLevel != level))) {
        fault = "bad entry geometry";
      }
      if (!fault.empty()) ThrowDamaged("B-tree page at " + Hex(ref.ib) + ": " + fault);
      // Pages of the file as opened are never written over while it is
      // open (changes go to free space), so each is verified once.
      verifiedPages_.insert(ref.ib);
    }
    level = cLevel - 1;
    if (cLevel > 0 && inner == innerPages_.end()) {
      innerPages_.emplace(ref.ib, std::vector<uint8_t>(page, page + fmt_.pageSize));
    } else if (cLevel == 0 && ref.ib != lastLeafAt_) {
      lastLeaf_.assign(page, page + fmt_.pageSize);
      lastLeafAt_ = ref.ib;
    }
    if (cbEnt == 0) return false;
    if (cLevel == 0) {
      for (uint32_t i = 0; i < cEnt; ++i) {
        uint64_t k = fmt_.Id(page + i * cbEnt);
        if (page[fmt_.pageTrailerAt] == kPtypeNbt) k &= 0xFFFFFFFFull;
        if (k == key) {
          *entry = page + i * cbEnt;
          return true;
        }
      }
      return false;
    }
    int pick = -1;
    for (uint32_t i = 0; i < cEnt && fmt_.Id(page + i * cbEnt) <= key; ++i) pick = static_cast<int>(i);
    if (pick < 0) return false;
    const uint8_t* e = page + static_cast<uint32_t>(pick) * cbEnt;
    ref = {fmt_.Id(e + fmt_.idSize), fmt_.Id(e + 2 * fmt_.idSize)};
  }
  return false;
}

const NbtEntry* NdbReader::FindNode(Nid nid) const {
  if (loaded_) {
    auto it = std::lower_bound(nodes_.begin(), nodes_.end(), nid, [](const NbtEntry& e, Nid n) { return e.nid < n; });
    return it != nodes_.end() && it->nid == nid ? &*it : nullptr;
  }
  auto c = nodeCache_.find(nid);
  if (c != nodeCache_.end()) return &c->second;
  if (absentNodes_.count(nid) != 0) return nullptr;
  uint8_t page[kMaxPageSize];
  const uint8_t* e = nullptr;
  if (!Descend(header_.root.nbt, nid, &e, page)) {
    absentNodes_.insert(nid);
    return nullptr;
  }
  return &(nodeCache_[nid] = ParseNbt(e));
}

Nid NdbReader::LastNodeId() const {
  if (loaded_) return nodes_.empty() ? 0 : nodes_.back().nid;
  // No node id reaches this key, so the descent takes the last entry of
  // every page and ends in the right-most leaf, which the page then holds.
  uint8_t page[kMaxPageSize];
  const uint8_t* e = nullptr;
  Descend(header_.root.nbt, UINT64_MAX, &e, page);
  const uint32_t cEnt = fmt_.Count(page);
  const uint8_t cbEnt = fmt_.EntrySize(page);
  // An edge that ends anywhere but in a leaf with entries tells nothing.
  if (fmt_.Level(page) != 0 || cbEnt == 0 || cEnt == 0) return UINT32_MAX;
  // The largest of the leaf, not its last: a lookup scans the whole leaf, so
  // an id out of order there is still found, and must not be taken as free.
  uint64_t last = 0;
  for (uint32_t i = 0; i < cEnt; ++i) last = std::max<uint64_t>(last, fmt_.Id(page + i * cbEnt) & 0xFFFFFFFFull);
  return static_cast<Nid>(last);
}

std::optional<BbtEntry> NdbReader::FindBlock(Bid bid) const {
  bid &= ~1ull;
  if (loaded_) return blocks_.Find(bid);
  auto c = blockCache_.find(bid);
  if (c != blockCache_.end()) return c->second;
  uint8_t page[kMaxPageSize];
  const uint8_t* e = nullptr;
  if (!Descend(header_.root.bbt, bid, &e, page)) return std::nullopt;
  return blockCache_[bid] = ParseBbt(e);
}

Result<const NbtEntry*> NdbReader::LookupNode(Nid nid) const {
  return Guard([&] { return FindNode(nid); });
}

Result<std::optional<BbtEntry>> NdbReader::LookupBlock(Bid bid) const {
  return Guard([&] { return FindBlock(bid); });
}

void NdbReader::Visit(const Bref& ref, const std::function<void(const uint8_t*)>& leaf) const {
  uint8_t page[kMaxPageSize];
  file_.ReadAt(ref.ib, page, fmt_.pageSize);
  const uint32_t cEnt = fmt_.Count(page);
  const uint8_t cbEnt = fmt_.EntrySize(page), cLevel = fmt_.Level(page);
  for (uint32_t i = 0; i < cEnt; ++i) {
    const uint8_t* e = page + i * cbEnt;
    if (cLevel > 0) {
      Visit({fmt_.Id(e + fmt_.idSize), fmt_.Id(e + 2 * fmt_.idSize)}, leaf);
    } else {
      leaf(e);
    }
  }
}

void NdbReader::ForEachNode(const std::function<void(const NbtEntry&)>& visit) const {
  if (loaded_) {
    for (const auto& n : nodes_) visit(n);
    return;
  }
  Visit(header_.root.nbt, [&](const uint8_t* e) { visit(ParseNbt(e)); });
}

void NdbReader::ForEachBlock(const std::function<void(const BbtEntry&)>& visit) const {
  if (loaded_) {
    for (const auto& b : blocks_) visit(b);
    return;
  }
  Visit(header_.root.bbt, [&](const uint8_t* e) { visit(ParseBbt(e)); });
}

std::optional<BbtEntry> NdbReader::LocateBlock(Bid bid, std::string& fault) const {
  const std::optional<BbtEntry> e = FindBlock(bid);
  if (!e) {
    fault = "block " + Hex(bid) + " is not in the block B-tree";
    return std::nullopt;
  }
  const uint32_t disk = fmt_.DiskSize(e->cb);
  // The file's size is asked again only when a block seems to pass its end
  // (a file being written grows).
  uint64_t known = knownSize_.load(std::memory_order_relaxed);
  if (e->ib + disk > known) {
    known = file_.Size();
    knownSize_.store(known, std::memory_order_relaxed);
  }
  if (e->cb > fmt_.MaxBlockData() || e->ib % kBlockAlign != 0 || e->ib + disk > known) {
    fault = "block " + Hex(bid) + " has a bad size or lies outside the file";
    return std::nullopt;
  }
  return e;
}

// Block trailers: Unicode holds size, signature, CRC, 8-byte bid; ANSI holds
// size, signature, 4-byte bid, CRC.
bool NdbReader::TrailerMatches(const BbtEntry& e, const uint8_t* t, std::string& fault, bool& forgivable) const {
  const Bid trailerBid = fmt_.unicode ? Get64(t + 8) : Get32(t + 4);
  auto where = [&] { return " of block " + Hex(e.bid) + " at " + Hex(e.ib); };
  const uint16_t size = Get16(t);
  // A size of zero says nothing (libpff takes the block B-tree's then); any
  // other wrong size is a block that is not the one the tree names.
  const bool sizeZero = size == 0 && e.cb != 0;
  const bool bidWrong = trailerBid != e.bid;
  const bool sigWrong = Get16(t + 2) != ComputeSig(e.ib, e.bid);
  forgivable = false;
  if (size != e.cb) {
    fault = "size in trailer differs from the block B-tree" + where();
    if (!sizeZero) return false;
  } else if (bidWrong) {
    fault = "bid in trailer differs" + where();
  } else if (sigWrong) {
    fault = "block signature mismatch" + where();
  } else {
    return true;
  }
  // One wrong field leaves the others to tell that the trailer is this
  // block's (the signature is worked out from the block's id and place).
  forgivable = intactBlocksForgiven_ && static_cast<int>(sizeZero) + bidWrong + sigWrong == 1;
  return false;
}

bool NdbReader::ForgiveTrailer(const uint8_t* data, const uint8_t* t, uint16_t cb, std::string& fault) const {
  const uint32_t crc = fmt_.unicode ? Get32(t + 4) : Get32(t + 8);
  if (crc != Crc32(data, cb)) return false;
  BlockDamageNotes::Note(fault);
  fault.clear();
  return true;
}

bool NdbReader::TryCheckBlock(Bid bid, uint16_t& size, std::string& fault) const {
  const std::optional<BbtEntry> e = LocateBlock(bid, fault);
  if (!e) return false;
  uint8_t t[kMaxBlockTrailer];
  const uint64_t at = e->ib + fmt_.DiskSize(e->cb) - fmt_.blockTrailer;
  if (tNodeAhead.Holds(opening_, at, fmt_.blockTrailer)) {
    std::memcpy(t, tNodeAhead.At(at), fmt_.blockTrailer);
  } else {
    file_.ReadAt(at, t, fmt_.blockTrailer);
  }
  bool forgivable = false;
  if (!TrailerMatches(*e, t, fault, forgivable)) {
    // Only the data can prove such a trailer the block's.
    if (!forgivable || !ForgiveTrailer(file_.ReadAt(e->ib, e->cb).data(), t, e->cb, fault)) return false;
  }
  size = e->cb;
  return true;
}

bool NdbReader::TryReadBlock(Bid bid, Bytes& out, std::string& fault) const {
  return ReadBlockVia(bid, out, fault, nullptr);
}

bool NdbReader::ReadBlockVia(Bid bid, Bytes& out, std::string& fault, const ReadAhead* ahead) const {
  const std::optional<BbtEntry> e = LocateBlock(bid, fault);
  if (!e) return false;
  const uint32_t disk = fmt_.DiskSize(e->cb);
  Bytes raw;
  if (ahead != nullptr && tLeavesAhead.Holds(opening_, e->ib, disk)) {
    raw.assign(tLeavesAhead.At(e->ib), tLeavesAhead.At(e->ib) + disk);
  } else if (tNodeAhead.Holds(opening_, e->ib, disk)) {
    raw.assign(tNodeAhead.At(e->ib), tNodeAhead.At(e->ib) + disk);
  } else {
    raw = file_.ReadAt(e->ib, disk);
  }
  const uint8_t* t = raw.data() + disk - fmt_.blockTrailer;
  bool forgivable = false;
  if (!TrailerMatches(*e, t, fault, forgivable) && (!forgivable || !ForgiveTrailer(raw.data(), t, e->cb, fault))) {
    return false;
  }
  const uint32_t crc = fmt_.unicode ? Get32(t + 4) : Get32(t + 8);
  auto where = [&] { return " of block " + Hex(bid) + " at " + Hex(e->ib); };
  if (blockCrcChecked_ && crc != Crc32(raw.data(), e->cb)) {
    fault = "block CRC mismatch" + where();
    return false;
  }
  // A 4 KiB-page block whose trailer names another inflated size holds zlib
  // data; it is inflated before it is decoded.
  const uint16_t inflated = fmt_.bigPages ? Get16(t + 18) : 0;
  raw.resize(e->cb);
  if (inflated != 0 && inflated != e->cb) {
    Bytes plain(inflated);
    uLongf size = inflated;
    if (uncompress(plain.data(), &size, raw.data(), e->cb) != Z_OK || size != inflated) {
      fault = "compressed data does not inflate to its size" + where();
      return false;
    }
    raw = std::move(plain);
  }
  if (!(e->bid & kBidInternal)) DecodeBlockData(header_.cryptMethod, e->bid, raw.data(), raw.size());
  out = std::move(raw);
  return true;
}

void NdbReader::FillReadAhead(Bid parent, const Bytes& b, uint32_t index, ReadAhead& ahead) const {
  ahead.parent = parent;
  ahead.first = ahead.end = index;
  tLeavesAhead.size = 0;
  // Only where the entries are at hand: a lookup must not cost a read.
  if (!loaded_) return;
  const uint32_t count = Get16(b.data() + 2);
  const uint64_t known = knownSize_.load(std::memory_order_relaxed);
  uint64_t from = 0, to = 0;
  uint32_t end = index;
  for (; end < count; ++end) {
    const std::optional<BbtEntry> e = blocks_.Find(fmt_.Id(b.data() + 8 + fmt_.idSize * end) & ~1ull);
    if (!e || e->cb > fmt_.MaxBlockData() || e->ib % kBlockAlign != 0) break;
    const uint64_t disk = fmt_.DiskSize(e->cb);
    if (end == index) from = to = e->ib;
    if (e->ib != to || !Inside(0, known, to, disk) || to + disk - from > kReadAheadBytes) break;
    to += disk;
  }
  // The run is not looked at again, whether it is read here or not: nothing
  // to read when the node's read-ahead holds it already.
  ahead.end = end;
  if (end - index < 2 || tNodeAhead.Holds(opening_, from, to - from)) return;
  tLeavesAhead.Fill(file_, opening_, from, static_cast<size_t>(to - from));
}

void NdbReader::ReadAheadNode(Bid data, Bid sub) const {
  tNodeAhead.size = 0;
  // Blocks of a file being changed may be rewritten: only a file opened to
  // be read is read ahead.
  if (!loaded_ || writable_ || data == 0 || sub == 0) return;
  const std::optional<BbtEntry> first = blocks_.Find(data & ~1ull);
  const std::optional<BbtEntry> last = blocks_.Find(sub & ~1ull);
  if (!first || !last || first->cb > fmt_.MaxBlockData() || last->cb > fmt_.MaxBlockData()) return;
  // A damaged entry may place a block at the very end of the offsets.
  if (first->ib > UINT64_MAX - fmt_.DiskSize(first->cb) || last->ib > UINT64_MAX - fmt_.DiskSize(last->cb)) return;
  const uint64_t from = std::min(first->ib, last->ib);
  const uint64_t to = std::max(first->ib + fmt_.DiskSize(first->cb), last->ib + fmt_.DiskSize(last->cb));
  if (to - from > kReadAheadBytes) return;
  uint64_t known = knownSize_.load(std::memory_order_relaxed);
  if (to > known) {
    try {
      known = file_.Size();
    } catch (const PstError&) {
      return;
    }
    knownSize_.store(known, std::memory_order_relaxed);
    if (to > known) return;
  }
  tNodeAhead.Fill(file_, opening_, from, static_cast<size_t>(to - from));
}

Result<Bytes> NdbReader::ReadBlock(Bid bid) const {
  Bytes out;
  std::string fault;
  if (!TryReadBlock(bid, out, fault)) return Damaged(fault);
  return out;
}

namespace {

// How often a data tree names blocks it named before. A tree's levels are
// fixed by its root (a child is one level below its parent), so it cannot
// come back round; but a block may be named again, as damage leaves trees
// whose leaves or inner blocks are shared, and such trees are read as they
// stand, as other readers read them. Only repetition beyond the tree's own
// blocks is refused, as damage that loops: a few blocks named over and over
// would make a small file stand for gigabytes.
struct TreeNames {
  std::unordered_set<Bid> seen;
  uint64_t repeats = 0;
  // Names of blocks named before allowed beyond as many as the tree names
  // distinct blocks.
  static constexpr uint64_t kSpareRepeats = 16;
  void Name(Bid bid) {
    if (seen.insert(bid & ~1ull).second) return;
    if (++repeats > seen.size() + kSpareRepeats) {
      ThrowLoopDamage("data-tree block " + Hex(bid) + " is named over and over");
    }
  }
};

// One walk over a data tree, in order. `level` is what the parent's level
// says this block must be (-1 for the root): a tree that names itself or an
// upper level again is refused instead of followed for ever; blocks named
// again count against `names`. Every inner block is read and checked here;
// each leaf goes to `leaf(bid, level, parent, index)`, which reads or
// checks it: `parent` is the inner block that names it as its child
// `index` (null for a tree of one block). Throws kDamaged.
template <typename Leaf>
void WalkDataTree(const NdbReader& r, Bid bid, int level, TreeNames& names, Leaf& leaf,
                  const std::pair<Bid, const Bytes*>& parent = {}, uint32_t index = 0) {
  names.Name(bid);
  if (!(bid & kBidInternal)) {
    leaf(bid, level, parent, index);
    return;
  }
  const Bytes b = OrThrow(r.ReadBlock(bid));
  if (b.size() < 8 || b[0] != kBtypeXBlock || (b[1] != 1 && b[1] != 2)) ThrowDamaged("bad data-tree block " + Hex(bid));
  if (level >= 0 && b[1] != level) ThrowDamaged("data-tree block " + Hex(bid) + " is at the wrong level");
  const Format& fmt = r.format();
  uint32_t count = Get16(b.data() + 2);
  if (8 + static_cast<uint64_t>(fmt.idSize) * count > b.size())
    ThrowDamaged("data-tree block " + Hex(bid) + " overflows");
  for (uint32_t i = 0; i < count; ++i) {
    Bid child = fmt.Id(b.data() + 8 + fmt.idSize * i);
    if (b[1] == 2 && !(child & kBidInternal)) ThrowDamaged("data-tree block " + Hex(bid) + " has a leaf at level 2");
    if (b[1] == 1 && (child & kBidInternal)) ThrowDamaged("data-tree block " + Hex(bid) + " nests too deep");
    WalkDataTree(r, child, b[1] - 1, names, leaf, {bid, &b}, i);
  }
}

// A sub-node tree's leaf entries; `level` as above. A block named twice in
// one tree is refused (`seen`): its entries would each claim their sub-node
// again.
void CollectSubnodes(const NdbReader& r, Bid bid, int level, std::vector<SubnodeEntry>& out,
                     std::unordered_set<Bid>& seen) {
  if (level >= 0 && !seen.insert(bid & ~1ull).second) {
    ThrowLoopDamage("sub-node block " + Hex(bid) + " is named twice");
  }
  const Bytes b = OrThrow(r.ReadBlock(bid));
  const Format& fmt = r.format();
  if (b.size() < fmt.slHeader || b[0] != kBtypeSLBlock || !(bid & kBidInternal) || b[1] > 1) {
    ThrowDamaged("bad sub-node block " + Hex(bid));
  }
  if (level >= 0 && b[1] != level) ThrowDamaged("sub-node block " + Hex(bid) + " is at the wrong level");
  const uint32_t id = fmt.idSize;
  uint32_t count = Get16(b.data() + 2);
  uint32_t size = b[1] == 0 ? 3 * id : 2 * id;
  if (fmt.slHeader + static_cast<uint64_t>(size) * count > b.size())
    ThrowDamaged("sub-node block " + Hex(bid) + " overflows");
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = b.data() + fmt.slHeader + size * i;
    if (b[1] == 0) {
      out.push_back({Get32(e), fmt.Id(e + id), fmt.Id(e + 2 * id)});
    } else {
      CollectSubnodes(r, fmt.Id(e + id), 0, out, seen);
    }
  }
}

}  // namespace

Result<std::vector<Bytes>> NdbReader::ReadDataBlocks(Bid bid) const {
  return Guard([&] {
    std::vector<Bytes> out;
    TreeNames names;
    ReadAhead ahead;
    auto read = [&](Bid leaf, int level, const std::pair<Bid, const Bytes*>& parent, uint32_t index) {
      // A tree's leaves are often written one after another: each run of
      // them is read with one call.
      if (parent.second != nullptr && (parent.first != ahead.parent || index < ahead.first || index >= ahead.end)) {
        FillReadAhead(parent.first, *parent.second, index, ahead);
      }
      Bytes b;
      std::string fault;
      if (!ReadBlockVia(leaf, b, fault, parent.second != nullptr ? &ahead : nullptr)) ThrowDamaged(fault);
      if (level > 0) ThrowDamaged("data-tree block " + Hex(leaf) + " is a leaf above level 0");
      out.push_back(std::move(b));
    };
    WalkDataTree(*this, bid, -1, names, read);
    return out;
  });
}

Result<Bytes> NdbReader::ReadData(Bid bid) const {
  Result<std::vector<Bytes>> blocks = ReadDataBlocks(bid);
  if (!blocks) return blocks.error();
  // A data tree of one block, as most values are, is its data.
  if (blocks->size() == 1) return std::move((*blocks)[0]);
  // Made at its size: grown block by block, a value of two blocks cost a
  // second allocation and a second copy of its first block.
  size_t size = 0;
  for (const auto& b : *blocks) size += b.size();
  Bytes all;
  all.reserve(size);
  for (auto& b : *blocks) all.insert(all.end(), b.begin(), b.end());
  return all;
}

bool NdbReader::CheckDataTree(Bid data, uint64_t& size) const {
  size = 0;
  if (data == 0) return true;
  // The walk a full read makes, in the same order of blocks, with the
  // leaves' trailers checked instead of their data read, so that a tree
  // passes here exactly when it reads.
  TreeNames names;
  auto check = [&](Bid leaf, int level, const std::pair<Bid, const Bytes*>&, uint32_t) {
    uint16_t cb = 0;
    std::string fault;
    if (level > 0 || !TryCheckBlock(leaf, cb, fault)) ThrowDamaged(fault);
    size += cb;
  };
  try {
    WalkDataTree(*this, data, -1, names, check);
  } catch (const PstError&) {
    return false;
  }
  return true;
}

Result<std::vector<SubnodeEntry>> NdbReader::ReadSubnodes(Bid bid) const {
  return Guard([&] {
    std::vector<SubnodeEntry> out;
    std::unordered_set<Bid> seen;
    if (bid != 0) CollectSubnodes(*this, bid, -1, out, seen);
    return out;
  });
}

std::optional<std::vector<Bid>> InternalBlockChildren(const Format& fmt, const Bytes& b) {
  std::vector<Bid> out;
  const uint32_t id = fmt.idSize;
  const uint32_t count = Get16(b.data() + 2);
  if (b[0] == kBtypeXBlock) {
    constexpr uint32_t kXHeader = 8;
    for (uint32_t i = 0; i < count && kXHeader + id * (i + 1) <= b.size(); ++i) {
      out.push_back(fmt.Id(b.data() + kXHeader + id * i));
    }
  } else if (b[0] == kBtypeSLBlock) {
    // Leaf entries: nid, data, sub-nodes; inner ones: nid, child.
    const uint32_t size = b[1] == 0 ? 3 * id : 2 * id;
    for (uint32_t i = 0; i < count && fmt.slHeader + size * (i + 1) <= b.size(); ++i) {
      const uint8_t* e = b.data() + fmt.slHeader + size * i;
      out.push_back(fmt.Id(e + id));
      if (b[1] == 0 && fmt.Id(e + 2 * id) != 0) out.push_back(fmt.Id(e + 2 * id));
    }
  } else {
    return std::nullopt;
  }
  return out;
}

Result<std::vector<Bid>> NdbReader::InternalChildren(Bid bid) const {
  if (!(bid & kBidInternal)) return std::vector<Bid>{};
  const Result<Bytes> read = ReadBlock(bid);
  if (!read) return read.error();
  if (read->size() < 8) return Damaged("bad internal block " + Hex(bid));
  std::optional<std::vector<Bid>> children = InternalBlockChildren(fmt_, *read);
  if (!children) return Damaged("unknown internal block type in " + Hex(bid));
  return std::move(*children);
}

}  // namespace pstformat
