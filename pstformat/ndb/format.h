// On-disk layout of the node database (NDB) layer of a Unicode PST: the
// header, block references, pages and their trailers, B-tree entries and
// block trailers. Offsets and sizes are those of the Unicode (64-bit) format;
// ANSI files are recognised only to be refused.
#pragma once

#include <cstdint>
#include <string>

#include "pstformat/ndb/bytes.h"

namespace pstformat {

// ---- identifiers ----------------------------------------------------------
// A node id: the low 5 bits are the node type, the rest an index.
using Nid = uint32_t;
// A block or page id. Bit 0 is reserved; bit 1 marks an internal block (a
// data-tree or sub-node-tree block, never encoded).
using Bid = uint64_t;

constexpr Bid kBidInternal = 0x2;
constexpr Bid kBidStep = 4;  // block ids advance by 4: the two low bits are flags

inline uint32_t NidType(Nid nid) { return nid & 0x1F; }
inline uint32_t NidIndex(Nid nid) { return nid >> 5; }
inline Nid MakeNid(uint32_t type, uint32_t index) { return (index << 5) | type; }

enum NidTypes : uint32_t {
  kNidTypeHid = 0x00,
  kNidTypeInternal = 0x01,
  kNidTypeNormalFolder = 0x02,
  kNidTypeSearchFolder = 0x03,
  kNidTypeNormalMessage = 0x04,
  kNidTypeAttachment = 0x05,
  kNidTypeSearchUpdateQueue = 0x06,
  kNidTypeSearchCriteriaObject = 0x07,
  kNidTypeAssocMessage = 0x08,
  kNidTypeContentsTableIndex = 0x0A,
  kNidTypeReceiveFolderTable = 0x0B,
  kNidTypeOutgoingQueueTable = 0x0C,
  kNidTypeHierarchyTable = 0x0D,
  kNidTypeContentsTable = 0x0E,
  kNidTypeAssocContentsTable = 0x0F,
  kNidTypeSearchContentsTable = 0x10,
  kNidTypeAttachmentTable = 0x11,
  kNidTypeRecipientTable = 0x12,
  kNidTypeSearchTableIndex = 0x13,
  kNidTypeLtp = 0x1F,
};

// Well-known nodes of every store.
enum WellKnownNids : Nid {
  kNidMessageStore = 0x21,
  kNidNameToIdMap = 0x61,
  kNidNormalFolderTemplate = 0xA1,
  kNidSearchFolderTemplate = 0xC1,
  kNidRootFolder = 0x122,
  kNidSearchManagementQueue = 0x1E1,
  kNidSearchActivityList = 0x201,
  kNidSearchDomainObject = 0x261,
  kNidSearchGathererQueue = 0x281,
  kNidSearchGathererDescriptor = 0x2A1,
  kNidHierarchyTableTemplate = 0x60D,
  kNidContentsTableTemplate = 0x60E,
  kNidAssocContentsTableTemplate = 0x60F,
  kNidSearchContentsTableTemplate = 0x610,
  kNidAttachmentTable = 0x671,
  kNidRecipientTable = 0x692,
};

// ---- sizes ------------------------------------------------------------------
constexpr uint32_t kHeaderSize = 564;
constexpr uint32_t kPageSize = 512;
constexpr uint32_t kPageDataSize = 496;  // a page less its 16-byte trailer
constexpr uint32_t kBlockTrailerSize = 16;
constexpr uint32_t kMaxBlockSize = 8192;
constexpr uint32_t kMaxBlockData = kMaxBlockSize - kBlockTrailerSize;  // 8176
constexpr uint32_t kBlockAlign = 64;                                   // one allocation-map bit
constexpr uint64_t kFirstAMapOffset = 0x4400;
constexpr uint64_t kAMapCoverage = 496ull * 8 * 64;  // 253,952 bytes per AMap page
constexpr uint32_t kAMapsPerPMap = 8;
// The header carries the free map of the first 128 AMaps; after that an FMap
// page every 496 AMaps. Likewise the header's free page map covers the first
// 128 * 8 PMaps (8,192 AMaps); after that an FPMap page every 496 * 8 PMaps.
constexpr uint64_t kFirstFMapAMap = 128;
constexpr uint64_t kAMapsPerFMap = 496;
constexpr uint64_t kFirstFPMapAMap = 128ull * 8 * kAMapsPerPMap;
constexpr uint64_t kAMapsPerFPMap = 496ull * 8 * kAMapsPerPMap;

// Page types (trailer ptype).
enum PageType : uint8_t {
  kPtypeBbt = 0x80,
  kPtypeNbt = 0x81,
  kPtypeFMap = 0x82,
  kPtypePMap = 0x83,
  kPtypeAMap = 0x84,
  kPtypeFPMap = 0x85,
  kPtypeDList = 0x86,
};

// B-tree page geometry (Unicode): 488 bytes of entries, then cEnt, cEntMax,
// cbEnt, cLevel and 4 bytes of padding, then the trailer.
constexpr uint32_t kBtEntriesSize = 488;
constexpr uint32_t kBtIntermediateEntrySize = 24;  // key, BREF
constexpr uint32_t kNbtLeafEntrySize = 32;         // nid, bidData, bidSub, nidParent, padding
constexpr uint32_t kBbtLeafEntrySize = 24;         // BREF, cb, cRef, padding

// Data-tree and sub-node-tree block kinds (first byte of an internal block).
constexpr uint8_t kBtypeXBlock = 0x01;
constexpr uint8_t kBtypeSLBlock = 0x02;
constexpr uint32_t kMaxXBlockEntries = (kMaxBlockData - 8) / 8;    // 1,021
constexpr uint32_t kMaxSLBlockEntries = (kMaxBlockData - 8) / 24;  // 340
constexpr uint32_t kMaxSIBlockEntries = (kMaxBlockData - 8) / 16;  // 510

enum CryptMethod : uint8_t { kCryptNone = 0, kCryptPermute = 1, kCryptCyclic = 2 };

struct Bref {
  Bid bid = 0;
  uint64_t ib = 0;
};

// The ROOT structure inside the header: the file's current state.
struct Root {
  uint64_t fileEof = 0;
  uint64_t amapLast = 0;
  uint64_t amapFree = 0;
  uint64_t pmapFree = 0;
  Bref nbt;
  Bref bbt;
  uint8_t amapValid = 2;
};

// The parts of the 564-byte header this program reads or changes. Everything
// else is carried over byte for byte from `raw`.
struct Header {
  uint8_t raw[kHeaderSize] = {};
  bool ansi = false;
  uint16_t version = 0;      // 14/15 ANSI, 23 Unicode, 36 Unicode with 4K pages
  uint16_t clientMagic = 0;  // "SM" PST, "SO" OST
  Bid nextPageBid = 0;
  Bid nextBlockBid = 0;
  uint32_t unique = 0;
  uint32_t nextNid[32] = {};  // per node type: the next free index's full nid
  Root root;
  uint8_t cryptMethod = 0;
};

constexpr uint16_t kVersionUnicode = 23;
constexpr uint16_t kClientMagicPst = 0x4D53;  // "SM"

// Header field offsets (Unicode).
constexpr uint32_t kHdrCrcPartial = 4;
constexpr uint32_t kHdrCrcFull = 524;
constexpr uint32_t kHdrRoot = 180;
constexpr uint32_t kHdrFreeMap = 256;      // rgbFM, 128 bytes
constexpr uint32_t kHdrFreePageMap = 384;  // rgbFP, 128 bytes
constexpr uint32_t kHdrCrypt = 513;

// Result of parsing a header; `error` is empty on success.
struct HeaderParse {
  Header header;
  std::string error;
  bool ansi = false;  // a well-formed ANSI (32-bit) header
};

// Parses and verifies the header bytes: magic, version, CRCs. An ANSI header
// is parsed too (it has only the partial CRC) when `allowAnsi`, else refused.
// `allowBigPages` accepts the 4 KiB-page layout (version 36 and later),
// which only a reader may open.
HeaderParse ParseHeader(const uint8_t* data, size_t size, bool allowAnsi = false, bool allowBigPages = false);

// Where the two on-disk formats differ. The writer writes only the Unicode
// format; the reader and checker read both, so that every readable file can
// be checked.
struct Format {
  bool unicode = true;
  uint32_t idSize = 8;           // a bid, an ib, a data-tree entry
  uint32_t pageTrailerAt = 496;  // also the number of bytes a page's CRC covers
  uint32_t btMetaAt = 488;       // cEnt, cEntMax, cbEnt, cLevel
  uint32_t btIntermediate = 24;
  uint32_t nbtLeaf = 32;
  uint32_t bbtLeaf = 24;
  uint32_t blockTrailer = 16;
  uint32_t amapBitsAt = 0;  // ANSI AMaps start with 4 bytes of padding
  uint32_t slHeader = 8;    // bytes before a sub-node block's first entry
  // The 4 KiB-page layout (OST): larger pages with 16-bit entry counts,
  // blocks in 512-byte steps whose trailer also holds the inflated size of
  // a zlib-compressed block.
  bool bigPages = false;
  uint32_t pageSize = kPageSize;
  uint32_t blockAlign = kBlockAlign;
  uint32_t maxBlockSize = kMaxBlockSize;
  uint64_t Id(const uint8_t* p) const { return unicode ? Get64(p) : Get32(p); }
  void PutId(uint8_t* p, uint64_t v) const {
    if (unicode) {
      Put64(p, v);
    } else {
      Put32(p, static_cast<uint32_t>(v));
    }
  }
  uint32_t DiskSize(uint32_t cb) const { return (cb + blockTrailer + blockAlign - 1) / blockAlign * blockAlign; }
  uint32_t MaxBlockData() const { return maxBlockSize - blockTrailer; }
  // A B-tree page's entry count, maximum count, entry size and level.
  uint32_t Count(const uint8_t* page) const { return bigPages ? Get16(page + btMetaAt) : page[btMetaAt]; }
  uint32_t MaxCount(const uint8_t* page) const { return bigPages ? Get16(page + btMetaAt + 2) : page[btMetaAt + 1]; }
  uint8_t EntrySize(const uint8_t* page) const { return page[btMetaAt + (bigPages ? 4 : 2)]; }
  uint8_t Level(const uint8_t* page) const { return page[btMetaAt + (bigPages ? 5 : 3)]; }
};
Format UnicodeFormat();
Format AnsiFormat();
Format BigPageFormat();
constexpr uint32_t kMaxPageSize = 4096;
// The largest block trailer of any layout (the 4 KiB-page one).
constexpr uint32_t kMaxBlockTrailer = 24;
constexpr uint16_t kVersionBigPages = 36;

// Writes the modelled fields into `h.raw` and recomputes both CRCs.
void SerializeHeader(Header& h);

// The 16-bit signature of a page or block at `ib` with id `bid`.
inline uint16_t ComputeSig(uint64_t ib, uint64_t bid) {
  uint64_t v = ib ^ bid;
  return static_cast<uint16_t>((v >> 16) ^ v);
}

// Rounds a block holding `cb` data bytes up to its on-disk size.
inline uint32_t BlockDiskSize(uint32_t cb) {
  return (cb + kBlockTrailerSize + kBlockAlign - 1) / kBlockAlign * kBlockAlign;
}

// Offset of AMap page number `i`, and the map pages an AMap region holds
// right after its AMap page.
inline uint64_t AMapOffset(uint64_t i) { return kFirstAMapOffset + i * kAMapCoverage; }
inline bool RegionHasPMap(uint64_t i) { return i % kAMapsPerPMap == 0; }
inline bool RegionHasFMap(uint64_t i) { return i >= kFirstFMapAMap && (i - kFirstFMapAMap) % kAMapsPerFMap == 0; }
inline bool RegionHasFPMap(uint64_t i) { return i >= kFirstFPMapAMap && (i - kFirstFPMapAMap) % kAMapsPerFPMap == 0; }
// Past the first kFirstFMapAMap regions: the region whose FMap page covers
// region `i` (its byte is at `i` less that region), and where that page lies.
inline uint64_t FMapHolder(uint64_t i) {
  return kFirstFMapAMap + (i - kFirstFMapAMap) / kAMapsPerFMap * kAMapsPerFMap;
}
inline uint64_t FMapOffset(uint64_t holder) { return AMapOffset(holder) + kPageSize * (RegionHasPMap(holder) ? 2 : 1); }
// Bytes at the start of region `i` taken by its map pages.
inline uint64_t RegionMapBytes(uint64_t i) {
  return kPageSize * (1 + (RegionHasPMap(i) ? 1 : 0) + (RegionHasFMap(i) ? 1 : 0) + (RegionHasFPMap(i) ? 1 : 0));
}

}  // namespace pstformat
