#include "archive/source/native_source.h"

#include <algorithm>
#include <iterator>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>

#include "archive/source/source_text.h"
#include "pstformat/ltp/heap.h"
#include "pstformat/ltp/property_types.h"
#include "pstformat/messaging/message_parts_reader.h"
#include "pstformat/messaging/store_reader.h"
#include "pstformat/ndb/bytes.h"
#include "pstformat/ndb/errors.h"
#include "pstformat/ndb/ndb_reader.h"

namespace tovrin {
namespace {

using pstformat::Nid;
using pstformat::NodeRef;
using pstformat::OrThrow;
using Prop = pstformat::ReadProp;
using PropList = pstformat::ReadPropList;
using Store = pstformat::StoreReader;

enum class ItemKind { kFolder, kMessage, kAttachment, kRecipients, kStore };

// Item types beyond the few the engine names, as libpff numbers them.
enum : uint8_t {
  kTypeActivity = 1,
  kTypeAppointment = 2,
  kTypeConfiguration = 6,
  kTypeConflict = 7,
  kTypeContact = 8,
  kTypeDistList = 9,
  kTypeDocument = 10,
  kTypeFax = 13,
  kTypeMeeting = 15,
  kTypeMms = 16,
  kTypeNote = 17,
  kTypePosting = 18,
  kTypeRssFeed = 20,
  kTypeSharing = 21,
  kTypeSms = 22,
  kTypeTask = 26,
  kTypeTaskRequest = 27,
  kTypeVoicemail = 28,
};

// The flag that tells a hidden item's values from a message's.
constexpr uint32_t kPidMessageFlags = 0x0E07;
constexpr uint32_t kMsgFlagAssociated = 0x40;

struct ClassRule {
  const char* prefix;
  uint8_t type;
};
// Longest prefixes first.
constexpr ClassRule kClassRules[] = {
    {"IPM.Note.SMIME", kSourceTypeEmailSmime},
    {"IPM.Note.Microsoft.Fax", kTypeFax},
    {"IPM.Note.Microsoft.Voicemail", kTypeVoicemail},
    {"IPM.Note.Mobile.SMS", kTypeSms},
    {"IPM.Note.Mobile.MMS", kTypeMms},
    {"IPM.Note", kSourceTypeEmail},
    {"REPORT.IPM.Note", kSourceTypeEmail},
    {"IPM.Activity", kTypeActivity},
    {"IPM.Appointment", kTypeAppointment},
    // A recurring appointment's exception.
    {"IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}", kTypeAppointment},
    {"IPM.Configuration", kTypeConfiguration},
    {"IPM.Conflict.Message", kTypeConflict},
    {"IPM.Contact", kTypeContact},
    {"IPM.DistList", kTypeDistList},
    {"IPM.Document", kTypeDocument},
    {"IPM.Post.Rss", kTypeRssFeed},
    {"IPM.Post", kTypePosting},
    {"IPM.Schedule.Meeting", kTypeMeeting},
    {"IPM.Sharing", kTypeSharing},
    {"IPM.StickyNote", kTypeNote},
    {"IPM.TaskRequest", kTypeTaskRequest},
    {"IPM.Task", kTypeTask},
};

uint8_t TypeOfClass(const std::string& cls) {
  for (const auto& r : kClassRules) {
    if (cls.rfind(r.prefix, 0) == 0) return r.type;
  }
  return kSourceTypeUndefined;
}

// The bytes of `p`, read now when they were deferred; throws when they no
// longer read (Read turns that into the item's failure).
const pstformat::ValueBytes& ValueOf(const Store& store, const Prop& p) {
  OrThrow(store.LoadValue(p));
  return p.data;
}

// A string value as UTF-8; false when the value is no text (or 8-bit text
// in a code page we do not know).
bool AsUtf8(const Store& store, const Prop& p, int codepage, std::string& out) {
  if (p.type == 0x001F) {
    const pstformat::ValueBytes& d = ValueOf(store, p);
    out = Utf16ToUtf8(d.data(), d.size());
    return true;
  }
  if (p.type == 0x001E) {
    const pstformat::ValueBytes& d = ValueOf(store, p);
    return CodepageToUtf8(d.data(), d.size(), codepage, out);
  }
  return false;
}

bool IsText(const Prop& p) { return p.type == 0x001E || p.type == 0x001F; }

// Whether two message classes are one, as classes are compared: letters of
// either case alike, trailing NULs left out. An empty class is none, and
// matches any.
bool SameClass(std::string_view a, std::string_view b) {
  while (!a.empty() && a.back() == '\0') a.remove_suffix(1);
  while (!b.empty() && b.back() == '\0') b.remove_suffix(1);
  if (a.empty() || b.empty()) return true;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// Whether what our reader threw is damage that loops.
bool Loops(const std::exception& e) {
  const auto* error = dynamic_cast<const pstformat::PstError*>(&e);
  return error != nullptr && error->loops();
}

std::string NameText(const std::u16string& name) {
  std::string bytes;
  for (char16_t c : name) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return Utf16ToUtf8(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

class Item final : public NativeItem {
 public:
  Item(std::shared_ptr<const Store> store, ItemKind kind, const NodeRef& node, Nid parent)
      : store_(std::move(store)), kind_(kind), node_(node), parent_(parent) {}

  // An item of the node B-tree by node id.
  static std::unique_ptr<Item> OfNode(const std::shared_ptr<const Store>& store, Nid nid, Nid parent) {
    NodeRef node;
    if (!store->FindNode(nid, node)) pstformat::ThrowDamaged("node " + pstformat::Hex(nid) + " is missing");
    const uint32_t type = pstformat::NidType(nid);
    const ItemKind kind = type == pstformat::kNidTypeNormalFolder || type == pstformat::kNidTypeSearchFolder ? ItemKind::kFolder
                      : nid == pstformat::kNidMessageStore                                          ? ItemKind::kStore
                                                                                                : ItemKind::kMessage;
    auto item = std::make_unique<Item>(store, kind, node,
                                       parent != 0 ? parent : node.parent == nid ? 0 : node.parent);
    item->route_.rootId = nid;
    return item;
  }

  bool Readable(uint8_t need) override {
    if (kind_ == ItemKind::kFolder || kind_ == ItemKind::kStore) return true;
    need |= kValues;
    if ((need & ~prepared_) == 0) return true;
    if (failed_) return false;
    const Noticing noticing(*this);
    try {
      Sets();
      if (kind_ == ItemKind::kMessage) Subs();
      if (need & kAttachmentList) Attachments();
      if (need & kRecipientsTable) RecipientRows();
      prepared_ |= need;
      return true;
    } catch (const std::exception& e) {
      failed_ = true;
      failure_ = e.what();
      failureLoops_ = Loops(e);
      return false;
    }
  }
  const std::string& Failure() const override { return failure_; }
  bool FoundLoop() const override { return failed_ ? failureLoops_ : errorLoops_; }
  const ItemRoute& Route() const override { return route_; }
  const std::string& Damage() const override { return damage_; }

  Got Type(uint8_t& type) override {
    switch (kind_) {
      case ItemKind::kFolder:
      case ItemKind::kStore:
        type = kSourceTypeFolder;
        return Got::kValue;
      case ItemKind::kAttachment:
        type = kSourceTypeAttachment;
        return Got::kValue;
      case ItemKind::kRecipients:
        type = kSourceTypeRecipients;
        return Got::kValue;
      case ItemKind::kMessage:
        break;
    }
    // A message of the node B-tree read before reads the same again: its
    // type is told without reading it.
    const bool remembered = route_.steps.empty() && route_.rootId == node_.nid;
    if (remembered && store_->KnownType(node_.nid, type)) return Got::kValue;
    const Got got = Read("item type", [&] {
      type = kSourceTypeUndefined;
      if (remembered && DataOfAnotherKind()) {
        type = kSourceTypeNotAMessage;
      } else {
        const Prop* cls = Find(0, 0x001A, 0, true);
        std::string text;
        if (cls != nullptr && !cls->empty() && AsUtf8(*store_, *cls, MessageCodepage(), text)) {
          type = TypeOfClass(text);
          if (remembered && !ClassOfItsRow(text)) type = kSourceTypeNotAMessage;
        }
      }
      if (remembered) store_->RememberType(node_.nid, type);
      return Got::kValue;
    });
    // A table where the message's property context belongs: the node's data
    // is a folder's table (libpff would read its rows as the message's).
    if (got == Got::kFailed && remembered && !errorLoops_ &&
        store_->HeapSignature(node_) == pstformat::kClientSigTc) {
      type = kSourceTypeNotAMessage;
      store_->RememberType(node_.nid, type);
      return Got::kValue;
    }
    return got;
  }

  Got Identifier(uint32_t& id) override {
    id = static_cast<uint32_t>(node_.nid);
    return Got::kValue;
  }
  Got ParentIdentifier(uint32_t& id) override {
    if (parent_ == 0) return Got::kNone;
    id = static_cast<uint32_t>(parent_);
    return Got::kValue;
  }

  Got Count(List list, int& count) override {
    return Read("folder list", [&] {
      const std::vector<Nid>* items = Listed(list);
      if (items == nullptr) return Fail("the item is no folder");
      count = static_cast<int>(items->size());
      return Got::kValue;
    });
  }
  Got Child(List list, int index, SourceItemPtr& child) override {
    return Read("folder list", [&] {
      const std::vector<Nid>* items = Listed(list);
      if (items == nullptr || index < 0 || static_cast<size_t>(index) >= items->size()) {
        return Fail("no such item");
      }
      child = OfNode(store_, (*items)[static_cast<size_t>(index)], node_.nid);
      return Got::kValue;
    });
  }
  // The class its contents table keeps for each message, which Type
  // compares with the message's own.
  void PrepareMessageTypes() override {
    if (kind_ == ItemKind::kFolder && pstformat::NidType(node_.nid) == pstformat::kNidTypeNormalFolder) {
      store_->ContentsRowClasses(node_.nid);
    }
  }
  Got FolderName(std::string& name) override {
    return Read("folder name", [&] {
      const Prop* p = Find(0, 0x3001, 0, true);
      if (p != nullptr && p->empty() && IsText(*p)) {
        name.clear();
        return Got::kValue;
      }
      if (p == nullptr || p->empty() || !AsUtf8(*store_, *p, store_->asciiCodepage(), name)) return Got::kNone;
      return Got::kValue;
    });
  }

  Got Value32(int set, uint32_t entryType, uint32_t& value, bool anyType) override {
    return Read("32-bit value", [&] {
      const Prop* p = Find(set, entryType, 0x0003, anyType);
      if (p == nullptr) return Got::kNone;
      if (p->size() != 4) return Fail("32-bit value: not 4 bytes");
      value = pstformat::Get32(ValueOf(*store_, *p).data());
      return Got::kValue;
    });
  }
  Got Filetime(int set, uint32_t entryType, uint64_t& value, bool anyType) override {
    return Read("filetime value", [&] {
      const Prop* p = Find(set, entryType, 0x0040, anyType);
      if (p == nullptr) return Got::kNone;
      if (p->size() != 8) return Fail("filetime value: not 8 bytes");
      value = pstformat::Get64(ValueOf(*store_, *p).data());
      return Got::kValue;
    });
  }
  Got String(int set, uint32_t entryType, std::string& text) override {
    return Read("string value", [&] {
      const Prop* p = Find(set, entryType, 0, true);
      return p == nullptr ? Got::kNone : TextOf(*p, store_->asciiCodepage(), text);
    });
  }
  Got BinarySize(int set, uint32_t entryType, size_t& size) override {
    return Read("binary value", [&] {
      const Prop* p = Find(set, entryType, 0x0102, false);
      if (p == nullptr) return Got::kNone;
      size = p->size();
      return Got::kValue;
    });
  }
  Got Binary(int set, uint32_t entryType, std::vector<uint8_t>& data) override {
    return Read("binary value", [&] {
      const Prop* p = Find(set, entryType, 0x0102, false);
      if (p == nullptr) return Got::kNone;
      const pstformat::ValueBytes& bytes = ValueOf(*store_, *p);
      data.assign(bytes.begin(), bytes.end());
      return Got::kValue;
    });
  }

  Got MessageString(uint32_t entryType, std::string& text) override {
    return Read("message string", [&] {
      const Prop* p = Find(0, entryType, 0, true);
      return p == nullptr ? Got::kNone : TextOf(*p, MessageCodepage(), text);
    });
  }
  Got PlainBody(std::string& text) override { return MessageString(0x1000, text); }
  Got HtmlBody(std::string& text) override {
    return Read("HTML body", [&] {
      const Prop* p = Find(0, 0x1013, 0, true);
      if (p == nullptr) return Got::kNone;
      if (p->type == 0x0102) {
        const pstformat::ValueBytes& bytes = ValueOf(*store_, *p);
        text.assign(bytes.begin(), bytes.end());
        if (!text.empty() && text.back() == '\0') text.pop_back();
        return Got::kValue;
      }
      return TextOf(*p, MessageCodepage(), text);
    });
  }

  Got Recipients(SourceItemPtr& recipients) override {
    return Read("recipients", [&] {
      for (const auto& s : Subs()) {
        if (s.nid != pstformat::kNidRecipientTable) continue;
        auto r = Part(ItemKind::kRecipients, s, 'r', 0);
        const auto& rows = RecipientRows();
        r->sets_ = rows;
        r->subs_ = recipientSubs_;
        r->subsRead_ = true;
        recipients = std::move(r);
        return Got::kValue;
      }
      return Got::kNone;
    });
  }
  Got AttachmentCount(int& count) override {
    return Read("attachments", [&] {
      if (kind_ != ItemKind::kMessage) return Fail("the item is no message");
      count = static_cast<int>(Attachments().size());
      return Got::kValue;
    });
  }
  Got Attachment(int index, SourceItemPtr& attachment) override {
    return Read("attachment", [&] {
      const auto& list = Attachments();
      if (index < 0 || static_cast<size_t>(index) >= list.size()) return Fail("attachment: no such attachment");
      for (const auto& s : Subs()) {
        if (s.nid != list[static_cast<size_t>(index)]) continue;
        attachment = Part(ItemKind::kAttachment, s, 'a', index);
        return Got::kValue;
      }
      pstformat::ThrowDamaged("attachment sub-node missing");
    });
  }

  Got AttachmentColumns(std::vector<uint32_t>& tags) override {
    return Read("attachments", [&] {
      if (kind_ != ItemKind::kMessage) return Fail("the item is no message");
      Attachments();
      if (attachmentColumns_.empty()) return Got::kNone;
      tags = attachmentColumns_;
      return Got::kValue;
    });
  }

  Got AttachmentType(AttachmentKind& kind) override {
    return Read("attachment type", [&] {
      const Prop* method = Find(0, 0x3705, 0x0003, false);
      if (method == nullptr || method->size() != 4) return Got::kNone;
      switch (pstformat::Get32(ValueOf(*store_, *method).data())) {
        case 1:
        case 6:
          kind = AttachmentKind::kData;
          break;
        case 2:
        case 3:
        case 4:
          kind = AttachmentKind::kReference;
          break;
        case 5:
          kind = AttachmentKind::kMessage;
          break;
        default:
          kind = AttachmentKind::kUnknown;
          break;
      }
      return Got::kValue;
    });
  }
  Got DataSize(uint64_t& size) override {
    return Read("attachment data", [&] {
      LocateData();
      if (!hasData_) return Got::kNone;
      size = dataValue_ != nullptr ? dataValue_->size() : dataSize_;
      return Got::kValue;
    });
  }
  ssize_t ReadData(uint8_t* buffer, size_t size) override {
    ssize_t result = -1;
    Read("attachment data", [&] {
      LocateData();
      if (!hasData_) return Fail("attachment data: none");
      if (!dataRead_ && dataValue_ != nullptr && dataValue_->deferred == 0) {
        const pstformat::ValueBytes& value = dataValue_->data;
        const uint64_t left = value.size() > readOffset_ ? value.size() - readOffset_ : 0;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, size));
        if (n > 0) std::memcpy(buffer, value.data() + readOffset_, n);
        readOffset_ += n;
        result = static_cast<ssize_t>(n);
        return Got::kValue;
      }
      if (dataValue_ != nullptr && !dataRead_) {
        TakeDataBlocks(OrThrow(store_->ReadBlocks(dataValue_->deferred)));
        dataRead_ = true;
      }
      result = static_cast<ssize_t>(CopyDataBlocks(buffer, size));
      return Got::kValue;
    });
    return result;
  }
  Got AttachedMessage(SourceItemPtr& message) override {
    return Read("attached message", [&] {
      const Prop* p = Find(0, 0x3701, 0x000D, false);
      if (p == nullptr || p->size() < 4) return Got::kNone;
      // The object value: the id of the sub-node that holds the message.
      const Nid nid = pstformat::Get32(ValueOf(*store_, *p).data());
      for (const auto& s : Subs()) {
        if (s.nid != nid) continue;
        message = Part(ItemKind::kMessage, s, 'i', 0);
        return Got::kValue;
      }
      pstformat::ThrowDamaged("attached message sub-node missing");
    });
  }

  Got RecordSetCount(int& count) override {
    return Read("record sets", [&] {
      count = static_cast<int>(Sets().size());
      return Got::kValue;
    });
  }
  Got EntryCount(int set, int& count) override {
    return Read("record set", [&] {
      const PropList* list = SetAt(set);
      if (list == nullptr) return Fail("record set: no such record set");
      // Every cell is an entry, those without a value too, as libpff lists them.
      count = static_cast<int>(list->size());
      return Got::kValue;
    });
  }
  Got Entry(int set, int index, SourceEntry& entry) override {
    return Read("record entry", [&] {
      const Prop* p = EntryAt(set, index);
      if (p == nullptr) return Fail("record entry: no such entry");
      entry = SourceEntry{};
      entry.entryType = p->id;
      entry.valueType = p->type;
      entry.size = p->size();
      if (const pstformat::NamedProp* n = store_->Named(p->id)) {
        entry.named = true;
        entry.name.numeric = n->numeric;
        entry.name.number = n->number;
        std::memcpy(entry.name.guid, n->guid, 16);
        if (!n->numeric) entry.name.text = NameText(n->name);
        entry.name.rank = n->rank;
      }
      return Got::kValue;
    });
  }
  Got EntryData(int set, int index, std::string& data) override {
    return Read("record entry data", [&] {
      const Prop* p = EntryAt(set, index);
      if (p == nullptr) return Fail("record entry: no such entry");
      if (p->empty()) return Got::kNone;
      const pstformat::ValueBytes& d = ValueOf(*store_, *p);
      data.assign(d.begin(), d.end());
      return Got::kValue;
    });
  }

 private:
  // Keeps the first damage that reads went past while it lives.
  class Noticing {
   public:
    explicit Noticing(Item& item) : item_(item) {}
    ~Noticing() {
      if (item_.damage_.empty()) item_.damage_ = notes_.first();
    }

   private:
    Item& item_;
    pstformat::BlockDamageNotes notes_;
  };

  // Runs `body`, turning what it throws into a failure with its text.
  template <class F>
  Got Read(const char* where, F&& body) {
    const Noticing noticing(*this);
    try {
      return body();
    } catch (const std::exception& e) {
      return Fail(std::string(where) + ": " + e.what(), Loops(e));
    }
  }
  // Every failure of the item says whether it loops, so that the mark
  // never outlives the text it belongs to.
  Got Fail(std::string text, bool loop = false) {
    errorLoops_ = loop;
    return NativeItem::Fail(std::move(text));
  }

  std::unique_ptr<Item> Part(ItemKind kind, const NodeRef& node, char step, int index) const {
    auto part = std::make_unique<Item>(store_, kind, node, node_.nid);
    part->route_ = route_;
    part->route_.steps.emplace_back(step, index);
    return part;
  }

  // Whether the property context of a message of the node B-tree holds
  // another kind of node's values: properties that only a folder has, or
  // the flag of a hidden (associated) item in a node of a normal message.
  bool DataOfAnotherKind() {
    for (const uint32_t folderOnly : kFolderOnlyEntries) {
      if (Find(0, folderOnly, 0, true) != nullptr) return true;
    }
    if (pstformat::NidType(node_.nid) != pstformat::kNidTypeNormalMessage) return false;
    const Prop* flags = Find(0, kPidMessageFlags, 0x0003, false);
    return flags != nullptr && flags->data.size() == 4 && (pstformat::Get32(flags->data.data()) & kMsgFlagAssociated) != 0;
  }

  // Whether `cls`, the class a message's data shows, is the one its
  // folder's contents table keeps for it: a message node whose data block
  // is another message's shows that message's class. True where the table
  // tells nothing (no row of the message, a row without a class, a table
  // that does not read): a table may lag behind its folder, and no sound
  // message is lost to it.
  bool ClassOfItsRow(const std::string& cls) const {
    if (pstformat::NidType(node_.nid) != pstformat::kNidTypeNormalMessage ||
        pstformat::NidType(parent_) != pstformat::kNidTypeNormalFolder) {
      return true;
    }
    const std::shared_ptr<const Store::RowClasses> rows = store_->ContentsRowClasses(parent_);
    const Store::RowClasses::Class* row = rows != nullptr ? rows->Of(static_cast<uint32_t>(node_.nid)) : nullptr;
    if (row == nullptr) return true;
    std::string kept;
    if (row->type == 0x001F) {
      kept = Utf16ToUtf8(row->text.data(), row->text.size());
    } else if (!CodepageToUtf8(row->text.data(), row->text.size(), store_->asciiCodepage(), kept)) {
      return true;
    }
    return SameClass(cls, kept);
  }

  const std::vector<NodeRef>& Subs() {
    if (!subsRead_) {
      // An item of the node B-tree is read all at once, its blocks mostly
      // from one place in the file.
      if (route_.steps.empty()) store_->ReadAheadNode(node_);
      subs_ = OrThrow(store_->ReadSubnodes(node_.sub));
      subsRead_ = true;
    }
    return subs_;
  }

  const std::vector<PropList>& Sets() {
    if (!sets_) {
      auto sets = std::make_shared<std::vector<PropList>>();
      if (kind_ == ItemKind::kRecipients) {
        *sets = OrThrow(store_->ReadTable(node_, Subs()));
      } else {
        sets->push_back(OrThrow(store_->ReadPropertyContext(node_, Subs(), true)));
      }
      sets_ = std::move(sets);
    }
    return *sets_;
  }

  const PropList* SetAt(int set) {
    const auto& sets = Sets();
    return set < 0 || static_cast<size_t>(set) >= sets.size() ? nullptr : &sets[static_cast<size_t>(set)];
  }
  const Prop* EntryAt(int set, int index) {
    const PropList* list = SetAt(set);
    return list == nullptr || index < 0 || static_cast<size_t>(index) >= list->size()
               ? nullptr
               : &(*list)[static_cast<size_t>(index)];
  }

  // libpff's rule for finding an entry: a named property answers to its
  // number where the name-to-id map gives one, every other to its id; the
  // value type must match unless `anyType`. A value of a type the format
  // does not define is listed among the entries but never found.
  const Prop* Find(int set, uint32_t entryType, uint32_t valueType, bool anyType) {
    const PropList* list = SetAt(set);
    if (list == nullptr) return nullptr;
    auto keyOf = [this](const Prop& p) {
      if (p.id < 0x8000) return static_cast<uint32_t>(p.id);
      const pstformat::NamedProp* n = store_->Named(p.id);
      return n != nullptr && n->numeric ? n->number : static_cast<uint32_t>(p.id);
    };
    // The item's own values are looked up many times each: their keys are
    // worked out once and searched in a compact list.
    if (set == 0) {
      if (!keysBuilt_) {
        keys_.reserve(list->size());
        for (const auto& p : *list) keys_.push_back(keyOf(p));
        keysBuilt_ = true;
      }
      for (size_t k = 0; k < keys_.size(); ++k) {
        const Prop& p = (*list)[k];
        if (keys_[k] == entryType && (anyType || p.type == valueType) && pstformat::IsDefinedType(p.type)) return &p;
      }
      return nullptr;
    }
    for (const auto& p : *list) {
      if (keyOf(p) == entryType && (anyType || p.type == valueType) && pstformat::IsDefinedType(p.type)) return &p;
    }
    return nullptr;
  }

  Got TextOf(const Prop& p, int codepage, std::string& text) {
    if (p.empty() && IsText(p)) {
      text.clear();
      return Got::kValue;
    }
    if (p.empty() || !AsUtf8(*store_, p, codepage, text)) return Fail("value is no text");
    return Got::kValue;
  }

  int MessageCodepage() {
    // Asked for at every text of the message: looked up once.
    if (codepage_ > 0) return codepage_;
    int codepage = store_->asciiCodepage();
    for (uint32_t id : {0x3FFDu, 0x3FDEu}) {
      const Prop* p = Find(0, id, 0x0003, false);
      if (p != nullptr && p->size() == 4) {
        const int cp = static_cast<int>(pstformat::Get32(ValueOf(*store_, *p).data()));
        if (cp > 0) {
          codepage = cp;
          break;
        }
      }
    }
    codepage_ = codepage;
    return codepage;
  }

  const std::vector<Nid>& Attachments() {
    if (!attachmentsRead_) {
      attachments_ = OrThrow(pstformat::ReadAttachmentIds(*store_, Subs(), &attachmentColumns_));
      attachmentsRead_ = true;
    }
    return attachments_;
  }

  // The message's recipients table, read once.
  const std::shared_ptr<const std::vector<PropList>>& RecipientRows() {
    if (!recipientRows_) {
      pstformat::RecipientTable table;
      if (OrThrow(pstformat::ReadRecipientTable(*store_, Subs(), table))) {
        recipientSubs_ = std::move(table.subs);
      }
      recipientRows_ = std::make_shared<const std::vector<PropList>>(std::move(table.rows));
    }
    return recipientRows_;
  }

  // Where the attachment's data is: the value as stored, or for an object
  // the sub-node it names (read then).
  void LocateData() {
    if (dataLocated_) return;
    const Prop* p = Find(0, 0x3701, 0, true);
    hasData_ = p != nullptr;
    dataValue_ = nullptr;
    if (p != nullptr && p->type != 0x000D) {
      // The value itself, held by the item's record sets: no second copy.
      dataValue_ = p;
    } else if (p != nullptr && p->size() >= 4) {
      const Nid nid = pstformat::Get32(ValueOf(*store_, *p).data());
      hasData_ = false;
      for (const auto& s : Subs()) {
        if (s.nid != nid) continue;
        TakeDataBlocks(OrThrow(store_->ReadBlocks(s.data)));
        hasData_ = true;
      }
      dataRead_ = true;
    } else {
      hasData_ = false;
    }
    dataLocated_ = true;
  }

  // The data is kept as the blocks it was read in, never joined into one
  // value: an attachment's bytes are copied once, into the caller's buffer,
  // and no fresh memory of its size is faulted in for a copy made only to
  // be copied again.
  void TakeDataBlocks(std::vector<pstformat::Bytes> blocks) {
    for (pstformat::Bytes& block : blocks) {
      if (block.empty()) continue;
      dataSize_ += block.size();
      dataBlocks_.push_back(std::move(block));
    }
  }

  // Copies the next bytes of the data blocks to `buffer`; how many. Each
  // block goes as soon as it has been read whole.
  size_t CopyDataBlocks(uint8_t* buffer, size_t size) {
    size_t n = 0;
    while (n < size && dataBlock_ < dataBlocks_.size()) {
      pstformat::Bytes& block = dataBlocks_[dataBlock_];
      const size_t take = std::min(size - n, block.size() - blockOffset_);
      std::memcpy(buffer + n, block.data() + blockOffset_, take);
      n += take;
      blockOffset_ += take;
      if (blockOffset_ == block.size()) {
        pstformat::Bytes().swap(block);
        ++dataBlock_;
        blockOffset_ = 0;
      }
    }
    readOffset_ += n;
    return n;
  }

  // A folder's lists; null when the item is no folder.
  const std::vector<Nid>* Listed(List list) {
    if (kind_ != ItemKind::kFolder) {
      if (list != List::kSubItems) return nullptr;
      static const std::vector<Nid> kNoItems;
      return &kNoItems;
    }
    switch (list) {
      case List::kSubFolders:
        return &store_->Children(node_.nid, pstformat::kNidTypeNormalFolder);
      case List::kMessages:
        return &store_->Children(node_.nid, pstformat::kNidTypeNormalMessage);
      case List::kAssociated:
        return &Associated();
      case List::kSubItems:
        break;
    }
    // All sub-items as libpff keeps them: sub-folders, messages and
    // associated contents together, by node id.
    if (!subItemsRead_) {
      for (uint32_t type : {pstformat::kNidTypeNormalFolder, pstformat::kNidTypeNormalMessage, pstformat::kNidTypeAssocMessage}) {
        const auto& children = store_->Children(node_.nid, type);
        subItems_.insert(subItems_.end(), children.begin(), children.end());
      }
      std::sort(subItems_.begin(), subItems_.end());
      subItemsRead_ = true;
    }
    return &subItems_;
  }

  // A folder's associated contents as libpff lists them: the rows of its
  // associated contents table, whether or not their items can be read.
  const std::vector<Nid>& Associated() {
    if (!associatedRead_) {
      associated_ = OrThrow(pstformat::ReadAssociatedIds(*store_, node_.nid));
      associatedRead_ = true;
    }
    return associated_;
  }

  std::shared_ptr<const Store> store_;
  ItemKind kind_;
  NodeRef node_;
  Nid parent_ = 0;
  ItemRoute route_;
  std::string damage_;
  uint8_t prepared_ = 0;
  bool failed_ = false;
  std::string failure_;
  bool failureLoops_ = false;
  bool errorLoops_ = false;
  std::vector<NodeRef> subs_;
  bool subsRead_ = false;
  std::shared_ptr<const std::vector<PropList>> sets_;
  std::vector<uint32_t> keys_;
  bool keysBuilt_ = false;
  int codepage_ = 0;
  std::vector<Nid> attachments_;
  std::vector<uint32_t> attachmentColumns_;
  bool attachmentsRead_ = false;
  std::shared_ptr<const std::vector<PropList>> recipientRows_;
  std::vector<NodeRef> recipientSubs_;
  std::vector<Nid> associated_;
  bool associatedRead_ = false;
  std::vector<Nid> subItems_;
  bool subItemsRead_ = false;
  bool dataLocated_ = false;
  bool hasData_ = false;
  const Prop* dataValue_ = nullptr;  // the value itself, unless the data is an object's
  bool dataRead_ = false;             // the blocks below are the data
  std::vector<pstformat::Bytes> dataBlocks_;
  uint64_t dataSize_ = 0;  // the blocks' bytes in all, those read out too
  size_t dataBlock_ = 0;   // the block read next, from blockOffset_
  size_t blockOffset_ = 0;
  uint64_t readOffset_ = 0;
};

class NativeSource final : public ArchiveSource {
 public:
  explicit NativeSource(std::shared_ptr<const Store> store) : store_(std::move(store)) {}

  Got MessageStore(SourceItemPtr& store) override { return NodeItem(pstformat::kNidMessageStore, store); }
  Got RootFolder(SourceItemPtr& root) override { return NodeItem(pstformat::kNidRootFolder, root); }
  Got ItemById(uint32_t id, SourceItemPtr& item) override {
    NodeRef node;
    if (!store_->FindNode(id, node)) return Got::kNone;
    return NodeItem(id, item);
  }

  bool Corrupted() override { return store_->corrupted(); }
  int AsciiCodepage() override { return store_->asciiCodepage(); }
  bool ReadsConcurrently() const override { return true; }

  // A file whose every node has its parent has no orphans; anything more
  // is the recovery scan's, which this reader does not run.
  Got OrphanCount(int& count) override {
    if (store_->unparentedNodes() != 0) return Fail(kNoScan);
    count = 0;
    return Got::kValue;
  }
  Got Orphan(int, SourceItemPtr&) override { return Fail(kNoScan); }
  Got RecoverItems(uint8_t) override { return Fail(kNoScan); }
  Got RecoveredCount(int&) override { return Fail(kNoScan); }
  Got Recovered(int, SourceItemPtr&) override { return Fail(kNoScan); }
  Got ScanProgress(uint64_t&, uint64_t&) override { return Fail(kNoScan); }
  Got ZeroFilledBlocks(uint64_t&) override { return Fail(kNoScan); }
  void SignalAbort() override {}  // nothing of ours runs long

  size_t NodeCount() const { return store_->nodeCount(); }

 private:
  static constexpr char kNoScan[] = "our reader runs no recovery scan";

  Got NodeItem(Nid nid, SourceItemPtr& out) {
    try {
      out = Item::OfNode(store_, nid, 0);
      return Got::kValue;
    } catch (const std::exception& e) {
      return Fail(e.what());
    }
  }

  std::shared_ptr<const Store> store_;
};

}  // namespace

size_t NativeNodeCount(const ArchiveSource& source) {
  const auto* native = dynamic_cast<const NativeSource*>(&source);
  return native != nullptr ? native->NodeCount() : 0;
}

ArchiveSourcePtr OpenNativeSource(const std::string& path, std::string& error, std::string* damage, bool* loop) {
  if (loop != nullptr) *loop = false;
  try {
    auto store = std::make_shared<Store>();
    const pstformat::BlockDamageNotes notes;
    if (const pstformat::Status opened = store->Open(path); !opened) {
      error = opened.text();
      if (loop != nullptr) *loop = opened.loops();
      return nullptr;
    }
    if (damage != nullptr) *damage = notes.first().empty() ? store->blockTreeDamage() : notes.first();
    return std::make_unique<NativeSource>(std::move(store));
  } catch (const std::exception& e) {
    // Memory for the file's index, which a damaged file may ask too much of.
    error = e.what();
    return nullptr;
  }
}

bool IsTypeOfClass(uint8_t type) {
  return std::any_of(std::begin(kClassRules), std::end(kClassRules),
                     [type](const ClassRule& rule) { return rule.type == type; });
}

}  // namespace tovrin
