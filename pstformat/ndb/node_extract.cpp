#include "pstformat/ndb/node_extract.h"

#include <algorithm>
#include <map>
#include <set>

#include "pstformat/ndb/btree_layout.h"
#include "pstformat/ndb/crc.h"
#include "pstformat/ndb/errors.h"
#include "pstformat/ndb/ndb_reader.h"

namespace pstformat {
namespace {

// Parents followed up from a node: deeper chains are loops or damage.
constexpr int kMaxParentChain = 256;

// Places the extract's B-tree pages from the end of the archive onwards.
class PageWriter final : public BTreePageSink {
 public:
  PageWriter(File& out, const Format& fmt, uint64_t at, Bid nextBid)
      : out_(out), fmt_(fmt), at_(at), nextBid_(nextBid) {}

  Bref Place() override {
    const Bref ref{nextBid_, at_};
    nextBid_ += kBidStep;
    at_ += fmt_.pageSize;
    return ref;
  }
  void Put(const Bref& ref, const Bytes& page) override { out_.WriteAt(ref.ib, page.data(), page.size()); }
  uint64_t end() const { return at_; }
  Bid nextBid() const { return nextBid_; }

 private:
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
      ThrowDamaged("block " + Hex(bid) + " lies outside the archive's blocks");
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
  for (const auto& [nid, e] : nodes) nbt.push_back(NbtLeafEntry(fmt, e));
  for (const auto& [bid, e] : blocks) bbt.push_back(BbtLeafEntry(fmt, e.bid, e.ib, e.cb, e.cRef));
  Header header = ndb.header();
  const uint64_t start = (archiveSize + fmt.pageSize - 1) / fmt.pageSize * fmt.pageSize;
  PageWriter pages(out, fmt, start, header.nextPageBid);
  const Bref nbtRoot = WriteBTree(fmt, kPtypeNbt, nbt, fmt.nbtLeaf, pages);
  const Bref bbtRoot = WriteBTree(fmt, kPtypeBbt, bbt, fmt.bbtLeaf, pages);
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

}  // namespace pstformat
