/*
 * Serialises node and block B-tree leaf entries and lays out a whole B-tree from the bottom up.
 * WriteLevel packs one level's entries into full pages, has the sink place each page, stamps the
 * page's trailer and gives back each page's first key. WriteBTree turns those (key, page) pairs
 * into intermediate entries and repeats until a single page, the root, is left.
 */
#include "pstformat/ndb/btree_layout.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "pstformat/ndb/ndb_reader.h"

namespace pstformat {

// The nid, data and sub ids sit one idSize apart, followed by the 32-bit parent. Any bytes up to
// nbtLeaf stay zero.
Bytes NbtLeafEntry(const Format& fmt, const NbtEntry& e) {
  Bytes b(fmt.nbtLeaf, 0);
  fmt.PutId(b.data(), e.nid);
  fmt.PutId(b.data() + fmt.idSize, e.data);
  fmt.PutId(b.data() + 2 * fmt.idSize, e.sub);
  Put32(b.data() + 3 * fmt.idSize, e.parent);
  return b;
}

Bytes BbtLeafEntry(const Format& fmt, Bid bid, uint64_t ib, uint16_t cb, uint16_t cRef) {
  Bytes b(fmt.bbtLeaf, 0);
  fmt.PutId(b.data(), bid);
  fmt.PutId(b.data() + fmt.idSize, ib);
  Put16(b.data() + 2 * fmt.idSize, cb);
  Put16(b.data() + 2 * fmt.idSize + 2, cRef);
  return b;
}
namespace {

// One level's pages, each with its first key.
std::vector<std::pair<uint64_t, Bref>> WriteLevel(const Format& fmt, uint8_t type, uint8_t level,
                                                  const std::vector<Bytes>& entries, uint32_t entrySize,
                                                  BTreePageSink& sink) {
  // This is how many entries fit below the page metadata, for example a 488-byte area with 24-byte
  // entries gives 20.
  const uint32_t perPage = fmt.btMetaAt / entrySize;
  std::vector<std::pair<uint64_t, Bref>> pages;
  size_t first = 0;
  // Because this is a do-while loop, an empty entry list still writes one page, with count 0 and
  // key 0.
  do {
    const size_t count = std::min<size_t>(perPage, entries.size() - first);
    Bytes page(fmt.pageSize, 0);
    for (size_t k = 0; k < count; ++k) std::memcpy(&page[k * entrySize], entries[first + k].data(), entrySize);
    uint8_t* meta = &page[fmt.btMetaAt];
    // Big pages hold 16-bit count and capacity fields. Small pages hold them in single bytes, so
    // the values must fit in 8 bits.
    if (fmt.bigPages) {
      Put16(meta, static_cast<uint16_t>(count));
      Put16(meta + 2, static_cast<uint16_t>(perPage));
      meta[4] = static_cast<uint8_t>(entrySize);
      meta[5] = level;
    } else {
      meta[0] = static_cast<uint8_t>(count);
      meta[1] = static_cast<uint8_t>(perPage);
      meta[2] = static_cast<uint8_t>(entrySize);
      meta[3] = level;
    }
    // Each page is placed before its trailer is stamped, because the trailer carries the page's
    // own ib and bid.
    const Bref ref = sink.Place();
    StampPageTrailer(page.data(), ref.ib, type, ref.bid, false, fmt);
    sink.Put(ref, page);
    pages.emplace_back(count > 0 ? fmt.Id(entries[first].data()) : 0, ref);
    first += count;
  } while (first < entries.size());
  return pages;
}

}  // namespace

Bref WriteBTree(const Format& fmt, uint8_t type, const std::vector<Bytes>& entries, uint32_t entrySize,
                BTreePageSink& sink) {
  std::vector<std::pair<uint64_t, Bref>> level = WriteLevel(fmt, type, 0, entries, entrySize, sink);
  // Each pass builds one level up and writes it at the next depth. For example, 50 leaf pages
  // become 50 intermediate entries, and the loop repeats until they fit on one page.
  for (uint8_t depth = 1; level.size() > 1; ++depth) {
    std::vector<Bytes> inner;
    inner.reserve(level.size());
    for (const auto& [key, ref] : level) {
      // An intermediate entry holds the child page's first key, then its bid, then its ib.
      Bytes e(fmt.btIntermediate, 0);
      fmt.PutId(e.data(), key);
      fmt.PutId(e.data() + fmt.idSize, ref.bid);
      fmt.PutId(e.data() + 2 * fmt.idSize, ref.ib);
      inner.push_back(std::move(e));
    }
    level = WriteLevel(fmt, type, depth, inner, fmt.btIntermediate, sink);
  }
  return level.front().second;
}

}  // namespace pstformat
