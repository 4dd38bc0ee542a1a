#include "archive/reader/pff_model.h"

#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "pstformat/ndb/errors.h"

namespace pffr {

using pstw::Get16;
using pstw::Get32;
using pstw::Get64;

namespace {

constexpr uint8_t kHeapSig = 0xEC;
constexpr uint8_t kSigBth = 0xB5;
constexpr uint8_t kSigPc = 0xBC;
constexpr uint8_t kSigTc = 0x7C;

[[noreturn]] void Fail(const std::string& what) { throw ReadError(what); }

uint64_t ChildKey(Nid parent, uint32_t type) { return (static_cast<uint64_t>(parent) << 8) | type; }

// A heap-on-node over a node's data blocks.
class Heap {
 public:
  Heap(std::vector<Bytes> blocks, uint8_t wantSig) : blocks_(std::move(blocks)) {
    if (blocks_.empty() || blocks_[0].size() < 12) Fail("heap too short");
    const Bytes& b = blocks_[0];
    if (b[2] != kHeapSig) Fail("heap signature missing");
    if (b[3] != wantSig) Fail("heap holds another structure");
    root_ = Get32(b.data() + 4);
    for (const Bytes& block : blocks_) size_ += block.size();
  }
  uint32_t root() const { return root_; }
  // The heap's bytes in all its blocks.
  size_t size() const { return size_; }

  // The bytes of allocation `hid`, or false.
  bool Get(uint32_t hid, const uint8_t*& p, size_t& size) const {
    if ((hid & 0x1F) != 0) return false;
    const uint32_t index = (hid >> 5) & 0x7FF;
    const uint32_t block = hid >> 16;
    if (index == 0 || block >= blocks_.size()) return false;
    const Bytes& b = blocks_[block];
    if (b.size() < 2) return false;
    const uint32_t map = Get16(b.data());
    if (map + 4 > b.size()) return false;
    const uint32_t count = Get16(b.data() + map);
    if (index > count || map + 4 + 2ull * (count + 1) > b.size()) return false;
    const uint32_t from = Get16(b.data() + map + 4 + 2 * (index - 1));
    const uint32_t to = Get16(b.data() + map + 4 + 2 * index);
    if (from > to || to > map) return false;
    p = b.data() + from;
    size = to - from;
    return true;
  }
  Bytes GetBytes(uint32_t hid) const {
    const uint8_t* p = nullptr;
    size_t size = 0;
    if (hid == 0) return {};
    if (!Get(hid, p, size)) Fail("dangling heap reference");
    return Bytes(p, p + size);
  }

 private:
  std::vector<Bytes> blocks_;
  uint32_t root_ = 0;
  size_t size_ = 0;
};

// Every record of the B-tree-on-heap whose header is `hid`, in key order.
void ReadBth(const Heap& heap, uint32_t hid, uint8_t& keySize, uint8_t& dataSize, Bytes& records) {
  Bytes header = heap.GetBytes(hid);
  if (header.size() < 8 || header[0] != kSigBth) Fail("bad B-tree-on-heap header");
  keySize = header[1];
  dataSize = header[2];
  const uint8_t levels = header[3];
  const uint32_t root = Get32(header.data() + 4);
  if (keySize == 0 || keySize > 16 || dataSize > 32) Fail("bad B-tree-on-heap geometry");
  records.clear();
  if (root == 0) return;
  struct Level {
    uint32_t hid;
    uint8_t depth;
  };
  std::vector<Level> stack{{root, levels}};
  // Each node is one allocation of the heap, reached once: a node named
  // again (by itself, an ancestor or a second parent) would be read over and
  // over. Allocations do not overlap either, so all the nodes together fit
  // in the heap: a page map that lets several allocations cover the same
  // bytes does not multiply what is read.
  std::unordered_set<uint32_t> visited;
  size_t bytes = 0;
  // Children are pushed in reverse so that records come out in key order.
  while (!stack.empty()) {
    const Level at = stack.back();
    stack.pop_back();
    // (A tree of one leaf, as most are, needs no record of it.)
    if (levels > 0 && !visited.insert(at.hid).second) {
      Fail("B-tree-on-heap node " + pstw::Hex(at.hid) + " is reached twice");
    }
    Bytes node = heap.GetBytes(at.hid);
    bytes += node.size();
    if (bytes > heap.size()) Fail("B-tree-on-heap larger than its heap");
    if (at.depth == 0) {
      const size_t rec = keySize + dataSize;
      if (node.size() % rec != 0) Fail("B-tree-on-heap leaf of a bad size");
      records.insert(records.end(), node.begin(), node.end());
      continue;
    }
    const size_t rec = keySize + 4u;
    if (node.size() % rec != 0) Fail("B-tree-on-heap node of a bad size");
    for (size_t i = node.size() / rec; i-- > 0;) {
      stack.push_back({Get32(node.data() + i * rec + keySize), static_cast<uint8_t>(at.depth - 1)});
    }
  }
}

bool IsFixedIn4(uint16_t type) {
  switch (type) {
    case 0x0002:
    case 0x0003:
    case 0x0004:
    case 0x000A:
    case 0x000B:
      return true;
    default:
      return false;
  }
}

// Bytes a fixed-size value takes, 0 for variable-size values.
uint32_t FixedSize(uint16_t type) {
  switch (type) {
    case 0x0002:
      return 2;
    case 0x000B:
      return 1;
    case 0x0003:
    case 0x0004:
    case 0x000A:
      return 4;
    case 0x0005:
    case 0x0006:
    case 0x0007:
    case 0x0014:
    case 0x0040:
      return 8;
    default:
      return 0;
  }
}

}  // namespace

Store::Store(const std::string& path) {
  // libpff reads blocks whose CRC does not match; so does this reader.
  ndb_.SetBlockCrcChecked(false);
  ndb_.SetBigPagesAllowed(true);
  try {
    ndb_.Open(path, false, true, true);
  } catch (const pstw::PstError& e) {
    Fail(e.what());
  }
  if (!ndb_.faults().empty()) Fail("damaged B-tree: " + ndb_.faults().front());
  for (const auto& n : ndb_.nodes()) {
    const uint32_t type = pstw::NidType(n.nid);
    if (type != pstw::kNidTypeNormalFolder && type != pstw::kNidTypeSearchFolder &&
        type != pstw::kNidTypeNormalMessage && type != pstw::kNidTypeAssocMessage) {
      continue;
    }
    if (n.parent == 0 || n.parent == n.nid) continue;
    const uint32_t group = type == pstw::kNidTypeSearchFolder ? pstw::kNidTypeNormalFolder : type;
    children_[ChildKey(n.parent, group)].push_back(n.nid);
  }
  // A node that names a parent the B-tree does not hold is what libpff
  // lists as an orphan item; a file without any has no orphans to ask for.
  for (const auto& n : ndb_.nodes()) {
    if (n.parent != 0 && n.parent != n.nid && ndb_.FindNode(n.parent) == nullptr) ++unparentedNodes_;
  }
  types_ = std::make_unique<std::atomic<uint8_t>[]>(ndb_.nodes().size());
  NodeRef root;
  if (!FindNode(pstw::kNidRootFolder, root) || !FindNode(pstw::kNidMessageStore, root)) {
    Fail("the root folder or the message store is missing");
  }
  // Every folder needs its hierarchy and contents tables, or another reader
  // must tell what the folder holds.
  for (const auto& n : ndb_.nodes()) {
    const uint32_t type = pstw::NidType(n.nid);
    if (type != pstw::kNidTypeNormalFolder && type != pstw::kNidTypeSearchFolder) continue;
    const Nid base = n.nid & ~0x1Fu;
    NodeRef t;
    if (type == pstw::kNidTypeNormalFolder &&
        (!FindNode(base | pstw::kNidTypeHierarchyTable, t) || !FindNode(base | pstw::kNidTypeContentsTable, t))) {
      Fail("folder " + pstw::Hex(n.nid) + " lacks one of its tables");
    }
  }
  // Every item's named properties depend on the map: one that does not read
  // leaves the file to another reader.
  LoadNameMap();
}

bool Store::FindNode(Nid nid, NodeRef& out) const {
  const pstw::NbtEntry* e = ndb_.FindNode(nid);
  if (e == nullptr) return false;
  out = {e->nid, e->data, e->sub, e->parent};
  return true;
}

bool Store::KnownType(Nid nid, uint8_t& type) const {
  const pstw::NbtEntry* e = ndb_.FindNode(nid);
  if (e == nullptr) return false;
  const uint8_t known = types_[static_cast<size_t>(e - ndb_.nodes().data())].load(std::memory_order_relaxed);
  if (known == 0) return false;
  type = static_cast<uint8_t>(known - 1);
  return true;
}

void Store::RememberType(Nid nid, uint8_t type) const {
  const pstw::NbtEntry* e = ndb_.FindNode(nid);
  if (e == nullptr || type == 0xFF) return;
  types_[static_cast<size_t>(e - ndb_.nodes().data())].store(static_cast<uint8_t>(type + 1), std::memory_order_relaxed);
}

const std::vector<Nid>& Store::Children(Nid folder, uint32_t nidType) const {
  static const std::vector<Nid> kNone;
  auto it = children_.find(ChildKey(folder, nidType));
  return it == children_.end() ? kNone : it->second;
}

std::vector<Bytes> Store::ReadBlocks(Bid data) const {
  if (data == 0) return {};
  try {
    return ndb_.ReadDataBlocks(data);
  } catch (const pstw::PstError& e) {
    Fail(e.what());
  }
}

Bytes Store::ReadData(Bid data) const {
  if (data == 0) return {};
  try {
    return ndb_.ReadData(data);
  } catch (const pstw::PstError& e) {
    Fail(e.what());
  }
}

std::vector<NodeRef> Store::ReadSubnodes(Bid sub) const {
  std::vector<NodeRef> out;
  if (sub == 0) return out;
  try {
    for (const auto& s : ndb_.ReadSubnodes(sub)) out.push_back({s.nid, s.data, s.sub, 0});
  } catch (const pstw::PstError& e) {
    Fail(e.what());
  }
  return out;
}

namespace {

const NodeRef* FindSub(const std::vector<NodeRef>& subs, Nid nid) {
  for (const auto& s : subs) {
    if (s.nid == nid) return &s;
  }
  return nullptr;
}

// A variable-size value by HNID into `out`: a heap allocation or a
// sub-node's data.
void LoadValue(const Store& store, const Heap& heap, const std::vector<NodeRef>& subs, uint32_t hnid,
               ValueBytes& out) {
  if (hnid == 0) {
    out.clear();
    return;
  }
  if ((hnid & 0x1F) == 0) {
    const uint8_t* p = nullptr;
    size_t size = 0;
    if (!heap.Get(hnid, p, size)) Fail("dangling heap reference");
    out.assign(p, p + size);
    return;
  }
  const NodeRef* s = FindSub(subs, hnid);
  if (s == nullptr) Fail("value in missing sub-node " + pstw::Hex(hnid));
  out = store.ReadData(s->data);
}

}  // namespace

bool Store::CheckDataTree(Bid data, uint64_t& size) const {
  size = 0;
  if (data == 0) return true;
  const pstw::Format& fmt = ndb_.format();
  // The same checks, in the same order of blocks, as a full read of the
  // tree makes, so that a tree passes here exactly when it reads.
  std::unordered_set<Bid> seen;
  auto check = [&](auto& self, Bid bid, int level) -> bool {
    std::string fault;
    if (level >= 0 && !seen.insert(bid & ~1ull).second) return false;
    if (!(bid & pstw::kBidInternal)) {
      uint16_t cb = 0;
      try {
        if (level > 0 || !ndb_.TryCheckBlock(bid, cb, fault)) return false;
      } catch (const pstw::PstError&) {
        return false;
      }
      size += cb;
      return true;
    }
    Bytes b;
    if (!ndb_.TryReadBlock(bid, b, fault)) return false;
    if (b.size() < 8 || b[0] != pstw::kBtypeXBlock || (b[1] != 1 && b[1] != 2)) return false;
    if (level >= 0 && b[1] != level) return false;
    const uint32_t count = Get16(b.data() + 2);
    if (8 + static_cast<uint64_t>(fmt.idSize) * count > b.size()) return false;
    for (uint32_t i = 0; i < count; ++i) {
      const Bid child = fmt.Id(b.data() + 8 + fmt.idSize * i);
      if (b[1] == 2 && !(child & pstw::kBidInternal)) return false;
      if (b[1] == 1 && (child & pstw::kBidInternal)) return false;
      if (!self(self, child, b[1] - 1)) return false;
    }
    return true;
  };
  return check(check, data, -1);
}

const ValueBytes& Store::Value(const Prop& p) const {
  if (p.deferred != 0) {
    p.data = ReadData(p.deferred);
    p.deferred = 0;
  }
  return p.data;
}

PropList Store::ReadPropertyContext(const NodeRef& node, const std::vector<NodeRef>& subs, bool deferValues) const {
  // Compressed blocks show damage only when inflated: their values are read
  // whole at once.
  deferValues = deferValues && !ndb_.format().bigPages;
  Heap heap(ReadBlocks(node.data), kSigPc);
  uint8_t keySize = 0, dataSize = 0;
  Bytes records;
  ReadBth(heap, heap.root(), keySize, dataSize, records);
  if (keySize != 2 || dataSize != 6) Fail("property context of a bad geometry");
  PropList out;
  out.reserve(records.size() / 8);
  for (size_t at = 0; at + 8 <= records.size(); at += 8) {
    Prop p;
    p.id = Get16(records.data() + at);
    p.type = Get16(records.data() + at + 2);
    const uint32_t value = Get32(records.data() + at + 4);
    if (IsFixedIn4(p.type)) {
      const uint8_t* v = records.data() + at + 4;
      p.data.assign(v, v + FixedSize(p.type));
    } else if (deferValues && (value & 0x1F) != 0) {
      const NodeRef* s = FindSub(subs, value);
      uint64_t size = 0;
      if (s != nullptr && CheckDataTree(s->data, size)) {
        if (size > 0) {
          p.deferred = s->data;
          p.deferredSize = size;
        }
      } else {
        LoadValue(*this, heap, subs, value, p.data);  // fails as the full read fails
      }
    } else {
      LoadValue(*this, heap, subs, value, p.data);
    }
    out.push_back(std::move(p));
  }
  return out;
}

namespace {

struct TableLayout {
  struct Column {
    uint32_t tag;
    uint16_t offset;
    uint8_t size;
    uint8_t bit;
  };
  std::vector<Column> columns;
  uint16_t ends[4] = {};
  uint32_t rowIndex = 0;
  uint32_t rows = 0;  // HNID of the row matrix
};

TableLayout ReadLayout(const Heap& heap) {
  Bytes info = heap.GetBytes(heap.root());
  if (info.size() < 22 || info[0] != kSigTc) Fail("bad table header");
  TableLayout t;
  const uint8_t count = info[1];
  for (int i = 0; i < 4; ++i) t.ends[i] = Get16(info.data() + 2 + 2 * i);
  t.rowIndex = Get32(info.data() + 10);
  t.rows = Get32(info.data() + 14);
  if (info.size() < 22u + 8u * count) Fail("table header cut short");
  if (t.ends[0] > t.ends[1] || t.ends[1] > t.ends[2] || t.ends[2] > t.ends[3]) Fail("bad table row layout");
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* c = info.data() + 22 + 8 * i;
    TableLayout::Column col{Get32(c), Get16(c + 4), c[6], c[7]};
    if (col.offset + col.size > t.ends[3] || col.bit / 8u >= t.ends[3] - t.ends[2] + 0u) {
      Fail("table column outside the row");
    }
    t.columns.push_back(col);
  }
  // Cells are read in the order of their existence bits, as libpff lists them.
  std::stable_sort(t.columns.begin(), t.columns.end(),
                   [](const TableLayout::Column& a, const TableLayout::Column& b) { return a.bit < b.bit; });
  return t;
}

// How many rows the table's row index lists.
size_t IndexedRows(const Heap& heap, const TableLayout& t) {
  uint8_t keySize = 0, dataSize = 0;
  Bytes records;
  ReadBth(heap, t.rowIndex, keySize, dataSize, records);
  const size_t rec = keySize + dataSize;
  return rec == 0 ? 0 : records.size() / rec;
}

}  // namespace

uint32_t Store::CountRows(const NodeRef& node, const std::vector<NodeRef>& subs) const {
  (void)subs;
  Heap heap(ReadBlocks(node.data), kSigTc);
  return static_cast<uint32_t>(IndexedRows(heap, ReadLayout(heap)));
}

std::vector<PropList> Store::ReadTable(const NodeRef& node, const std::vector<NodeRef>& subs) const {
  Heap heap(ReadBlocks(node.data), kSigTc);
  TableLayout t = ReadLayout(heap);
  const size_t count = IndexedRows(heap, t);
  const uint32_t rowSize = t.ends[3];
  std::vector<PropList> out;
  if (count == 0 || rowSize == 0) return out;
  // The row matrix: one heap allocation, or a sub-node whose blocks each
  // hold whole rows.
  std::vector<Bytes> blocks;
  if ((t.rows & 0x1F) == 0) {
    blocks.push_back(heap.GetBytes(t.rows));
  } else {
    const NodeRef* s = FindSub(subs, t.rows);
    if (s == nullptr) Fail("table rows in a missing sub-node");
    blocks = ReadBlocks(s->data);
  }
  for (const Bytes& b : blocks) {
    for (size_t at = 0; at + rowSize <= b.size() && out.size() < count; at += rowSize) {
      const uint8_t* row = b.data() + at;
      const uint8_t* ceb = row + t.ends[2];
      PropList cells;
      cells.reserve(t.columns.size());
      for (const auto& c : t.columns) {
        Prop p;
        p.id = static_cast<uint16_t>(c.tag >> 16);
        p.type = static_cast<uint16_t>(c.tag);
        p.present = (ceb[c.bit / 8] & (0x80 >> (c.bit % 8))) != 0;
        const uint8_t* v = row + c.offset;
        if (!p.present && FixedSize(p.type) == 0 && c.size == 4) {
          // A cell without a value keeps what the row holds where it can.
          try {
            LoadValue(*this, heap, subs, Get32(v), p.data);
          } catch (const ReadError&) {
            p.data.clear();
          }
        } else if (FixedSize(p.type) != 0 && FixedSize(p.type) <= c.size) {
          p.data.assign(v, v + FixedSize(p.type));
        } else if (c.size == 4) {
          LoadValue(*this, heap, subs, Get32(v), p.data);
        } else {
          p.data.assign(v, v + c.size);
        }
        cells.push_back(std::move(p));
      }
      out.push_back(std::move(cells));
    }
  }
  return out;
}

void Store::LoadNameMap() {
  namedLoaded_ = true;
  NodeRef node;
  if (!FindNode(pstw::kNidNameToIdMap, node)) return;
  PropList props = ReadPropertyContext(node, ReadSubnodes(node.sub));
  const ValueBytes* guids = nullptr;
  const ValueBytes* entries = nullptr;
  const ValueBytes* strings = nullptr;
  for (const auto& p : props) {
    if (p.id == 0x0002) guids = &p.data;
    if (p.id == 0x0003) entries = &p.data;
    if (p.id == 0x0004) strings = &p.data;
  }
  if (entries == nullptr) return;
  static const uint8_t kPsMapi[16] = {0x28, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  static const uint8_t kPsPublicStrings[16] = {0x29, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                               0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  for (size_t at = 0; at + 8 <= entries->size(); at += 8) {
    const uint8_t* e = entries->data() + at;
    const uint32_t value = Get32(e);
    const uint16_t guidField = Get16(e + 4);
    const uint16_t index = Get16(e + 6);
    NamedProp n;
    n.numeric = (guidField & 1) == 0;
    const uint16_t guid = guidField >> 1;
    // Indexes 1 and 2 stand for PS_MAPI and PS_PUBLIC_STRINGS; libpff names
    // them only for entries known by name (numbered ones get all zeros).
    if (guid == 1 && !n.numeric) {
      std::memcpy(n.guid, kPsMapi, 16);
    } else if (guid == 2 && !n.numeric) {
      std::memcpy(n.guid, kPsPublicStrings, 16);
    } else if (guid >= 3 && guids != nullptr && (guid - 3u) * 16u + 16u <= guids->size()) {
      std::memcpy(n.guid, guids->data() + (guid - 3u) * 16u, 16);
    }
    if (n.numeric) {
      n.number = value;
    } else if (strings != nullptr && value + 4ull <= strings->size()) {
      const uint32_t length = Get32(strings->data() + value);
      if (value + 4ull + length <= strings->size()) {
        const uint8_t* s = strings->data() + value + 4;
        for (uint32_t i = 0; i + 1 < length; i += 2) n.name.push_back(static_cast<char16_t>(Get16(s + i)));
      }
    }
    if (named_.size() <= index) named_.resize(index + 1u);
    named_[index] = n;
  }
}

const NamedProp* Store::Named(uint16_t id) const {
  if (id < 0x8000) return nullptr;
  if (!namedLoaded_) const_cast<Store*>(this)->LoadNameMap();
  const size_t index = id - 0x8000u;
  return index < named_.size() ? &named_[index] : nullptr;
}

std::string Utf16ToUtf8(const uint8_t* data, size_t size) {
  // Three bytes at most for each code unit (a pair of them takes four):
  // room is made once and written through a pointer.
  std::string out(size / 2 * 3, '\0');
  char* o = out.data();
  auto put = [&o](char32_t c) {
    if (c < 0x80) {
      *o++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *o++ = static_cast<char>(0xC0 | (c >> 6));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *o++ = static_cast<char>(0xE0 | (c >> 12));
      *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *o++ = static_cast<char>(0xF0 | (c >> 18));
      *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  size_t i = 0;
  // Runs of ASCII, four code units at a time: most text is mostly ASCII.
  while (i + 8 <= size) {
    const uint64_t units = Get64(data + i);
    // Every unit below 0x80 and none zero.
    if ((units & 0xFF80FF80FF80FF80ull) != 0) break;
    const uint64_t low = units & 0x007F007F007F007Full;
    if (((low - 0x0001000100010001ull) & ~low & 0x0080008000800080ull) != 0) break;
    o[0] = static_cast<char>(units);
    o[1] = static_cast<char>(units >> 16);
    o[2] = static_cast<char>(units >> 32);
    o[3] = static_cast<char>(units >> 48);
    o += 4;
    i += 8;
  }
  for (; i + 1 < size; i += 2) {
    char32_t c = Get16(data + i);
    if (c == 0) break;
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < size) {
      const char32_t low = Get16(data + i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        put(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    put(c >= 0xD800 && c < 0xE000 ? 0xFFFD : c);
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

bool CodepageToUtf8(const uint8_t* data, size_t size, int codepage, std::string& out) {
  out.clear();
  size_t end = 0;
  while (end < size && data[end] != 0) ++end;
  bool ascii = true;
  for (size_t i = 0; i < end; ++i) ascii = ascii && data[i] < 0x80;
  if (ascii || codepage == 65001) {
    out.assign(reinterpret_cast<const char*>(data), end);
    return true;
  }
  std::string name = codepage == 20127 ? "ASCII" : codepage == 28591 ? "ISO-8859-1" : "CP" + std::to_string(codepage);
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out.resize(end * 4 + 4);
  char* in = const_cast<char*>(reinterpret_cast<const char*>(data));
  size_t inLeft = end;
  char* o = out.data();
  size_t outLeft = out.size();
  bool ok = true;
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1)) continue;
    // A byte the code page leaves undefined: keep going past it.
    if (outLeft < 3) {
      ok = false;
      break;
    }
    std::memcpy(o, "\xEF\xBF\xBD", 3);
    o += 3;
    outLeft -= 3;
    ++in;
    --inLeft;
  }
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return ok;
}

}  // namespace pffr
