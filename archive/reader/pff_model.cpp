#include "archive/reader/pff_model.h"

#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>
#include <unordered_set>

#include "pstformat/ltp/property_context.h"
#include "pstformat/ltp/table_context.h"
#include "pstformat/messaging/name_entries.h"

namespace pffr {

using pstw::Get16;
using pstw::Get32;
using pstw::Get64;

namespace {

[[noreturn]] void Fail(const std::string& what) { throw ReadError(what); }

uint64_t ChildKey(Nid parent, uint32_t type) { return (static_cast<uint64_t>(parent) << 8) | type; }

// A node's sub-nodes as the core's LTP readers reach them.
class Subnodes : public pstw::SubnodeValues {
 public:
  Subnodes(const pstw::NdbReader& ndb, const std::vector<NodeRef>& subs) : ndb_(ndb), subs_(subs) {}
  pstw::Result<bool> ReadBlocks(Nid nid, std::vector<Bytes>& out) const override {
    const NodeRef* s = Find(nid);
    if (s == nullptr) return false;
    out.clear();
    if (s->data == 0) return true;
    pstw::Result<std::vector<Bytes>> blocks = ndb_.ReadDataBlocks(s->data);
    if (!blocks) return blocks.status();
    out = std::move(blocks).value();
    return true;
  }
  pstw::Result<bool> Read(Nid nid, Bytes& out) const override {
    const NodeRef* s = Find(nid);
    if (s == nullptr) return false;
    out.clear();
    if (s->data == 0) return true;
    pstw::Result<Bytes> data = ndb_.ReadData(s->data);
    if (!data) return data.status();
    out = std::move(data).value();
    return true;
  }
  bool Check(Nid nid, Bid& data, uint64_t& size) const override {
    const NodeRef* s = Find(nid);
    if (s == nullptr) return false;
    data = s->data;
    return ndb_.CheckDataTree(s->data, size);
  }
  Bid DataRoot(Nid nid) const override {
    const NodeRef* s = Find(nid);
    return s == nullptr ? 0 : s->data;
  }

 private:
  const NodeRef* Find(Nid nid) const {
    for (const auto& s : subs_) {
      if (s.nid == nid) return &s;
    }
    return nullptr;
  }
  const pstw::NdbReader& ndb_;
  const std::vector<NodeRef>& subs_;
};

// Columns of types the format does not define are left out, as values are.
const pstw::TcReadOptions kTableOptions{true};

// The heap of `node` holding the structure `clientSig` names.
void OpenHeap(pstw::HeapReader& heap, std::vector<Bytes> blocks, uint8_t clientSig) {
  const pstw::Status opened = heap.Open(std::move(blocks));
  if (!opened) Fail(opened.text());
  if (heap.clientSig() != clientSig) Fail("heap holds another structure");
}

}  // namespace

Store::Store(const std::string& path) {
  // libpff reads blocks whose CRC does not match; so does this reader.
  const pstw::Status opened =
      ndb_.Open(path, {.allowAnsi = true, .blockCrcChecked = false, .bigPagesAllowed = true});
  if (!opened) Fail(opened.text());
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
  pstw::Result<std::vector<Bytes>> blocks = ndb_.ReadDataBlocks(data);
  if (!blocks) Fail(blocks.status().text());
  return std::move(blocks).value();
}

Bytes Store::ReadData(Bid data) const {
  if (data == 0) return {};
  pstw::Result<Bytes> bytes = ndb_.ReadData(data);
  if (!bytes) Fail(bytes.status().text());
  return std::move(bytes).value();
}

std::vector<NodeRef> Store::ReadSubnodes(Bid sub) const {
  std::vector<NodeRef> out;
  if (sub == 0) return out;
  const pstw::Result<std::vector<pstw::SubnodeEntry>> subs = ndb_.ReadSubnodes(sub);
  if (!subs) Fail(subs.status().text());
  out.reserve(subs->size());
  for (const auto& s : *subs) out.push_back({s.nid, s.data, s.sub, 0});
  return out;
}

const ValueBytes& Store::Value(const Prop& p) const {
  if (p.deferred != 0) {
    p.data = ReadData(p.deferred);
    p.deferred = 0;
  }
  return p.data;
}

PropList Store::ReadPropertyContext(const NodeRef& node, const std::vector<NodeRef>& subs, bool deferValues) const {
  pstw::HeapReader heap;
  OpenHeap(heap, ReadBlocks(node.data), pstw::kClientSigPc);
  pstw::PcReadOptions options;
  // Compressed blocks show damage only when inflated: their values are read
  // whole at once.
  options.deferLargeValues = deferValues && !ndb_.format().bigPages;
  // A value of a type the format does not define is damage that other
  // readers refuse or crash on: it is neither read nor carried on.
  options.skipUndefinedTypes = true;
  // Some writers leave a context's keys unsorted; libpff then loses the
  // item, but every value is there, so it is read.
  options.sortKeys = true;
  PropList out;
  const pstw::Status read = pstw::ReadProperties(heap, Subnodes(ndb_, subs), options, out);
  if (!read) Fail(read.text());
  return out;
}

std::vector<PropList> Store::ReadTable(const NodeRef& node, const std::vector<NodeRef>& subs) const {
  pstw::HeapReader heap;
  OpenHeap(heap, ReadBlocks(node.data), pstw::kClientSigTc);
  pstw::TableReader table;
  pstw::Status read = table.Open(heap, kTableOptions);
  std::vector<PropList> out;
  if (read) read = table.ReadRows(Subnodes(ndb_, subs), out);
  if (!read) Fail(read.text());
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
  pstw::NameStreams streams;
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
  for (const pstw::NameEntry& e : pstw::ReadNameEntries(streams)) {
    NamedProp n;
    n.numeric = !e.isString;
    // libpff names PS_MAPI and PS_PUBLIC_STRINGS only for entries known by
    // name (numbered ones get all zeros).
    if (e.guidKnown && (e.guidIndex >= 3 || e.isString)) std::memcpy(n.guid, e.guid.data(), 16);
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
}

void Store::RankSameNames(const std::vector<bool>& mapped) {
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
