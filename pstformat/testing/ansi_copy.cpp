#include "pstformat/testing/ansi_copy.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "pstformat/ndb/btree_layout.h"
#include "pstformat/ndb/crc.h"
#include "pstformat/ndb/errors.h"
#include "pstformat/ndb/ndb_reader.h"

namespace pstformat::testing {
namespace {

constexpr uint64_t kMax32 = 0xFFFFFFFFull;
// The ANSI header's own size; what the Unicode one has beyond it is not
// part of that layout.
constexpr uint32_t kAnsiHeaderSize = 512;
constexpr uint32_t kAnsiHdrWVerClient = 12;  // wVerClient, bPlatformCreate, bPlatformAccess
constexpr uint32_t kAnsiHdrSentinel = 460;
constexpr uint8_t kSentinel = 0x80;
constexpr uint16_t kVersionAnsi = 14;
constexpr uint32_t kUnitsPerRegion = kPageDataSize * 8;

void Need32(uint64_t v, const std::string& what) {
  if (v > kMax32) ThrowBadInput(what + " " + Hex(v) + " does not fit in 32 bits");
}

// A data-tree or sub-node-tree block of the Unicode layout in the ANSI
// one: the same head (kind, level, count; a data tree's total size), each
// 8-byte id or node id as 4 bytes. Sub-node blocks lose the 4 bytes of
// padding the Unicode head has.
Bytes AnsiInternalBlock(const Bytes& b, Bid bid) {
  auto refuse = [bid](const char* why) { ThrowDamaged("internal block " + Hex(bid) + " " + why); };
  if (b.size() < 8) refuse("is too short");
  const uint32_t count = Get16(b.data() + 2);
  auto narrow = [](Bytes& out, const uint8_t* p, const char* what) {
    Need32(Get64(p), what);
    Append32(out, Get32(p));
  };
  Bytes out;
  if (b[0] == kBtypeXBlock) {
    if (b.size() != 8 + 8ull * count) refuse("has a size that does not match its count");
    out.assign(b.begin(), b.begin() + 8);
    for (uint32_t i = 0; i < count; ++i) narrow(out, b.data() + 8 + 8 * i, "block id");
  } else if (b[0] == kBtypeSLBlock && b[1] <= 1) {
    const uint32_t ids = b[1] == 0 ? 3 : 2;  // leaf: nid, data, sub-nodes; index: nid, child
    if (b.size() != 8 + 8ull * ids * count) refuse("has a size that does not match its count");
    out.assign(b.begin(), b.begin() + 4);
    for (uint32_t i = 0; i < count * ids; ++i) narrow(out, b.data() + 8 + 8 * i, i % ids == 0 ? "node id" : "block id");
  } else {
    refuse("is of no known kind");
  }
  return out;
}

// Places blocks and pages one after another from the first allocation
// map's region on, never over a region's map pages nor across the start of
// the next region, and keeps which 64-byte units are in use.
class Layout {
 public:
  Layout() { StartRegion(0); }

  uint64_t Place(uint64_t size, uint64_t align) {
    at_ = (at_ + align - 1) / align * align;
    const uint64_t region = (at_ - kFirstAMapOffset) / kAMapCoverage;
    if (at_ == AMapOffset(region)) {
      StartRegion(region);
    } else if (at_ + size > AMapOffset(region + 1)) {
      StartRegion(region + 1);
    }
    const uint64_t placed = at_;
    Mark(placed, size);
    at_ += size;
    return placed;
  }
  uint64_t end() const { return at_; }
  size_t regions() const { return used_.size() / kUnitsPerRegion; }
  bool Used(uint64_t unit) const { return used_[unit]; }

 private:
  void StartRegion(uint64_t region) {
    at_ = AMapOffset(region) + RegionMapBytes(region);
    Mark(AMapOffset(region), RegionMapBytes(region));
  }
  void Mark(uint64_t ib, uint64_t size) {
    const uint64_t first = (ib - kFirstAMapOffset) / kBlockAlign;
    const uint64_t last = (ib + size - 1 - kFirstAMapOffset) / kBlockAlign;
    if (used_.size() <= last) used_.resize((last / kUnitsPerRegion + 1) * kUnitsPerRegion, false);
    for (uint64_t u = first; u <= last; ++u) used_[u] = true;
  }

  uint64_t at_ = 0;
  std::vector<bool> used_;
};

// The file being made, grown as things are put into it.
class Image {
 public:
  void Put(uint64_t at, const uint8_t* data, size_t size) {
    if (bytes_.size() < at + size) bytes_.resize(at + size, 0);
    std::memcpy(bytes_.data() + at, data, size);
  }
  Bytes& bytes() { return bytes_; }

 private:
  Bytes bytes_;
};

class AnsiPages final : public BTreePageSink {
 public:
  AnsiPages(Layout& layout, Image& image, Bid next) : layout_(layout), image_(image), next_(next) {}
  Bref Place() override {
    const Bref ref{next_, layout_.Place(kPageSize, kPageSize)};
    next_ += kBidStep;
    return ref;
  }
  void Put(const Bref& ref, const Bytes& page) override { image_.Put(ref.ib, page.data(), page.size()); }
  Bid next() const { return next_; }

 private:
  Layout& layout_;
  Image& image_;
  Bid next_;
};

void WriteOrThrow(const std::string& from, const std::string& to) {
  NdbReader r;
  OrThrow(r.Open(from, {.allowAnsi = true, .bigPagesAllowed = true}));
  if (!r.format().unicode || r.format().bigPages) ThrowBadInput(from + " is not a Unicode archive of 512-byte pages");
  if (!r.faults().empty()) ThrowDamaged(r.faults().front());
  const Format ansi = AnsiFormat();
  const Header& source = r.header();
  Need32(source.nextBlockBid, "next block id");
  Need32(source.nextPageBid, "next page id");

  Layout layout;
  Image image;
  std::vector<Bytes> bbt;
  bbt.reserve(r.blockCount());
  std::vector<BbtEntry> blocks;
  r.ForEachBlock([&](const BbtEntry& e) { blocks.push_back(e); });
  for (const BbtEntry& e : blocks) {
    Need32(e.bid, "block id");
    const Bytes read = OrThrow(r.ReadBlock(e.bid));  // verified; external blocks decoded
    // External blocks keep their bytes as stored, encoded; the encoding's
    // key is the low half of the id, which the copy keeps.
    const Bytes data = (e.bid & kBidInternal) ? AnsiInternalBlock(read, e.bid) : r.file().ReadAt(e.ib, e.cb);
    const auto cb = static_cast<uint16_t>(data.size());
    const uint32_t disk = ansi.DiskSize(cb);
    const uint64_t ib = layout.Place(disk, kBlockAlign);
    Bytes block(disk, 0);
    std::copy(data.begin(), data.end(), block.begin());
    uint8_t* t = block.data() + disk - ansi.blockTrailer;
    Put16(t, cb);
    Put16(t + 2, ComputeSig(ib, e.bid));
    Put32(t + 4, static_cast<uint32_t>(e.bid));
    Put32(t + 8, Crc32(data.data(), cb));
    image.Put(ib, block.data(), block.size());
    bbt.push_back(BbtLeafEntry(ansi, e.bid, ib, cb, e.cRef));
  }
  std::vector<Bytes> nbt;
  nbt.reserve(r.nodeCount());
  r.ForEachNode([&](const NbtEntry& n) {
    Need32(n.data, "block id");
    Need32(n.sub, "block id");
    nbt.push_back(NbtLeafEntry(ansi, n));
  });

  Header h;
  h.ansi = true;
  AnsiPages pages(layout, image, std::max<Bid>(source.nextPageBid, kBidStep));
  h.root.nbt = WriteBTree(ansi, kPtypeNbt, nbt, ansi.nbtLeaf, pages);
  h.root.bbt = WriteBTree(ansi, kPtypeBbt, bbt, ansi.bbtLeaf, pages);
  const uint64_t end = layout.end();
  Need32(end, "file size");
  Need32(pages.next(), "next page id");

  // The allocation maps: each region's AMap page marks the units in use,
  // its own map pages among them; PMap, FMap and FPMap pages stand where
  // the layout has them, the first marking every page in use (the format
  // no longer keeps them), the others naming no free space.
  uint64_t freeBytes = 0;
  for (size_t region = 0; region < layout.regions(); ++region) {
    const uint64_t at = AMapOffset(region);
    if (at >= end) break;
    uint8_t page[kPageSize] = {};
    uint8_t* bits = page + ansi.amapBitsAt;
    for (uint32_t k = 0; k < kUnitsPerRegion; ++k) {
      const uint64_t unit = region * kUnitsPerRegion + k;
      if (layout.Used(unit)) {
        bits[k / 8] |= static_cast<uint8_t>(0x80u >> (k % 8));
      } else if (kFirstAMapOffset + unit * kBlockAlign < end) {
        freeBytes += kBlockAlign;
      }
    }
    StampPageTrailer(page, at, kPtypeAMap, at, true, ansi);
    image.Put(at, page, kPageSize);
    uint64_t next = at + kPageSize;
    auto mapPage = [&](bool present, uint8_t type, uint8_t fill) {
      if (!present) return;
      uint8_t map[kPageSize] = {};
      std::memset(map + ansi.amapBitsAt, fill, kPageDataSize);
      StampPageTrailer(map, next, type, next, true, ansi);
      image.Put(next, map, kPageSize);
      next += kPageSize;
    };
    mapPage(RegionHasPMap(region), kPtypePMap, 0xFF);
    mapPage(RegionHasFMap(region), kPtypeFMap, 0);
    mapPage(RegionHasFPMap(region), kPtypeFPMap, 0);
  }
  image.bytes().resize(end, 0);

  // The header: the source's counters and encoding, the new trees and maps.
  std::memcpy(h.raw, "!BDN", 4);
  std::memcpy(h.raw + kAnsiHdrWVerClient, source.raw + kAnsiHdrWVerClient, 4);
  h.raw[kAnsiHdrSentinel] = kSentinel;
  h.clientMagic = source.clientMagic;
  h.version = kVersionAnsi;
  h.nextBlockBid = source.nextBlockBid;
  h.nextPageBid = pages.next();
  h.unique = source.unique;
  std::copy(std::begin(source.nextNid), std::end(source.nextNid), std::begin(h.nextNid));
  h.root.fileEof = end;
  h.root.amapLast = AMapOffset((end - 1 - kFirstAMapOffset) / kAMapCoverage);
  h.root.amapFree = freeBytes;
  h.root.pmapFree = 0;
  h.root.amapValid = 2;
  h.cryptMethod = source.cryptMethod;
  SerializeHeader(h);
  image.Put(0, h.raw, kAnsiHeaderSize);

  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.bytes().data()), static_cast<std::streamsize>(image.bytes().size()));
  out.close();
  if (!out) ThrowIo("cannot write " + to);
}

}  // namespace

Status WriteAnsiCopy(const std::string& from, const std::string& to) {
  return Guard([&] { WriteOrThrow(from, to); });
}

}  // namespace pstformat::testing
