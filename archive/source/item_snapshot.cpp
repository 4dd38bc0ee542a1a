#include "archive/source/item_snapshot.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/source/source_text.h"

namespace tovrin {
namespace {

// The bytes:
//   version byte (kVersion)
//   varint n, then n texts (varint length, bytes): every text, value and
//     error text of the snapshot once, referred to by index
//   the item
// An item: its answers in the order of their keys (call, a, b), each once,
// then a kEnd byte. An answer:
//   call byte, varint a, varint b (the read's arguments, by the call),
//   got byte (Got), then
//     failed: varint text index (the error text)
//     value: the value, by the call's kind (Kind below): a varint
//       number (a signed one as its 64-bit two's complement); a text
//       index; the item handed out, in full; for the attachment columns
//       a varint count and the tags; for an entry its type, value type
//       and size (varints) and a flags byte (kNamed, kNumeric), then for
//       a named one its number, 16 GUID bytes, rank and text index; for
//       the data stream its text index, how it ended (kDataEnded,
//       kDataFailed) and for a failure its text index
// Nothing follows the item. A call byte with kAbsent set is the answer to
// the reads of that call that no other answer is for: `a` says which set or
// list (kAnySet: a set index beyond the last, kNegativeSet: below 0), `b`
// which reads (kBeyond: an index beyond the last or an entry type the set
// does not hold, kNegative: an index below 0). A failed one carries, after
// its text, where in the text the number it was asked for stands (varint
// offset + 1, 0 for nowhere, then varint length): the answer to another
// number of the same kind says that number there, as libpff's texts do.
constexpr uint8_t kVersion = 1;
constexpr uint8_t kAbsent = 0x80;
constexpr uint32_t kAnySet = 0xFFFFFFFF;
constexpr uint32_t kNegativeSet = 0xFFFFFFFE;
constexpr uint32_t kBeyond = 0;
constexpr uint32_t kNegative = 1;

enum Call : uint8_t {
  kEnd = 0,  // the item's answers end
  kType,
  kIdentifier,
  kParentIdentifier,
  kCount,  // a: list
  kChild,  // a: list, b: index
  kFolderName,
  kValue32,  // a: set, b: entry type (and the getters up to kBinary)
  kValue32Any,
  kFiletime,
  kFiletimeAny,
  kString,
  kBinarySize,
  kBinary,
  kMessageString,  // b: entry type
  kPlainBody,
  kHtmlBody,
  kRecipients,
  kAttachmentCount,
  kAttachment,  // b: index
  kAttachmentColumns,
  kAttachmentType,
  kDataSize,
  kData,  // the data stream: text index of its bytes, how it ended
  kAttachedMessage,
  kRecordSetCount,
  kEntryCount,  // a: set
  kEntry,       // a: set, b: index
  kEntryData,   // a: set, b: index
  kLastCall = kEntryData,
};

enum class Kind { kNumber, kText, kItem, kColumns, kEntry, kData };

Kind KindOf(uint8_t call) {
  switch (call & ~kAbsent) {
    case kFolderName:
    case kString:
    case kBinary:
    case kMessageString:
    case kPlainBody:
    case kHtmlBody:
    case kEntryData:
      return Kind::kText;
    case kChild:
    case kRecipients:
    case kAttachment:
    case kAttachedMessage:
      return Kind::kItem;
    case kAttachmentColumns:
      return Kind::kColumns;
    case kEntry:
      return Kind::kEntry;
    case kData:
      return Kind::kData;
    default:
      return Kind::kNumber;
  }
}

// The calls whose reads beyond what was recorded have an kAbsent answer.
bool HasAbsent(uint8_t call) {
  switch (call) {
    case kChild:
    case kValue32:
    case kValue32Any:
    case kFiletime:
    case kFiletimeAny:
    case kString:
    case kBinarySize:
    case kBinary:
    case kMessageString:
    case kAttachment:
    case kEntryCount:
    case kEntry:
    case kEntryData:
      return true;
    default:
      return false;
  }
}

// How the data stream ended.
constexpr uint8_t kDataEnded = 0;   // ReadData answered 0
constexpr uint8_t kDataFailed = 1;  // ReadData answered -1, with a text

constexpr uint8_t kNamed = 1;
constexpr uint8_t kNumeric = 2;

constexpr size_t kDataPiece = 64 * 1024;

void PutVarint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// Signed values (counts, which a damaged item may give negative) are kept
// as their 64-bit two's complement.
uint64_t FromInt(int value) { return static_cast<uint64_t>(static_cast<int64_t>(value)); }

// Reads an item whole and writes its snapshot (the format above).
class Recorder {
 public:
  Recorder(const SnapshotLimits& limits, RecordShortcuts shortcuts, std::string& why)
      : limits_(limits), shortcuts_(shortcuts), maxAnswers_(limits.maxBytes / kSnapshotAnswerCost), why_(why) {}

  bool Record(SourceItem& item, std::string& out) {
    std::string body;
    if (!Item(item, 0, body)) return false;
    out.clear();
    out.reserve(1 + 10 + poolBytes_ + pool_.size() * 10 + body.size());
    out.push_back(static_cast<char>(kVersion));
    PutVarint(out, pool_.size());
    for (const std::string& text : pool_) {
      PutVarint(out, text.size());
      out += text;
    }
    out += body;
    return true;
  }

 private:
  // The item's answers, in the order of their keys, then kEnd, into `out`.
  bool Item(SourceItem& item, int depth, std::string& out) {
    if (depth > limits_.maxDepth) {
      return Refuse("the item nests more than " + std::to_string(limits_.maxDepth) + " levels deep");
    }
    frames_.emplace_back();
    const bool recorded = Answers(item, depth);
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    if (!recorded) return false;
    std::vector<Pending> answers = std::move(frame.answers);
    std::sort(answers.begin(), answers.end(), [](const Pending& x, const Pending& y) {
      return x.callAndA != y.callAndA ? x.callAndA < y.callAndA : x.b < y.b;
    });
    out.reserve(out.size() + frame.bytes.size() + 1);
    for (const Pending& answer : answers) out.append(frame.bytes, answer.at, answer.size);
    out.push_back(static_cast<char>(kEnd));
    ++inlineBytes_;
    return Within();
  }

  bool Answers(SourceItem& item, int depth) {
    uint8_t type = 0;
    const Got typed = item.Type(type);
    if (typed == Got::kValue && type == kSourceTypeFolder) return Refuse("a folder is not recorded");
    if (!Number(item, kType, 0, 0, typed, type)) return false;
    uint32_t id = 0;
    Got got = item.Identifier(id);
    if (!Number(item, kIdentifier, 0, 0, got, id)) return false;
    got = item.ParentIdentifier(id);
    if (!Number(item, kParentIdentifier, 0, 0, got, id)) return false;

    using List = SourceItem::List;
    for (List list : {List::kSubFolders, List::kMessages, List::kAssociated, List::kSubItems}) {
      const auto at = static_cast<uint32_t>(list);
      int count = 0;
      got = item.Count(list, count);
      if (!Number(item, kCount, at, 0, got, FromInt(count))) return false;
      // Each child, and an index beyond the last and one below 0.
      const int children = got == Got::kValue ? std::max(count, 0) : 0;
      for (int i = -1; i <= children; ++i) {
        SourceItemPtr child;
        got = item.Child(list, i, child);
        const bool absent = i < 0 || i == children;
        if (absent) varying_ = i;
        if (!Child(item, absent ? kChild | kAbsent : kChild, at,
                   !absent ? static_cast<uint32_t>(i) : i < 0 ? kNegative : kBeyond, got, child, depth)) {
          return false;
        }
      }
    }
    std::string text;
    got = item.FolderName(text);
    if (!Text(item, kFolderName, 0, 0, got, text)) return false;
    if (!Sets(item)) return false;
    got = item.PlainBody(text);
    if (!Text(item, kPlainBody, 0, 0, got, text)) return false;
    got = item.HtmlBody(text);
    if (!Text(item, kHtmlBody, 0, 0, got, text)) return false;

    SourceItemPtr child;
    got = item.Recipients(child);
    if (!Child(item, kRecipients, 0, 0, got, child, depth)) return false;
    int attachments = 0;
    got = item.AttachmentCount(attachments);
    if (!Number(item, kAttachmentCount, 0, 0, got, FromInt(attachments))) return false;
    attachments = got == Got::kValue ? std::max(attachments, 0) : 0;
    for (int i = -1; i <= attachments; ++i) {
      got = item.Attachment(i, child);
      const bool absent = i < 0 || i == attachments;
      if (absent) varying_ = i;
      if (!Child(item, absent ? kAttachment | kAbsent : kAttachment, 0,
                 !absent ? static_cast<uint32_t>(i) : i < 0 ? kNegative : kBeyond, got, child, depth)) {
        return false;
      }
    }
    std::vector<uint32_t> columns;
    got = item.AttachmentColumns(columns);
    const bool put = Put(item, kAttachmentColumns, 0, 0, got, [&](std::string& out) {
      PutVarint(out, columns.size());
      for (uint32_t tag : columns) PutVarint(out, tag);
    });
    if (!put) return false;
    AttachmentKind kind = AttachmentKind::kUnknown;
    got = item.AttachmentType(kind);
    if (!Number(item, kAttachmentType, 0, 0, got, static_cast<uint8_t>(kind))) return false;
    uint64_t size = 0;
    got = item.DataSize(size);
    if (!Number(item, kDataSize, 0, 0, got, size)) return false;
    if (!Data(item, got, size)) return false;
    got = item.AttachedMessage(child);
    return Child(item, kAttachedMessage, 0, 0, got, child, depth);
  }

  // Every record set and entry, and the typed getters for each set's entry
  // types and names' numbers; then the reads beyond them: an entry index
  // beyond a set's last and one below 0, an entry type a set does not hold,
  // and every read of a set index beyond the last and one below 0. Under
  // kLibpffItem the getters' answers for a set's types are derived from its
  // entries where they can be (Derive).
  bool Sets(SourceItem& item) {
    int sets = 0;
    Got got = item.RecordSetCount(sets);
    if (!Number(item, kRecordSetCount, 0, 0, got, FromInt(sets))) return false;
    sets = got == Got::kValue ? std::max(sets, 0) : 0;
    std::set<uint32_t> messageTypes;
    HeldSet messageEntries;
    bool messageDerives = false;
    for (int s = 0; s < sets; ++s) {
      const auto key = static_cast<uint32_t>(s);
      int entries = 0;
      got = item.EntryCount(s, entries);
      if (!Number(item, kEntryCount, key, 0, got, FromInt(entries))) return false;
      const bool counted = got == Got::kValue;
      bool allRead = counted;
      entries = counted ? std::max(entries, 0) : 0;
      std::set<uint32_t> types;
      HeldSet held;
      for (int e = -1; e <= entries; ++e) {
        const bool absent = e < 0 || e == entries;
        const uint8_t flag = absent ? kAbsent : 0;
        const uint32_t b = !absent ? static_cast<uint32_t>(e) : e < 0 ? kNegative : kBeyond;
        // An index not there of a set that is: libpff's answer as before.
        NotThere* entryNotThere = absent && counted ? &notThere_[0][e < 0 ? 0 : 1] : nullptr;
        NotThere* dataNotThere = absent && counted ? &notThere_[1][e < 0 ? 0 : 1] : nullptr;
        SourceEntry entry;
        std::string said;
        const Got read = Ask(item, entryNotThere, e, said, [&] { return item.Entry(s, e, entry); });
        if (absent) varying_ = e;
        if (!Put(said, kEntry | flag, key, b, read, [&](std::string& out) { PutEntry(out, entry); })) return false;
        if (read == Got::kValue && !absent) {
          types.insert(entry.entryType);
          if (entry.named && entry.name.numeric) types.insert(entry.name.number);
        }
        std::string data;
        got = Ask(item, dataNotThere, e, said, [&] { return item.EntryData(s, e, data); });
        if (absent) varying_ = e;
        const uint64_t text = got == Got::kValue ? Intern(std::move(data)) : 0;
        if (!Put(said, kEntryData | flag, key, b, got, [&](std::string& out) { PutVarint(out, text); })) return false;
        if (absent) continue;
        allRead = allRead && read == Got::kValue && got != Got::kFailed;
        if (allRead) held.entries.push_back({entry, got == Got::kValue ? std::optional<uint64_t>(text) : std::nullopt, {}});
      }
      Absent answers;
      if (!Getters(item, s, key, AbsentFrom(types), true, &answers)) return false;
      if (allRead) held.Index();
      // The shortcuts hold where a type the set does not hold answers
      // "nothing there" from every getter without anyType.
      const bool derives = shortcuts_ == RecordShortcuts::kLibpffItem && allRead && answers.NothingThere();
      for (uint32_t type : types) {
        if (!(derives ? Derive(item, s, key, type, held, answers.anyRefused) : Getters(item, s, key, type, false))) {
          return false;
        }
      }
      if (s == 0) {
        messageTypes = std::move(types);
        messageEntries = std::move(held);
        messageDerives = derives;
      }
    }
    // A set beyond the last and one below 0.
    for (const auto& [s, key] : {std::pair{sets, kAnySet}, std::pair{-1, kNegativeSet}}) {
      int entries = 0;
      got = item.EntryCount(s, entries);
      varying_ = s;
      if (!Number(item, kEntryCount | kAbsent, key, kBeyond, got, FromInt(entries))) return false;
      SourceEntry entry;
      got = item.Entry(s, 0, entry);
      varying_ = s;
      if (!Put(item, kEntry | kAbsent, key, kBeyond, got, [&](std::string& out) { PutEntry(out, entry); })) {
        return false;
      }
      std::string data;
      got = item.EntryData(s, 0, data);
      varying_ = s;
      if (!Text(item, kEntryData | kAbsent, key, kBeyond, got, data)) return false;
      if (!Getters(item, s, key, 0x0037, true)) return false;
    }
    // Message texts are set 0's; derived as String is where a type set 0
    // does not hold answers "nothing there" here too.
    std::string text;
    got = item.MessageString(AbsentFrom(messageTypes), text);
    if (!Text(item, kMessageString | kAbsent, 0, kBeyond, got, text)) return false;
    messageDerives = messageDerives && got == Got::kNone;
    for (uint32_t type : messageTypes) {
      if (messageDerives) {
        const Held* held = nullptr;
        const size_t count = messageEntries.Find(type, held);
        if (count == 0) continue;  // as a type set 0 does not hold
        if (count > 1) held = nullptr;
        // 8-bit text takes the message's code page: asked.
        if (held != nullptr && held->entry.valueType != 0x001E) {
          if (!DerivedText(kMessageString, 0, type, *held)) return false;
          continue;
        }
      }
      got = item.MessageString(type, text);
      if (!Text(item, kMessageString, 0, type, got, text)) return false;
    }
    return true;
  }

  // libpff's answer to an entry index below 0 or beyond the last of a set
  // that is there: a failure whose text says the index and nothing of the
  // set or the item (kLibpffItem). Learnt from the first such read of the
  // recording; `asking` once one was no failure.
  struct NotThere {
    std::optional<std::string> text;
    int index = 0;  // the one the text says
    bool asking = false;
  };
  // The read `ask` makes, or under kLibpffItem for an index not there
  // (`notThere` given) libpff's answer as learnt, its text saying `index`.
  // A failure's text to `said`.
  template <class Read>
  Got Ask(SourceItem& item, NotThere* notThere, int index, std::string& said, Read&& ask) {
    if (shortcuts_ != RecordShortcuts::kLibpffItem) notThere = nullptr;
    if (notThere != nullptr && notThere->text && !notThere->asking) {
      said = *notThere->text;
      if (const auto [at, length] = NumberIn(said, notThere->index); at != 0) {
        said.replace(at - 1, length, std::to_string(index));
      }
      return Got::kFailed;
    }
    const Got got = ask();
    said = got == Got::kFailed ? item.error() : std::string();
    if (notThere != nullptr && !notThere->asking) {
      notThere->asking = got != Got::kFailed;
      notThere->text = said;
      notThere->index = index;
    }
    return got;
  }

  static uint32_t AbsentFrom(const std::set<uint32_t>& types) {
    uint32_t type = 1;
    while (types.contains(type)) ++type;
    return type;
  }

  // An entry of a set as recorded, with its bytes' text index (none for an
  // empty value).
  struct Held {
    SourceEntry entry;
    std::optional<uint64_t> data;
    mutable std::optional<uint64_t> text;  // its UTF-16 text's, once converted
  };
  // A set's entries, and which a type finds.
  struct HeldSet {
    std::vector<Held> entries;
    std::vector<std::pair<uint32_t, size_t>> byType;  // (type it is found by, position), in order

    void Index() {
      for (size_t i = 0; i < entries.size(); ++i) {
        const SourceEntry& entry = entries[i].entry;
        // libpff finds a named entry by its name's number, one named by a
        // text not at all, any other by its type.
        if (!entry.named) byType.emplace_back(entry.entryType, i);
        if (entry.named && entry.name.numeric) byType.emplace_back(entry.name.number, i);
      }
      std::sort(byType.begin(), byType.end());
    }
    // How many entries `type` finds, and the first of them.
    size_t Find(uint32_t type, const Held*& first) const {
      const auto [from, to] = std::equal_range(byType.begin(), byType.end(), std::pair<uint32_t, size_t>(type, 0),
                                               [](const auto& x, const auto& y) { return x.first < y.first; });
      first = from != to ? &entries[from->second] : nullptr;
      return static_cast<size_t>(to - from);
    }
  };
  // What the getters answered for a type a set does not hold.
  struct Absent {
    Got value32 = Got::kFailed, filetime = Got::kFailed, string = Got::kFailed, binarySize = Got::kFailed,
        binary = Got::kFailed;
    // Both getters with anyType failed as libpff refuses that flag, which
    // it does before it looks at the set or the type.
    bool anyRefused = false;
    bool NothingThere() const {
      return value32 == Got::kNone && filetime == Got::kNone && string == Got::kNone && binarySize == Got::kNone &&
             binary == Got::kNone;
    }
  };
  static bool Refused(Got got, const std::string& error) {
    return got == Got::kFailed && error.find("unsupported flags") != std::string::npos;
  }

  // The typed getters of one entry type of set `s` derived from the set's
  // entries (kLibpffItem). A getter whose value type the entry does not
  // have answers as for a type the set does not hold: it is left out, and
  // the anyType ones too when libpff refuses them. A type two entries have,
  // a value whose size is not its type's, an empty binary value and 8-bit
  // text are asked.
  bool Derive(SourceItem& item, int s, uint32_t key, uint32_t type, const HeldSet& entries, bool anyRefused) {
    const Held* found = nullptr;
    const size_t count = entries.Find(type, found);
    if (count == 0) return true;
    if (count > 1) return Getters(item, s, key, type, false);
    const Held& held = *found;
    const uint32_t valueType = held.entry.valueType;
    const std::string_view data = held.data ? std::string_view(pool_[*held.data]) : std::string_view();
    const auto little = [&data] {
      uint64_t value = 0;
      for (size_t i = data.size(); i-- > 0;) value = value << 8 | static_cast<uint8_t>(data[i]);
      return value;
    };
    if (!anyRefused && (!Value32(item, s, key, type, true, false) || !Filetime(item, s, key, type, true, false))) {
      return false;
    }
    bool typed = true;
    if (valueType == 0x0003) {
      typed = data.size() == 4 ? Number(std::string_view(), kValue32, key, type, Got::kValue, little())
                               : Value32(item, s, key, type, false, false);
    } else if (valueType == 0x0040) {
      typed = data.size() == 8 ? Number(std::string_view(), kFiletime, key, type, Got::kValue, little())
                               : Filetime(item, s, key, type, false, false);
    } else if (valueType == 0x0102) {
      typed = held.data ? Number(std::string_view(), kBinarySize, key, type, Got::kValue, data.size()) &&
                              Put(std::string_view(), kBinary, key, type, Got::kValue,
                                  [&](std::string& out) { PutVarint(out, *held.data); })
                        : BinarySize(item, s, key, type, false) && Binary(item, s, key, type, false);
    }
    if (!typed) return false;
    return valueType == 0x001E ? String(item, s, key, type, false) : DerivedText(kString, key, type, held);
  }

  // String or MessageString of an entry of UTF-16 text or of no text, as
  // the libpff source converts it.
  bool DerivedText(uint8_t call, uint32_t a, uint32_t type, const Held& held) {
    if (held.entry.valueType != 0x001F) return Put(kValueIsNoText, call, a, type, Got::kFailed, [](std::string&) {});
    if (!held.text) {
      std::string text;
      if (held.data) {
        const std::string& bytes = pool_[*held.data];
        text = Utf16ToUtf8(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      }
      held.text = Intern(std::move(text));
    }
    const uint64_t index = *held.text;
    return Put(std::string_view(), call, a, type, Got::kValue, [&](std::string& out) { PutVarint(out, index); });
  }

  // The typed getters of one entry type of set `s` (kept under `key`); when
  // `absent`, the answers for every type the set does not hold (or for every
  // type of a set not there), told to `answers` when given.
  bool Getters(SourceItem& item, int s, uint32_t key, uint32_t type, bool absent, Absent* answers = nullptr) {
    Absent told;
    bool refused32 = false, refusedTime = false;
    if (!Value32(item, s, key, type, false, absent, &told.value32) ||
        !Filetime(item, s, key, type, false, absent, &told.filetime) ||
        !Value32(item, s, key, type, true, absent, nullptr, &refused32) ||
        !Filetime(item, s, key, type, true, absent, nullptr, &refusedTime)) {
      return false;
    }
    told.anyRefused = refused32 && refusedTime;
    if (!String(item, s, key, type, absent, &told.string) ||
        !BinarySize(item, s, key, type, absent, &told.binarySize) ||
        !Binary(item, s, key, type, absent, &told.binary)) {
      return false;
    }
    if (answers != nullptr) *answers = told;
    return true;
  }

  // One typed getter asked and its answer kept, its Got told to `asked`
  // when given. When `absent`, it is the answer for every type the set
  // does not hold (kept under kBeyond); only a set not there may say its
  // number.
  uint8_t Flagged(uint8_t call, bool absent) { return absent ? static_cast<uint8_t>(call | kAbsent) : call; }
  void Varies(int s, uint32_t key, bool absent) {
    if (absent && (key == kAnySet || key == kNegativeSet)) varying_ = s;
  }
  // With anyType, `refused` tells whether it was libpff's refusal of it;
  // under kLibpffItem, once refused it is not asked again while recording:
  // libpff refuses it before it looks at the item, the set or the type.
  bool Value32(SourceItem& item, int s, uint32_t key, uint32_t type, bool any, bool absent, Got* asked = nullptr,
               bool* refused = nullptr) {
    return Typed<uint32_t>(item, any ? kValue32Any : kValue32, refused32_, s, key, type, any, absent, asked, refused,
                           [&](uint32_t& value) { return item.Value32(s, type, value, any); });
  }
  bool Filetime(SourceItem& item, int s, uint32_t key, uint32_t type, bool any, bool absent, Got* asked = nullptr,
                bool* refused = nullptr) {
    return Typed<uint64_t>(item, any ? kFiletimeAny : kFiletime, refusedTime_, s, key, type, any, absent, asked,
                           refused, [&](uint64_t& value) { return item.Filetime(s, type, value, any); });
  }
  // The body of the two numeric getters above: `read` asks the item, and
  // `refusal` is that getter's kept refusal of anyType.
  template <class Value, class Read>
  bool Typed(SourceItem& item, uint8_t plain, std::optional<std::string>& refusal, int s, uint32_t key,
             uint32_t type, bool any, bool absent, Got* asked, bool* refused, Read&& read) {
    const uint8_t call = Flagged(plain, absent);
    if (any && refusal) return WasRefused(*refusal, call, s, key, type, absent, refused);
    Value value = 0;
    const Got got = read(value);
    if (asked != nullptr) *asked = got;
    if (any) Remember(got, item.error(), refusal, refused);
    Varies(s, key, absent);
    return Number(item, call, key, absent ? kBeyond : type, got, value);
  }
  void Remember(Got got, const std::string& error, std::optional<std::string>& refusal, bool* refused) {
    const bool was = Refused(got, error);
    if (refused != nullptr) *refused = was;
    if (was && shortcuts_ == RecordShortcuts::kLibpffItem) refusal = error;
  }
  bool WasRefused(const std::string& refusal, uint8_t call, int s, uint32_t key, uint32_t type, bool absent,
                  bool* refused) {
    if (refused != nullptr) *refused = true;
    Varies(s, key, absent);
    return Number(std::string_view(refusal), call, key, absent ? kBeyond : type, Got::kFailed, 0);
  }
  bool String(SourceItem& item, int s, uint32_t key, uint32_t type, bool absent, Got* asked = nullptr) {
    std::string text;
    const Got got = item.String(s, type, text);
    if (asked != nullptr) *asked = got;
    Varies(s, key, absent);
    return Text(item, Flagged(kString, absent), key, absent ? kBeyond : type, got, text);
  }
  bool BinarySize(SourceItem& item, int s, uint32_t key, uint32_t type, bool absent, Got* asked = nullptr) {
    size_t size = 0;
    const Got got = item.BinarySize(s, type, size);
    if (asked != nullptr) *asked = got;
    Varies(s, key, absent);
    return Number(item, Flagged(kBinarySize, absent), key, absent ? kBeyond : type, got, size);
  }
  bool Binary(SourceItem& item, int s, uint32_t key, uint32_t type, bool absent, Got* asked = nullptr) {
    std::vector<uint8_t> bytes;
    const Got got = item.Binary(s, type, bytes);
    if (asked != nullptr) *asked = got;
    Varies(s, key, absent);
    return Text(item, Flagged(kBinary, absent), key, absent ? kBeyond : type, got,
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }

  // The data stream to its end or its failure, read in pieces.
  bool Data(SourceItem& item, Got sized, uint64_t size) {
    std::string data;
    // Kept at the size it says, when that is within the bound, so that the
    // data takes its size once rather than up to twice in growing.
    const size_t room = limits_.maxBytes - std::min(limits_.maxBytes, poolBytes_ + inlineBytes_);
    if (sized == Got::kValue && size <= room) data.reserve(static_cast<size_t>(size));
    // One piece for the whole recording: most items have no data.
    std::vector<uint8_t>& piece = piece_;
    if (piece.empty()) piece.resize(kDataPiece);
    uint8_t ending = kDataEnded;
    for (;;) {
      const ssize_t read = item.ReadData(piece.data(), piece.size());
      if (read > static_cast<ssize_t>(piece.size())) {
        return Refuse("the item's data read answered more than it was asked");
      }
      if (read < 0) ending = kDataFailed;
      if (read <= 0) break;
      if (data.size() + static_cast<size_t>(read) > room) return Refuse(TooLarge());
      data.append(reinterpret_cast<const char*>(piece.data()), static_cast<size_t>(read));
    }
    const std::string failure = ending == kDataFailed ? item.error() : std::string();
    const uint64_t bytes = Intern(std::move(data));
    return Put(item, kData, 0, 0, Got::kValue, [&](std::string& out) {
      PutVarint(out, bytes);
      out.push_back(static_cast<char>(ending));
      if (ending == kDataFailed) PutVarint(out, Intern(failure));
    });
  }

  // One answer: its call, arguments and Got, a failure's text, and the
  // value `payload` writes. False past the bounds.
  template <class Payload>
  bool Put(SourceItem& item, uint8_t call, uint32_t a, uint32_t b, Got got, Payload&& payload) {
    return Put(item.error(), call, a, b, got, std::forward<Payload>(payload));
  }
  // As above, with the failure's text given (`error`, when it failed).
  template <class Payload>
  bool Put(std::string_view error, uint8_t call, uint32_t a, uint32_t b, Got got, Payload&& payload) {
    if (++answers_ > maxAnswers_) {
      return Refuse("the item's snapshot would hold more than " + std::to_string(maxAnswers_) + " answers");
    }
    Frame& frame = frames_.back();
    std::string& out = frame.bytes;
    const size_t start = out.size();
    out.push_back(static_cast<char>(call));
    PutVarint(out, a);
    PutVarint(out, b);
    out.push_back(static_cast<char>(got));
    const std::optional<int64_t> varying = std::exchange(varying_, std::nullopt);
    if (got == Got::kFailed) {
      PutVarint(out, Intern(error));
      if ((call & kAbsent) != 0) {
        const auto [at, length] = NumberIn(error, varying);
        PutVarint(out, at);
        if (at != 0) PutVarint(out, length);
      }
    }
    if (got == Got::kValue) payload(out);
    frame.answers.push_back({static_cast<uint64_t>(call) << 32 | a, b, start, out.size() - start});
    inlineBytes_ += out.size() - start;
    return Within();
  }
  bool Number(SourceItem& item, int call, uint32_t a, uint32_t b, Got got, uint64_t value) {
    return Put(item, static_cast<uint8_t>(call), a, b, got, [&](std::string& out) { PutVarint(out, value); });
  }
  bool Number(std::string_view error, int call, uint32_t a, uint32_t b, Got got, uint64_t value) {
    return Put(error, static_cast<uint8_t>(call), a, b, got, [&](std::string& out) { PutVarint(out, value); });
  }
  bool Text(SourceItem& item, int call, uint32_t a, uint32_t b, Got got, std::string_view text) {
    return Put(item, static_cast<uint8_t>(call), a, b, got, [&](std::string& out) { PutVarint(out, Intern(text)); });
  }
  // An item handed out, written in full after its answer. A read that says
  // it gave an item and gave none answers "nothing there".
  bool Child(SourceItem& item, int call, uint32_t a, uint32_t b, Got got, SourceItemPtr& child, int depth) {
    if (got == Got::kValue && child == nullptr) got = Got::kNone;
    if (!Put(item, static_cast<uint8_t>(call), a, b, got, [](std::string&) {})) return false;
    if (got != Got::kValue) return true;
    // Written right after the answer, the last of its item's so far (the
    // frames stay in place while the child's is added).
    Frame& frame = frames_.back();
    const size_t before = frame.bytes.size();
    const bool recorded = Item(*child, depth + 1, frame.bytes);
    child.reset();
    frame.answers.back().size += frame.bytes.size() - before;
    return recorded;
  }

  void PutEntry(std::string& out, const SourceEntry& entry) {
    PutVarint(out, entry.entryType);
    PutVarint(out, entry.valueType);
    PutVarint(out, entry.size);
    out.push_back(static_cast<char>((entry.named ? kNamed : 0) | (entry.name.numeric ? kNumeric : 0)));
    if (!entry.named) return;
    PutVarint(out, entry.name.number);
    out.append(reinterpret_cast<const char*>(entry.name.guid), sizeof entry.name.guid);
    PutVarint(out, entry.name.rank);
    PutVarint(out, Intern(entry.name.text));
  }

  // Where the last `number` in decimal stands in `text` as a number of its
  // own: offset + 1 and length, or 0.
  static std::pair<size_t, size_t> NumberIn(std::string_view text, std::optional<int64_t> number) {
    if (!number) return {0, 0};
    const std::string digits = std::to_string(*number);
    // Not part of a word or of another number ("0x0b", "10", "-1").
    auto inWord = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
    for (size_t at = text.rfind(digits); at != std::string::npos;
         at = at == 0 ? std::string::npos : text.rfind(digits, at - 1)) {
      const size_t after = at + digits.size();
      const bool alone = (at == 0 || (!inWord(text[at - 1]) && text[at - 1] != '-')) &&
                         (after == text.size() || !inWord(text[after]));
      if (alone) return {at + 1, digits.size()};
    }
    return {0, 0};
  }

  uint64_t Intern(std::string_view text) {
    if (const auto found = index_.find(text); found != index_.end()) return found->second;
    return Add(std::string(text));
  }
  uint64_t Intern(std::string&& text) {
    if (const auto found = index_.find(text); found != index_.end()) return found->second;
    return Add(std::move(text));
  }
  uint64_t Add(std::string&& text) {
    poolBytes_ += text.size();
    pool_.push_back(std::move(text));
    const uint64_t at = pool_.size() - 1;
    index_.emplace(pool_.back(), at);
    return at;
  }

  bool Within() { return poolBytes_ + inlineBytes_ <= limits_.maxBytes || Refuse(TooLarge()); }
  std::string TooLarge() const {
    return "the item's snapshot would take more than " + std::to_string(limits_.maxBytes) + " bytes";
  }
  bool Refuse(std::string why) {
    why_ = std::move(why);
    return false;
  }

  const SnapshotLimits& limits_;
  const RecordShortcuts shortcuts_;
  const uint64_t maxAnswers_;
  std::string& why_;
  // An answer written, kept with its key until its item ends: where its
  // bytes stand in its frame's.
  struct Pending {
    uint64_t callAndA = 0;
    uint32_t b = 0;
    size_t at = 0;
    size_t size = 0;
  };
  // An item's answers as written, in the order they were asked.
  struct Frame {
    std::string bytes;
    std::vector<Pending> answers;
  };
  std::vector<uint8_t> piece_;  // the data stream's pieces are read into
  // libpff's answers to Entry and EntryData (first) for an index below 0
  // and beyond the last (second) of a set that is there.
  NotThere notThere_[2][2];
  // libpff's refusal of anyType by each getter, once seen (kLibpffItem).
  std::optional<std::string> refused32_, refusedTime_;
  // The items being recorded, the innermost last; a deque keeps them in
  // place while nested ones come and go.
  std::deque<Frame> frames_;
  // Every text once: a deque keeps its elements in place, which the
  // index's views rely on.
  std::deque<std::string> pool_;
  std::unordered_map<std::string_view, uint64_t> index_;
  size_t poolBytes_ = 0;
  size_t inlineBytes_ = 0;  // the body's
  uint64_t answers_ = 0;
  // The number the next answer was asked for where it stands for many
  // (kAbsent): a text that says it says the number asked for on replay.
  std::optional<int64_t> varying_;
};

// A parsed snapshot, shared by every item of it.
struct Key {
  uint8_t call = 0;
  uint32_t a = 0;
  uint32_t b = 0;
};
struct Answer {
  Got got = Got::kNone;
  uint8_t ending = kDataEnded;  // kData
  uint32_t error = 0;           // text index, when failed
  uint64_t value = 0;           // the number, text index, node, entry or columns index, by the call's kind
  uint32_t failure = 0;         // kData: the failure's text index
  // kAbsent, failed: where the number asked for stands in the text (offset
  // + 1, 0 for nowhere) and how long it is there.
  uint32_t numberAt = 0;
  uint32_t numberLength = 0;
};
struct StoredEntry {
  uint32_t entryType = 0;
  uint32_t valueType = 0;
  uint64_t size = 0;
  uint8_t flags = 0;
  uint32_t number = 0;
  uint8_t guid[16] = {};
  uint16_t rank = 0;
  uint32_t text = 0;
};
// An answer's key as sorted: the call and `a` in one number, then `b`.
struct Slot {
  uint64_t callAndA = 0;
  uint32_t b = 0;
  uint32_t answer = 0;  // its index in the node's answers

  static uint64_t Of(uint8_t call, uint32_t a) { return static_cast<uint64_t>(call) << 32 | a; }
  bool operator<(const Slot& other) const {
    return callAndA != other.callAndA ? callAndA < other.callAndA : b < other.b;
  }
  bool SameKey(const Slot& other) const { return callAndA == other.callAndA && b == other.b; }
};
struct Node {
  std::vector<Answer> answers;  // as read
  std::vector<Slot> slots;      // by key
  std::vector<StoredEntry> entries;
  std::vector<std::vector<uint32_t>> columns;
  int sets = 0;  // the record sets recorded, as the recorder counted them

  const Answer* Find(const Key& key) const {
    const Slot wanted{Slot::Of(key.call, key.a), key.b, 0};
    const auto at = std::lower_bound(slots.begin(), slots.end(), wanted);
    return at != slots.end() && at->SameKey(wanted) ? &answers[at->answer] : nullptr;
  }
};
struct Snapshot {
  std::string bytes;
  std::vector<std::string_view> texts;
  std::deque<Node> nodes;  // in place: answers refer to them by index
};

class Parser {
 public:
  Parser(Snapshot& snapshot, const SnapshotLimits& limits, std::string& error)
      : snapshot_(snapshot), limits_(limits), maxAnswers_(limits.maxBytes / kSnapshotAnswerCost), error_(error) {}

  bool Parse() {
    const std::string& bytes = snapshot_.bytes;
    at_ = reinterpret_cast<const uint8_t*>(bytes.data());
    end_ = at_ + bytes.size();
    uint8_t version = 0;
    if (!Byte(version)) return false;
    if (version != kVersion) return Bad("unknown version " + std::to_string(version));
    uint64_t count = 0;
    if (!Varint(count)) return false;
    // Every text takes at least its length's byte.
    if (count > Left()) return Bad("more texts than bytes");
    snapshot_.texts.reserve(count);
    uint64_t total = 0;
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t size = 0;
      if (!Varint(size)) return false;
      if (size > Left()) return Bad("a text runs past the end");
      total += size;
      snapshot_.texts.emplace_back(reinterpret_cast<const char*>(at_), size);
      at_ += size;
    }
    if (total > limits_.maxBytes) return Bad("texts beyond the size bound");
    uint64_t root = 0;
    if (!Item(0, root)) return false;
    if (at_ != end_) return Bad("bytes after the item");
    return true;
  }

 private:
  bool Item(int depth, uint64_t& index) {
    if (depth > limits_.maxDepth) return Bad("items nest more than " + std::to_string(limits_.maxDepth) + " levels");
    index = snapshot_.nodes.size();
    Node& node = snapshot_.nodes.emplace_back();
    for (;;) {
      uint8_t call = 0;
      if (!Byte(call)) return false;
      if (call == kEnd) break;
      const uint8_t base = call & static_cast<uint8_t>(~kAbsent);
      if (base == kEnd || base > kLastCall || (call != base && !HasAbsent(base))) {
        return Bad("unknown read " + std::to_string(call));
      }
      if (++answers_ > maxAnswers_) return Bad("more answers than the bound");
      Key key{call, 0, 0};
      uint8_t got = 0;
      if (!Varint32(key.a) || !Varint32(key.b) || !Byte(got)) return false;
      if (got > static_cast<uint8_t>(Got::kFailed)) return Bad("unknown answer " + std::to_string(got));
      // Arguments a read does not take are 0, so that no list is answered
      // (and checked below) under two keys.
      if (!ArgumentsInPlace(key)) return Bad("a read's arguments out of place");
      // In the order of their keys, each once: looked up as they stand.
      const Slot slot{Slot::Of(key.call, key.a), key.b, static_cast<uint32_t>(node.answers.size())};
      if (!node.slots.empty() && !(node.slots.back() < slot)) return Bad("answers out of order");
      Answer answer;
      answer.got = static_cast<Got>(got);
      if (answer.got == Got::kFailed && !Failure(call, answer)) return false;
      // `node` stays in place while the nested items are added (a deque).
      if (answer.got == Got::kValue && !Value(node, call, depth, answer)) return false;
      if (KindOf(call) == Kind::kData && answer.got != Got::kValue) return Bad("a data stream without its bytes");
      node.slots.push_back(slot);
      node.answers.push_back(answer);
    }
    // Every count is the number of answers recorded for its list: one
    // beyond them is no snapshot's, and would have a reader loop far past
    // what the bytes hold.
    for (const Slot& slot : node.slots) {
      const Answer& answer = node.answers[slot.answer];
      const Key key{static_cast<uint8_t>(slot.callAndA >> 32), static_cast<uint32_t>(slot.callAndA), slot.b};
      if (answer.got != Got::kValue) continue;
      const int64_t count = static_cast<int64_t>(answer.value);
      if (count <= 0) continue;
      uint8_t listed = 0;
      uint32_t a = 0;
      switch (key.call) {
        case kCount:
          listed = kChild;
          a = key.a;
          break;
        case kAttachmentCount:
          listed = kAttachment;
          break;
        case kRecordSetCount:
          listed = kEntryCount;
          break;
        case kEntryCount:
          listed = kEntry;
          a = key.a;
          break;
        default:
          continue;
      }
      if (static_cast<uint64_t>(count) > node.answers.size()) return Bad("a count beyond its answers");
      for (int64_t i = 0; i < count; ++i) {
        const auto at = static_cast<uint32_t>(i);
        if (node.Find(listed == kEntryCount ? Key{listed, at, 0} : Key{listed, a, at}) == nullptr) {
          return Bad("a count beyond its answers");
        }
      }
    }
    if (const Answer* sets = node.Find({kRecordSetCount, 0, 0}); sets != nullptr && sets->got == Got::kValue) {
      node.sets = static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(sets->value), 0, INT32_MAX));
    }
    return true;
  }

  static bool ArgumentsInPlace(const Key& key) {
    constexpr uint32_t kLists = 4;
    switch (key.call) {
      case kCount:
        return key.a < kLists && key.b == 0;
      case kChild:
      case kChild | kAbsent:
        return key.a < kLists;
      case kEntryCount:
        return key.b == 0;
      case kValue32:
      case kValue32Any:
      case kFiletime:
      case kFiletimeAny:
      case kString:
      case kBinarySize:
      case kBinary:
      case kEntry:
      case kEntryData:
        return true;
      case kMessageString:
      case kAttachment:
        return key.a == 0;
      default:
        // The answers for what is not there name which (kBeyond,
        // kNegative); the reads without arguments have none.
        return (key.call & kAbsent) != 0 ? key.b <= kNegative : key.a == 0 && key.b == 0;
    }
  }

  bool Value(Node& node, uint8_t call, int depth, Answer& answer) {
    switch (KindOf(call)) {
      case Kind::kNumber:
        return Varint(answer.value);
      case Kind::kText: {
        uint32_t text = 0;
        if (!TextIndex(text)) return false;
        answer.value = text;
        return true;
      }
      case Kind::kItem:
        return Item(depth + 1, answer.value);
      case Kind::kColumns: {
        uint64_t count = 0;
        if (!Varint(count)) return false;
        if (count > Left()) return Bad("more columns than bytes");
        std::vector<uint32_t> columns(count);
        for (uint32_t& tag : columns) {
          if (!Varint32(tag)) return false;
        }
        answer.value = node.columns.size();
        node.columns.push_back(std::move(columns));
        return true;
      }
      case Kind::kEntry: {
        StoredEntry entry;
        uint32_t rank = 0;
        if (!Varint32(entry.entryType) || !Varint32(entry.valueType) || !Varint(entry.size) || !Byte(entry.flags)) {
          return false;
        }
        if ((entry.flags & kNamed) != 0) {
          if (!Varint32(entry.number) || Left() < sizeof entry.guid) return Bad("an entry's name runs past the end");
          std::memcpy(entry.guid, at_, sizeof entry.guid);
          at_ += sizeof entry.guid;
          if (!Varint32(rank) || !TextIndex(entry.text)) return false;
          if (rank > UINT16_MAX) return Bad("a name's rank out of range");
          entry.rank = static_cast<uint16_t>(rank);
        }
        answer.value = node.entries.size();
        node.entries.push_back(entry);
        return true;
      }
      case Kind::kData: {
        uint32_t bytes = 0;
        if (!TextIndex(bytes) || !Byte(answer.ending)) return false;
        answer.value = bytes;
        if (answer.ending == kDataFailed) return TextIndex(answer.failure);
        return answer.ending == kDataEnded || Bad("a data stream's unknown ending");
      }
    }
    return Bad("unknown value");
  }

  size_t Left() const { return static_cast<size_t>(end_ - at_); }
  bool Byte(uint8_t& value) {
    if (at_ == end_) return Bad("the bytes end early");
    value = *at_++;
    return true;
  }
  bool Varint(uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      uint8_t byte = 0;
      if (!Byte(byte)) return false;
      if (shift == 63 && byte > 1) return Bad("a number out of range");
      value |= static_cast<uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return true;
    }
    return Bad("a number out of range");
  }
  bool Varint32(uint32_t& value) {
    uint64_t wide = 0;
    if (!Varint(wide)) return false;
    if (wide > UINT32_MAX) return Bad("a number out of range");
    value = static_cast<uint32_t>(wide);
    return true;
  }
  bool Failure(uint8_t call, Answer& answer) {
    if (!TextIndex(answer.error)) return false;
    if ((call & kAbsent) == 0) return true;
    if (!Varint32(answer.numberAt)) return false;
    if (answer.numberAt == 0) return true;
    if (!Varint32(answer.numberLength)) return false;
    const size_t size = snapshot_.texts[answer.error].size();
    if (answer.numberAt - 1 > size || answer.numberLength > size - (answer.numberAt - 1)) {
      return Bad("a number's place beyond its text");
    }
    return true;
  }
  bool TextIndex(uint32_t& index) {
    if (!Varint32(index)) return false;
    return index < snapshot_.texts.size() || Bad("a text index out of range");
  }
  bool Bad(const std::string& what) {
    if (error_.empty()) error_ = "not a sound item snapshot: " + what;
    return false;
  }

  Snapshot& snapshot_;
  const SnapshotLimits& limits_;
  const uint64_t maxAnswers_;
  std::string& error_;
  const uint8_t* at_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint64_t answers_ = 0;
};

constexpr char kNoAnswer[] = "the item's snapshot holds no answer to this read";

// An item answering from a parsed snapshot.
class SnapshotItem final : public SourceItem {
 public:
  SnapshotItem(std::shared_ptr<const Snapshot> snapshot, const Node& node)
      : snapshot_(std::move(snapshot)), node_(node) {}

  Got Type(uint8_t& type) override { return Number(Only(kType), type); }
  Got Identifier(uint32_t& id) override { return Number(Only(kIdentifier), id); }
  Got ParentIdentifier(uint32_t& id) override { return Number(Only(kParentIdentifier), id); }

  Got Count(List list, int& count) override { return Number({node_.Find({kCount, static_cast<uint32_t>(list), 0})}, count); }
  Got Child(List list, int index, SourceItemPtr& child) override {
    return Item(Indexed(kChild, static_cast<uint32_t>(list), index), child);
  }
  Got FolderName(std::string& name) override { return Text(Only(kFolderName), name); }

  Got Value32(int set, uint32_t entryType, uint32_t& value, bool anyType) override {
    return Number(ByType(anyType ? kValue32Any : kValue32, set, entryType), value);
  }
  Got Filetime(int set, uint32_t entryType, uint64_t& value, bool anyType) override {
    return Number(ByType(anyType ? kFiletimeAny : kFiletime, set, entryType), value);
  }
  Got String(int set, uint32_t entryType, std::string& text) override {
    return Text(ByType(kString, set, entryType), text);
  }
  Got BinarySize(int set, uint32_t entryType, size_t& size) override {
    return Number(ByType(kBinarySize, set, entryType), size);
  }
  Got Binary(int set, uint32_t entryType, std::vector<uint8_t>& data) override {
    const Found found = ByType(kBinary, set, entryType);
    const Got got = Answered(found);
    if (got == Got::kValue) {
      const std::string_view bytes = TextOf(found.answer->value);
      data.assign(bytes.begin(), bytes.end());
    }
    return got;
  }

  Got MessageString(uint32_t entryType, std::string& text) override {
    const Answer* answer = node_.Find({kMessageString, 0, entryType});
    return Text({answer != nullptr ? answer : node_.Find({kMessageString | kAbsent, 0, kBeyond})}, text);
  }
  Got PlainBody(std::string& text) override { return Text(Only(kPlainBody), text); }
  Got HtmlBody(std::string& text) override { return Text(Only(kHtmlBody), text); }

  Got Recipients(SourceItemPtr& recipients) override { return Item(Only(kRecipients), recipients); }
  Got AttachmentCount(int& count) override { return Number(Only(kAttachmentCount), count); }
  Got Attachment(int index, SourceItemPtr& attachment) override {
    return Item(Indexed(kAttachment, 0, index), attachment);
  }
  Got AttachmentColumns(std::vector<uint32_t>& tags) override {
    const Found found = Only(kAttachmentColumns);
    const Got got = Answered(found);
    if (got == Got::kValue) tags = node_.columns[found.answer->value];
    return got;
  }

  Got AttachmentType(AttachmentKind& kind) override {
    uint8_t stored = 0;
    const Got got = Number(Only(kAttachmentType), stored);
    if (got == Got::kValue) {
      const auto known = static_cast<AttachmentKind>(stored);
      kind = known == AttachmentKind::kData || known == AttachmentKind::kReference || known == AttachmentKind::kMessage
                 ? known
                 : AttachmentKind::kUnknown;
    }
    return got;
  }
  Got DataSize(uint64_t& size) override { return Number(Only(kDataSize), size); }
  ssize_t ReadData(uint8_t* buffer, size_t size) override {
    const Answer* answer = node_.Find({kData, 0, 0});
    if (answer == nullptr) {
      Fail(kNoAnswer);
      return -1;
    }
    const std::string_view data = TextOf(answer->value);
    if (read_ < data.size()) {
      const size_t n = std::min({size, data.size() - read_, static_cast<size_t>(SSIZE_MAX)});
      if (n > 0) std::memcpy(buffer, data.data() + read_, n);
      read_ += n;
      return static_cast<ssize_t>(n);
    }
    if (answer->ending == kDataEnded) return 0;
    Fail(std::string(TextOf(answer->failure)));
    return -1;
  }
  Got AttachedMessage(SourceItemPtr& message) override { return Item(Only(kAttachedMessage), message); }

  Got RecordSetCount(int& count) override { return Number(Only(kRecordSetCount), count); }
  Got EntryCount(int set, int& count) override {
    if (const Found beyond = SetNotThere(kEntryCount, set); beyond.asked) return Number(beyond, count);
    return Number({node_.Find({kEntryCount, static_cast<uint32_t>(set), 0})}, count);
  }
  Got Entry(int set, int index, SourceEntry& entry) override {
    const Found found = ByIndex(kEntry, set, index);
    const Got got = Answered(found);
    if (got != Got::kValue) return got;
    const StoredEntry& stored = node_.entries[found.answer->value];
    entry = SourceEntry{};
    entry.entryType = stored.entryType;
    entry.valueType = stored.valueType;
    entry.size = static_cast<size_t>(stored.size);
    entry.named = (stored.flags & kNamed) != 0;
    entry.name.numeric = (stored.flags & kNumeric) != 0;
    if (entry.named) {
      entry.name.number = stored.number;
      std::memcpy(entry.name.guid, stored.guid, sizeof entry.name.guid);
      entry.name.rank = stored.rank;
      entry.name.text = TextOf(stored.text);
    }
    return got;
  }
  Got EntryData(int set, int index, std::string& data) override { return Text(ByIndex(kEntryData, set, index), data); }

 private:
  // An answer, and the number it was asked for where its text may say it.
  struct Found {
    Found(const Answer* found = nullptr, std::optional<int64_t> number = std::nullopt) : answer(found), asked(number) {}
    const Answer* answer;
    std::optional<int64_t> asked;
  };

  Found Only(uint8_t call) const { return {node_.Find({call, 0, 0})}; }

  // The answer for `index` of a list, else the list's for an index not there.
  Found Indexed(uint8_t call, uint32_t a, int index) const {
    if (index >= 0) {
      if (const Answer* answer = node_.Find({call, a, static_cast<uint32_t>(index)})) return {answer};
    }
    return {node_.Find({static_cast<uint8_t>(call | kAbsent), a, index < 0 ? kNegative : kBeyond}), index};
  }
  // For a set index not there, the answer for such a set (`asked` set);
  // nothing otherwise.
  Found SetNotThere(uint8_t call, int set) const {
    if (set >= 0 && set < node_.sets) return {};
    return {node_.Find({static_cast<uint8_t>(call | kAbsent), set < 0 ? kNegativeSet : kAnySet, kBeyond}), set};
  }
  Found ByType(uint8_t call, int set, uint32_t entryType) const {
    if (Found beyond = SetNotThere(call, set); beyond.asked) return beyond;
    const auto a = static_cast<uint32_t>(set);
    if (const Answer* answer = node_.Find({call, a, entryType})) return {answer};
    return {node_.Find({static_cast<uint8_t>(call | kAbsent), a, kBeyond})};
  }
  Found ByIndex(uint8_t call, int set, int index) const {
    if (Found beyond = SetNotThere(call, set); beyond.asked) return beyond;
    return Indexed(call, static_cast<uint32_t>(set), index);
  }

  std::string_view TextOf(uint64_t index) const { return snapshot_->texts[index]; }

  // The answer's Got; when it failed, its text, saying the number asked for
  // where the recorded text said the one recorded.
  Got Answered(const Found& found) {
    const Answer* answer = found.answer;
    if (answer == nullptr) return Fail(kNoAnswer);
    if (answer->got != Got::kFailed) return answer->got;
    std::string text(TextOf(answer->error));
    if (answer->numberAt != 0 && found.asked) {
      text.replace(answer->numberAt - 1, answer->numberLength, std::to_string(*found.asked));
    }
    return Fail(std::move(text));
  }
  template <class T>
  Got Number(const Found& found, T& value) {
    const Got got = Answered(found);
    // Signed values were kept as their 64-bit two's complement.
    if (got == Got::kValue) value = static_cast<T>(found.answer->value);
    return got;
  }
  Got Text(const Found& found, std::string& text) {
    const Got got = Answered(found);
    if (got == Got::kValue) text = TextOf(found.answer->value);
    return got;
  }
  Got Item(const Found& found, SourceItemPtr& item) {
    const Got got = Answered(found);
    if (got == Got::kValue) item = std::make_unique<SnapshotItem>(snapshot_, snapshot_->nodes[found.answer->value]);
    return got;
  }

  const std::shared_ptr<const Snapshot> snapshot_;
  const Node& node_;
  size_t read_ = 0;  // where ReadData goes on
};

}  // namespace

bool RecordItem(SourceItem& live, const SnapshotLimits& limits, std::string& out, std::string& why,
                RecordShortcuts shortcuts) {
  return Recorder(limits, shortcuts, why).Record(live, out);
}

SourceItemPtr ParseItemSnapshot(std::string_view bytes, std::string& error, const SnapshotLimits& limits) {
  error.clear();
  // Texts and answers are bounded by the limits; what the bytes add to them
  // (lengths, calls, arguments) is a few bytes each.
  if (bytes.size() > limits.maxBytes + limits.maxBytes / 2 + 64) {
    error = "not a sound item snapshot: more bytes than the size bound";
    return nullptr;
  }
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->bytes.assign(bytes);
  if (!Parser(*snapshot, limits, error).Parse()) return nullptr;
  const Node& root = snapshot->nodes.front();
  return std::make_unique<SnapshotItem>(std::move(snapshot), root);
}

}  // namespace tovrin
