/*
 * Rewrites a node database file, reading it through NdbReader and refusing any file whose reader
 * reports a fault. ReencodeFile changes the encoding in place. It collects the external blocks,
 * then for each one reads it decoded, encodes it with the new method, writes it back at the same
 * offset and stamps a new CRC. It then patches the header's method byte and CRC. WriteBigPageCopy
 * builds a new file in memory: a zeroed head of 16 pages, then each block's stored bytes, then
 * both B-trees placed through PageAppender. The header comes last because it names the tree roots
 * and the file's end.
 */
#include "pstformat/ndb/reencode.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "pstformat/ndb/btree_layout.h"
#include "pstformat/ndb/bytes.h"
#include "pstformat/ndb/crc.h"
#include "pstformat/ndb/errors.h"
#include "pstformat/ndb/ndb_reader.h"
#include "pstformat/ndb/permute.h"

namespace pstformat {

namespace {
void ReencodeFileOrThrow(const std::string& path, uint8_t cryptMethod) {
  NdbReader r;
  OrThrow(r.Open(path, {.writable = true, .allowAnsi = true}));
  if (!r.faults().empty()) ThrowDamaged(r.faults().front());
  const Format& fmt = r.format();
  std::vector<BbtEntry> blocks;
  r.ForEachBlock([&](const BbtEntry& e) {
    // Only external blocks carry encoded data, so internal blocks keep their bytes and trailers.
    if (!(e.bid & kBidInternal)) blocks.push_back(e);
  });
  File& file = r.file();
  // The list is gathered before any write, so the block tree is never walked while the file
  // changes.
  for (const BbtEntry& e : blocks) {
    Bytes data = OrThrow(r.ReadBlock(e.bid));  // verified and decoded
    EncodeBlockData(cryptMethod, e.bid, data.data(), data.size());
    file.WriteAt(e.ib, data.data(), data.size());
    // The CRC covers the stored bytes: Unicode keeps it after the signature,
    // ANSI after the 4-byte bid.
    uint8_t crc[4];
    Put32(crc, Crc32(data.data(), data.size()));
    // DiskSize gives the block's whole on-disk span, so its trailer is the last blockTrailer bytes
    // of that span.
    const uint64_t trailer = e.ib + fmt.DiskSize(e.cb) - fmt.blockTrailer;
    file.WriteAt(trailer + (fmt.unicode ? 4 : 8), crc, sizeof crc);
  }
  // The header: the method byte and the CRCs that cover it (ANSI: the
  // partial CRC; Unicode: the full one).
  uint8_t head[kHeaderSize];
  // The whole header is read back so that every field not patched here keeps its value. The CRC is
  // computed after the method byte is set, so it covers the new byte.
  file.ReadAt(0, head, sizeof head);
  if (fmt.unicode) {
    head[kHdrCrypt] = cryptMethod;
    Put32(head + kHdrCrcFull, Crc32(head + 8, 516));
  } else {
    head[461] = cryptMethod;
    Put32(head + kHdrCrcPartial, Crc32(head + 8, 471));
  }
  file.WriteAt(0, head, sizeof head);
  file.Sync();
}

}  // namespace

Status ReencodeFile(const std::string& path, uint8_t cryptMethod) {
  return Guard([&] { ReencodeFileOrThrow(path, cryptMethod); });
}

namespace {

// Places the copy's B-tree pages at the end of the bytes written so far.
class PageAppender final : public BTreePageSink {
 public:
  PageAppender(Bytes& out, const Format& fmt, Bid nextPageBid) : out_(out), fmt_(fmt), nextPageBid_(nextPageBid) {}

  Bref Place() override {
    // Hands out consecutive page bids and reserves a zeroed page at the current end, for Put to
    // fill later. With out at 0x9000 bytes and 4096-byte pages, the page lands at 0x9000 and out
    // grows to 0xA000.
    const Bref ref{nextPageBid_++, out_.size()};
    out_.resize(out_.size() + fmt_.pageSize, 0);
    return ref;
  }
  void Put(const Bref& ref, const Bytes& page) override {
    std::copy(page.begin(), page.end(), out_.begin() + static_cast<std::ptrdiff_t>(ref.ib));
  }
  Bid nextPageBid() const { return nextPageBid_; }

 private:
  Bytes& out_;
  const Format& fmt_;
  Bid nextPageBid_;
};

void WriteBigPageCopyOrThrow(const std::string& from, const std::string& to, bool compress) {
  NdbReader r;
  OrThrow(r.Open(from));
  if (!r.faults().empty()) ThrowDamaged(r.faults().front());
  const Format fmt = BigPageFormat();
  Bytes out(16 * fmt.pageSize, 0);  // the header and room where allocation maps would start
  std::vector<Bytes> bbt, nbt;
  std::vector<BbtEntry> blocks;
  r.ForEachBlock([&](const BbtEntry& e) { blocks.push_back(e); });
  for (const BbtEntry& e : blocks) {
    // The read only verifies the block. The raw stored bytes are copied instead, so the copy keeps
    // the source's encoding.
    OrThrow(r.ReadBlock(e.bid));  // verified
    Bytes stored = r.file().ReadAt(e.ib, e.cb);
    if (compress && e.cb > 0) {
      Bytes packed(compressBound(e.cb));
      uLongf size = packed.size();
      // The compressed form is kept only when strictly smaller. An 8000-byte block that packs to
      // 3000 bytes is stored as 3000, and its trailer still records 8000.
      if (compress2(packed.data(), &size, stored.data(), e.cb, Z_BEST_COMPRESSION) == Z_OK && size < e.cb) {
        packed.resize(size);
        stored = std::move(packed);
      }
    }
    const auto cb = static_cast<uint16_t>(stored.size());
    const uint64_t ib = out.size();
    out.resize(ib + fmt.DiskSize(cb), 0);
    std::copy(stored.begin(), stored.end(), out.begin() + static_cast<std::ptrdiff_t>(ib));
    uint8_t* t = out.data() + ib + fmt.DiskSize(cb) - fmt.blockTrailer;
    Put16(t, cb);
    Put16(t + 2, ComputeSig(ib, e.bid));
    Put32(t + 4, Crc32(stored.data(), cb));
    Put64(t + 8, e.bid);
    Put16(t + 18, e.cb);  // the inflated size
    bbt.push_back(BbtLeafEntry(fmt, e.bid, ib, cb, e.cRef));
  }
  r.ForEachNode([&](const NbtEntry& n) { nbt.push_back(NbtLeafEntry(fmt, n)); });
  // Rounds up to a whole page so the B-tree pages start on a page boundary; 70000 bytes become
  // 73728.
  out.resize((out.size() + fmt.pageSize - 1) / fmt.pageSize * fmt.pageSize, 0);
  Header h = r.header();
  // The max keeps a zero counter from giving the first page bid 0.
  PageAppender pages(out, fmt, std::max<Bid>(h.nextPageBid, 1));
  h.root.nbt = WriteBTree(fmt, kPtypeNbt, nbt, fmt.nbtLeaf, pages);
  h.root.bbt = WriteBTree(fmt, kPtypeBbt, bbt, fmt.bbtLeaf, pages);
  h.version = kVersionBigPages;
  h.nextPageBid = pages.nextPageBid();
  // Set after both trees are appended, so the end covers them.
  h.root.fileEof = out.size();
  h.root.amapValid = 0;
  SerializeHeader(h);
  std::copy_n(h.raw, kHeaderSize, out.begin());
  std::ofstream file(to, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  if (!file) ThrowIo("cannot write " + to);
}

}  // namespace

Status WriteBigPageCopy(const std::string& from, const std::string& to, bool compress) {
  return Guard([&] { WriteBigPageCopyOrThrow(from, to, compress); });
}

}  // namespace pstformat
