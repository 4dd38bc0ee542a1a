#include "pstformat/messaging/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "pstformat/ltp/node_parts.h"
#include "pstformat/ltp/property_context.h"
#include "pstformat/messaging/folder_ids.h"
#include "pstformat/messaging/store_layout.h"
#include "pstformat/ndb/errors.h"

namespace pstformat {

namespace {

constexpr uint32_t kFirstRowVersion = 1;

Bytes RandomKey() {
  Bytes key(16, 0);
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  bool ok = fd >= 0 && ::read(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
  if (fd >= 0) ::close(fd);
  if (!ok) {
    std::mt19937_64 gen(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (auto& b : key) b = static_cast<uint8_t>(gen());
  }
  return key;
}

void WritePc(NdbWriter& w, Nid nid, const PropertyBag& bag, Nid parent) {
  LocalNids nids;
  OrThrow(CommitNode(w, nid, OrThrow(WritePropertyContext(w, bag, nids)), parent));
}

void WriteTable(NdbWriter& w, Nid nid, const Table& table) {
  LocalNids nids;
  OrThrow(CommitNode(w, nid, OrThrow(WriteTableContext(w, table, nids)), 0));
}

PropertyBag NewFolderProps(const std::u16string& name, bool subfolders, const char16_t* containerClass) {
  PropertyBag p;
  p[kPidDisplayName] = MakeUnicode(name);
  p[kPidContentCount] = MakeInt32(0);
  p[kPidContentUnreadCount] = MakeInt32(0);
  // Counted as every folder's own, the associated contents too, though
  // none may be listed.
  p[kPidAssocContentCount] = MakeInt32(0);
  p[kPidSubfolders] = MakeBool(subfolders);
  if (containerClass) p[kPidContainerClass] = MakeUnicode(containerClass);
  return p;
}

// The hierarchy-table row that describes a folder to its parent.
TableRow HierarchyRow(Nid nid, const PropertyBag& props, uint32_t version) {
  TableRow row;
  row.id = nid;
  for (uint16_t id : {kPidDisplayName, kPidContentCount, kPidContentUnreadCount, kPidSubfolders, kPidContainerClass}) {
    auto it = props.find(id);
    if (it != props.end()) row.values[id] = it->second;
  }
  row.values[kPidRowVersion] = MakeInt32(version);
  return row;
}

// Writes a folder's property context and its three tables (the contents
// tables unless the caller has written them with rows).
void WriteNewFolder(NdbWriter& w, uint32_t index, Nid parent, const PropertyBag& props, const Table& hierarchy,
                    bool contentsWritten = false, bool associatedWritten = false) {
  WritePc(w, MakeNid(kNidTypeNormalFolder, index), props, parent);
  WriteTable(w, MakeNid(kNidTypeHierarchyTable, index), hierarchy);
  if (!contentsWritten) WriteTable(w, MakeNid(kNidTypeContentsTable, index), OrThrow(MakeTable(ContentsTableColumns())));
  if (!associatedWritten) {
    WriteTable(w, MakeNid(kNidTypeAssocContentsTable, index), OrThrow(MakeTable(AssocContentsTableColumns())));
  }
}

// The criteria object's search state, as Outlook's own search folder that
// names no search carries it: no criteria, no search running.
constexpr uint16_t kPidSearchState = 0x660B;

// Writes a new search folder's nodes: its property context, its search
// update queue (empty: no change waits for the search), a criteria object
// that names no search, and its search contents table (empty, with the
// template's columns).
void WriteNewSearchFolder(NdbWriter& w, uint32_t index, Nid parent, const PropertyBag& props) {
  WritePc(w, MakeNid(kNidTypeSearchFolder, index), props, parent);
  OrThrow(w.SetNode(MakeNid(kNidTypeSearchUpdateQueue, index), 0, 0, 0));
  PropertyBag criteria;
  criteria[kPidSearchState] = MakeInt32(0);
  WritePc(w, MakeNid(kNidTypeSearchCriteriaObject, index), criteria, 0);
  WriteTable(w, MakeNid(kNidTypeSearchContentsTable, index), OrThrow(MakeTable(SearchContentsTableColumns())));
}

// The name-to-id map of a new store. Readers refuse a map without entries,
// so it starts with the one every calendar-capable store has: the busy
// status of appointments (id 0x8205 in the appointment property set),
// mapped to property 0x8000.
PropertyBag InitialNameMap() {
  static const uint8_t kPsetidAppointment[16] = {0x02, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  constexpr uint32_t kLidBusyStatus = 0x8205;
  constexpr uint32_t kGuidField = 3 << 1;  // first GUID of the stream (indexes 0-2 are implied), numeric name
  Bytes entry;
  Append32(entry, kLidBusyStatus);
  Append16(entry, kGuidField);
  Append16(entry, 0);  // property index 0: id 0x8000
  PropertyBag map;
  map[kPidNameidBucketCount] = MakeInt32(kNameidBucketCount);
  map[kPidNameidStreamGuid] = MakeBinary(Bytes(kPsetidAppointment, kPsetidAppointment + 16));
  map[kPidNameidStreamEntry] = MakeBinary(entry);
  map[kPidNameidStreamString] = MakeBinary({});
  // Numeric names hash to bucket (id XOR guid field) modulo the bucket count.
  map[static_cast<uint16_t>(0x1000 + (kLidBusyStatus ^ kGuidField) % kNameidBucketCount)] = MakeBinary(entry);
  return map;
}

}  // namespace

void Store::CreateEmptyOrThrow(const std::string& path) {
  NdbWriter w;
  OrThrow(w.CreateNew(path, kCryptPermute));
  const Bytes recordKey = RandomKey();
  const uint32_t top = OrThrow(w.AllocateFolderIndex());
  const uint32_t search = OrThrow(w.AllocateFolderIndex());
  const uint32_t deleted = OrThrow(w.AllocateFolderIndex());
  const Nid topNid = MakeNid(kNidTypeNormalFolder, top), searchNid = MakeNid(kNidTypeNormalFolder, search),
            deletedNid = MakeNid(kNidTypeNormalFolder, deleted);

  PropertyBag store;
  store[kPidRecordKey] = MakeBinary(recordKey);
  store[kPidDisplayName] = MakeUnicode(u"Personal Folders");
  store[kPidValidFolderMask] = MakeInt32(kMaskIpmSubtree | kMaskWastebasket | kMaskFinder);
  store[kPidIpmSubTreeEntryId] = MakeBinary(MakeEntryId(recordKey, topNid));
  store[kPidIpmWastebasketEntryId] = MakeBinary(MakeEntryId(recordKey, deletedNid));
  store[kPidFinderEntryId] = MakeBinary(MakeEntryId(recordKey, searchNid));
  store[kPidPstLrNoRestrictions] = MakeBool(true);
  store[kPidPstPassword] = MakeInt32(0);
  WritePc(w, kNidMessageStore, store, 0);

  WritePc(w, kNidNameToIdMap, InitialNameMap(), 0);

  // Root folder: the top of the store, its own parent.
  PropertyBag rootProps = NewFolderProps(u"", true, nullptr);
  PropertyBag topProps = NewFolderProps(u"Top of Personal Folders", true, nullptr);
  PropertyBag searchProps = NewFolderProps(u"Search Root", false, nullptr);
  PropertyBag deletedProps = NewFolderProps(u"Deleted Items", false, kMailFolderClass);
  Table rootHierarchy = OrThrow(MakeTable(HierarchyTableColumns()));
  rootHierarchy.rows.push_back(HierarchyRow(topNid, topProps, kFirstRowVersion));
  rootHierarchy.rows.push_back(HierarchyRow(searchNid, searchProps, kFirstRowVersion));
  Table topHierarchy = OrThrow(MakeTable(HierarchyTableColumns()));
  topHierarchy.rows.push_back(HierarchyRow(deletedNid, deletedProps, kFirstRowVersion));
  const Table emptyHierarchy = OrThrow(MakeTable(HierarchyTableColumns()));
  WriteNewFolder(w, NidIndex(kNidRootFolder), kNidRootFolder, rootProps, rootHierarchy);
  WriteNewFolder(w, top, kNidRootFolder, topProps, topHierarchy);
  WriteNewFolder(w, search, kNidRootFolder, searchProps, emptyHierarchy);
  WriteNewFolder(w, deleted, topNid, deletedProps, emptyHierarchy);

  WriteTable(w, kNidHierarchyTableTemplate, emptyHierarchy);
  WriteTable(w, kNidContentsTableTemplate, OrThrow(MakeTable(ContentsTableColumns())));
  WriteTable(w, kNidAssocContentsTableTemplate, OrThrow(MakeTable(AssocContentsTableColumns())));
  WriteTable(w, kNidSearchContentsTableTemplate, OrThrow(MakeTable(SearchContentsTableColumns())));
  WriteTable(w, kNidAttachmentTable, OrThrow(MakeTable(AttachmentTableColumns())));
  WriteTable(w, kNidRecipientTable, OrThrow(MakeTable(RecipientTableColumns())));
  // Mail of any class is received into the root folder, as in a new store.
  Table receive = OrThrow(MakeTable(ReceiveFolderTableColumns()));
  TableRow any;
  any.id = 1;
  any.values[kPidMessageClass] = MakeUnicode(u"");
  any.values[kPidReceiveFolderNid] = MakeInt32(kNidRootFolder);
  any.values[kPidRowVersion] = MakeInt32(kFirstRowVersion);
  receive.rows.push_back(any);
  WriteTable(w, MakeNid(kNidTypeReceiveFolderTable, NidIndex(0x62B)), receive);
  WriteTable(w, MakeNid(kNidTypeOutgoingQueueTable, NidIndex(0x64C)), OrThrow(MakeTable(OutgoingQueueTableColumns())));
  // Search bookkeeping nodes exist empty in a new store.
  OrThrow(w.SetNode(kNidSearchManagementQueue, 0, 0, 0));
  OrThrow(w.SetNode(kNidSearchActivityList, 0, 0, 0));  // no folder has search activity
  OrThrow(w.SetNode(kNidSearchDomainObject, 0, 0, 0));
  OrThrow(w.Finish());
}

void Store::OpenOrThrow(const std::string& path, bool verifyWhole) {
  OrThrow(reader_.Open(path, {.writable = true, .load = false, .walk = verifyWhole}));  // entries are looked up on demand
  OrThrow(writer_.Continue(reader_));
  if (!OrThrow(writer_.FindNode(kNidMessageStore)) || !OrThrow(writer_.FindNode(kNidRootFolder))) {
    ThrowDamaged("the seed has no message store or root folder");
  }
  PropertyBag& store = storeProps_;
  ReadNodePc(kNidMessageStore, store);
  storeLoaded_ = true;
  auto it = store.find(kPidIpmSubTreeEntryId);
  if (it == store.end() || it->second.data.size() < 24) ThrowDamaged("the seed has no mail root (IPM subtree)");
  mailRoot_ = Get32(it->second.data.data() + 20);
  const NbtEntry* root = OrThrow(writer_.FindNode(mailRoot_));
  if (!root || NidType(mailRoot_) != kNidTypeNormalFolder) ThrowDamaged("the seed's mail root folder is missing");
}

// Reads a node's data blocks and gives access to its sub-nodes. Throws
// kDamaged when the node is missing.
std::vector<Bytes> Store::ReadNode(Nid nid, SubnodeReader& subnodes) {
  const NbtEntry* n = OrThrow(writer_.FindNode(nid));
  if (!n || !n->data) ThrowDamaged("node " + Hex(nid) + " is missing from the seed");
  auto subs = std::make_shared<std::vector<SubnodeEntry>>(OrThrow(writer_.ReadSubnodes(n->sub)));
  subnodes = [this, subs](Nid s, std::vector<Bytes>& out) -> Result<bool> {
    for (const auto& e : *subs) {
      if (e.nid == s) {
        Result<std::vector<Bytes>> blocks = writer_.ReadDataBlocks(e.data);
        if (!blocks) return blocks.error();
        out = std::move(blocks).value();
        return true;
      }
    }
    return false;
  };
  return OrThrow(writer_.ReadDataBlocks(n->data));
}

void Store::ReadNodePc(Nid nid, PropertyBag& bag) {
  SubnodeReader sr;
  std::vector<Bytes> blocks = ReadNode(nid, sr);
  OrThrow(ReadPropertyContext(blocks, sr, bag).Within("node " + Hex(nid) + ": "));
}

void Store::ReadNodeTable(Nid nid, Table& table) {
  SubnodeReader sr;
  std::vector<Bytes> blocks = ReadNode(nid, sr);
  OrThrow(ReadTableContext(blocks, sr, table).Within("table " + Hex(nid) + ": "));
}

Store::FolderState& Store::Folder(Nid nid) {
  FolderState& f = folders_[nid];
  if (!f.loaded) {
    ReadNodePc(nid, f.props);
    // A search folder has no hierarchy table: it holds no folders.
    if (NidType(nid) != kNidTypeSearchFolder) ReadNodeTable(MakeNid(kNidTypeHierarchyTable, NidIndex(nid)), f.hierarchy);
    f.loaded = true;
  }
  return f;
}

std::vector<Nid> Store::ChildrenOrThrow(Nid folder) { return ChildrenOfTypeOrThrow(folder, kNidTypeNormalFolder); }

std::vector<Nid> Store::ChildrenOfTypeOrThrow(Nid folder, uint32_t type) {
  std::vector<Nid> out;
  for (const auto& row : Folder(folder).hierarchy.rows) {
    if (NidType(row.id) == type && OrThrow(writer_.FindNode(row.id))) out.push_back(row.id);
  }
  return out;
}

std::u16string Store::FolderNameOrThrow(Nid folder) {
  const PropertyBag& p = Folder(folder).props;
  auto it = p.find(kPidDisplayName);
  if (it == p.end()) return {};
  if (it->second.type == kPtUnicode) return BytesToUtf16(it->second.data);
  // 8-bit text of an unknown code page: each byte as one character, as the
  // manifest reader takes such a name, so that the two agree.
  if (it->second.type == kPtString8) return std::u16string(it->second.data.begin(), it->second.data.end());
  return {};
}

const PropertyBag& Store::StorePropsOrThrow() {
  if (!storeLoaded_) {
    ReadNodePc(kNidMessageStore, storeProps_);
    storeLoaded_ = true;
  }
  return storeProps_;
}

void Store::SetStorePropsOrThrow(const PropertyBag& values) {
  StorePropsOrThrow();
  for (const auto& [id, v] : values) storeProps_[id] = v;
  storeDirty_ = true;
}

const PropertyBag& Store::FolderPropsOrThrow(Nid folder) { return Folder(folder).props; }

void Store::SetFolderPropsOrThrow(Nid folder, const PropertyBag& values) {
  FolderState& f = Folder(folder);
  std::vector<uint16_t> ids;
  for (const auto& [id, v] : values) {
    f.props[id] = v;
    ids.push_back(id);
  }
  f.propsDirty = true;
  RefreshRow(folder, f.props, ids);
}

void Store::RefreshCounts() {
  for (Nid nid : staleCounts_) {
    FolderState& f = folders_.at(nid);
    if (f.countsStale) RefreshRow(nid, f.props, {kPidContentCount, kPidContentUnreadCount});
    if (f.assocCountStale) RefreshRow(nid, f.props, {kPidAssocContentCount});
    f.countsStale = f.assocCountStale = false;
  }
  staleCounts_.clear();
}

void Store::RefreshRow(Nid folder, const PropertyBag& props, const std::vector<uint16_t>& ids) {
  const NbtEntry* n = OrThrow(writer_.FindNode(folder));
  if (!n || n->parent == folder || NidType(n->parent) != kNidTypeNormalFolder) return;
  FolderState& parent = Folder(n->parent);
  for (auto& row : parent.hierarchy.rows) {
    if (row.id != folder) continue;
    for (uint16_t id : ids) {
      auto it = props.find(id);
      if (it == props.end() || id == kPidRowVersion || !it->second.sourceFile.empty()) continue;
      row.values[id] = it->second;
    }
    parent.hierarchyDirty = true;
  }
}

Bytes Store::RecordKeyOrThrow() {
  const PropertyBag& p = StorePropsOrThrow();
  auto it = p.find(kPidRecordKey);
  return it != p.end() ? it->second.data : Bytes();
}

Nid Store::ParentOrThrow(Nid folder) const {
  const NbtEntry* n = OrThrow(writer_.FindNode(folder));
  return n ? n->parent : 0;
}

NameMap& Store::NamesOrThrow() {
  if (!names_) {
    names_ = std::make_unique<NameMap>();
    if (OrThrow(writer_.FindNode(kNidNameToIdMap))) {
      PropertyBag bag;
      ReadNodePc(kNidNameToIdMap, bag);
      OrThrow(names_->Load(bag));
    } else {
      names_->LoadEmpty();
    }
  }
  return *names_;
}

Nid Store::CreateFolderOrThrow(Nid parent, const std::u16string& name, const char16_t* containerClass) {
  Folder(parent);  // read before the new folder's state is added
  uint32_t index = OrThrow(writer_.AllocateFolderIndex());
  Nid nid = MakeNid(kNidTypeNormalFolder, index);
  // Reserve the node now so that further allocations skip this index; the
  // real data is written in Commit().
  OrThrow(writer_.SetNode(nid, 0, 0, parent));
  FolderState& f = folders_[nid];
  f.props = NewFolderProps(name, false, containerClass);
  f.hierarchy = OrThrow(MakeTable(HierarchyTableColumns()));
  f.loaded = f.propsDirty = f.hierarchyDirty = f.isNew = true;
  AddChildRow(parent, nid, f.props);
  return nid;
}

std::vector<Nid> Store::SearchFoldersOrThrow(Nid parent) { return ChildrenOfTypeOrThrow(parent, kNidTypeSearchFolder); }

Nid Store::CreateSearchFolderOrThrow(Nid parent, const std::u16string& name, const char16_t* containerClass) {
  if (NidType(parent) != kNidTypeNormalFolder) ThrowBadInput("a search folder holds no folders");
  Folder(parent);
  const Nid nid = MakeNid(kNidTypeSearchFolder, OrThrow(writer_.AllocateSearchFolderIndex()));
  OrThrow(writer_.SetNode(nid, 0, 0, parent));  // reserved; written in Commit()
  FolderState& f = folders_[nid];
  f.props = NewFolderProps(name, false, containerClass);
  f.loaded = f.propsDirty = f.isNew = true;
  AddChildRow(parent, nid, f.props);
  return nid;
}

void Store::AddChildRow(Nid parent, Nid child, const PropertyBag& props) {
  FolderState& par = Folder(parent);  // map references stay valid across insertions
  par.hierarchy.rows.push_back(HierarchyRow(child, props, kFirstRowVersion));
  par.hierarchyDirty = true;
  auto sub = par.props.find(kPidSubfolders);
  if (sub == par.props.end() || sub->second.data.empty() || sub->second.data[0] == 0) {
    par.props[kPidSubfolders] = MakeBool(true);
    par.propsDirty = true;
    // The parent's own row in its parent's hierarchy table shows the flag too.
    const NbtEntry* pn = OrThrow(writer_.FindNode(parent));
    if (pn && pn->parent != parent && NidType(pn->parent) == kNidTypeNormalFolder) {
      FolderState& grand = Folder(pn->parent);
      for (auto& row : grand.hierarchy.rows) {
        if (row.id == parent) {
          row.values[kPidSubfolders] = MakeBool(true);
          grand.hierarchyDirty = true;
        }
      }
    }
  }
}

namespace {
// The layout of a new folder's contents table, which rows are prepared for.
const Table& ContentsLayout() {
  static const Table layout = OrThrow(MakeTable(ContentsTableColumns()));
  return layout;
}
}  // namespace

Store::Contents& Store::OpenContents(Nid folder, FolderState& f, bool associated, Nid firstNew) {
  Contents& c = associated ? f.associated : f.contents;
  if (c.loaded) return c;
  const Nid tableNid = MakeNid(associated ? kNidTypeAssocContentsTable : kNidTypeContentsTable, NidIndex(folder));
  auto appender = std::make_unique<TableAppender>(writer_);
  if (f.isNew) {
    OrThrow(appender->Create(associated ? OrThrow(MakeTable(AssocContentsTableColumns())) : ContentsLayout()));
    c.appender = std::move(appender);
  } else {
    const NbtEntry* n = OrThrow(writer_.FindNode(tableNid));
    if (!n || !n->data) ThrowDamaged("node " + Hex(tableNid) + " is missing from the seed");
    const Bid data = n->data, sub = n->sub;
    // Later ids only rise, so a table that takes this one takes them all.
    if (OrThrow(appender->Open(data, sub, firstNew))) {
      c.appender = std::move(appender);
    } else {
      ReadNodeTable(tableNid, c.table);
    }
  }
  c.loaded = true;
  return c;
}

namespace {
// A message's cell in a contents table it is appended to: its own value
// (the table's cell takes it when the types agree), none for one in a
// file, and the first version for the row's version.
const PropValue* ContentsCell(const PropertyBag& props, uint16_t id) {
  static const PropValue kFirstVersion = MakeInt32(kFirstRowVersion);
  if (id == kPidRowVersion) return &kFirstVersion;
  auto it = props.find(id);
  return it != props.end() && it->second.sourceFile.empty() ? &it->second : nullptr;
}
}  // namespace

PreparedMessage Store::PrepareMessageOrThrow(const MessageModel& m, uint8_t cryptMethod) {
  PreparedMessage p;
  NdbWriter unused;  // nothing reaches it: every block goes to the recording
  BlockRecording recording(p.blocks, cryptMethod);
  NodeParts parts = OrThrow(WriteMessageParts(unused, m));
  p.data = parts.data;
  p.sub = OrThrow(unused.WriteSubnodeTree(std::move(parts.subs)));
  p.row = PrepareRow(ContentsLayout(), TableRowRef{0, &m.props, ContentsCell});
  return p;
}

uint8_t Store::cryptMethod() const { return writer_.cryptMethod(); }

Nid Store::AddMessageOrThrow(Nid folder, const MessageModel& m, bool associated, PreparedMessage* prepared) {
  FolderState& f = Folder(folder);
  const Nid nid = OrThrow(writer_.AllocateNid(associated ? kNidTypeAssocMessage : kNidTypeNormalMessage));
  Contents& c = OpenContents(folder, f, associated, nid);
  if (prepared != nullptr) {
    // Placed where building them here would have written them.
    const std::vector<Bid> placed = OrThrow(writer_.Place(prepared->blocks));
    OrThrow(writer_.SetNode(nid, OrThrow(NdbWriter::Placed(placed, prepared->data)),
                            OrThrow(NdbWriter::Placed(placed, prepared->sub)), folder));
  } else {
    OrThrow(CommitNode(writer_, nid, OrThrow(WriteMessageParts(writer_, m)), folder));
  }
  uint32_t count = 0;
  if (c.appender) {
    const TableRowRef row{nid, &m.props, ContentsCell};
    if (prepared != nullptr && !associated && c.appender->HasLayout(ContentsLayout())) {
      OrThrow(c.appender->Add(row, prepared->row));
    } else {
      // Encoded straight from the message's own values.
      OrThrow(c.appender->Add(row));
    }
    count = c.appender->rowCount();
  } else {
    TableRow row{nid, ContentsRowValues(m, c.table.columns)};
    row.values[kPidRowVersion] = MakeInt32(kFirstRowVersion);
    c.table.rows.push_back(std::move(row));
    count = static_cast<uint32_t>(c.table.rows.size());
  }
  c.dirty = true;
  // The folder's counts, in its own properties and in its parent's table.
  if (associated) {
    f.props[kPidAssocContentCount] = MakeInt32(count);
    f.propsDirty = true;
    if (!f.countsStale && !f.assocCountStale) staleCounts_.push_back(folder);
    f.assocCountStale = true;
    return nid;
  }
  auto read32 = [](const PropertyBag& bag, uint16_t id) -> uint32_t {
    auto it = bag.find(id);
    return it != bag.end() && it->second.data.size() >= 4 ? Get32(it->second.data.data()) : 0;
  };
  constexpr uint16_t kPidMessageFlags = 0x0E07;
  constexpr uint32_t kFlagRead = 0x1;
  const uint32_t unread =
      read32(f.props, kPidContentUnreadCount) + ((read32(m.props, kPidMessageFlags) & kFlagRead) ? 0 : 1);
  f.props[kPidContentCount] = MakeInt32(count);
  f.props[kPidContentUnreadCount] = MakeInt32(unread);
  f.propsDirty = true;
  if (!f.countsStale && !f.assocCountStale) staleCounts_.push_back(folder);
  f.countsStale = true;
  return nid;
}

void Store::FinishContents(Nid folder, Contents& c, bool associated) {
  if (!c.dirty) return;
  const Nid tableNid = MakeNid(associated ? kNidTypeAssocContentsTable : kNidTypeContentsTable, NidIndex(folder));
  if (c.appender) {
    const auto [data, sub] = OrThrow(c.appender->Finish());
    OrThrow(writer_.SetNode(tableNid, data, sub, 0));
    c.appender.reset();
  } else {
    std::vector<uint32_t> tags;
    for (const auto& col : c.table.columns) tags.push_back(col.tag);
    Table t = OrThrow(MakeTable(tags));
    t.rows = c.table.rows;
    WriteTable(writer_, tableNid, t);
  }
}

void Store::CommitOrThrow(bool durable) {
  RefreshCounts();
  for (auto& [nid, f] : folders_) {
    const NbtEntry* n = OrThrow(writer_.FindNode(nid));
    Nid parent = n ? n->parent : 0;
    FinishContents(nid, f.contents, false);
    FinishContents(nid, f.associated, true);
    if (f.isNew && NidType(nid) == kNidTypeSearchFolder) {
      WriteNewSearchFolder(writer_, NidIndex(nid), parent, f.props);
      continue;
    }
    if (f.isNew) {
      WriteNewFolder(writer_, NidIndex(nid), parent, f.props, f.hierarchy, f.contents.dirty, f.associated.dirty);
      continue;
    }
    if (f.propsDirty) WritePc(writer_, nid, f.props, parent);
    if (f.hierarchyDirty) {
      // Keep the table's own column set; only its rows change.
      std::vector<uint32_t> tags;
      for (const auto& c : f.hierarchy.columns) tags.push_back(c.tag);
      Table t = OrThrow(MakeTable(tags));
      t.rows = f.hierarchy.rows;
      WriteTable(writer_, MakeNid(kNidTypeHierarchyTable, NidIndex(nid)), t);
    }
  }
  if (storeDirty_) WritePc(writer_, kNidMessageStore, storeProps_, 0);
  if (names_ && names_->changed()) WritePc(writer_, kNidNameToIdMap, names_->Save(), 0);
  OrThrow(writer_.Finish(durable));
  reader_.file().Close();
}

// The public calls: what the body gives, or the PstError it raised as a
// Status, so that nothing is thrown across the layer.
Status Store::CreateEmpty(const std::string& path) {
  return Guard([&] { CreateEmptyOrThrow(path); });
}
Status Store::Open(const std::string& path, bool verifyWhole) {
  return Guard([&] { OpenOrThrow(path, verifyWhole); });
}
Result<std::vector<Nid>> Store::Children(Nid folder) {
  return Guard([&] { return ChildrenOrThrow(folder); });
}
Result<std::u16string> Store::FolderName(Nid folder) {
  return Guard([&] { return FolderNameOrThrow(folder); });
}
Result<Nid> Store::CreateFolder(Nid parent, const std::u16string& name, const char16_t* containerClass) {
  return Guard([&] { return CreateFolderOrThrow(parent, name, containerClass); });
}
Result<std::vector<Nid>> Store::SearchFolders(Nid parent) {
  return Guard([&] { return SearchFoldersOrThrow(parent); });
}
Result<Nid> Store::CreateSearchFolder(Nid parent, const std::u16string& name, const char16_t* containerClass) {
  return Guard([&] { return CreateSearchFolderOrThrow(parent, name, containerClass); });
}
Result<Nid> Store::AddMessage(Nid folder, const MessageModel& m, const AddMessageOptions& options) {
  return Guard([&] { return AddMessageOrThrow(folder, m, options.associated, options.prepared); });
}
Result<PreparedMessage> Store::PrepareMessage(const MessageModel& m, uint8_t cryptMethod) {
  return Guard([&] { return PrepareMessageOrThrow(m, cryptMethod); });
}
Result<const PropertyBag*> Store::StoreProps() {
  return Guard([&] { return &StorePropsOrThrow(); });
}
Status Store::SetStoreProps(const PropertyBag& values) {
  return Guard([&] { SetStorePropsOrThrow(values); });
}
Result<const PropertyBag*> Store::FolderProps(Nid folder) {
  return Guard([&] { return &FolderPropsOrThrow(folder); });
}
Status Store::SetFolderProps(Nid folder, const PropertyBag& values) {
  return Guard([&] { SetFolderPropsOrThrow(folder, values); });
}
Result<Bytes> Store::RecordKey() {
  return Guard([&] { return RecordKeyOrThrow(); });
}
Result<Nid> Store::Parent(Nid folder) const {
  return Guard([&] { return ParentOrThrow(folder); });
}
Result<NameMap*> Store::Names() {
  return Guard([&] { return &NamesOrThrow(); });
}
Status Store::Commit(bool durable) {
  return Guard([&] { CommitOrThrow(durable); });
}

}  // namespace pstformat
