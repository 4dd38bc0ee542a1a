#include "tools/pst_writer/ndb/reencode.h"

#include <vector>

#include "tools/pst_writer/ndb/bytes.h"
#include "tools/pst_writer/ndb/crc.h"
#include "tools/pst_writer/ndb/errors.h"
#include "tools/pst_writer/ndb/ndb_reader.h"
#include "tools/pst_writer/ndb/permute.h"

namespace pstw {

void ReencodeFile(const std::string& path, uint8_t cryptMethod) {
  NdbReader r;
  r.Open(path, true, true);
  if (!r.faults().empty()) ThrowBadSeed(r.faults().front());
  const Format& fmt = r.format();
  std::vector<BbtEntry> blocks;
  r.ForEachBlock([&](const BbtEntry& e) {
    if (!(e.bid & kBidInternal)) blocks.push_back(e);
  });
  File& file = r.file();
  for (const BbtEntry& e : blocks) {
    Bytes data = r.ReadBlock(e.bid);  // verified and decoded
    EncodeBlockData(cryptMethod, e.bid, data.data(), data.size());
    file.WriteAt(e.ib, data.data(), data.size());
    // The CRC covers the stored bytes: Unicode keeps it after the signature,
    // ANSI after the 4-byte bid.
    uint8_t crc[4];
    Put32(crc, Crc32(data.data(), data.size()));
    const uint64_t trailer = e.ib + fmt.DiskSize(e.cb) - fmt.blockTrailer;
    file.WriteAt(trailer + (fmt.unicode ? 4 : 8), crc, sizeof crc);
  }
  // The header: the method byte and the CRCs that cover it (ANSI: the
  // partial CRC; Unicode: the full one).
  uint8_t head[kHeaderSize];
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

}  // namespace pstw
