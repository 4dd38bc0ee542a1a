/*
 * Checks a PST file's structure and gathers every fault it finds into a CheckReport, and also
 * prints a text listing of the file's nodes. Checker opens the file through NdbReader and then
 * runs its passes in a fixed order, because later passes read state that earlier ones fill in.
 * CheckBlocks records which blocks verify, and the tree checks read only those blocks.
 * CheckNameMap fills named_ before CheckNodes checks property ids against it. CheckNodes records
 * table rows that CheckHierarchy compares with the node B-tree. Dump and DumpHeapNode walk the
 * same nodes and heaps to print properties and table rows, with or without block ids.
 */
#include "tools/pst_writer/check/checker.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "pstformat/ltp/property_context.h"
#include "pstformat/ltp/table_context.h"
#include "pstformat/messaging/name_entries.h"
#include "pstformat/ndb/crc.h"
#include "pstformat/ndb/errors.h"
#include "pstformat/ndb/ndb_reader.h"

namespace pstformat {

namespace {

// Fault drops messages past this count without notice; the node, block and page totals in the
// report are still set in full.
constexpr size_t kMaxFaults = 200;  // enough to name the damage without flooding
// Sub-node trees nest: an attachment holds an attached message, which holds
// its own tables and attachments. Real files stay far below this; deeper
// nesting is taken for a loop.
constexpr int kMaxNesting = 100;

// Meant for a single Run: its fields carry results from one pass to the next, so the passes only
// work in the order Run calls them.
class Checker {
 public:
  // Holds a reference to the report, so the report must outlive the Checker; CheckPstFile builds
  // one as a temporary around its own report.
  Checker(const std::string& path, bool requireStore, CheckReport& report)
      : path_(path), requireStore_(requireStore), r_(report) {}
  void Run();

 private:
  // Every fault in the checker goes through here, so the cap applies to the reader's faults and to
  // the checks alike.
  void Fault(const std::string& f) {
    if (r_.faults.size() < kMaxFaults) r_.faults.push_back(f);
  }
  void CheckRoot();
  void CheckBlocks();
  void CheckNodes();
  void CheckDataTree(Bid bid, const std::string& owner, int depth);
  void CheckSubnodeTree(Bid bid, const std::string& owner, int depth, std::vector<SubnodeEntry>& leaves,
                        int nesting = 0);
  void Ref(Bid bid, const std::string& owner);
  std::set<Nid> CheckHeapNode(Bid data, const std::vector<SubnodeEntry>& subs, const std::string& owner, Nid nid);
  void CheckSubnodeHeaps(const std::vector<SubnodeEntry>& subs, const std::set<Nid>& values, const std::string& owner,
                         int nesting);
  void CheckMaps();
  void CheckHierarchy();
  void CheckNameMap();
  void CheckNamedIds(const std::vector<uint32_t>& tags, const std::string& owner);

  std::string path_;
  bool requireStore_;
  CheckReport& r_;
  NdbReader rd_;
  // Keys have bit 0 cleared by Ref, so two ids that differ only in that bit count toward one
  // entry.
  std::map<Bid, uint32_t> refs_;                     // references found to each block
  // Filled by CheckBlocks; CheckDataTree and CheckSubnodeTree open only blocks listed here, so a
  // block that fails is reported once rather than once per reference.
  std::set<Bid> goodBlocks_;                         // blocks whose trailer and CRC verified
  // Keyed by the folder's nid, which is made from the table's nid index with the normal-folder
  // type; filled by CheckHeapNode and read by CheckHierarchy.
  std::map<Nid, std::set<uint32_t>> hierarchyRows_;  // folder -> row ids of its hierarchy table
  std::map<Nid, std::set<uint32_t>> contentsRows_;
  std::map<Nid, std::set<uint32_t>> assocRows_;
  // Property indexes (id - 0x8000) the name-to-id map defines, once read.
  bool haveNames_ = false;
  // One flag for each index from 0 to 0x7FFF, set when a map entry claims that index; while
  // haveNames_ is false, CheckNamedIds checks nothing.
  std::vector<bool> named_;
};

// If the file fails to open, the report gets a single fault and opened stays false. Otherwise the
// reader's own faults come first, then the passes run in their required order.
void Checker::Run() {
  try {
    OrThrow(rd_.Open(path_, {.allowAnsi = true}));
  } catch (const PstError& e) {
    Fault(std::string("cannot be read as a PST: ") + e.what());
    return;
  }
  r_.opened = true;
  // Faults the reader found while loading the B-trees count toward the same cap as the checker's
  // own faults.
  for (const auto& f : rd_.faults()) Fault(f);
  r_.nodes = rd_.nodes().size();
  r_.blocks = rd_.blocks().size();
  r_.pages = rd_.pages().size();
  CheckRoot();
  CheckBlocks();
  CheckNameMap();
  CheckNodes();
  CheckMaps();
  CheckHierarchy();
}

void Checker::CheckRoot() {
  const Header& h = rd_.header();
  uint64_t size = rd_.file().Size();
  // Accepts kClientMagicPst or one other fixed value; any other signature is a fault, but the
  // checks go on.
  if (h.clientMagic != kClientMagicPst && h.clientMagic != 0x4F53) Fault("header: unknown client signature");
  if (h.root.fileEof != size)
    Fault("header: end of file " + Hex(h.root.fileEof) + " differs from the file size " + Hex(size));
  // amapLast must be the AMap that covers the file's last byte. Its index is (fileEof - 1 -
  // kFirstAMapOffset) / kAMapCoverage: a fileEof of exactly kFirstAMapOffset + kAMapCoverage gives
  // index 0, and one more byte gives index 1.
  if (h.root.fileEof <= kFirstAMapOffset) {
    Fault("header: end of file lies before the first allocation map");
  } else if (h.root.amapLast != AMapOffset((h.root.fileEof - 1 - kFirstAMapOffset) / kAMapCoverage)) {
    Fault("header: last AMap offset " + Hex(h.root.amapLast) + " is wrong");
  }
  // Two marker values are accepted here; any other value counts as a fault.
  if (h.root.amapValid != 1 && h.root.amapValid != 2) Fault("header: allocation maps are marked invalid");
  for (const auto& b : rd_.blocks()) {
    if (b.bid >= h.nextBlockBid)
      Fault("block " + Hex(b.bid) + " is not below the next block id " + Hex(h.nextBlockBid));
  }
  for (const auto& p : rd_.pages()) {
    if (p.bid >= h.nextPageBid) Fault("page " + Hex(p.bid) + " is not below the next page id");
  }
  for (const auto& n : rd_.nodes()) {
    uint32_t type = NidType(n.nid);
    // Indexes below 0x400 and internal-type nodes are exempt. The test is strict, so with
    // nextNid[type] at 0x500 an index of 0x500 passes and 0x501 faults.
    if (NidIndex(n.nid) >= 0x400 && NidIndex(n.nid) > h.nextNid[type] && type != kNidTypeInternal) {
      Fault("node " + Hex(n.nid) + " lies beyond the next node index of its type");
    }
  }
}

// Reads each block listed in the block B-tree. Blocks that pass the reader's checks join
// goodBlocks_; for the rest, the reader's fault text is reported.
void Checker::CheckBlocks() {
  for (const auto& b : rd_.blocks()) {
    Bytes data;
    std::string fault;
    if (rd_.TryReadBlock(b.bid, data, fault)) {
      goodBlocks_.insert(b.bid);
    } else {
      Fault(fault);
    }
  }
}

// Counts one reference to a block. A bid of 0 means no block and is skipped. A bid missing from
// the block B-tree is reported and not counted.
void Checker::Ref(Bid bid, const std::string& owner) {
  if (bid == 0) return;
  if (!rd_.FindBlock(bid)) {
    Fault(owner + " refers to block " + Hex(bid) + ", which is not in the block B-tree");
    return;
  }
  ++refs_[bid & ~1ull];
}

// Counts the reference to bid. External blocks and blocks that failed to verify stop there.
// Otherwise bid is an XBlock or XXBlock: its type, level and entry count are checked, each child's
// kind is matched to the level, and the declared total at offset 4 is compared with the sum of the
// children's sizes.
void Checker::CheckDataTree(Bid bid, const std::string& owner, int depth) {
  Ref(bid, owner);
  if (!(bid & kBidInternal) || !goodBlocks_.count(bid)) return;
  Bytes b = OrThrow(rd_.ReadBlock(bid));
  const Format& fmt = rd_.format();
  // Level 2 is allowed only at depth 0 and every deeper block must be level 1, so a data tree has
  // at most two levels above its data blocks.
  if (b.size() < 8 || b[0] != kBtypeXBlock || b[1] < 1 || b[1] > 2 || (depth > 0 && b[1] != 1)) {
    Fault(owner + ": data-tree block " + Hex(bid) + " has a bad type or level");
    return;
  }
  uint32_t count = Get16(b.data() + 2);
  // The size must be the 8-byte header plus exactly count ids, and zero entries is a fault. With
  // 8-byte ids and 3 entries, that is 32 bytes.
  if (b.size() != 8 + static_cast<uint64_t>(fmt.idSize) * count || count == 0) {
    Fault(owner + ": data-tree block " + Hex(bid) + " size does not match its entry count");
    return;
  }
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    Bid child = fmt.Id(b.data() + 8 + fmt.idSize * i);
    // A level-2 block's children must be internal level-1 blocks, and a level-1 block's children
    // must be external data blocks.
    bool wantInternal = b[1] == 2;
    if (static_cast<bool>(child & kBidInternal) != wantInternal) {
      Fault(owner + ": data-tree block " + Hex(bid) + " has a child of the wrong kind");
      continue;
    }
    if (wantInternal) {
      CheckDataTree(child, owner, depth + 1);
      // A child subtree adds its own declared total, and only when it verified; that total was
      // already checked against its blocks by the recursive call. A data block adds its cb from
      // the block B-tree.
      if (goodBlocks_.count(child)) total += Get32(OrThrow(rd_.ReadBlock(child)).data() + 4);
    } else {
      Ref(child, owner);
      if (const std::optional<BbtEntry> e = rd_.FindBlock(child)) total += e->cb;
    }
  }
  if (total != Get32(b.data() + 4))
    Fault(owner + ": data-tree block " + Hex(bid) + " total size " + std::to_string(Get32(b.data() + 4)) +
          " differs from its blocks' " + std::to_string(total));
}

// Walks one sub-node tree. Index blocks (level 1) hold pairs of key and child bid. Leaf blocks
// (level 0) hold triples of nid, data and sub bid, which are appended to leaves in order. depth
// counts index levels within one tree, up to 8; nesting counts trees reached through a leaf's sub
// bid, up to kMaxNesting.
void Checker::CheckSubnodeTree(Bid bid, const std::string& owner, int depth, std::vector<SubnodeEntry>& leaves,
                               int nesting) {
  Ref(bid, owner);
  if (!goodBlocks_.count(bid)) return;
  Bytes b = OrThrow(rd_.ReadBlock(bid));
  const Format& fmt = rd_.format();
  if (!(bid & kBidInternal) || b.size() < fmt.slHeader || b[0] != kBtypeSLBlock || b[1] > 1 || depth > 8) {
    Fault(owner + ": sub-node block " + Hex(bid) + " has a bad type or level");
    return;
  }
  const uint32_t id = fmt.idSize;
  uint32_t count = Get16(b.data() + 2);
  // Leaf entries are three ids wide and index entries two; with 8-byte ids that is 24 and 16
  // bytes. The nid is read as 32 bits from the start of its field.
  uint32_t size = b[1] == 0 ? 3 * id : 2 * id;
  if (b.size() != fmt.slHeader + size * count || count == 0) {
    Fault(owner + ": sub-node block " + Hex(bid) + " size does not match its entry count");
    return;
  }
  uint32_t prev = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = b.data() + fmt.slHeader + size * i;
    Nid nid = Get32(e);
    // Keys must strictly increase within a block; a duplicate or smaller key is reported, and the
    // walk goes on.
    if (i > 0 && nid <= prev) Fault(owner + ": sub-node block " + Hex(bid) + " keys out of order");
    prev = nid;
    if (b[1] == 0) {
      SubnodeEntry s{nid, fmt.Id(e + id), fmt.Id(e + 2 * id)};
      std::string sowner = owner + " sub-node " + Hex(nid);
      // Each leaf's data tree is checked at depth 0 as a tree of its own.
      CheckDataTree(s.data, sowner, 0);
      if (s.data == 0) Fault(sowner + " has no data");
      if (s.sub && nesting >= kMaxNesting) {
        Fault(sowner + ": sub-node trees nested too deep");
      } else if (s.sub) {
        // The nested tree's leaves are not kept; CheckSubnodeHeaps reads them again through
        // ReadSubnodes.
        std::vector<SubnodeEntry> nested;
        CheckSubnodeTree(s.sub, sowner, 0, nested, nesting + 1);
      }
      leaves.push_back(s);
    } else {
      size_t before = leaves.size();
      CheckSubnodeTree(fmt.Id(e + id), owner, depth + 1, leaves, nesting);
      // An index key must equal the nid of the first leaf its child added; the test is skipped
      // when the child added no leaves.
      if (leaves.size() > before && leaves[before].nid != nid) {
        Fault(owner + ": sub-node index key " + Hex(nid) + " does not match its child");
      }
    }
  }
}

// Nodes the messaging layer always stores as a property context or table.
bool MustBeHeap(Nid nid) {
  switch (NidType(nid)) {
    case kNidTypeNormalFolder:
    case kNidTypeSearchFolder:
    case kNidTypeNormalMessage:
    case kNidTypeAssocMessage:
    case kNidTypeHierarchyTable:
    case kNidTypeContentsTable:
    case kNidTypeAssocContentsTable:
    case kNidTypeSearchCriteriaObject:
      return true;
    default:
      // Outside the listed types, only the message store and the name-to-id map must be heaps.
      return nid == kNidMessageStore || nid == kNidNameToIdMap;
  }
}

// Empty input gives false. Otherwise the first block must be at least 12 bytes, with the heap
// signature at byte 2 and a PC, TC or BTH client signature at byte 3.
bool LooksLikeHeap(const std::vector<Bytes>& blocks) {
  return !blocks.empty() && blocks[0].size() >= 12 && blocks[0][2] == kHeapSig &&
         (blocks[0][3] == kClientSigPc || blocks[0][3] == kClientSigTc || blocks[0][3] == kClientSigBth);
}

// Checks the property context or table in `data`, when it is one. Returns the
// sub-nodes it keeps values in (large values, a table's row matrix): their
// bytes are the values themselves, whatever they begin with, so they are
// never taken for heaps. Random attachment data begins with a heap's
// signature bytes about once in 22,000 attachments.
std::set<Nid> Checker::CheckHeapNode(Bid data, const std::vector<SubnodeEntry>& subs, const std::string& owner,
                                     Nid nid) {
  std::set<Nid> values;
  std::vector<Bytes> blocks;
  try {
    blocks = OrThrow(rd_.ReadDataBlocks(data));
  } catch (const PstError& e) {
    // With nothing read, the returned set is empty, so none of this node's sub-nodes are exempt
    // from heap checks.
    return values;  // already reported as a block or tree fault
  }
  if (!LooksLikeHeap(blocks)) {
    // Data that is not a heap is allowed unless the node's type requires one.
    if (MustBeHeap(nid)) Fault(owner + " is not a property context or table (no heap signature)");
    return values;
  }
  // Counts every node or sub-node whose data looks like a heap, even if it is later found faulty.
  ++r_.heaps;
  // Each sub-node the heap asks for goes into values, whether or not it reads. That keeps raw
  // value bytes from being checked as heaps in CheckSubnodeHeaps.
  SubnodeReader reader = [&](Nid s, std::vector<Bytes>& out) -> Result<bool> {
    values.insert(s);
    // A value that does not read counts as a missing one here.
    const Result<bool> found = ReadListedSubnode(rd_, subs, s, out);
    if (found.ok()) return found;
    return false;
  };
  uint8_t sig = blocks[0][3];
  if (sig == kClientSigPc) {
    PropertyBag bag;
    const std::string err = ReadPropertyContext(blocks, reader, bag).text();
    if (!err.empty()) Fault(owner + ": property context: " + err);
    std::vector<uint32_t> tags;
    for (const auto& [id, v] : bag) tags.push_back(PropTag(id, v.type));
    // Named ids are checked for whatever properties were read, even when the context reported an
    // error.
    CheckNamedIds(tags, owner);
    // An object value (an attached message) names a sub-node of this node.
    for (const auto& [id, v] : bag) {
      if (v.type != kPtObject) continue;
      // An object value must be 8 bytes, and its first 4 bytes must equal the nid of a leaf in
      // this node's sub-node list.
      const bool found = v.data.size() == 8 && std::any_of(subs.begin(), subs.end(), [&](const SubnodeEntry& e) {
                           return e.nid == Get32(v.data.data());
                         });
      if (!found) Fault(owner + ": object property " + Hex(id) + " names no sub-node of its node");
    }
  } else if (sig == kClientSigTc) {
    Table t;
    const std::string err = ReadTableContext(blocks, reader, t).text();
    // A column without values names nothing yet (Outlook's templates carry
    // such columns); one with a value must have its name.
    std::vector<uint32_t> tags;
    for (const auto& row : t.rows) {
      for (const auto& [id, v] : row.values) tags.push_back(PropTag(id, v.type));
    }
    CheckNamedIds(tags, owner);
    // Rows are recorded only when the table read cleanly. Otherwise only the table fault is given,
    // and CheckHierarchy may then also report the table's items as missing.
    if (!err.empty()) {
      Fault(owner + ": table: " + err);
    } else if (NidType(nid) == kNidTypeHierarchyTable || NidType(nid) == kNidTypeContentsTable ||
               NidType(nid) == kNidTypeAssocContentsTable) {
      auto& rows = NidType(nid) == kNidTypeHierarchyTable ? hierarchyRows_
                   : NidType(nid) == kNidTypeContentsTable ? contentsRows_
                                                           : assocRows_;
      // A table shares its folder's index. For example, a contents table with index 0x1234 files
      // its rows under MakeNid(kNidTypeNormalFolder, 0x1234).
      auto& set = rows[MakeNid(kNidTypeNormalFolder, NidIndex(nid))];
      for (const auto& row : t.rows) {
        // insert returns false for an id already in the folder's set, which flags a row listed
        // twice.
        if (!set.insert(row.id).second) Fault(owner + ": table lists row " + Hex(row.id) + " twice");
      }
    }
  } else {
    // A BTH on its own node is only opened as a heap; its records are not checked.
    HeapReader heap;
    const std::string err = heap.Open(blocks).text();
    if (!err.empty()) Fault(owner + ": heap: " + err);
  }
  return values;
}

// For each node in the node B-tree, in order: its data tree, its sub-node tree (collecting
// leaves), its heap, then the heaps of its nested sub-nodes. The reference counts are compared
// only after every node has called Ref.
void Checker::CheckNodes() {
  for (const auto& n : rd_.nodes()) {
    std::string owner = "node " + Hex(n.nid);
    if (n.data) CheckDataTree(n.data, owner, 0);
    std::vector<SubnodeEntry> subs;
    if (n.sub) CheckSubnodeTree(n.sub, owner, 0, subs);
    std::set<Nid> values;
    if (n.data) values = CheckHeapNode(n.data, subs, owner, n.nid);
    CheckSubnodeHeaps(subs, values, owner, 0);
    if (NidType(n.nid) == kNidTypeNormalFolder) ++r_.folders;
  }
  for (const auto& b : rd_.blocks()) {
    auto it = refs_.find(b.bid);
    uint32_t refs = it == refs_.end() ? 0 : it->second;
    // A block nothing refers to is leaked space, which readers and Outlook
    // tolerate (real files have them); too low a count is a fault, since the
    // block could be freed while still in use.
    if (b.cRef < refs) {
      Fault("block " + Hex(b.bid) + " has reference count " + std::to_string(b.cRef) + " but " + std::to_string(refs) +
            " references");
    }
  }
}

// The property contexts and tables among sub-nodes, at every nesting level;
// `values` are the sub-nodes that hold their owner's values.
void Checker::CheckSubnodeHeaps(const std::vector<SubnodeEntry>& subs, const std::set<Nid>& values,
                                const std::string& owner, int nesting) {
  // Sub-nodes listed in values hold raw values and skip the heap check, but their own nested trees
  // are still walked, with an empty value set.
  if (nesting >= kMaxNesting) return;  // reported by the sub-node tree check
  for (const auto& s : subs) {
    std::vector<SubnodeEntry> nested;
    try {
      nested = OrThrow(rd_.ReadSubnodes(s.sub));
    } catch (const PstError&) {
      continue;  // reported by the sub-node tree check
    }
    const std::string sowner = owner + " sub-node " + Hex(s.nid);
    std::set<Nid> nestedValues;
    if (!values.count(s.nid)) nestedValues = CheckHeapNode(s.data, nested, sowner, s.nid);
    CheckSubnodeHeaps(nested, nestedValues, sowner, nesting + 1);
  }
}

// Gives each 64-byte unit from the first AMap to eof a counter. It marks the map pages, B-tree
// pages and blocks, reporting allocations that overlap or lie outside the file. It then compares
// the units in use with the AMap bits, the free total with the header, and checks the density
// list.
void Checker::CheckMaps() {
  const Header& h = rd_.header();
  const Format& fmt = rd_.format();
  // Uses the smaller of the header's end and the real size, so no page is read past either one.
  uint64_t eof = std::min<uint64_t>(h.root.fileEof, rd_.file().Size());
  // A file that does not reach past the first AMap page gets no map checks at all.
  if (eof <= kFirstAMapOffset + kPageSize) return;
  // Rounds up, so a file that reaches one byte into a second region counts two regions.
  uint64_t regions = (eof - kFirstAMapOffset + kAMapCoverage - 1) / kAMapCoverage;
  // What is in use, one entry per 64-byte unit; two users of a unit overlap.
  std::vector<uint8_t> used(regions * kPageDataSize * 8, 0);
  auto use = [&](uint64_t ib, uint64_t size, const std::string& what) {
    if (ib < kFirstAMapOffset || ib + size > eof) {
      Fault(what + " at " + Hex(ib) + " lies outside the mapped file");
      return;
    }
    // Marks each unit from the first to the last byte. For ib = kFirstAMapOffset + 100 and size
    // 64, that is units 1 (100/64) and 2 (163/64). Only the first overlap of each allocation is
    // reported.
    for (uint64_t u = (ib - kFirstAMapOffset) / 64; u <= (ib + size - 1 - kFirstAMapOffset) / 64; ++u) {
      if (used[u]++) {
        Fault(what + " at " + Hex(ib) + " overlaps another allocation");
        return;
      }
    }
  };
  for (uint64_t i = 0; i < regions; ++i) {
    uint64_t ib = AMapOffset(i);
    uint8_t page[kPageSize];
    rd_.file().ReadAt(ib, page, kPageSize);
    // An AMap page's trailer must carry the AMap type and a bid equal to its own offset.
    std::string f = CheckPageTrailer(page, ib, kPtypeAMap, ib, true, fmt);
    if (!f.empty()) Fault("allocation map: " + f);
    use(ib, kPageSize, "AMap page");
    uint64_t next = ib + kPageSize;
    // In a region that has them, the PMap, FMap and FPMap pages follow the AMap directly, in that
    // order. next advances only past pages that are present, and a page that would pass eof is
    // skipped without a fault.
    auto mapPage = [&](bool present, uint8_t type, const char* name) {
      if (!present || next + kPageSize > eof) return;
      uint8_t p[kPageSize];
      rd_.file().ReadAt(next, p, kPageSize);
      std::string pf = CheckPageTrailer(p, next, type, next, true, fmt);
      if (!pf.empty()) Fault(std::string(name) + ": " + pf);
      use(next, kPageSize, name);
      next += kPageSize;
    };
    mapPage(RegionHasPMap(i), kPtypePMap, "PMap page");
    mapPage(RegionHasFMap(i), kPtypeFMap, "FMap page");
    mapPage(RegionHasFPMap(i), kPtypeFPMap, "FPMap page");
  }
  for (const auto& p : rd_.pages()) use(p.ib, kPageSize, "B-tree page " + Hex(p.bid));
  for (const auto& b : rd_.blocks()) use(b.ib, fmt.DiskSize(b.cb), "block " + Hex(b.bid));
  uint64_t freeBytes = 0;
  for (uint64_t i = 0; i < regions; ++i) {
    uint8_t bits[kPageDataSize];
    rd_.file().ReadAt(AMapOffset(i) + fmt.amapBitsAt, bits, kPageDataSize);
    bool reported = false;
    // Bits run from the high bit of each byte: unit k is byte k/8 with mask 0x80 >> (k % 8), so k
    // = 10 is byte 1, mask 0x20. The loop stops at eof, so neither free space nor faults count
    // past it.
    for (uint32_t k = 0; k < kPageDataSize * 8; ++k) {
      uint64_t unit = i * kPageDataSize * 8 + k;
      if (kFirstAMapOffset + unit * 64 >= eof) break;
      bool marked = bits[k / 8] & (0x80u >> (k % 8));
      if (!marked) freeBytes += 64;
      // Only the first in-use unit marked free in each region is reported.
      if (used[unit] && !marked && !reported) {
        Fault("allocation map at " + Hex(AMapOffset(i)) + " marks space in use at " +
              Hex(kFirstAMapOffset + unit * 64) + " as free");
        reported = true;
      }
    }
  }
  if (h.root.amapFree != freeBytes) {
    Fault("header: free space " + Hex(h.root.amapFree) + " differs from the allocation maps' " + Hex(freeBytes));
  }
  // The density list, where there is one, must be a sound page.
  uint8_t dl[kPageSize];
  // The density list is read from a fixed offset and checked only when its trailer's type byte
  // names it a density list.
  rd_.file().ReadAt(0x4200, dl, kPageSize);
  if (dl[fmt.pageTrailerAt] == kPtypeDList) {
    std::string f = CheckPageTrailer(dl, 0x4200, kPtypeDList, PageTrailerBid(dl, fmt), false, fmt);
    if (!f.empty()) Fault("density list: " + f);
    // The entry count is byte 1; entries are 4 bytes each from offset 8, and the low 20 bits of
    // each name an AMap, which must be below regions.
    uint32_t entries = dl[1];
    if (8 + 4ull * entries > fmt.pageTrailerAt) Fault("density list: too many entries");
    // The loop also stops at the trailer, so a count that is too high never reads into it.
    for (uint32_t e = 0; e < entries && 8 + 4 * e < fmt.pageTrailerAt; ++e) {
      uint32_t page = Get32(dl + 8 + 4 * e) & 0xFFFFF;
      if (page >= regions) Fault("density list names AMap " + std::to_string(page) + " beyond the file");
    }
  }
}

// Relies on the row sets filled by CheckNodes. It checks items against their folders' tables, each
// folder's parent and companion tables, and then each table's rows against the node B-tree.
void Checker::CheckHierarchy() {
  if (requireStore_) {
    if (!rd_.FindNode(kNidMessageStore)) Fault("the message store node is missing");
    if (!rd_.FindNode(kNidRootFolder)) Fault("the root folder node is missing");
    if (!rd_.FindNode(kNidNameToIdMap)) Fault("the name-to-id map node is missing");
  }
  for (const auto& n : rd_.nodes()) {
    uint32_t t = NidType(n.nid);
    // Only messages whose parent is a normal folder are checked against a contents table; the same
    // holds for associated items below.
    if (t == kNidTypeNormalMessage && NidType(n.parent) == kNidTypeNormalFolder) {
      auto it = contentsRows_.find(n.parent);
      if (it == contentsRows_.end() || !it->second.count(n.nid)) {
        Fault("message " + Hex(n.nid) + " is missing from the contents table of its folder " + Hex(n.parent));
      }
    }
    if (t == kNidTypeAssocMessage && NidType(n.parent) == kNidTypeNormalFolder) {
      auto it = assocRows_.find(n.parent);
      if (it == assocRows_.end() || !it->second.count(n.nid)) {
        Fault("associated item " + Hex(n.nid) + " is missing from the associated contents table of its folder " +
              Hex(n.parent));
      }
    }
    if (t != kNidTypeNormalFolder && t != kNidTypeSearchFolder) continue;
    std::string owner = "folder " + Hex(n.nid);
    if (!rd_.FindNode(n.parent)) Fault(owner + " has a parent " + Hex(n.parent) + " that does not exist");
    if (t == kNidTypeNormalFolder) {
      // Every normal folder needs a hierarchy, a contents and an associated contents table with
      // its own index.
      for (uint32_t tt : {kNidTypeHierarchyTable, kNidTypeContentsTable, kNidTypeAssocContentsTable}) {
        if (!rd_.FindNode(MakeNid(tt, NidIndex(n.nid))))
          Fault(owner + " lacks its table " + Hex(MakeNid(tt, NidIndex(n.nid))));
      }
    }
    if (t == kNidTypeSearchFolder && !rd_.FindNode(MakeNid(kNidTypeSearchContentsTable, NidIndex(n.nid)))) {
      Fault(owner + " lacks its search contents table " + Hex(MakeNid(kNidTypeSearchContentsTable, NidIndex(n.nid))));
    }
    // A folder that is its own parent is exempt, as is a folder whose parent is not a normal
    // folder.
    if (n.parent != n.nid && NidType(n.parent) == kNidTypeNormalFolder) {
      auto it = hierarchyRows_.find(n.parent);
      if (it == hierarchyRows_.end() || !it->second.count(n.nid)) {
        Fault(owner + " is missing from the hierarchy table of its parent " + Hex(n.parent));
      }
    }
  }
  // Hierarchy rows must exist and must name the folder as their parent; contents and associated
  // rows only have to exist.
  for (const auto& [folder, rows] : hierarchyRows_) {
    for (uint32_t row : rows) {
      const NbtEntry* child = rd_.FindNode(row);
      if (!child) {
        Fault("hierarchy table of " + Hex(folder) + " lists " + Hex(row) + ", which does not exist");
      } else if (child->parent != folder) {
        Fault("hierarchy table of " + Hex(folder) + " lists " + Hex(row) + ", whose parent is " + Hex(child->parent));
      }
    }
  }
  for (const auto& [folder, rows] : contentsRows_) {
    for (uint32_t row : rows) {
      if (!rd_.FindNode(row))
        Fault("contents table of " + Hex(folder) + " lists " + Hex(row) + ", which does not exist");
    }
  }
  for (const auto& [folder, rows] : assocRows_) {
    for (uint32_t row : rows) {
      if (!rd_.FindNode(row))
        Fault("associated contents table of " + Hex(folder) + " lists " + Hex(row) + ", which does not exist");
    }
  }
}

// The name-to-id map: its streams, each entry's property set and name, and
// the hash buckets, which must hold every entry in the bucket its number (or
// name CRC) and property set field hash to, and nothing else.
void Checker::CheckNameMap() {
  // With no map node or no data, haveNames_ stays false and named ids are not checked anywhere.
  const NbtEntry* n = rd_.FindNode(kNidNameToIdMap);
  if (!n || !n->data) return;
  PropertyBag bag;
  try {
    std::vector<SubnodeEntry> subs = OrThrow(rd_.ReadSubnodes(n->sub));
    std::vector<Bytes> blocks = OrThrow(rd_.ReadDataBlocks(n->data));
    SubnodeReader reader = [&](Nid s, std::vector<Bytes>& out) { return ReadListedSubnode(rd_, subs, s, out); };
    // Read failures return quietly, since the node and block checks report them.
    if (!LooksLikeHeap(blocks) || !ReadPropertyContext(blocks, reader, bag).ok()) return;  // reported with the node
  } catch (const PstError&) {
    return;  // reported as a block or tree fault
  }
  const std::string where = "name-to-id map: ";
  // A missing property or one that is not binary reads as empty, so a missing stream acts like an
  // empty one.
  auto binary = [&](uint16_t id) {
    auto it = bag.find(id);
    return it != bag.end() && it->second.type == kPtBinary ? it->second.data : Bytes();
  };
  auto count = bag.find(kPidBucketCount);
  // The count must be a nonzero 32-bit integer; it is the divisor when entries are placed in
  // buckets.
  if (count == bag.end() || count->second.type != kPtInt32 || Get32(count->second.data.data()) == 0) {
    Fault(where + "no bucket count");
    return;
  }
  const uint32_t buckets = Get32(count->second.data.data());
  const Bytes guids = binary(kPidGuidStream), entries = binary(kPidEntryStream),
              strings = binary(kPidStringStream);
  if (guids.size() % 16 || entries.size() % 8) {
    Fault(where + "the GUID or entry stream has a bad size");
    return;
  }
  // From here on named ids are checked, even if entries below turn out faulty.
  haveNames_ = true;
  named_.assign(0x8000, false);
  // What each bucket must hold: number (or CRC), field, index.
  std::map<uint32_t, std::multiset<uint64_t>> want;
  auto record = [](uint32_t key, uint16_t field, uint16_t index) {
    // Packs key, field and index into one value, so comparing multisets compares all three; a
    // duplicate entry shows up as a second copy.
    return (static_cast<uint64_t>(key) << 32) | (static_cast<uint64_t>(field) << 16) | index;
  };
  for (size_t at = 0; at < entries.size(); at += 8) {
    const uint8_t* e = entries.data() + at;
    const uint32_t number = Get32(e);
    const uint16_t field = Get16(e + 4), index = Get16(e + 6);
    const std::string entry = where + "entry " + std::to_string(at / 8) + " (id " + Hex(0x8000u + index) + ")";
    // Each index may be claimed once; the first entry keeps it and later ones are reported and
    // skipped.
    if (index >= 0x8000 || named_[index]) {
      Fault(entry + " has a property index that is out of range or used before");
      continue;
    }
    named_[index] = true;
    const uint16_t g = field >> 1;
    // g = field >> 1 names the property set. 0 is a fault, 1 and 2 need no GUID, and 3 and up
    // index the GUID stream at g - 3: a 32-byte stream holds two GUIDs, so 3 and 4 pass and 5
    // faults.
    if (g == 0 || (g >= 3 && g - 3u >= guids.size() / 16)) Fault(entry + " names a property set the map lacks");
    uint32_t key = number;
    // Bit 0 set marks a string name. number is then an offset into the string stream: 4-aligned,
    // holding a 32-bit length followed by that many bytes, an even count. The key becomes the CRC
    // of those bytes.
    if (field & 1) {
      const uint64_t length = number + 4ull <= strings.size() ? Get32(strings.data() + number) : 0;
      if (number % 4 || number + 4ull > strings.size() || length % 2 || number + 4 + length > strings.size()) {
        Fault(entry + " names a string outside the string stream");
        continue;
      }
      key = Crc32(strings.data() + number + 4, length);
    }
    // Bucket = (key ^ field) % buckets; key 0x10, field 0x6 and 251 buckets give 0x16, which is
    // bucket 22.
    want[(key ^ field) % buckets].insert(record(key, field, index));
  }
  // Buckets are properties counted up from kPidFirstBucket, stopping at id 0xFFFF. A missing
  // bucket reads as empty, so every entry it should hold counts as missing.
  for (uint32_t b = 0; b < buckets && kPidFirstBucket + b <= 0xFFFF; ++b) {
    const Bytes bucket = binary(static_cast<uint16_t>(kPidFirstBucket + b));
    if (bucket.size() % 8) {
      Fault(where + "hash bucket " + std::to_string(b) + " has a bad size");
      continue;
    }
    std::multiset<uint64_t> have;
    for (size_t at = 0; at < bucket.size(); at += 8) {
      have.insert(record(Get32(bucket.data() + at), Get16(bucket.data() + at + 4), Get16(bucket.data() + at + 6)));
    }
    if (have != want[b]) {
      std::vector<uint64_t> stray, missing;
      // set_difference on sorted multisets counts copies, so one record too many or one too few
      // each show in the totals.
      std::set_difference(have.begin(), have.end(), want[b].begin(), want[b].end(), std::back_inserter(stray));
      std::set_difference(want[b].begin(), want[b].end(), have.begin(), have.end(), std::back_inserter(missing));
      Fault(where + "hash bucket " + std::to_string(b) + ": " + std::to_string(stray.size()) +
            " records match no entry, " + std::to_string(missing.size()) + " entries are missing");
    }
  }
}

// Properties from 0x8000 up stand for names; the map must define each.
void Checker::CheckNamedIds(const std::vector<uint32_t>& tags, const std::string& owner) {
  // Stops at the first unnamed id, so each call gives at most one fault for its owner.
  if (!haveNames_) return;
  for (uint32_t tag : tags) {
    const uint32_t id = tag >> 16;
    if (id >= 0x8000 && !named_[id - 0x8000]) {
      Fault(owner + ": property " + Hex(tag) + " has no name in the name-to-id map");
      return;
    }
  }
}

// What a listing shows: with `contents`, what the file holds but not where
// it lies (no block ids) and every value whole (past its first 48 bytes, a
// digest of all of it stands for the rest).
struct DumpStyle {
  bool contents = false;
};

// Unicode values print as quoted UTF-8, and 1-, 2- and 4-byte fixed values as one hex number.
// Everything else prints its length in brackets and up to 48 bytes in hex, plus a digest of all
// bytes when contents is set and there are more than 48.
std::string ValueText(const PropValue& v, const DumpStyle& style) {
  std::ostringstream o;
  if (v.type == kPtUnicode) {
    o << '"' << Utf16ToUtf8(BytesToUtf16(v.data)) << '"';
  } else if (FixedSize(v.type) == 4 || FixedSize(v.type) == 2 || FixedSize(v.type) == 1) {
    uint32_t x = 0;
    // Builds the number from the last byte down, so bytes 34 12 give 0x1234.
    for (size_t i = v.data.size(); i-- > 0;) x = (x << 8) | v.data[i];
    o << Hex(x);
  } else {
    o << "[" << v.data.size() << "]";
    for (size_t i = 0; i < v.data.size() && i < 48; ++i) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%02x", v.data[i]);
      o << buf;
    }
    if (style.contents && v.data.size() > 48) {
      uint64_t digest = 1469598103934665603ull;  // FNV-1a
      for (const uint8_t b : v.data) digest = (digest ^ b) * 1099511628211ull;
      char buf[24];
      std::snprintf(buf, sizeof buf, "..%016llx", static_cast<unsigned long long>(digest));
      o << buf;
    }
  }
  return o.str();
}

// Lists a node's (or sub-node's) sub-nodes and its properties or table rows;
// sub-nodes that are themselves property contexts or tables (attachments,
// attached messages and their tables) follow, indented, as deep as they nest.
void DumpHeapNode(const NdbReader& rd, std::ostringstream& o, const std::vector<Bytes>& blocks,
                  const std::vector<SubnodeEntry>& subs, const std::string& indent, int nesting,
                  const DumpStyle& style) {
  // Sub-nodes are listed first, with their data ids only when block ids are shown.
  for (const auto& s : subs) {
    o << indent << "sub-node " << Hex(s.nid);
    if (!style.contents) o << " data " << Hex(s.data);
    o << "\n";
  }
  std::set<Nid> values;  // sub-nodes holding this node's values, not heaps
  // Like the checker's reader, it records the sub-nodes the heap asks for, so they are not listed
  // again below as nested heaps.
  SubnodeReader reader = [&](Nid s, std::vector<Bytes>& out) {
    values.insert(s);
    return ReadListedSubnode(rd, subs, s, out);
  };
  // Data that is not a heap prints only the size of its first block.
  if (!LooksLikeHeap(blocks)) {
    o << indent << "raw " << (blocks.empty() ? 0 : blocks[0].size()) << " bytes\n";
    return;
  }
  if (blocks[0][3] == kClientSigPc) {
    PropertyBag bag;
    const std::string err = ReadPropertyContext(blocks, reader, bag).text();
    if (!err.empty()) o << indent << "PC error " << err << "\n";
    for (const auto& [id, v] : bag) o << indent << Hex(PropTag(id, v.type)) << " = " << ValueText(v, style) << "\n";
  } else if (blocks[0][3] == kClientSigTc) {
    Table t;
    const std::string err = ReadTableContext(blocks, reader, t).text();
    if (!err.empty()) o << indent << "TC error " << err << "\n";
    o << indent << "columns:";
    // Each column prints as tag@offset/size#bit.
    for (const auto& c : t.columns) o << " " << Hex(c.tag) << "@" << c.offset << "/" << int(c.size) << "#" << int(c.bit);
    o << "\n" << indent << "ends " << t.ends[0] << " " << t.ends[1] << " " << t.ends[2] << " " << t.ends[3] << "\n";
    for (const auto& row : t.rows) {
      o << indent << "row " << Hex(row.id) << ":";
      for (const auto& [id, v] : row.values) o << " " << Hex(PropTag(id, v.type)) << "=" << ValueText(v, style);
      o << "\n";
    }
  }
  // Nesting stops at kMaxNesting without saying so in the listing.
  if (nesting >= kMaxNesting) return;
  for (const auto& s : subs) {
    if (values.count(s.nid)) continue;  // a large value, listed above
    std::vector<SubnodeEntry> nested;
    std::vector<Bytes> nestedBlocks;
    try {
      nested = OrThrow(rd.ReadSubnodes(s.sub));
      nestedBlocks = OrThrow(rd.ReadDataBlocks(s.data));
    } catch (const PstError& e) {
      o << indent << "sub-node " << Hex(s.nid) << " unreadable: " << e.what() << "\n";
      continue;
    }
    // A sub-node that is not a heap is skipped; the values it holds were printed above.
    if (!LooksLikeHeap(nestedBlocks)) continue;  // a large value, listed above
    o << indent << "sub-node " << Hex(s.nid) << ":\n";
    DumpHeapNode(rd, o, nestedBlocks, nested, indent + "  ", nesting + 1, style);
  }
}

// Opens the file with default options, unlike Run. A node that cannot be read gets one line and
// the listing goes on; an exception escaping the open or the walk ends the listing with an error
// line, keeping what was written before it.
std::string Dump(const std::string& path, const DumpStyle& style) {
  std::ostringstream o;
  try {
    NdbReader rd;
    OrThrow(rd.Open(path));
    for (const auto& f : rd.faults()) o << "FAULT " << f << "\n";
    for (const auto& n : rd.nodes()) {
      o << "node " << Hex(n.nid) << " parent " << Hex(n.parent);
      if (!style.contents) o << " data " << Hex(n.data) << " sub " << Hex(n.sub);
      o << "\n";
      if (!n.data) continue;
      std::vector<SubnodeEntry> subs;
      std::vector<Bytes> blocks;
      try {
        subs = OrThrow(rd.ReadSubnodes(n.sub));
        blocks = OrThrow(rd.ReadDataBlocks(n.data));
      } catch (const PstError& e) {
        o << "  unreadable: " << e.what() << "\n";
        continue;
      }
      DumpHeapNode(rd, o, blocks, subs, "  ", 0, style);
    }
  } catch (const std::exception& e) {
    o << "error: " << e.what() << "\n";
  }
  return o.str();
}

}  // namespace

CheckReport CheckPstFile(const std::string& path, bool requireStore) {
  CheckReport report;
  try {
    Checker(path, requireStore, report).Run();
  } catch (const std::exception& e) {
    // Faults found before the exception are kept; this last message is added even when the cap has
    // been reached.
    report.faults.push_back(std::string("check stopped: ") + e.what());
  }
  return report;
}

std::string DumpPstFile(const std::string& path) { return Dump(path, DumpStyle{}); }

// Leaves out block ids and adds a digest of each long value, so the listing shows what the file
// holds but not where it lies.
std::string DumpPstContents(const std::string& path) { return Dump(path, DumpStyle{true}); }

}  // namespace pstformat
