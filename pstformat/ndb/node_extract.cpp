#include "pstformat/ndb/node_extract.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "pstformat/ndb/crc.h"
#include "pstformat/ndb/errors.h"
#include "pstformat/ndb/ndb_reader.h"

namespace pstw {
namespace {

// Parents followed up from a node: deeper chains are loops or damage.
constexpr int kMaxParentChain = 256;

void PutId(const Format& fmt, uint8_t* p, uint64_t v) {
  if (fmt.unicode) {
    Put64(p, v);
  } else {
    Put32(p, static_cast<uint32_t>(v));
  }
}

// Lays out B-tree pages from the end of the archive onwards.
class PageWriter {
 public:
  PageWriter(File& out, const Format& fmt, uint64_t at, Bid nextBid)
      : out_(out), fmt_(fmt), at_(at), nextBid_(nextBid) {}

  // Writes the B-tree of `entries` (each `size` bytes, keyed by its first
  // id, in key order) and gives its root.
  Bref Write(uint8_t type, const std::vector<Bytes>& entries, uint32_t size) {
    std::vector<std::pair<uint64_t, Bref>> level = Pages(type, 0, entries, size);
    for (uint8_t depth = 1; level.size() > 1; ++depth) {
      std::vector<Bytes> inner;
      for (const auto& [key, ref] : level) {
        Bytes e(fmt_.btIntermediate, 0);
        PutId(fmt_, e.data(), key);
        PutId(fmt_, e.data() + fmt_.idSize, ref.bid);
        PutId(fmt_, e.data() + 2 * fmt_.idSize, ref.ib);
        inner.push_back(std::move(e));
      }
      level = Pages(type, depth, inner, fmt_.btIntermediate);
    }
    return level.front().second;
  }
  uint64_t end() const { return at_; }
  Bid nextBid() const { return nextBid_; }

 private:
  // One level's pages, each with its first key; an empty tree is one empty
  // leaf page.
  std::vector<std::pair<uint64_t, Bref>> Pages(uint8_t type, uint8_t depth, const std::vector<Bytes>& entries,
                                               uint32_t size) {
    const uint32_t perPage = fmt_.btMetaAt / size;
    std::vector<std::pair<uint64_t, Bref>> pages;
    size_t i = 0;
    do {
      const size_t n = std::min<size_t>(perPage, entries.size() - i);
      Bytes page(fmt_.pageSize, 0);
      for (size_t k = 0; k < n; ++k) std::memcpy(&page[k * size], entries[i + k].data(), size);
      uint8_t* meta = &page[fmt_.btMetaAt];
      if (fmt_.bigPages) {
        Put16(meta, static_cast<uint16_t>(n));
        Put16(meta + 2, static_cast<uint16_t>(perPage));
        meta[4] = static_cast<uint8_t>(size);
        meta[5] = depth;
      } else {
        meta[0] = static_cast<uint8_t>(n);
        meta[1] = static_cast<uint8_t>(perPage);
        meta[2] = static_cast<uint8_t>(size);
        meta[3] = depth;
      }
      const Bref ref{nextBid_, at_};
      nextBid_ += kBidStep;
      StampPageTrailer(page.data(), ref.ib, type, ref.bid, false, fmt_);
      out_.WriteAt(ref.ib, page.data(), page.size());
      at_ += fmt_.pageSize;
      pages.emplace_back(n > 0 ? fmt_.Id(entries[i].data()) : 0, ref);
      i += n;
    } while (i < entries.size());
    return pages;
  }

  File& out_;
  const Format& fmt_;
  uint64_t at_;
  Bid nextBid_;
};

// The header of the extract: the archive's, with the new B-trees' roots,
// the file's new end and the next page id past the new pages.
void PatchHeader(Header& h, const Bref& nbt, const Bref& bbt, uint64_t end, Bid nextPageBid) {
  h.root.nbt = nbt;
  h.root.bbt = bbt;
  h.root.fileEof = end;
  h.nextPageBid = nextPageBid;
  SerializeHeader(h);
}

NodeExtractSize WriteOrThrow(const std::string& source, const std::vector<Nid>& nids, const std::string& target) {
  NdbReader ndb;
  NdbOpenOptions options;
  options.load = false;
  options.walk = false;
  options.allowAnsi = true;
  options.bigPagesAllowed = true;
  OrThrow(ndb.Open(source, options));
  const Format& fmt = ndb.format();

  // The nodes, each with its parents.
  std::map<Nid, NbtEntry> nodes;
  for (const Nid wanted : nids) {
    if (OrThrow(ndb.LookupNode(wanted)) == nullptr) ThrowBadInput("node " + Hex(wanted) + " is not in the archive");
    Nid nid = wanted;
    for (int depth = 0; depth < kMaxParentChain && nid != 0 && !nodes.contains(nid); ++depth) {
      const NbtEntry* entry = OrThrow(ndb.LookupNode(nid));
      if (entry == nullptr) break;
      nodes[nid] = *entry;
      nid = entry->parent;
    }
  }

  File out;
  out.OpenExisting(target, true);
  out.Truncate(0);
  const uint64_t archiveSize = ndb.file().Size();
  NodeExtractSize size;
  size.nodes = nodes.size();

  // Every block the nodes reach, copied where it lies.
  std::map<Bid, BbtEntry> blocks;
  std::vector<Bid> pending;
  for (const auto& [nid, e] : nodes) {
    pending.push_back(e.data);
    pending.push_back(e.sub);
  }
  while (!pending.empty()) {
    // Bit 0 is not part of a block's id (the reader's look-up ignores it):
    // one block named both ways is copied and listed once.
    const Bid bid = pending.back() & ~Bid{1};
    pending.pop_back();
    if (bid == 0 || blocks.contains(bid)) continue;
    const std::optional<BbtEntry> entry = OrThrow(ndb.LookupBlock(bid));
    if (!entry) continue;
    blocks[bid] = *entry;
    // The extract differs from the archive in its header and past the
    // archive's end, where its B-trees go: a block there would not read as
    // it reads in the archive.
    const uint64_t stored = fmt.DiskSize(entry->cb);
    if (entry->ib < kHeaderSize || entry->ib > archiveSize || stored > archiveSize - entry->ib) {
      ThrowBadSeed("block " + Hex(bid) + " lies outside the archive's blocks");
    }
    Bytes bytes(stored, 0);
    ndb.file().ReadAt(entry->ib, bytes.data(), bytes.size());
    out.WriteAt(entry->ib, bytes.data(), bytes.size());
    size.blockBytes += bytes.size();
    if ((bid & kBidInternal) && entry->cb >= 4) {
      // Followed as stored, without the reader's checks, so that damage
      // reaches the extract as it is.
      bytes.resize(std::min<size_t>(bytes.size(), entry->cb));
      if (auto named = InternalBlockChildren(fmt, bytes)) pending.insert(pending.end(), named->begin(), named->end());
    }
  }
  size.blocks = blocks.size();

  std::vector<Bytes> nbt, bbt;
  for (const auto& [nid, e] : nodes) {
    Bytes b(fmt.nbtLeaf, 0);
    PutId(fmt, b.data(), e.nid);
    PutId(fmt, b.data() + fmt.idSize, e.data);
    PutId(fmt, b.data() + 2 * fmt.idSize, e.sub);
    Put32(b.data() + 3 * fmt.idSize, e.parent);
    nbt.push_back(std::move(b));
  }
  for (const auto& [bid, e] : blocks) {
    Bytes b(fmt.bbtLeaf, 0);
    PutId(fmt, b.data(), e.bid);
    PutId(fmt, b.data() + fmt.idSize, e.ib);
    Put16(b.data() + 2 * fmt.idSize, e.cb);
    Put16(b.data() + 2 * fmt.idSize + 2, e.cRef);
    bbt.push_back(std::move(b));
  }
  Header header = ndb.header();
  const uint64_t start = (archiveSize + fmt.pageSize - 1) / fmt.pageSize * fmt.pageSize;
  PageWriter pages(out, fmt, start, header.nextPageBid);
  const Bref nbtRoot = pages.Write(kPtypeNbt, nbt, fmt.nbtLeaf);
  const Bref bbtRoot = pages.Write(kPtypeBbt, bbt, fmt.bbtLeaf);
  PatchHeader(header, nbtRoot, bbtRoot, pages.end(), pages.nextBid());
  out.WriteAt(0, header.raw, sizeof header.raw);
  out.Truncate(pages.end());
  out.Close();
  return size;
}

}  // namespace

Result<NodeExtractSize> WriteNodeExtract(const std::string& source, const std::vector<Nid>& nids,
                                         const std::string& target) {
  return Guard([&] { return WriteOrThrow(source, nids, target); });
}

}  // namespace pstw
