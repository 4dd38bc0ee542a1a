#include "pstformat/messaging/store_reader.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "pstformat/ltp/property_context.h"
#include "pstformat/ltp/table_context.h"
#include "pstformat/messaging/name_entries.h"
#include "pstformat/messaging/store_layout.h"

namespace pstformat {
namespace {

uint64_t ChildKey(Nid parent, uint32_t type) { return (static_cast<uint64_t>(parent) << 8) | type; }

// A node's sub-nodes as the LTP readers reach them.
using Subnodes = ListedSubnodeValues<NodeRef>;

// Columns of types the format does not define are left out, as values are.
const TcReadOptions kTableOptions{true};

// The heap of a node holding the structure `clientSig` names.
Status OpenHeap(HeapReader& heap, Result<std::vector<Bytes>> blocks, uint8_t clientSig) {
  if (!blocks) return blocks.error();
  const Status opened = heap.Open(std::move(blocks).value());
  if (!opened) return opened;
  if (heap.clientSig() != clientSig) return Damaged("heap holds another structure");
  return {};
}

}  // namespace

Status StoreReader::Open(const std::string& path) {
  // Other readers read blocks whose CRC does not match, and blocks whose
  // trailer does not name them; so does this one, the latter only where the
  // CRC proves the data intact.
  const Status opened = ndb_.Open(path, {.allowAnsi = true,
                                         .blockCrcChecked = false,
                                         .intactBlocksForgiven = true,
                                         .bigPagesAllowed = true});
  if (!opened) return opened;
  // A damaged node B-tree hides items no one could name, and a damaged
  // page of the block B-tree blocks another reader may still read (libpff
  // checks no page's CRC): another reader must tell what the file holds.
  // Pages of the block B-tree named a second time alone cost only the
  // blocks the entries that name them should have named, which no reader
  // finds: their items fail their reads one by one.
  if (!ndb_.firstFault() &&
      (ndb_.firstFault().loops() || ndb_.faults().size() != ndb_.nodeTreeFaults() + ndb_.blockTreeSharedPages() ||
       ndb_.nodeTreeFaults() != 0)) {
    return ndb_.firstFault().Within("damaged B-tree: ");
  }
  blockTreeDamage_ = ndb_.faults().empty() ? std::string() : "damaged B-tree: " + ndb_.faults().front();
  for (const auto& n : ndb_.nodes()) {
    const uint32_t type = NidType(n.nid);
    if (type != kNidTypeNormalFolder && type != kNidTypeSearchFolder && type != kNidTypeNormalMessage &&
        type != kNidTypeAssocMessage) {
      continue;
    }
    if (n.parent == 0 || n.parent == n.nid) continue;
    const uint32_t group = type == kNidTypeSearchFolder ? kNidTypeNormalFolder : type;
    children_[ChildKey(n.parent, group)].push_back(n.nid);
  }
  // A node that names a parent the B-tree does not hold is an orphan item; a
  // file without any has no orphans to ask for.
  for (const auto& n : ndb_.nodes()) {
    if (n.parent != 0 && n.parent != n.nid && ndb_.FindNode(n.parent) == nullptr) ++unparentedNodes_;
  }
  types_ = std::make_unique<std::atomic<uint8_t>[]>(ndb_.nodes().size());
  NodeRef root;
  if (!FindNode(kNidRootFolder, root) || !FindNode(kNidMessageStore, root)) {
    return Damaged("the root folder or the message store is missing");
  }
  // Every folder needs its hierarchy and contents tables, or another reader
  // must tell what the folder holds.
  for (const auto& n : ndb_.nodes()) {
    if (NidType(n.nid) != kNidTypeNormalFolder) continue;
    const uint32_t index = NidIndex(n.nid);
    NodeRef t;
    if (!FindNode(MakeNid(kNidTypeHierarchyTable, index), t) || !FindNode(MakeNid(kNidTypeContentsTable, index), t)) {
      return Damaged("folder " + Hex(n.nid) + " lacks one of its tables");
    }
  }
  // Every item's named properties depend on the map: one that does not read
  // leaves the file to another reader.
  return LoadNameMap().Within("the name-to-id map: ");
}

bool StoreReader::FindNode(Nid nid, NodeRef& out) const {
  const NbtEntry* e = ndb_.FindNode(nid);
  if (e == nullptr) return false;
  out = {e->nid, e->data, e->sub, e->parent};
  return true;
}

bool StoreReader::KnownType(Nid nid, uint8_t& type) const {
  const NbtEntry* e = ndb_.FindNode(nid);
  if (e == nullptr) return false;
  const uint8_t known = types_[static_cast<size_t>(e - ndb_.nodes().data())].load(std::memory_order_relaxed);
  if (known == 0) return false;
  type = static_cast<uint8_t>(known - 1);
  return true;
}

void StoreReader::RememberType(Nid nid, uint8_t type) const {
  const NbtEntry* e = ndb_.FindNode(nid);
  if (e == nullptr || type == 0xFF) return;
  types_[static_cast<size_t>(e - ndb_.nodes().data())].store(static_cast<uint8_t>(type + 1),
                                                              std::memory_order_relaxed);
}

const std::vector<Nid>& StoreReader::Children(Nid folder, uint32_t nidType) const {
  static const std::vector<Nid> kNone;
  auto it = children_.find(ChildKey(folder, nidType));
  return it == children_.end() ? kNone : it->second;
}

Result<std::vector<Bytes>> StoreReader::ReadBlocks(Bid data) const {
  if (data == 0) return std::vector<Bytes>();
  return ndb_.ReadDataBlocks(data);
}

Result<Bytes> StoreReader::ReadData(Bid data) const {
  if (data == 0) return Bytes();
  return ndb_.ReadData(data);
}

Result<std::vector<NodeRef>> StoreReader::ReadSubnodes(Bid sub) const {
  std::vector<NodeRef> out;
  if (sub == 0) return out;
  const Result<std::vector<SubnodeEntry>> subs = ndb_.ReadSubnodes(sub);
  if (!subs) return subs.error();
  out.reserve(subs->size());
  for (const auto& s : *subs) out.push_back({s.nid, s.data, s.sub, 0});
  return out;
}

Status StoreReader::LoadValue(const ReadProp& p) const {
  if (p.deferred == 0) return {};
  Result<Bytes> data = ReadData(p.deferred);
  if (!data) return data.error();
  p.data = std::move(data).value();
  p.deferred = 0;
  return {};
}

Result<ReadPropList> StoreReader::ReadPropertyContext(const NodeRef& node, const std::vector<NodeRef>& subs,
                                                      bool deferValues) const {
  HeapReader heap;
  if (Status opened = OpenHeap(heap, ReadBlocks(node.data), kClientSigPc); !opened) return opened;
  PcReadOptions options;
  // Compressed blocks show damage only when inflated: their values are read
  // whole at once.
  options.deferLargeValues = deferValues && !ndb_.format().bigPages;
  // A value of a type the format does not define is damage that other
  // readers refuse or crash on: it is listed, but neither read nor carried
  // on.
  options.listUndefinedTypes = true;
  // Some writers leave a context's keys unsorted; every value is there, so
  // it is read.
  options.sortKeys = true;
  ReadPropList out;
  if (Status read = ReadProperties(heap, Subnodes(ndb_, subs), options, out); !read) return read;
  return out;
}

uint8_t StoreReader::HeapSignature(const NodeRef& node) const {
  Result<std::vector<Bytes>> blocks = ReadBlocks(node.data);
  if (!blocks) return 0;
  HeapReader heap;
  if (!heap.Open(std::move(blocks).value())) return 0;
  return heap.clientSig();
}

Result<std::vector<ReadPropList>> StoreReader::ReadTable(const NodeRef& node,
                                                         const std::vector<NodeRef>& subs) const {
  HeapReader heap;
  if (Status opened = OpenHeap(heap, ReadBlocks(node.data), kClientSigTc); !opened) return opened;
  TableReader table;
  std::vector<ReadPropList> out;
  Status read = table.Open(heap, kTableOptions);
  if (read) read = table.ReadRows(Subnodes(ndb_, subs), out);
  if (!read) return read;
  return out;
}

Result<std::vector<Bid>> StoreReader::DataLeaves(Bid data) const {
  if (data == 0) return std::vector<Bid>();
  if (!(data & kBidInternal)) return std::vector<Bid>{data};
  Result<std::vector<Bid>> children = ndb_.InternalChildren(data);
  if (!children) return children.error();
  std::vector<Bid> leaves;
  for (const Bid child : *children) {
    if (!(child & kBidInternal)) {
      leaves.push_back(child);
      continue;
    }
    // A tree of two levels at most: an inner block's children are leaves.
    const Result<std::vector<Bid>> below = ndb_.InternalChildren(child);
    if (!below) return below.error();
    for (const Bid leaf : *below) {
      if (leaf & kBidInternal) return Damaged("data tree " + Hex(data) + " is deeper than two levels");
      leaves.push_back(leaf);
    }
  }
  return leaves;
}

const StoreReader::RowClasses::Class* StoreReader::RowClasses::Of(uint32_t id) const {
  const auto row = std::lower_bound(rows.begin(), rows.end(), std::make_pair(id, uint16_t{0}));
  if (row == rows.end() || row->first != id || row->second >= classes.size()) return nullptr;
  return &classes[row->second];
}

std::shared_ptr<const StoreReader::RowClasses> StoreReader::ContentsRowClasses(Nid folder) const {
  std::shared_ptr<RowClassesSlot> slot;
  {
    const std::lock_guard<std::mutex> hold(rowClassesLock_);
    std::shared_ptr<RowClassesSlot>& found = rowClasses_[folder];
    if (!found) found = std::make_shared<RowClassesSlot>();
    slot = found;
  }
  std::call_once(slot->read, [&] {
    NodeRef node;
    if (!FindNode(MakeNid(kNidTypeContentsTable, NidIndex(folder)), node)) return;
    const Result<std::vector<NodeRef>> subs = ReadSubnodes(node.sub);
    if (!subs) return;
    // The table's heap holds every column's values: of a large one, only
    // the blocks the row index and the classes lie in are read.
    const Result<std::vector<Bid>> leaves = DataLeaves(node.data);
    if (!leaves || leaves->empty()) return;
    HeapReader heap;
    const Status opened = heap.OpenLazily(leaves->size(), [this, &leaves](size_t i) { return ndb_.ReadBlock((*leaves)[i]); });
    if (!opened || heap.clientSig() != kClientSigTc) return;
    TableReader table;
    std::vector<uint32_t> ids;
    ReadPropList cells;
    if (!table.Open(heap, kTableOptions) || !table.ReadColumn(Subnodes(ndb_, *subs), kPidMessageClass, ids, cells)) {
      return;
    }
    auto classes = std::make_shared<RowClasses>();
    classes->rows.reserve(ids.size());
    // A folder's messages share a few classes, mostly row after row: each
    // is kept once.
    std::unordered_map<std::string, uint16_t> indexOf;
    const RowClasses::Class* previous = nullptr;
    uint16_t previousIndex = 0;
    for (size_t r = 0; r < ids.size(); ++r) {
      const ReadProp& cell = cells[r];
      if (!cell.present || (cell.type != 0x001F && cell.type != 0x001E)) continue;
      const bool same = previous != nullptr && previous->type == cell.type &&
                        previous->text.size() == cell.data.size() &&
                        std::equal(cell.data.begin(), cell.data.end(), previous->text.begin());
      if (!same) {
        std::string key(1, static_cast<char>(cell.type));
        key.append(cell.data.begin(), cell.data.end());
        const auto [known, added] = indexOf.try_emplace(std::move(key), static_cast<uint16_t>(classes->classes.size()));
        if (added) {
          // So many classes are no folder's: the other rows go unchecked.
          if (classes->classes.size() > 0xFFFE) break;
          classes->classes.push_back({cell.type, Bytes(cell.data.begin(), cell.data.end())});
        }
        previousIndex = known->second;
        previous = &classes->classes[previousIndex];
      }
      classes->rows.emplace_back(ids[r], previousIndex);
    }
    std::sort(classes->rows.begin(), classes->rows.end());
    slot->classes = std::move(classes);
  });
  return slot->classes;
}

Status StoreReader::LoadNameMap() {
  NodeRef node;
  if (!FindNode(kNidNameToIdMap, node)) return {};
  Result<std::vector<NodeRef>> subs = ReadSubnodes(node.sub);
  if (!subs) return subs.error();
  const Result<ReadPropList> props = ReadPropertyContext(node, *subs);
  if (!props) return props.error();
  const ValueBytes* guids = nullptr;
  const ValueBytes* entries = nullptr;
  const ValueBytes* strings = nullptr;
  for (const auto& p : *props) {
    if (!p.present) continue;
    if (p.id == kPidGuidStream) guids = &p.data;
    if (p.id == kPidEntryStream) entries = &p.data;
    if (p.id == kPidStringStream) strings = &p.data;
  }
  if (entries == nullptr) return {};
  NameStreams streams;
  if (guids != nullptr) {
    streams.guids = guids->data();
    streams.guidsSize = guids->size();
  }
  streams.entries = entries->data();
  streams.entriesSize = entries->size();
  if (strings != nullptr) {
    streams.strings = strings->data();
    streams.stringsSize = strings->size();
  }
  std::vector<bool> mapped;
  for (const NameEntry& e : ReadNameEntries(streams)) {
    NamedProp n;
    n.numeric = !e.isString;
    // Entries of PS_MAPI and PS_PUBLIC_STRINGS (set indexes 1 and 2) carry
    // their set's GUID, numbered ones too: a copy that lost it would file
    // them under another set.
    if (e.guidKnown) std::memcpy(n.guid, e.guid.data(), 16);
    if (n.numeric) {
      n.number = e.number;
    } else {
      n.name = e.name;
    }
    if (named_.size() <= e.index) {
      named_.resize(e.index + 1u);
      mapped.resize(e.index + 1u);
    }
    named_[e.index] = std::move(n);
    mapped[e.index] = true;
  }
  RankSameNames(mapped);
  return {};
}

void StoreReader::RankSameNames(const std::vector<bool>& mapped) {
  // The name as a copy is given it: a text name loses trailing NULs there.
  std::map<std::tuple<std::string, bool, uint32_t, std::u16string>, uint16_t> seen;
  for (size_t i = 0; i < named_.size(); ++i) {
    if (!mapped[i]) continue;
    NamedProp& n = named_[i];
    std::u16string text = n.name;
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    const std::string guid(reinterpret_cast<const char*>(n.guid), sizeof n.guid);
    n.rank = seen[{guid, n.numeric, n.numeric ? n.number : 0, text}]++;
  }
}

const NamedProp* StoreReader::Named(uint16_t id) const {
  if (id < 0x8000) return nullptr;
  const size_t index = id - 0x8000u;
  return index < named_.size() ? &named_[index] : nullptr;
}

}  // namespace pstformat
