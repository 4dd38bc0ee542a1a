/*
 * Reads and writes the file header at offset 0. ParseHeader checks the four signature bytes and
 * the version. When allowed, it hands versions 14 and 15 to the ANSI parse, which uses 32-bit ids.
 * Otherwise it checks both CRCs before filling Header from fixed offsets. Header keeps the raw
 * bytes it came from, so SerializeHeader writes its fields back over them and restamps the CRCs,
 * leaving bytes it does not model as they were read. The three Format factories each start from
 * Format's defaults and give one layout's page and entry geometry.
 */
#include <algorithm>
#include <cstring>

#include "pstformat/ndb/crc.h"
#include "pstformat/ndb/format.h"

namespace pstformat {

namespace {
constexpr uint8_t kMagic[4] = {'!', 'B', 'D', 'N'};

// Root fields are 8 bytes each from offset 4 of the root, with amapValid one byte at 68; WriteRoot
// must use the same offsets.
void ReadRoot(const uint8_t* p, Root& r) {
  r.fileEof = Get64(p + 4);
  r.amapLast = Get64(p + 12);
  r.amapFree = Get64(p + 20);
  r.pmapFree = Get64(p + 28);
  r.nbt = {Get64(p + 36), Get64(p + 44)};
  r.bbt = {Get64(p + 52), Get64(p + 60)};
  r.amapValid = p[68];
}

void WriteRoot(uint8_t* p, const Root& r) {
  Put64(p + 4, r.fileEof);
  Put64(p + 12, r.amapLast);
  Put64(p + 20, r.amapFree);
  Put64(p + 28, r.pmapFree);
  Put64(p + 36, r.nbt.bid);
  Put64(p + 44, r.nbt.ib);
  Put64(p + 52, r.bbt.bid);
  Put64(p + 60, r.bbt.ib);
  p[68] = r.amapValid;
}
}  // namespace

Format UnicodeFormat() { return Format{}; }

// Only what differs from the defaults is set: 4096-byte pages whose trailer starts at 4072,
// leaving it 24 bytes, with entries ending at 4056.
Format BigPageFormat() {
  Format f;
  f.bigPages = true;
  f.pageSize = 4096;
  f.pageTrailerAt = 4072;
  f.btMetaAt = 4056;
  f.blockTrailer = 24;
  f.blockAlign = 512;
  f.maxBlockSize = 65536;
  return f;
}

// Ids are 4 bytes, so an inner entry (key, bid, offset) is 3 × 4 = 12 bytes and a node leaf entry
// 16.
Format AnsiFormat() {
  Format f;
  f.unicode = false;
  f.idSize = 4;
  f.pageTrailerAt = 500;
  f.btMetaAt = 496;
  f.btIntermediate = 12;
  f.nbtLeaf = 16;
  f.bbtLeaf = 12;
  f.blockTrailer = 12;
  f.amapBitsAt = 4;
  f.slHeader = 4;
  return f;
}

namespace {
// The ANSI header: 32-bit ids and offsets, a shorter root, one CRC.
HeaderParse ParseAnsiHeader(const uint8_t* data, size_t size) {
  HeaderParse out;
  out.ansi = true;
  Header& h = out.header;
  h.ansi = true;
  h.clientMagic = Get16(data + 8);
  h.version = Get16(data + 10);
  // The caller guaranteed only 24 bytes, enough for the version above; the CRC needs 8 + 471 = 479
  // bytes.
  if (size < 512) {
    out.error = "file is shorter than a PST header";
    return out;
  }
  std::memcpy(h.raw, data, std::min<size_t>(size, kHeaderSize));
  // The only ANSI CRC, over the same 471 bytes from offset 8 as the Unicode partial CRC.
  if (Crc32(data + 8, 471) != Get32(data + kHdrCrcPartial)) {
    out.error = "header partial CRC mismatch";
    return out;
  }
  h.nextBlockBid = Get32(data + 24);
  h.nextPageBid = Get32(data + 28);
  h.unique = Get32(data + 32);
  for (int i = 0; i < 32; ++i) h.nextNid[i] = Get32(data + 36 + 4 * i);
  // The root sits at 164 with 4-byte fields in the Unicode root's order, at half its spacing, with
  // amapValid at 36.
  const uint8_t* r = data + 164;
  h.root.fileEof = Get32(r + 4);
  h.root.amapLast = Get32(r + 8);
  h.root.amapFree = Get32(r + 12);
  h.root.pmapFree = Get32(r + 16);
  h.root.nbt = {Get32(r + 20), Get32(r + 24)};
  h.root.bbt = {Get32(r + 28), Get32(r + 32)};
  h.root.amapValid = r[36];
  h.cryptMethod = data[461];
  return out;
}
}  // namespace

HeaderParse ParseHeader(const uint8_t* data, size_t size, bool allowAnsi, bool allowBigPages) {
  HeaderParse out;
  if (size < 24 || std::memcmp(data, kMagic, 4) != 0) {
    out.error = "not a PST file (no header signature)";
    return out;
  }
  Header& h = out.header;
  h.clientMagic = Get16(data + 8);
  h.version = Get16(data + 10);
  // Versions 14 and 15 go to the ANSI parse; out.ansi is set even on refusal, so a caller can tell
  // why it failed.
  if (h.version == 14 || h.version == 15) {
    if (allowAnsi) return ParseAnsiHeader(data, size);
    out.ansi = true;
    out.error = "ANSI (32-bit) PST files are not supported; a Unicode PST is needed";
    return out;
  }
  // Passes exactly kVersionUnicode, or any version at or above kVersionBigPages when big pages are
  // allowed; with allowBigPages false, every other version is refused.
  if (h.version != kVersionUnicode && !(allowBigPages && h.version >= kVersionBigPages)) {
    out.error = "unsupported PST version " + std::to_string(h.version);
    return out;
  }
  if (size < kHeaderSize) {
    out.error = "file is shorter than a PST header";
    return out;
  }
  std::memcpy(h.raw, data, kHeaderSize);
  // The partial CRC is checked first, so damage within its 479 bytes is reported as a partial
  // mismatch.
  uint32_t partial = Crc32(data + 8, 471);
  if (partial != Get32(data + kHdrCrcPartial)) {
    out.error = "header partial CRC mismatch";
    return out;
  }
  uint32_t full = Crc32(data + 8, 516);
  if (full != Get32(data + kHdrCrcFull)) {
    out.error = "header full CRC mismatch";
    return out;
  }
  h.nextPageBid = Get64(data + 32);
  h.unique = Get32(data + 40);
  for (int i = 0; i < 32; ++i) h.nextNid[i] = Get32(data + 44 + 4 * i);
  ReadRoot(data + kHdrRoot, h.root);
  h.cryptMethod = data[kHdrCrypt];
  h.nextBlockBid = Get64(data + 516);
  return out;
}

void SerializeHeader(Header& h) {
  uint8_t* p = h.raw;
  if (h.ansi) {
    // The fields the ANSI parse reads, where it reads them, under the one
    // CRC that format has.
    Put16(p + 8, h.clientMagic);
    Put16(p + 10, h.version);
    // Only the low 32 bits of each 64-bit field are stored.
    Put32(p + 24, static_cast<uint32_t>(h.nextBlockBid));
    Put32(p + 28, static_cast<uint32_t>(h.nextPageBid));
    Put32(p + 32, h.unique);
    for (int i = 0; i < 32; ++i) Put32(p + 36 + 4 * i, h.nextNid[i]);
    uint8_t* r = p + 164;
    Put32(r + 4, static_cast<uint32_t>(h.root.fileEof));
    Put32(r + 8, static_cast<uint32_t>(h.root.amapLast));
    Put32(r + 12, static_cast<uint32_t>(h.root.amapFree));
    Put32(r + 16, static_cast<uint32_t>(h.root.pmapFree));
    Put32(r + 20, static_cast<uint32_t>(h.root.nbt.bid));
    Put32(r + 24, static_cast<uint32_t>(h.root.nbt.ib));
    Put32(r + 28, static_cast<uint32_t>(h.root.bbt.bid));
    Put32(r + 32, static_cast<uint32_t>(h.root.bbt.ib));
    r[36] = h.root.amapValid;
    p[461] = h.cryptMethod;
    Put32(p + kHdrCrcPartial, Crc32(p + 8, 471));
    return;
  }
  // Unlike the ANSI branch, the signature is restamped too.
  std::memcpy(p, kMagic, 4);
  Put16(p + 8, h.clientMagic);
  Put16(p + 10, h.version);
  Put64(p + 32, h.nextPageBid);
  Put32(p + 40, h.unique);
  for (int i = 0; i < 32; ++i) Put32(p + 44 + 4 * i, h.nextNid[i]);
  WriteRoot(p + kHdrRoot, h.root);
  p[kHdrCrypt] = h.cryptMethod;
  Put64(p + 516, h.nextBlockBid);
  // The CRCs are written after every field, so they cover the values just stored.
  Put32(p + kHdrCrcPartial, Crc32(p + 8, 471));
  Put32(p + kHdrCrcFull, Crc32(p + 8, 516));
}

}  // namespace pstformat
