// The reader's C interface: libpff's entry points with libpff's signatures
// and meaning (1 success, 0 nothing there, -1 failure with an error object;
// text sizes include the terminating zero byte; UTF-8 text).
//
// A file this reader refuses, or whose recovery scan is asked for, is handed
// to the system's libpff: the handle then wraps libpff's own, every call on
// it and on the items it gives goes there, and the file reports the handover
// through tamberlyn_pff_file_handed_over so that the engine can log it.
#include <dlfcn.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "archive/reader/pff_model.h"

#define PFF_EXPORT extern "C" __attribute__((visibility("default")))

namespace pffr {
namespace {

using Handle = intptr_t;

// ---- the system library, for files handed over -------------------------
struct SysApi {
  bool tried = false;
  void* module = nullptr;
  int (*file_initialize)(Handle**, Handle**) = nullptr;
  int (*file_free)(Handle**, Handle**) = nullptr;
  int (*file_open)(Handle*, const char*, int, Handle**) = nullptr;
  int (*file_close)(Handle*, Handle**) = nullptr;
  void (*error_free)(Handle**) = nullptr;
  int (*error_sprint)(Handle*, char*, size_t) = nullptr;
  int (*access_read)() = nullptr;
};

std::mutex gSysLock;
SysApi gSys;
// Held across every call into the system's libpff: this reader's own items
// may be read on several threads at once, and items it hands over then
// reach the system's library from those threads too.
std::recursive_mutex gSysCalls;
using SysHold = std::lock_guard<std::recursive_mutex>;
std::string gSysName = "libpff.so.1";

void* SysSymbol(const char* name) { return gSys.module == nullptr ? nullptr : dlsym(gSys.module, name); }

template <class F>
F SysFn(const char* name) {
  F f = nullptr;
  void* s = SysSymbol(name);
  std::memcpy(&f, &s, sizeof f);
  return f;
}

// ---- faults in the system's library -----------------------------------------
// The engine's fault guard, handed over through tamberlyn_pff_set_fault_guard:
// it runs `step(context)` and returns 1, or 0 when the step faulted (the
// engine has then counted and logged the fault under `place`).
using FaultGuard = int (*)(void (*step)(void*), void* context, const char* place);
std::atomic<FaultGuard> gFaultGuard{nullptr};

// What a call that faulted in the system's libpff fails with.
constexpr char kSysFault[] = ": the system's libpff faulted on damaged data";

// Runs `calls` under the engine's fault guard. Every call into the system's
// libpff is made through here, inside the scope of gSysCalls: a fault in
// that library, which can meet damaged data, ends `calls` and comes back
// here, still inside the scope, so the lock is released as on any other
// return and is never left held by a step that a fault abandoned. `calls`
// only calls into the system's libpff: it makes no C++ object and takes no
// lock, since a fault runs no destructor. False when it faulted.
template <class F>
bool SysGuard(const char* place, F&& calls) {
  const FaultGuard guard = gFaultGuard.load(std::memory_order_acquire);
  if (guard == nullptr) {
    calls();
    return true;
  }
  using Calls = std::remove_reference_t<F>;
  return guard([](void* context) { (*static_cast<Calls*>(context))(); }, &calls, place) == 1;
}

bool LoadSys() {
  std::lock_guard<std::mutex> hold(gSysLock);
  if (gSys.tried) return gSys.module != nullptr;
  gSys.tried = true;
  if (gSysName.empty()) return false;  // no library behind this one
  // Its own symbols first: this library exports the same names.
  gSys.module = dlopen(gSysName.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
  if (gSys.module == nullptr) return false;
  gSys.file_initialize = SysFn<decltype(gSys.file_initialize)>("libpff_file_initialize");
  gSys.file_free = SysFn<decltype(gSys.file_free)>("libpff_file_free");
  gSys.file_open = SysFn<decltype(gSys.file_open)>("libpff_file_open");
  gSys.file_close = SysFn<decltype(gSys.file_close)>("libpff_file_close");
  gSys.error_free = SysFn<decltype(gSys.error_free)>("libpff_error_free");
  gSys.error_sprint = SysFn<decltype(gSys.error_sprint)>("libpff_error_sprint");
  gSys.access_read = SysFn<decltype(gSys.access_read)>("libpff_get_access_flags_read");
  if (!gSys.file_initialize || !gSys.file_free || !gSys.file_open || !gSys.file_close || !gSys.error_free ||
      !gSys.access_read) {
    dlclose(gSys.module);
    gSys.module = nullptr;
  }
  return gSys.module != nullptr;
}

// ---- errors ---------------------------------------------------------------
struct Error {
  std::string text;
};

void SetError(Handle** error, const std::string& text) {
  if (error == nullptr) return;
  auto* e = new (std::nothrow) Error{text};
  *error = reinterpret_cast<Handle*>(e);
}

void libpff_error_free_ours(Handle** error) {
  if (error == nullptr || *error == nullptr) return;
  delete reinterpret_cast<Error*>(*error);
  *error = nullptr;
}

// Takes over a system library error as one of ours.
void AdoptSysError(Handle** error, Handle*& sysError) {
  if (sysError == nullptr) return;
  const SysHold hold(gSysCalls);
  char text[512] = {};
  const bool ok = SysGuard("libpff_error_sprint", [&] {
    if (gSys.error_sprint != nullptr) gSys.error_sprint(sysError, text, sizeof text);
    gSys.error_free(&sysError);
  });
  sysError = nullptr;
  SetError(error, ok ? std::string(text) : std::string("libpff_error_sprint") + kSysFault);
}

// ---- handles ----------------------------------------------------------------
constexpr uint64_t kFileMagic = 0x46464650524D4154ull;
constexpr uint64_t kItemMagic = 0x4D455449524D4154ull;

struct File {
  uint64_t magic = kFileMagic;
  std::unique_ptr<Store> store;
  std::string path;
  Handle* sys = nullptr;  // the system library's file, once handed over
  bool handedOver = false;
  // The system library's own open of the same file, beside ours: for the
  // recovery scan and for items this reader cannot read. Opened on need.
  Handle* shadow = nullptr;
  bool shadowFailed = false;
};

enum class Kind { kFolder, kMessage, kAttachment, kRecipients, kStore, kSys };

// Item types as libpff numbers them.
enum ItemType : uint8_t {
  kTypeUndefined = 0,
  kTypeActivity = 1,
  kTypeAppointment = 2,
  kTypeAttachment = 3,
  kTypeConfiguration = 6,
  kTypeConflict = 7,
  kTypeContact = 8,
  kTypeDistList = 9,
  kTypeDocument = 10,
  kTypeEmail = 11,
  kTypeEmailSmime = 12,
  kTypeFax = 13,
  kTypeFolder = 14,
  kTypeMeeting = 15,
  kTypeMms = 16,
  kTypeNote = 17,
  kTypePosting = 18,
  kTypeRecipients = 19,
  kTypeRssFeed = 20,
  kTypeSharing = 21,
  kTypeSms = 22,
  kTypeTask = 26,
  kTypeTaskRequest = 27,
  kTypeVoicemail = 28,
};

struct Item {
  uint64_t magic = kItemMagic;
  File* file = nullptr;
  Kind kind = Kind::kMessage;
  NodeRef node;
  Nid parent = 0;
  // The sub-nodes this item's values and parts live in.
  std::vector<NodeRef> subs;
  bool subsRead = false;
  std::shared_ptr<const std::vector<PropList>> sets;  // record sets, read on first use
  std::vector<Nid> attachments;
  bool attachmentsRead = false;
  // A message's recipients table as read when it was checked, for the
  // recipients item, so that it is read once.
  std::shared_ptr<const std::vector<PropList>> recipientRows;
  std::vector<NodeRef> recipientSubs;
  int codepage = 0;  // the message's code page, once looked up
  // The entry type each value of the first record set answers to.
  std::vector<uint32_t> keys;
  bool keysBuilt = false;
  // The last text converted, and of which value in which code page: callers
  // ask for a text's size and then for the text.
  const Prop* textOf = nullptr;
  int textCodepage = 0;
  std::string text;
  std::vector<Nid> associated;  // a folder's associated contents
  bool associatedRead = false;
  uint64_t readOffset = 0;  // the attachment data stream's position
  Bytes data;               // an attached object's data, read on first use
  const Prop* dataValue = nullptr;   // or the data value among the record sets
  bool dataRead = false;
  bool hasData = false;
  Handle* sys = nullptr;    // a handed-over file's item
  uint8_t prepared = 0;     // what of it was tried (Need bits)
  // How the item is reached from an item of the node B-tree, so that the
  // system's libpff can be asked for the same item: that item's node id,
  // then the steps (attachment i, the recipients, an attachment's message).
  Nid rootNid = 0;
  std::vector<std::pair<char, int>> path;
  std::vector<Handle*> sysAncestors;  // what `sys` was reached through
};

File* AsFile(Handle* h) {
  auto* f = reinterpret_cast<File*>(h);
  return f != nullptr && f->magic == kFileMagic ? f : nullptr;
}
Item* AsItem(Handle* h) {
  auto* i = reinterpret_cast<Item*>(h);
  return i != nullptr && i->magic == kItemMagic ? i : nullptr;
}

Handle* Wrap(Item* i) { return reinterpret_cast<Handle*>(i); }

// Runs `body` and turns a thrown ReadError (or any other failure) into -1.
template <class F>
int Guarded(Handle** error, const char* where, F&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    SetError(error, std::string(where) + ": " + e.what());
  } catch (...) {
    SetError(error, std::string(where) + ": unknown failure");
  }
  return -1;
}

// An item of a handed-over file wrapping the system library's item.
Item* WrapSys(File* file, Handle* sysItem) {
  auto* i = new Item;
  i->file = file;
  i->kind = Kind::kSys;
  i->sys = sysItem;
  return i;
}

// Calls the system library's `name` on a handed-over item and wraps any item
// it gives back.
template <class... A>
int SysCall(const char* name, Handle** error, A... args) {
  using F = int (*)(A..., Handle**);
  F f = SysFn<F>(name);
  if (f == nullptr) {
    SetError(error, std::string(name) + ": not available");
    return -1;
  }
  const SysHold hold(gSysCalls);
  Handle* sysError = nullptr;
  int r = -1;
  if (!SysGuard(name, [&] { r = f(args..., &sysError); })) {
    SetError(error, std::string(name) + kSysFault);
    return -1;
  }
  AdoptSysError(error, sysError);
  return r;
}

// The same for calls that hand out an item.
template <class... A>
int SysItemCall(const char* name, File* file, Handle** out, Handle** error, A... args) {
  Handle* got = nullptr;
  int r = SysCall(name, error, args..., &got);
  if (r == 1 && got != nullptr) {
    *out = Wrap(WrapSys(file, got));
  }
  return r;
}

// ---- reading helpers ------------------------------------------------------
const std::vector<NodeRef>& Subs(Item& i) {
  if (!i.subsRead) {
    i.subs = i.file->store->ReadSubnodes(i.node.sub);
    i.subsRead = true;
  }
  return i.subs;
}

const std::vector<PropList>& Sets(Item& i) {
  if (!i.sets) {
    auto sets = std::make_shared<std::vector<PropList>>();
    if (i.kind == Kind::kRecipients) {
      *sets = i.file->store->ReadTable(i.node, Subs(i));
    } else {
      sets->push_back(i.file->store->ReadPropertyContext(i.node, Subs(i), true));
    }
    i.sets = std::move(sets);
  }
  return *i.sets;
}

// libpff's rule for finding an entry: a named property answers to its
// number where the name-to-id map gives one, every other to its id; the
// value type must match unless `anyType`.
const Prop* FindProp(Item& i, int set, uint32_t entryType, uint32_t valueType, bool anyType) {
  const auto& sets = Sets(i);
  if (set < 0 || static_cast<size_t>(set) >= sets.size()) return nullptr;
  const PropList& list = sets[static_cast<size_t>(set)];
  auto keyOf = [&i](const Prop& p) {
    if (p.id < 0x8000) return static_cast<uint32_t>(p.id);
    const NamedProp* n = i.file->store->Named(p.id);
    return n != nullptr && n->numeric ? n->number : static_cast<uint32_t>(p.id);
  };
  // The item's own values are looked up many times each: their keys are
  // worked out once and searched in a compact list.
  if (set == 0) {
    if (!i.keysBuilt) {
      i.keys.reserve(list.size());
      for (const auto& p : list) i.keys.push_back(keyOf(p));
      i.keysBuilt = true;
    }
    for (size_t k = 0; k < i.keys.size(); ++k) {
      if (i.keys[k] == entryType && (anyType || list[k].type == valueType)) return &list[k];
    }
    return nullptr;
  }
  for (const auto& p : list) {
    if (keyOf(p) == entryType && (anyType || p.type == valueType)) return &p;
  }
  return nullptr;
}

const Prop* FindAny(Item& i, int set, uint32_t entryType) { return FindProp(i, set, entryType, 0, true); }

int MessageCodepage(Item& i) {
  // Asked for at every text of the message: looked up once.
  if (i.codepage > 0) return i.codepage;
  int codepage = i.file->store->asciiCodepage();
  for (uint32_t id : {0x3FFDu, 0x3FDEu}) {
    const Prop* p = FindProp(i, 0, id, 0x0003, false);
    if (p != nullptr && p->size() == 4) {
      const int cp = static_cast<int>(pstw::Get32(i.file->store->Value(*p).data()));
      if (cp > 0) {
        codepage = cp;
        break;
      }
    }
  }
  i.codepage = codepage;
  return codepage;
}

// A string value as UTF-8 without its terminator; false when the value is
// no text.
bool AsUtf8(const Store& store, const Prop& p, int codepage, std::string& out) {
  if (p.empty()) return false;
  if (p.type == 0x001F) {
    const ValueBytes& d = store.Value(p);
    out = Utf16ToUtf8(d.data(), d.size());
    return true;
  }
  if (p.type == 0x001E) {
    const ValueBytes& d = store.Value(p);
    return CodepageToUtf8(d.data(), d.size(), codepage, out);
  }
  return false;
}

int CopyText(const std::string& text, uint8_t* buffer, size_t size, Handle** error, const char* where) {
  if (buffer == nullptr || size < text.size() + 1) {
    SetError(error, std::string(where) + ": buffer too small");
    return -1;
  }
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = 0;
  return 1;
}

uint8_t TypeOfClass(const std::string& cls) {
  struct Rule {
    const char* prefix;
    uint8_t type;
  };
  // Longest prefixes first.
  static const Rule kRules[] = {
      {"IPM.Note.SMIME", kTypeEmailSmime},
      {"IPM.Note.Microsoft.Fax", kTypeFax},
      {"IPM.Note.Microsoft.Voicemail", kTypeVoicemail},
      {"IPM.Note.Mobile.SMS", kTypeSms},
      {"IPM.Note.Mobile.MMS", kTypeMms},
      {"IPM.Note", kTypeEmail},
      {"REPORT.IPM.Note", kTypeEmail},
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
  for (const auto& r : kRules) {
    if (cls.rfind(r.prefix, 0) == 0) return r.type;
  }
  return kTypeUndefined;
}

uint8_t TypeOf(Item& i) {
  switch (i.kind) {
    case Kind::kFolder:
      return kTypeFolder;
    case Kind::kAttachment:
      return kTypeAttachment;
    case Kind::kRecipients:
      return kTypeRecipients;
    case Kind::kStore:
      return kTypeFolder;
    default:
      break;
  }
  const Prop* cls = FindAny(i, 0, 0x001A);
  std::string text;
  if (cls == nullptr || !AsUtf8(*i.file->store, *cls, MessageCodepage(i), text)) return kTypeUndefined;
  return TypeOfClass(text);
}

// A part of `from` (an attachment, its recipients, an attachment's message)
// reached by one more step.
Item* PartOf(const Item& from, Kind kind, const NodeRef& node, char step, int index) {
  Item* i = new Item;
  i->file = from.file;
  i->kind = kind;
  i->node = node;
  i->parent = from.node.nid;
  i->rootNid = from.rootNid;
  i->path = from.path;
  i->path.emplace_back(step, index);
  return i;
}

Item* NewItem(File* file, Kind kind, const NodeRef& node, Nid parent) {
  auto* i = new Item;
  i->file = file;
  i->kind = kind;
  i->node = node;
  i->parent = parent;
  return i;
}

// An item of the node B-tree by node id.
Item* NodeItem(File* file, Nid nid, Nid parent) {
  NodeRef node;
  if (!file->store->FindNode(nid, node)) throw ReadError("node " + pstw::Hex(nid) + " is missing");
  const uint32_t type = pstw::NidType(nid);
  const Kind kind = type == pstw::kNidTypeNormalFolder || type == pstw::kNidTypeSearchFolder ? Kind::kFolder
                    : nid == pstw::kNidMessageStore                                          ? Kind::kStore
                                                                                              : Kind::kMessage;
  Item* i = NewItem(file, kind, node, parent != 0 ? parent : node.parent == nid ? 0 : node.parent);
  i->rootNid = nid;
  return i;
}

const std::vector<Nid>& Attachments(Item& i) {
  if (!i.attachmentsRead) {
    const auto& subs = Subs(i);
    for (const auto& s : subs) {
      if (s.nid != pstw::kNidAttachmentTable) continue;
      std::vector<NodeRef> tableSubs = i.file->store->ReadSubnodes(s.sub);
      tableSubs.insert(tableSubs.end(), subs.begin(), subs.end());
      for (const auto& row : i.file->store->ReadTable(s, tableSubs)) {
        for (const auto& cell : row) {
          if (cell.id == 0x67F2 && cell.present && cell.data.size() == 4) {
            i.attachments.push_back(pstw::Get32(cell.data.data()));
          }
        }
      }
    }
    i.attachmentsRead = true;
  }
  return i.attachments;
}

// Where the attachment's data is: the value as stored, or for an object
// the sub-node it names (read then).
void LocateAttachmentData(Item& i) {
  if (!i.dataRead) {
    const Prop* p = FindAny(i, 0, 0x3701);
    i.dataRead = true;
    i.hasData = p != nullptr;
    i.dataValue = nullptr;
    if (p != nullptr && p->type != 0x000D) {
      // The value itself, held by the item's record sets: no second copy.
      i.dataValue = p;
    } else if (p != nullptr && p->size() >= 4) {
      const Nid nid = pstw::Get32(i.file->store->Value(*p).data());
      i.hasData = false;
      for (const auto& s : Subs(i)) {
        if (s.nid != nid) continue;
        const Bytes value = i.file->store->ReadData(s.data);
        i.data.insert(i.data.end(), value.begin(), value.end());
        i.hasData = true;
      }
    } else {
      i.hasData = false;
    }
  }
}

// The size of the attachment's data without reading a value not read yet;
// false when there is none.
bool AttachmentDataSize(Item& i, uint64_t& size) {
  LocateAttachmentData(i);
  if (!i.hasData) return false;
  size = i.dataValue != nullptr ? i.dataValue->size() : i.data.size();
  return true;
}

// The attachment's data; false when there is none.
bool AttachmentData(Item& i, const uint8_t*& data, size_t& size) {
  LocateAttachmentData(i);
  if (!i.hasData) return false;
  if (i.dataValue != nullptr) {
    const ValueBytes& value = i.file->store->Value(*i.dataValue);
    data = value.data();
    size = value.size();
  } else {
    data = i.data.data();
    size = i.data.size();
  }
  return true;
}

}  // namespace
}  // namespace pffr

using pffr::File;
using pffr::Handle;
using pffr::Item;
using pffr::Kind;

// ---- library ---------------------------------------------------------------
PFF_EXPORT int libpff_get_access_flags_read() { return 1; }

PFF_EXPORT void libpff_error_free(Handle** error) {
  if (error == nullptr || *error == nullptr) return;
  delete reinterpret_cast<pffr::Error*>(*error);
  *error = nullptr;
}

PFF_EXPORT int libpff_error_sprint(Handle* error, char* text, size_t size) {
  if (error == nullptr || text == nullptr || size == 0) return -1;
  const std::string& t = reinterpret_cast<pffr::Error*>(error)->text;
  const size_t n = std::min(t.size(), size - 1);
  std::memcpy(text, t.data(), n);
  text[n] = 0;
  return static_cast<int>(n);
}

PFF_EXPORT int libpff_check_file_signature(const char* path, Handle** error) {
  if (path == nullptr) {
    pffr::SetError(error, "libpff_check_file_signature: invalid path");
    return -1;
  }
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    pffr::SetError(error, std::string("libpff_check_file_signature: cannot open ") + path);
    return -1;
  }
  unsigned char head[4] = {};
  const size_t n = std::fread(head, 1, 4, f);
  std::fclose(f);
  if (n < 4) {
    pffr::SetError(error, "libpff_check_file_signature: file too small");
    return -1;
  }
  return std::memcmp(head, "!BDN", 4) == 0 ? 1 : 0;
}

// Which library the system copy is: for tests that point it elsewhere.
PFF_EXPORT void tamberlyn_pff_set_fallback_library(const char* name) {
  std::lock_guard<std::mutex> hold(pffr::gSysLock);
  pffr::gSysName = name == nullptr ? "" : name;
}

// The engine's fault guard, which every call into the system's libpff then
// runs under (see SysGuard); null runs them bare.
PFF_EXPORT void tamberlyn_pff_set_fault_guard(pffr::FaultGuard guard) {
  pffr::gFaultGuard.store(guard, std::memory_order_release);
}

// 1 when the file was handed to the system's libpff, 0 when this reader
// reads it, -1 for no file.
PFF_EXPORT int tamberlyn_pff_file_handed_over(Handle* file) {
  File* f = pffr::AsFile(file);
  return f == nullptr ? -1 : f->handedOver ? 1 : 0;
}

// 1 when distinct items of the open file may be read on several threads at
// once (each item, and what it hands out, on one thread at a time): this
// reader reads the file itself, and its calls into the system's libpff,
// for items it hands over, take turns. 0 otherwise, -1 for no file.
PFF_EXPORT int tamberlyn_pff_file_reads_concurrently(Handle* file) {
  File* f = pffr::AsFile(file);
  return f == nullptr ? -1 : f->store && f->sys == nullptr ? 1 : 0;
}

// ---- file ------------------------------------------------------------------
PFF_EXPORT int libpff_file_initialize(Handle** file, Handle** error) {
  if (file == nullptr || *file != nullptr) {
    pffr::SetError(error, "libpff_file_initialize: invalid file");
    return -1;
  }
  *file = reinterpret_cast<Handle*>(new File);
  return 1;
}

PFF_EXPORT int libpff_file_free(Handle** file, Handle** error) {
  if (file == nullptr) {
    pffr::SetError(error, "libpff_file_free: invalid file");
    return -1;
  }
  File* f = pffr::AsFile(*file);
  if (f == nullptr) return 1;
  const pffr::SysHold hold(pffr::gSysCalls);
  for (Handle** sys : {&f->sys, &f->shadow}) {
    if (*sys == nullptr) continue;
    Handle* sysError = nullptr;
    if (pffr::SysGuard("libpff_file_free", [&] { pffr::gSys.file_free(sys, &sysError); })) {
      pffr::AdoptSysError(error, sysError);
    }
  }
  f->magic = 0;
  delete f;
  *file = nullptr;
  return 1;
}

namespace pffr {
namespace {
// Opens `path` with the system's libpff into `out`.
int OpenSys(const std::string& path, Handle*& out, Handle** error) {
  if (!LoadSys()) {
    SetError(error, "libpff_file_open: the file needs the system's libpff, which is not available");
    return -1;
  }
  const SysHold hold(gSysCalls);
  Handle* sysError = nullptr;
  int r = -1;
  if (!SysGuard("libpff_file_initialize", [&] { r = gSys.file_initialize(&out, &sysError); })) {
    SetError(error, std::string("libpff_file_initialize") + kSysFault);
    out = nullptr;
    return -1;
  }
  if (r != 1) {
    AdoptSysError(error, sysError);
    out = nullptr;
    return -1;
  }
  const char* name = path.c_str();
  if (!SysGuard("libpff_file_open", [&] { r = gSys.file_open(out, name, gSys.access_read(), &sysError); })) {
    // What the system's libpff holds of the file is not to be trusted.
    SetError(error, std::string("libpff_file_open") + kSysFault);
    out = nullptr;
    return -1;
  }
  if (r != 1) {
    AdoptSysError(error, sysError);
    SysGuard("libpff_file_free", [&] {
      gSys.file_free(&out, &sysError);
      if (sysError != nullptr) gSys.error_free(&sysError);
    });
    out = nullptr;
  }
  return r;
}

int HandOver(File* f, Handle** error) {
  const int r = OpenSys(f->path, f->sys, error);
  if (r == 1) f->handedOver = true;
  return r;
}

// The system library's file for calls this reader leaves to it: the file
// itself when handed over, else the shadow open. Null (error set) when the
// system's libpff cannot open it.
Handle* Shadow(File* f, Handle** error) {
  if (f->sys != nullptr) return f->sys;
  // Opened once, under the lock every call into the system's libpff takes.
  const SysHold hold(gSysCalls);
  if (f->shadow == nullptr && !f->shadowFailed && !f->path.empty()) {
    f->shadowFailed = OpenSys(f->path, f->shadow, error) != 1;
  } else if (f->shadow == nullptr) {
    SetError(error, "the system's libpff does not read this file");
  }
  return f->shadow;
}

// A message (or a part of one) whose values, sub-nodes or tables this
// reader cannot read is handed to the system's libpff, which may read more
// of it: from then on every call on it goes there.
// What a call needs of an item: its values (and a message's sub-nodes),
// its recipients table, its attachment list.
enum Need : uint8_t { kValues = 1, kRecipientsTable = 2, kAttachmentList = 4 };

void PrepareItem(Item* it, uint8_t need = kValues) {
  // Folders stay ours: their lists come from the node B-tree whatever their
  // values, and libpff reads no more of a folder whose values are damaged.
  if (it == nullptr || it->sys != nullptr || it->rootNid == 0 || it->kind == Kind::kFolder ||
      it->kind == Kind::kStore) {
    return;
  }
  need |= kValues;
  if ((need & ~it->prepared) == 0) return;
  try {
    Sets(*it);
    if (it->kind == Kind::kMessage) Subs(*it);
    // A table of the message this reader cannot read hands the whole
    // message over, before anything of the table is answered.
    if (need & kAttachmentList) Attachments(*it);
    if (need & kRecipientsTable) {
      for (const auto& s : Subs(*it)) {
        if (s.nid != pstw::kNidRecipientTable) continue;
        std::vector<NodeRef> tableSubs = it->file->store->ReadSubnodes(s.sub);
        tableSubs.insert(tableSubs.end(), it->subs.begin(), it->subs.end());
        auto rows = std::make_shared<const std::vector<PropList>>(it->file->store->ReadTable(s, tableSubs));
        if (!it->recipientRows) {
          it->recipientRows = std::move(rows);
          it->recipientSubs = std::move(tableSubs);
        }
      }
    }
    it->prepared |= need;
    return;
  } catch (const std::exception&) {
    // Read below by the system's libpff, when it can.
    it->prepared = 0xFF;
  }
  const SysHold hold(gSysCalls);
  Handle* ignored = nullptr;
  Handle* shadow = Shadow(it->file, &ignored);
  libpff_error_free_ours(&ignored);
  if (shadow == nullptr) return;
  using ById = int (*)(Handle*, uint32_t, Handle**, Handle**);
  using ByIndex = int (*)(Handle*, int, Handle**, Handle**);
  using Part = int (*)(Handle*, Handle**, Handle**);
  using Free = int (*)(Handle**, Handle**);
  const auto byId = SysFn<ById>("libpff_file_get_item_by_identifier");
  const auto attachment = SysFn<ByIndex>("libpff_message_get_attachment");
  const auto recipients = SysFn<Part>("libpff_message_get_recipients");
  const auto attached = SysFn<Part>("libpff_attachment_get_item");
  const auto freeItem = SysFn<Free>("libpff_item_free");
  if (!byId || !attachment || !recipients || !attached || !freeItem) return;
  Handle* sysError = nullptr;
  Handle* at = nullptr;
  int r = -1;
  if (!SysGuard("libpff_file_get_item_by_identifier", [&] { r = byId(shadow, it->rootNid, &at, &sysError); })) {
    return;  // the item stays unread
  }
  for (const auto& [step, index] : it->path) {
    if (r != 1 || at == nullptr) break;
    Handle* next = nullptr;
    const char kind = step;
    const int position = index;
    const char* place = kind == 'a'   ? "libpff_message_get_attachment"
                        : kind == 'r' ? "libpff_message_get_recipients"
                                      : "libpff_attachment_get_item";
    const bool ok = SysGuard(place, [&] {
      r = kind == 'a'   ? attachment(at, position, &next, &sysError)
          : kind == 'r' ? recipients(at, &next, &sysError)
                        : attached(at, &next, &sysError);
    });
    // libpff's parts may lean on the item they came from: it stays until
    // the part goes.
    it->sysAncestors.push_back(at);
    at = next;
    if (!ok) return;
  }
  SysGuard("libpff_item_free", [&] {
    if (r == 1 && at != nullptr) {
      it->sys = at;
    } else if (at != nullptr) {
      freeItem(&at, &sysError);
    }
    if (sysError != nullptr) gSys.error_free(&sysError);
  });
}

// ---- text of items the system's libpff reads ----------------------------------
// The system's libpff hands out its own UTF-8, which is not ours: Debian's
// build decodes every surrogate pair 0x3FF too low (U+1F680 becomes
// U+1F281), handles lone surrogates its own way and converts 8-bit text by
// the file's code page alone. So the text of an item it reads is taken from
// the value's bytes as stored and converted here exactly as this reader
// converts its own: a message's text reads the same whichever library
// reached it.

// The value of `entryType` (any value type) in record set `set` of the
// system library's `item`: 1 with its type and bytes, 0 when the item has
// no such value, -1 on failure (error set).
int SysValue(Handle* item, int set, uint32_t entryType, uint32_t& valueType, std::vector<uint8_t>& bytes,
             Handle** error,
             const char* where) {
  using SetByIndex = int (*)(Handle*, int, Handle**, Handle**);
  using EntryByType = int (*)(Handle*, uint32_t, uint32_t, Handle**, uint8_t, Handle**);
  using ValueType = int (*)(Handle*, uint32_t*, Handle**);
  using DataSize = int (*)(Handle*, size_t*, Handle**);
  using Data = int (*)(Handle*, uint8_t*, size_t, Handle**);
  using Free = int (*)(Handle**, Handle**);
  const auto setByIndex = SysFn<SetByIndex>("libpff_item_get_record_set_by_index");
  const auto entryByType = SysFn<EntryByType>("libpff_record_set_get_entry_by_type");
  const auto typeOf = SysFn<ValueType>("libpff_record_entry_get_value_type");
  const auto sizeOf = SysFn<DataSize>("libpff_record_entry_get_data_size");
  const auto dataOf = SysFn<Data>("libpff_record_entry_get_data");
  const auto freeSet = SysFn<Free>("libpff_record_set_free");
  const auto freeEntry = SysFn<Free>("libpff_record_entry_free");
  if (!setByIndex || !entryByType || !typeOf || !sizeOf || !dataOf || !freeSet || !freeEntry) {
    SetError(error, std::string(where) + ": not available");
    return -1;
  }
  constexpr uint8_t kAnyValueType = 0x01;
  const SysHold hold(gSysCalls);
  Handle* sysError = nullptr;
  Handle* recordSet = nullptr;
  Handle* entry = nullptr;
  int r = -1;
  size_t size = 0;
  const bool ok = SysGuard(where, [&] {
    r = setByIndex(item, set, &recordSet, &sysError);
    if (r == 1) r = entryByType(recordSet, entryType, 0, &entry, kAnyValueType, &sysError);
    if (r == 1 && (typeOf(entry, &valueType, &sysError) != 1 || sizeOf(entry, &size, &sysError) != 1)) r = -1;
  });
  if (ok && r == 1) {
    bytes.assign(size, 0);
    uint8_t* data = bytes.data();
    if (size > 0 && !SysGuard(where, [&] { r = dataOf(entry, data, size, &sysError); })) r = -2;
    if (r == 0) r = -1;
  }
  if (!ok || r == -2) {
    SetError(error, std::string(where) + kSysFault);
    return -1;
  }
  SysGuard(where, [&] {
    if (entry != nullptr) freeEntry(&entry, nullptr);
    if (recordSet != nullptr) freeSet(&recordSet, nullptr);
  });
  if (r == -1 && sysError == nullptr) SetError(error, std::string(where) + ": unable to read the value");
  AdoptSysError(error, sysError);
  return r;
}

// The code page of a message's 8-bit text, by this reader's rule: the
// message's own (0x3FFD, else 0x3FDE), else the file's.
int SysMessageCodepage(Item* it, int fileCodepage) {
  using Get32 = int (*)(Handle*, int, uint32_t, uint32_t*, uint8_t, Handle**);
  const auto get32 = SysFn<Get32>("libpff_item_get_entry_value_32bit");
  if (get32 == nullptr) return fileCodepage;
  const SysHold hold(gSysCalls);
  for (uint32_t id : {0x3FFDu, 0x3FDEu}) {
    uint32_t value = 0;
    Handle* sysError = nullptr;
    int r = -1;
    SysGuard("libpff_item_get_entry_value_32bit", [&] {
      r = get32(it->sys, 0, id, &value, 0, &sysError);
      if (sysError != nullptr) gSys.error_free(&sysError);
    });
    if (r == 1 && static_cast<int>(value) > 0) return static_cast<int>(value);
  }
  return fileCodepage;
}

int SysFileCodepage(File* f) {
  if (f->store) return f->store->asciiCodepage();
  using Codepage = int (*)(Handle*, int*, Handle**);
  const auto get = SysFn<Codepage>("libpff_file_get_ascii_codepage");
  int codepage = 1252;
  if (get != nullptr && f->sys != nullptr) {
    const SysHold hold(gSysCalls);
    Handle* sysError = nullptr;
    int r = -1;
    SysGuard("libpff_file_get_ascii_codepage", [&] {
      r = get(f->sys, &codepage, &sysError);
      if (sysError != nullptr) gSys.error_free(&sysError);
    });
    if (r != 1 || codepage <= 0) codepage = 1252;
  }
  return codepage;
}

// libpff sizes an empty text 0 and then fails to copy it.
constexpr int kEmpty = 2;

// The text of a value of an item the system's libpff reads, converted as
// this reader converts its own: 1 with `text`, kEmpty for an empty text, 0
// when the item has no such value, -1 when it is no text or cannot be read.
// `messageText` takes 8-bit text by the message's code page, else the file's.
int SysString(Item* it, int set, uint32_t entryType, bool messageText, std::string& text, Handle** error,
              const char* where) {
  uint32_t type = 0;
  std::vector<uint8_t> bytes;
  const int r = SysValue(it->sys, set, entryType, type, bytes, error, where);
  if (r != 1) return r;
  if (type != 0x001E && type != 0x001F) {
    SetError(error, std::string(where) + ": value is no text");
    return -1;
  }
  if (bytes.empty()) {
    text.clear();
    return kEmpty;
  }
  if (type == 0x001F) {
    text = Utf16ToUtf8(bytes.data(), bytes.size());
    return 1;
  }
  const int fileCodepage = SysFileCodepage(it->file);
  if (!CodepageToUtf8(bytes.data(), bytes.size(), messageText ? SysMessageCodepage(it, fileCodepage) : fileCodepage,
                      text)) {
    SetError(error, std::string(where) + ": value is no text");
    return -1;
  }
  return 1;
}
}  // namespace
}  // namespace pffr

using pffr::HandOver;

PFF_EXPORT int libpff_file_open(Handle* file, const char* path, int accessFlags, Handle** error) {
  File* f = pffr::AsFile(file);
  if (f == nullptr || path == nullptr || f->store || f->sys != nullptr) {
    pffr::SetError(error, "libpff_file_open: invalid file or path");
    return -1;
  }
  if ((accessFlags & 1) == 0 || (accessFlags & 2) != 0) {
    pffr::SetError(error, "libpff_file_open: only reading is supported");
    return -1;
  }
  f->path = path;
  try {
    f->store = std::make_unique<pffr::Store>(path);
    return 1;
  } catch (const std::exception&) {
    // Not ours to read: libpff reads it or tells why not.
  }
  return HandOver(f, error);
}

PFF_EXPORT int libpff_file_close(Handle* file, Handle** error) {
  File* f = pffr::AsFile(file);
  if (f == nullptr) {
    pffr::SetError(error, "libpff_file_close: invalid file");
    return -1;
  }
  const pffr::SysHold hold(pffr::gSysCalls);
  if (f->sys != nullptr) {
    Handle* sysError = nullptr;
    int r = -1;
    if (!pffr::SysGuard("libpff_file_close", [&] { r = pffr::gSys.file_close(f->sys, &sysError); })) {
      pffr::SetError(error, std::string("libpff_file_close") + pffr::kSysFault);
      return -1;
    }
    pffr::AdoptSysError(error, sysError);
    return r;
  }
  if (f->shadow != nullptr) {
    Handle* sysError = nullptr;
    pffr::SysGuard("libpff_file_close", [&] {
      pffr::gSys.file_close(f->shadow, &sysError);
      if (sysError != nullptr) pffr::gSys.error_free(&sysError);
    });
  }
  f->store.reset();
  return 0;
}

PFF_EXPORT int libpff_file_get_ascii_codepage(Handle* file, int* codepage, Handle** error) {
  File* f = pffr::AsFile(file);
  if (f == nullptr || codepage == nullptr) {
    pffr::SetError(error, "libpff_file_get_ascii_codepage: invalid argument");
    return -1;
  }
  if (f->sys != nullptr) return pffr::SysCall("libpff_file_get_ascii_codepage", error, f->sys, codepage);
  *codepage = f->store ? f->store->asciiCodepage() : 1252;
  return 1;
}

PFF_EXPORT int libpff_file_is_corrupted(Handle* file, Handle** error) {
  File* f = pffr::AsFile(file);
  if (f == nullptr) {
    pffr::SetError(error, "libpff_file_is_corrupted: invalid file");
    return -1;
  }
  if (f->sys != nullptr) return pffr::SysCall("libpff_file_is_corrupted", error, f->sys);
  return f->store && f->store->corrupted() ? 1 : 0;
}

namespace {
int FileItem(const char* where, Handle* file, pstw::Nid nid, Handle** out, Handle** error) {
  File* f = pffr::AsFile(file);
  if (f == nullptr || out == nullptr || *out != nullptr || (!f->store && f->sys == nullptr)) {
    pffr::SetError(error, std::string(where) + ": invalid argument");
    return -1;
  }
  if (f->sys != nullptr) return pffr::SysItemCall(where, f, out, error, f->sys);
  return pffr::Guarded(error, where, [&] {
    *out = pffr::Wrap(pffr::NodeItem(f, nid, 0));
    return 1;
  });
}
}  // namespace

PFF_EXPORT int libpff_file_get_root_folder(Handle* file, Handle** root, Handle** error) {
  return FileItem("libpff_file_get_root_folder", file, pstw::kNidRootFolder, root, error);
}

PFF_EXPORT int libpff_file_get_message_store(Handle* file, Handle** store, Handle** error) {
  return FileItem("libpff_file_get_message_store", file, pstw::kNidMessageStore, store, error);
}

PFF_EXPORT int libpff_file_get_item_by_identifier(Handle* file, uint32_t identifier, Handle** item,
                                                  Handle** error) {
  File* f = pffr::AsFile(file);
  if (f == nullptr || item == nullptr || *item != nullptr) {
    pffr::SetError(error, "libpff_file_get_item_by_identifier: invalid argument");
    return -1;
  }
  if (f->sys != nullptr) {
    return pffr::SysItemCall("libpff_file_get_item_by_identifier", f, item, error, f->sys, identifier);
  }
  if (!f->store) return -1;
  pffr::NodeRef node;
  if (!f->store->FindNode(identifier, node)) return 0;
  return pffr::Guarded(error, "libpff_file_get_item_by_identifier", [&] {
    *item = pffr::Wrap(pffr::NodeItem(f, identifier, 0));
    return 1;
  });
}

namespace {
// The recovery scan is the system library's: the file is opened there too
// and the call goes on to it.
int SysFileCall(const char* name, Handle* file, Handle** error, auto... args) {
  File* f = pffr::AsFile(file);
  if (f == nullptr) {
    pffr::SetError(error, std::string(name) + ": invalid file");
    return -1;
  }
  Handle* sys = pffr::Shadow(f, error);
  if (sys == nullptr) return -1;
  return pffr::SysCall(name, error, sys, args...);
}
}  // namespace

PFF_EXPORT int libpff_file_recover_items(Handle* file, uint8_t flags, Handle** error) {
  return SysFileCall("libpff_file_recover_items", file, error, flags);
}
PFF_EXPORT int libpff_file_get_number_of_recovered_items(Handle* file, int* count, Handle** error) {
  return SysFileCall("libpff_file_get_number_of_recovered_items", file, error, count);
}
PFF_EXPORT int libpff_file_get_number_of_orphan_items(Handle* file, int* count, Handle** error) {
  // The engine asks at every open: a file whose every node has its parent
  // has no orphans, and answering that here spares the system library's
  // slow open of the whole file.
  File* f = pffr::AsFile(file);
  if (f != nullptr && count != nullptr && f->sys == nullptr && f->store != nullptr &&
      f->store->unparentedNodes() == 0) {
    *count = 0;
    return 1;
  }
  return SysFileCall("libpff_file_get_number_of_orphan_items", file, error, count);
}
PFF_EXPORT int libpff_file_get_recovery_scan_progress(Handle* file, uint64_t* scanned, uint64_t* total,
                                                      Handle** error) {
  return SysFileCall("libpff_file_get_recovery_scan_progress", file, error, scanned, total);
}
PFF_EXPORT int libpff_file_get_number_of_zero_filled_blocks(Handle* file, uint64_t* count, Handle** error) {
  return SysFileCall("libpff_file_get_number_of_zero_filled_blocks", file, error, count);
}
PFF_EXPORT int libpff_file_signal_abort(Handle* file, Handle** error) {
  File* f = pffr::AsFile(file);
  if (f != nullptr && f->sys == nullptr) return 1;  // nothing of ours runs long
  return SysFileCall("libpff_file_signal_abort", file, error);
}

namespace {
int RecoveredItem(const char* name, Handle* file, int index, Handle** item, Handle** error) {
  File* f = pffr::AsFile(file);
  if (f == nullptr || item == nullptr) {
    pffr::SetError(error, std::string(name) + ": invalid argument");
    return -1;
  }
  Handle* sys = pffr::Shadow(f, error);
  if (sys == nullptr) return -1;
  return pffr::SysItemCall(name, f, item, error, sys, index);
}
}  // namespace

PFF_EXPORT int libpff_file_get_recovered_item_by_index(Handle* file, int index, Handle** item, Handle** error) {
  return RecoveredItem("libpff_file_get_recovered_item_by_index", file, index, item, error);
}
PFF_EXPORT int libpff_file_get_orphan_item_by_index(Handle* file, int index, Handle** item, Handle** error) {
  return RecoveredItem("libpff_file_get_orphan_item_by_index", file, index, item, error);
}

// ---- items -------------------------------------------------------------------
#define PFF_ITEM(where, handle, ...)                             \
  Item* it = pffr::AsItem(handle);                               \
  if (it == nullptr) {                                           \
    pffr::SetError(error, std::string(where) + ": invalid item"); \
    return -1;                                                   \
  }                                                              \
  pffr::PrepareItem(it);                                         \
  if (it->sys != nullptr) return pffr::SysCall(where, error, it->sys, __VA_ARGS__)

// As PFF_ITEM for the text getters, which answer an item the system's libpff
// reads themselves (SysString), so that its text is converted as ours is.
#define PFF_TEXT_ITEM(where, handle)                             \
  Item* it = pffr::AsItem(handle);                               \
  if (it == nullptr) {                                           \
    pffr::SetError(error, std::string(where) + ": invalid item"); \
    return -1;                                                   \
  }                                                              \
  pffr::PrepareItem(it)

#define PFF_ITEM_GIVES(where, handle, out, ...)                             \
  Item* it = pffr::AsItem(handle);                                          \
  if (it == nullptr || (out) == nullptr || *(out) != nullptr) {             \
    pffr::SetError(error, std::string(where) + ": invalid argument");       \
    return -1;                                                              \
  }                                                                         \
  pffr::PrepareItem(it);                                                    \
  if (it->sys != nullptr) return pffr::SysItemCall(where, it->file, out, error, it->sys __VA_OPT__(, ) __VA_ARGS__)

PFF_EXPORT int libpff_item_free(Handle** item, Handle** error) {
  if (item == nullptr) {
    pffr::SetError(error, "libpff_item_free: invalid item");
    return -1;
  }
  Item* it = pffr::AsItem(*item);
  if (it == nullptr) return 1;
  int r = 1;
  if (it->sys != nullptr) {
    const pffr::SysHold hold(pffr::gSysCalls);
    using F = int (*)(Handle**, Handle**);
    F f = pffr::SysFn<F>("libpff_item_free");
    Handle* sysError = nullptr;
    Handle** ancestors = it->sysAncestors.data();
    const size_t count = it->sysAncestors.size();
    const bool ok = pffr::SysGuard("libpff_item_free", [&] {
      if (f == nullptr) return;
      r = f(&it->sys, &sysError);
      for (size_t a = count; a > 0; --a) f(&ancestors[a - 1], &sysError);
    });
    if (ok) pffr::AdoptSysError(error, sysError);
  }
  it->magic = 0;
  delete it;
  *item = nullptr;
  return r;
}

PFF_EXPORT int libpff_item_get_type(Handle* item, uint8_t* type, Handle** error) {
  Item* it = pffr::AsItem(item);
  if (it == nullptr || type == nullptr) {
    pffr::SetError(error, "libpff_item_get_type: invalid argument");
    return -1;
  }
  // A message of the node B-tree read before reads the same again: its type
  // is told without reading it.
  const bool remembered = it->kind == Kind::kMessage && it->path.empty() && it->rootNid == it->node.nid &&
                          it->sys == nullptr && it->file->store != nullptr;
  if (remembered && it->file->store->KnownType(it->node.nid, *type)) return 1;
  pffr::PrepareItem(it);
  if (it->sys != nullptr) return pffr::SysCall("libpff_item_get_type", error, it->sys, type);
  return pffr::Guarded(error, "libpff_item_get_type", [&] {
    *type = pffr::TypeOf(*it);
    // Only a type this reader read whole is remembered: an item handed over
    // is asked again, and so is one whose values failed.
    if (remembered && (it->prepared & pffr::kValues) != 0 && it->prepared != 0xFF) {
      it->file->store->RememberType(it->node.nid, *type);
    }
    return 1;
  });
}

PFF_EXPORT int libpff_item_get_identifier(Handle* item, uint32_t* identifier, Handle** error) {
  PFF_ITEM("libpff_item_get_identifier", item, identifier);
  if (identifier == nullptr) return -1;
  *identifier = it->node.nid;
  return 1;
}

PFF_EXPORT int libpff_item_get_parent_identifier(Handle* item, uint32_t* identifier, Handle** error) {
  PFF_ITEM("libpff_item_get_parent_identifier", item, identifier);
  if (identifier == nullptr) return -1;
  if (it->parent == 0) return 0;
  *identifier = it->parent;
  return 1;
}

PFF_EXPORT int libpff_item_get_number_of_record_sets(Handle* item, int* count, Handle** error) {
  PFF_ITEM("libpff_item_get_number_of_record_sets", item, count);
  if (count == nullptr) return -1;
  return pffr::Guarded(error, "libpff_item_get_number_of_record_sets", [&] {
    *count = static_cast<int>(pffr::Sets(*it).size());
    return 1;
  });
}

namespace {
// Children of a folder by node type; -1 when `it` is no folder.
const std::vector<pstw::Nid>* FolderChildren(Item* it, uint32_t nidType) {
  if (it->kind != Kind::kFolder) return nullptr;


  return &it->file->store->Children(it->node.nid, nidType);
}

int CountOf(const std::vector<pstw::Nid>* list, int* count) {
  if (list == nullptr || count == nullptr) return -1;
  *count = static_cast<int>(list->size());
  return 1;
}

int ChildOf(Item* it, const std::vector<pstw::Nid>* list, int index, Handle** out, Handle** error,
            const char* where) {
  if (list == nullptr || index < 0 || static_cast<size_t>(index) >= list->size()) {
    pffr::SetError(error, std::string(where) + ": no such item");
    return -1;
  }
  return pffr::Guarded(error, where, [&] {
    *out = pffr::Wrap(pffr::NodeItem(it->file, (*list)[static_cast<size_t>(index)], it->node.nid));
    return 1;
  });
}
}  // namespace

PFF_EXPORT int libpff_folder_get_number_of_sub_folders(Handle* folder, int* count, Handle** error) {
  PFF_ITEM("libpff_folder_get_number_of_sub_folders", folder, count);
  return CountOf(FolderChildren(it, pstw::kNidTypeNormalFolder), count);
}
PFF_EXPORT int libpff_folder_get_sub_folder(Handle* folder, int index, Handle** sub, Handle** error) {
  PFF_ITEM_GIVES("libpff_folder_get_sub_folder", folder, sub, index);
  return ChildOf(it, FolderChildren(it, pstw::kNidTypeNormalFolder), index, sub, error,
                 "libpff_folder_get_sub_folder");
}
PFF_EXPORT int libpff_folder_get_number_of_sub_messages(Handle* folder, int* count, Handle** error) {
  PFF_ITEM("libpff_folder_get_number_of_sub_messages", folder, count);
  return CountOf(FolderChildren(it, pstw::kNidTypeNormalMessage), count);
}
PFF_EXPORT int libpff_folder_get_sub_message(Handle* folder, int index, Handle** sub, Handle** error) {
  PFF_ITEM_GIVES("libpff_folder_get_sub_message", folder, sub, index);
  return ChildOf(it, FolderChildren(it, pstw::kNidTypeNormalMessage), index, sub, error,
                 "libpff_folder_get_sub_message");
}
namespace {
// A folder's associated contents as libpff lists them: the rows of its
// associated contents table, whether or not their items can be read.
const std::vector<pstw::Nid>* Associated(Item* it) {
  if (it->kind != Kind::kFolder) return nullptr;
  if (!it->associatedRead) {
    pffr::NodeRef table;
    if (it->file->store->FindNode((it->node.nid & ~0x1Fu) | pstw::kNidTypeAssocContentsTable, table)) {
      for (const auto& row : it->file->store->ReadTable(table, it->file->store->ReadSubnodes(table.sub))) {
        for (const auto& cell : row) {
          if (cell.id == 0x67F2 && cell.data.size() == 4) it->associated.push_back(pstw::Get32(cell.data.data()));
        }
      }
    } else {
      it->associated = it->file->store->Children(it->node.nid, pstw::kNidTypeAssocMessage);
    }
    std::sort(it->associated.begin(), it->associated.end());
    it->associatedRead = true;
  }
  return &it->associated;
}
}  // namespace

PFF_EXPORT int libpff_folder_get_number_of_sub_associated_contents(Handle* folder, int* count, Handle** error) {
  PFF_ITEM("libpff_folder_get_number_of_sub_associated_contents", folder, count);
  return pffr::Guarded(error, "libpff_folder_get_number_of_sub_associated_contents",
                       [&] { return CountOf(Associated(it), count); });
}
PFF_EXPORT int libpff_folder_get_sub_associated_content(Handle* folder, int index, Handle** sub, Handle** error) {
  PFF_ITEM_GIVES("libpff_folder_get_sub_associated_content", folder, sub, index);
  return pffr::Guarded(error, "libpff_folder_get_sub_associated_content", [&] {
    return ChildOf(it, Associated(it), index, sub, error, "libpff_folder_get_sub_associated_content");
  });
}

namespace {
// A folder's sub-items as libpff keeps them: its sub-folders, messages and
// associated contents together, by node id.
std::vector<pstw::Nid> SubItems(Item* it) {
  std::vector<pstw::Nid> all;
  if (it->kind != Kind::kFolder) return all;
  for (uint32_t type : {pstw::kNidTypeNormalFolder, pstw::kNidTypeNormalMessage, pstw::kNidTypeAssocMessage}) {
    const auto& list = it->file->store->Children(it->node.nid, type);
    all.insert(all.end(), list.begin(), list.end());
  }
  std::sort(all.begin(), all.end());
  return all;
}
}  // namespace

PFF_EXPORT int libpff_item_get_number_of_sub_items(Handle* item, int* count, Handle** error) {
  PFF_ITEM("libpff_item_get_number_of_sub_items", item, count);
  if (count == nullptr) return -1;
  *count = static_cast<int>(SubItems(it).size());
  return 1;
}
PFF_EXPORT int libpff_item_get_sub_item(Handle* item, int index, Handle** sub, Handle** error) {
  PFF_ITEM_GIVES("libpff_item_get_sub_item", item, sub, index);
  const std::vector<pstw::Nid> all = SubItems(it);
  return ChildOf(it, &all, index, sub, error, "libpff_item_get_sub_item");
}

namespace {
// A folder's name: 1 with `text`, pffr::kEmpty for an empty name, 0 when it has
// none (or none in text), -1 on failure.
int FolderName(Item* it, std::string& text, Handle** error, const char* where) {
  if (it->sys != nullptr) {
    return pffr::SysString(it, 0, 0x3001, false, text, error, where);
  }
  return pffr::Guarded(error, where, [&] {
    const pffr::Prop* p = pffr::FindAny(*it, 0, 0x3001);
    if (p != nullptr && p->empty()) return pffr::kEmpty;
    if (p == nullptr || !pffr::AsUtf8(*it->file->store, *p, it->file->store->asciiCodepage(), text)) return 0;
    return 1;
  });
}
}  // namespace

PFF_EXPORT int libpff_folder_get_utf8_name_size(Handle* folder, size_t* size, Handle** error) {
  PFF_TEXT_ITEM("libpff_folder_get_utf8_name_size", folder);
  if (size == nullptr) return -1;
  std::string text;
  const int r = FolderName(it, text, error, "libpff_folder_get_utf8_name_size");
  // libpff's answer for an empty name: a size of 0, and no name.
  if (r == pffr::kEmpty) *size = 0;
  if (r == 1) *size = text.size() + 1;
  return r == pffr::kEmpty ? 1 : r;
}
PFF_EXPORT int libpff_folder_get_utf8_name(Handle* folder, uint8_t* name, size_t size, Handle** error) {
  PFF_TEXT_ITEM("libpff_folder_get_utf8_name", folder);
  std::string text;
  const int r = FolderName(it, text, error, "libpff_folder_get_utf8_name");
  if (r == pffr::kEmpty) {
    pffr::SetError(error, "libpff_folder_get_utf8_name: empty name");
    return -1;
  }
  if (r != 1) return r;
  return pffr::CopyText(text, name, size, error, "libpff_folder_get_utf8_name");
}

// ---- entry values ------------------------------------------------------------
namespace {
constexpr uint8_t kMatchAnyType = 0x01;

template <class F>
int WithEntry(const char* where, Item* it, int set, uint32_t entryType, uint32_t valueType, uint8_t flags,
              Handle** error, F&& use) {
  return pffr::Guarded(error, where, [&] {
    const pffr::Prop* p = pffr::FindProp(*it, set, entryType, valueType, (flags & kMatchAnyType) != 0);
    if (p == nullptr) return 0;
    return use(*p);
  });
}

int StringOf(Item* it, const pffr::Prop& p, int codepage, std::string& text, Handle** error, const char* where) {
  if (p.empty() && (p.type == 0x001E || p.type == 0x001F)) {
    text.clear();
    return pffr::kEmpty;
  }
  if (it->textOf == &p && it->textCodepage == codepage) {
    text = std::move(it->text);
    it->textOf = nullptr;
    return 1;
  }
  if (!pffr::AsUtf8(*it->file->store, p, codepage, text)) {
    pffr::SetError(error, std::string(where) + ": value is no text");
    return -1;
  }
  it->text = text;
  it->textOf = &p;
  it->textCodepage = codepage;
  return 1;
}
}  // namespace

PFF_EXPORT int libpff_item_get_entry_value_32bit(Handle* item, int set, uint32_t entryType, uint32_t* value,
                                                 uint8_t flags, Handle** error) {
  PFF_ITEM("libpff_item_get_entry_value_32bit", item, set, entryType, value, flags);
  return WithEntry("libpff_item_get_entry_value_32bit", it, set, entryType, 0x0003, flags, error,
                   [&](const pffr::Prop& p) {
                     if (value == nullptr || p.size() != 4) return -1;
                     *value = pstw::Get32(it->file->store->Value(p).data());
                     return 1;
                   });
}

PFF_EXPORT int libpff_item_get_entry_value_filetime(Handle* item, int set, uint32_t entryType, uint64_t* value,
                                                    uint8_t flags, Handle** error) {
  PFF_ITEM("libpff_item_get_entry_value_filetime", item, set, entryType, value, flags);
  return WithEntry("libpff_item_get_entry_value_filetime", it, set, entryType, 0x0040, flags, error,
                   [&](const pffr::Prop& p) {
                     if (value == nullptr || p.size() != 8) return -1;
                     *value = pstw::Get64(it->file->store->Value(p).data());
                     return 1;
                   });
}

namespace {
// A value of an item as text, by the file's code page: as StringOf, 0 when
// the item has no such value.
int ItemString(Item* it, int set, uint32_t entryType, uint8_t flags, std::string& text, Handle** error,
               const char* where) {
  if (it->sys != nullptr) return pffr::SysString(it, set, entryType, false, text, error, where);
  return WithEntry(where, it, set, entryType, 0, flags | kMatchAnyType, error, [&](const pffr::Prop& p) {
    return StringOf(it, p, it->file->store->asciiCodepage(), text, error, where);
  });
}
}  // namespace

PFF_EXPORT int libpff_item_get_entry_value_utf8_string_size(Handle* item, int set, uint32_t entryType,
                                                            size_t* size, uint8_t flags, Handle** error) {
  PFF_TEXT_ITEM("libpff_item_get_entry_value_utf8_string_size", item);
  std::string text;
  const int r = ItemString(it, set, entryType, flags, text, error, "libpff_item_get_entry_value_utf8_string_size");
  if (r == pffr::kEmpty && size != nullptr) *size = 0;
  if (r == 1 && size != nullptr) *size = text.size() + 1;
  return r == pffr::kEmpty ? 1 : r;
}

PFF_EXPORT int libpff_item_get_entry_value_utf8_string(Handle* item, int set, uint32_t entryType, uint8_t* text,
                                                       size_t size, uint8_t flags, Handle** error) {
  PFF_TEXT_ITEM("libpff_item_get_entry_value_utf8_string", item);
  std::string value;
  const int r = ItemString(it, set, entryType, flags, value, error, "libpff_item_get_entry_value_utf8_string");
  if (r == pffr::kEmpty) pffr::SetError(error, "libpff_item_get_entry_value_utf8_string: empty value");
  if (r != 1) return r == pffr::kEmpty ? -1 : r;
  return pffr::CopyText(value, text, size, error, "libpff_item_get_entry_value_utf8_string");
}

PFF_EXPORT int libpff_item_get_entry_value_binary_data_size(Handle* item, int set, uint32_t entryType,
                                                            size_t* size, uint8_t flags, Handle** error) {
  PFF_ITEM("libpff_item_get_entry_value_binary_data_size", item, set, entryType, size, flags);
  return WithEntry("libpff_item_get_entry_value_binary_data_size", it, set, entryType, 0x0102, flags, error,
                   [&](const pffr::Prop& p) {
                     if (size == nullptr) return -1;
                     *size = p.size();
                     return 1;
                   });
}

PFF_EXPORT int libpff_item_get_entry_value_binary_data(Handle* item, int set, uint32_t entryType, uint8_t* data,
                                                       size_t size, uint8_t flags, Handle** error) {
  PFF_ITEM("libpff_item_get_entry_value_binary_data", item, set, entryType, data, size, flags);
  return WithEntry("libpff_item_get_entry_value_binary_data", it, set, entryType, 0x0102, flags, error,
                   [&](const pffr::Prop& p) {
                     if (data == nullptr || size < p.size()) {
                       pffr::SetError(error, "libpff_item_get_entry_value_binary_data: buffer too small");
                       return -1;
                     }
                     const pffr::ValueBytes& bytes = it->file->store->Value(p);
                     std::memcpy(data, bytes.data(), bytes.size());
                     return 1;
                   });
}

namespace {
int MessageString(Item* it, uint32_t entryType, std::string& text, Handle** error, const char* where) {
  if (it->sys != nullptr) return pffr::SysString(it, 0, entryType, true, text, error, where);
  return pffr::Guarded(error, where, [&] {
    const pffr::Prop* p = pffr::FindAny(*it, 0, entryType);
    if (p == nullptr) return 0;
    return StringOf(it, *p, pffr::MessageCodepage(*it), text, error, where);
  });
}
}  // namespace

PFF_EXPORT int libpff_message_get_entry_value_utf8_string_size(Handle* message, uint32_t entryType, size_t* size,
                                                               Handle** error) {
  PFF_TEXT_ITEM("libpff_message_get_entry_value_utf8_string_size", message);
  std::string text;
  int r = MessageString(it, entryType, text, error, "libpff_message_get_entry_value_utf8_string_size");
  if (r == pffr::kEmpty && size != nullptr) *size = 0;
  if (r == 1 && size != nullptr) *size = text.size() + 1;
  return r == pffr::kEmpty ? 1 : r;
}

PFF_EXPORT int libpff_message_get_entry_value_utf8_string(Handle* message, uint32_t entryType, uint8_t* out,
                                                          size_t size, Handle** error) {
  PFF_TEXT_ITEM("libpff_message_get_entry_value_utf8_string", message);
  std::string text;
  int r = MessageString(it, entryType, text, error, "libpff_message_get_entry_value_utf8_string");
  if (r == pffr::kEmpty) pffr::SetError(error, "empty value");
  if (r != 1) return r == pffr::kEmpty ? -1 : r;
  return pffr::CopyText(text, out, size, error, "libpff_message_get_entry_value_utf8_string");
}

PFF_EXPORT int libpff_message_get_plain_text_body_size(Handle* message, size_t* size, Handle** error) {
  PFF_TEXT_ITEM("libpff_message_get_plain_text_body_size", message);
  std::string text;
  int r = MessageString(it, 0x1000, text, error, "libpff_message_get_plain_text_body_size");
  if (r == pffr::kEmpty && size != nullptr) *size = 0;
  if (r == 1 && size != nullptr) *size = text.size() + 1;
  return r == pffr::kEmpty ? 1 : r;
}

PFF_EXPORT int libpff_message_get_plain_text_body(Handle* message, uint8_t* body, size_t size, Handle** error) {
  PFF_TEXT_ITEM("libpff_message_get_plain_text_body", message);
  std::string text;
  int r = MessageString(it, 0x1000, text, error, "libpff_message_get_plain_text_body");
  if (r == pffr::kEmpty) pffr::SetError(error, "empty value");
  if (r != 1) return r == pffr::kEmpty ? -1 : r;
  return pffr::CopyText(text, body, size, error, "libpff_message_get_plain_text_body");
}

namespace {
// The HTML body as libpff gives it: binary data as stored, text as UTF-8,
// either with a terminating zero byte added.
int HtmlBody(Item* it, std::string& out, Handle** error, const char* where) {
  if (it->sys != nullptr) {
    uint32_t type = 0;
    std::vector<uint8_t> bytes;
    const int r = pffr::SysValue(it->sys, 0, 0x1013, type, bytes, error, where);
    if (r != 1 || type != 0x0102) return r != 1 ? r : pffr::SysString(it, 0, 0x1013, true, out, error, where);
    out.assign(bytes.begin(), bytes.end());
    if (!out.empty() && out.back() == '\0') out.pop_back();
    return 1;
  }
  return pffr::Guarded(error, where, [&] {
    const pffr::Prop* p = pffr::FindAny(*it, 0, 0x1013);
    if (p == nullptr) return 0;
    if (p->type == 0x0102) {
      const pffr::ValueBytes& bytes = it->file->store->Value(*p);
      out.assign(bytes.begin(), bytes.end());
      if (!out.empty() && out.back() == '\0') out.pop_back();
      return 1;
    }
    return StringOf(it, *p, pffr::MessageCodepage(*it), out, error, where);
  });
}
}  // namespace

PFF_EXPORT int libpff_message_get_html_body_size(Handle* message, size_t* size, Handle** error) {
  PFF_TEXT_ITEM("libpff_message_get_html_body_size", message);
  std::string text;
  int r = HtmlBody(it, text, error, "libpff_message_get_html_body_size");
  if (r == pffr::kEmpty && size != nullptr) *size = 0;
  if (r == 1 && size != nullptr) *size = text.size() + 1;
  return r == pffr::kEmpty ? 1 : r;
}

PFF_EXPORT int libpff_message_get_html_body(Handle* message, uint8_t* body, size_t size, Handle** error) {
  PFF_TEXT_ITEM("libpff_message_get_html_body", message);
  std::string text;
  int r = HtmlBody(it, text, error, "libpff_message_get_html_body");
  if (r == pffr::kEmpty) pffr::SetError(error, "empty value");
  if (r != 1) return r == pffr::kEmpty ? -1 : r;
  return pffr::CopyText(text, body, size, error, "libpff_message_get_html_body");
}

// ---- recipients and attachments ------------------------------------------------
PFF_EXPORT int libpff_message_get_recipients(Handle* message, Handle** recipients, Handle** error) {
  pffr::PrepareItem(pffr::AsItem(message), pffr::kRecipientsTable);
  PFF_ITEM_GIVES("libpff_message_get_recipients", message, recipients);
  return pffr::Guarded(error, "libpff_message_get_recipients", [&] {
    for (const auto& s : pffr::Subs(*it)) {
      if (s.nid != pstw::kNidRecipientTable) continue;
      // The table's values live in its own sub-nodes; some writers put them
      // beside it, among the message's.
      // Owned here until handed out: a sub-node tree that does not read
      // throws past it.
      std::unique_ptr<Item> r(pffr::PartOf(*it, Kind::kRecipients, s, 'r', 0));
      if (it->recipientRows) {
        r->subs = it->recipientSubs;
        r->sets = it->recipientRows;
      } else {
        r->subs = it->file->store->ReadSubnodes(s.sub);
        r->subs.insert(r->subs.end(), it->subs.begin(), it->subs.end());
      }
      r->subsRead = true;
      *recipients = pffr::Wrap(r.release());
      return 1;
    }
    return 0;
  });
}

PFF_EXPORT int libpff_message_get_number_of_attachments(Handle* message, int* count, Handle** error) {
  pffr::PrepareItem(pffr::AsItem(message), pffr::kAttachmentList);
  PFF_ITEM("libpff_message_get_number_of_attachments", message, count);
  if (count == nullptr) return -1;
  return pffr::Guarded(error, "libpff_message_get_number_of_attachments", [&] {
    *count = static_cast<int>(pffr::Attachments(*it).size());
    return 1;
  });
}

PFF_EXPORT int libpff_message_get_attachment(Handle* message, int index, Handle** attachment, Handle** error) {
  pffr::PrepareItem(pffr::AsItem(message), pffr::kAttachmentList);
  PFF_ITEM_GIVES("libpff_message_get_attachment", message, attachment, index);
  return pffr::Guarded(error, "libpff_message_get_attachment", [&] {
    const auto& list = pffr::Attachments(*it);
    if (index < 0 || static_cast<size_t>(index) >= list.size()) {
      pffr::SetError(error, "libpff_message_get_attachment: no such attachment");
      return -1;
    }
    for (const auto& s : pffr::Subs(*it)) {
      if (s.nid != list[static_cast<size_t>(index)]) continue;
      *attachment = pffr::Wrap(pffr::PartOf(*it, Kind::kAttachment, s, 'a', index));
      return 1;
    }
    throw pffr::ReadError("attachment sub-node missing");
  });
}

PFF_EXPORT int libpff_attachment_get_type(Handle* attachment, int* type, Handle** error) {
  PFF_ITEM("libpff_attachment_get_type", attachment, type);
  return pffr::Guarded(error, "libpff_attachment_get_type", [&] {
    const pffr::Prop* method = pffr::FindProp(*it, 0, 0x3705, 0x0003, false);
    if (type == nullptr || method == nullptr || method->size() != 4) return 0;
    switch (pstw::Get32(it->file->store->Value(*method).data())) {
      case 1:
      case 6:
        *type = 'd';
        return 1;
      case 2:
      case 3:
      case 4:
        *type = 'r';
        return 1;
      case 5:
        *type = 'i';
        return 1;
      default:
        *type = 'u';
        return 1;
    }
  });
}

PFF_EXPORT int libpff_attachment_get_data_size(Handle* attachment, uint64_t* size, Handle** error) {
  PFF_ITEM("libpff_attachment_get_data_size", attachment, size);
  return pffr::Guarded(error, "libpff_attachment_get_data_size", [&] {
    uint64_t bytes = 0;
    if (!pffr::AttachmentDataSize(*it, bytes) || size == nullptr) return 0;
    *size = bytes;
    return 1;
  });
}

PFF_EXPORT ssize_t libpff_attachment_data_read_buffer(Handle* attachment, uint8_t* buffer, size_t size,
                                                      Handle** error) {
  Item* it = pffr::AsItem(attachment);
  if (it == nullptr || buffer == nullptr) {
    pffr::SetError(error, "libpff_attachment_data_read_buffer: invalid argument");
    return -1;
  }
  if (it->sys != nullptr) {
    using F = ssize_t (*)(Handle*, uint8_t*, size_t, Handle**);
    F f = pffr::SysFn<F>("libpff_attachment_data_read_buffer");
    if (f == nullptr) return -1;
    const pffr::SysHold hold(pffr::gSysCalls);
    Handle* sysError = nullptr;
    ssize_t r = -1;
    if (!pffr::SysGuard("libpff_attachment_data_read_buffer", [&] { r = f(it->sys, buffer, size, &sysError); })) {
      pffr::SetError(error, std::string("libpff_attachment_data_read_buffer") + pffr::kSysFault);
      return -1;
    }
    pffr::AdoptSysError(error, sysError);
    return r;
  }
  ssize_t result = -1;
  pffr::Guarded(error, "libpff_attachment_data_read_buffer", [&] {
    const uint8_t* data = nullptr;
    size_t total = 0;
    if (!pffr::AttachmentData(*it, data, total)) return -1;
    const uint64_t left = total > it->readOffset ? total - it->readOffset : 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, size));
    if (n > 0) std::memcpy(buffer, data + it->readOffset, n);
    it->readOffset += n;
    result = static_cast<ssize_t>(n);
    return 1;
  });
  return result;
}

PFF_EXPORT int libpff_attachment_get_item(Handle* attachment, Handle** item, Handle** error) {
  PFF_ITEM_GIVES("libpff_attachment_get_item", attachment, item);
  return pffr::Guarded(error, "libpff_attachment_get_item", [&] {
    const pffr::Prop* p = pffr::FindProp(*it, 0, 0x3701, 0x000D, false);
    if (p == nullptr || p->size() < 4) return 0;
    // The object value: the id of the sub-node that holds the message.
    const pstw::Nid nid = pstw::Get32(it->file->store->Value(*p).data());
    for (const auto& s : pffr::Subs(*it)) {
      if (s.nid != nid) continue;
      *item = pffr::Wrap(pffr::PartOf(*it, Kind::kMessage, s, 'i', 0));
      return 1;
    }
    throw pffr::ReadError("attached message sub-node missing");
  });
}

// ---- record sets and entries ---------------------------------------------------
// Handles of a handed-over file wrap the system library's, like items.
namespace pffr {
namespace {
constexpr uint64_t kSetMagic = 0x5445535F524D4154ull;
constexpr uint64_t kEntryMagic = 0x5254455F524D4154ull;
constexpr uint64_t kNameMagic = 0x4D414E5F524D4154ull;

struct SetHandle {
  uint64_t magic = kSetMagic;
  File* file = nullptr;
  std::shared_ptr<const std::vector<PropList>> sets;
  size_t index = 0;
  Handle* sys = nullptr;
};

struct NameHandle {
  uint64_t magic = kNameMagic;
  const NamedProp* named = nullptr;
  Handle* sys = nullptr;
};

struct EntryHandle {
  uint64_t magic = kEntryMagic;
  File* file = nullptr;
  std::shared_ptr<const std::vector<PropList>> sets;
  size_t set = 0;
  size_t index = 0;
  Handle* sys = nullptr;
  NameHandle name;  // belongs to the entry
  const Prop& prop() const { return (*sets)[set][index]; }
};

template <class T>
T* As(Handle* h, uint64_t magic) {
  auto* t = reinterpret_cast<T*>(h);
  return t != nullptr && t->magic == magic ? t : nullptr;
}


template <class T>
int FreeHandle(Handle** h, uint64_t magic, const char* sysFree, Handle** error) {
  if (h == nullptr) return -1;
  T* t = As<T>(*h, magic);
  if (t == nullptr) return 1;
  int r = 1;
  if (t->sys != nullptr) {
    const SysHold hold(gSysCalls);
    using F = int (*)(Handle**, Handle**);
    F f = SysFn<F>(sysFree);
    Handle* sysError = nullptr;
    if (SysGuard(sysFree, [&] {
          if (f != nullptr) r = f(&t->sys, &sysError);
        })) {
      AdoptSysError(error, sysError);
    }
  }
  t->magic = 0;
  delete t;
  *h = nullptr;
  return r;
}
}  // namespace
}  // namespace pffr

using pffr::EntryHandle;
using pffr::NameHandle;
using pffr::SetHandle;

PFF_EXPORT int libpff_item_get_record_set_by_index(Handle* item, int index, Handle** set, Handle** error) {
  Item* it = pffr::AsItem(item);
  if (it == nullptr || set == nullptr || *set != nullptr) {
    pffr::SetError(error, "libpff_item_get_record_set_by_index: invalid argument");
    return -1;
  }
  pffr::PrepareItem(it);
  if (it->sys != nullptr) {
    Handle* got = nullptr;
    int r = pffr::SysCall("libpff_item_get_record_set_by_index", error, it->sys, index, &got);
    if (r == 1) {
      auto* s = new SetHandle;
      s->file = it->file;
      s->sys = got;
      *set = reinterpret_cast<Handle*>(s);
    }
    return r;
  }
  return pffr::Guarded(error, "libpff_item_get_record_set_by_index", [&] {
    const auto& sets = pffr::Sets(*it);
    if (index < 0 || static_cast<size_t>(index) >= sets.size()) {
      pffr::SetError(error, "libpff_item_get_record_set_by_index: no such record set");
      return -1;
    }
    auto* s = new SetHandle;
    s->file = it->file;
    s->sets = it->sets;
    s->index = static_cast<size_t>(index);
    *set = reinterpret_cast<Handle*>(s);
    return 1;
  });
}

PFF_EXPORT int libpff_record_set_free(Handle** set, Handle** error) {
  return pffr::FreeHandle<SetHandle>(set, pffr::kSetMagic, "libpff_record_set_free", error);
}

PFF_EXPORT int libpff_record_set_get_number_of_entries(Handle* set, int* count, Handle** error) {
  SetHandle* s = pffr::As<SetHandle>(set, pffr::kSetMagic);
  if (s == nullptr || count == nullptr) {
    pffr::SetError(error, "libpff_record_set_get_number_of_entries: invalid argument");
    return -1;
  }
  if (s->sys != nullptr) return pffr::SysCall("libpff_record_set_get_number_of_entries", error, s->sys, count);
  // Every cell is an entry, those without a value too, as libpff lists them.
  *count = static_cast<int>((*s->sets)[s->index].size());
  return 1;
}

PFF_EXPORT int libpff_record_set_get_entry_by_index(Handle* set, int index, Handle** entry, Handle** error) {
  SetHandle* s = pffr::As<SetHandle>(set, pffr::kSetMagic);
  if (s == nullptr || entry == nullptr || *entry != nullptr) {
    pffr::SetError(error, "libpff_record_set_get_entry_by_index: invalid argument");
    return -1;
  }
  if (s->sys != nullptr) {
    Handle* got = nullptr;
    int r = pffr::SysCall("libpff_record_set_get_entry_by_index", error, s->sys, index, &got);
    if (r == 1) {
      auto* e = new EntryHandle;
      e->file = s->file;
      e->sys = got;
      *entry = reinterpret_cast<Handle*>(e);
    }
    return r;
  }
  if (index < 0 || static_cast<size_t>(index) >= (*s->sets)[s->index].size()) {
    pffr::SetError(error, "libpff_record_set_get_entry_by_index: no such entry");
    return -1;
  }
  auto* e = new EntryHandle;
  e->file = s->file;
  e->sets = s->sets;
  e->set = s->index;
  e->index = static_cast<size_t>(index);
  *entry = reinterpret_cast<Handle*>(e);
  return 1;
}

PFF_EXPORT int libpff_record_entry_free(Handle** entry, Handle** error) {
  return pffr::FreeHandle<EntryHandle>(entry, pffr::kEntryMagic, "libpff_record_entry_free", error);
}

#define PFF_ENTRY(where, handle, ...)                                                       \
  EntryHandle* e = pffr::As<EntryHandle>(handle, pffr::kEntryMagic);                        \
  if (e == nullptr) {                                                                       \
    pffr::SetError(error, std::string(where) + ": invalid record entry");                   \
    return -1;                                                                              \
  }                                                                                         \
  if (e->sys != nullptr) return pffr::SysCall(where, error, e->sys, __VA_ARGS__)

PFF_EXPORT int libpff_record_entry_get_entry_type(Handle* entry, uint32_t* type, Handle** error) {
  PFF_ENTRY("libpff_record_entry_get_entry_type", entry, type);
  if (type == nullptr) return -1;
  *type = e->prop().id;
  return 1;
}

PFF_EXPORT int libpff_record_entry_get_value_type(Handle* entry, uint32_t* type, Handle** error) {
  PFF_ENTRY("libpff_record_entry_get_value_type", entry, type);
  if (type == nullptr) return -1;
  *type = e->prop().type;
  return 1;
}

PFF_EXPORT int libpff_record_entry_get_data_size(Handle* entry, size_t* size, Handle** error) {
  PFF_ENTRY("libpff_record_entry_get_data_size", entry, size);
  if (size == nullptr) return -1;
  *size = e->prop().size();
  return 1;
}

PFF_EXPORT int libpff_record_entry_get_data(Handle* entry, uint8_t* data, size_t size, Handle** error) {
  PFF_ENTRY("libpff_record_entry_get_data", entry, data, size);
  const pffr::Prop& p = e->prop();
  if (p.empty() || data == nullptr || size < p.size()) {
    pffr::SetError(error, "libpff_record_entry_get_data: no data or buffer too small");
    return -1;
  }
  return pffr::Guarded(error, "libpff_record_entry_get_data", [&] {
    const pffr::ValueBytes& d = e->file->store->Value(p);
    std::memcpy(data, d.data(), d.size());
    return 1;
  });
}

PFF_EXPORT int libpff_record_entry_get_name_to_id_map_entry(Handle* entry, Handle** mapEntry, Handle** error) {
  EntryHandle* e = pffr::As<EntryHandle>(entry, pffr::kEntryMagic);
  if (e == nullptr || mapEntry == nullptr) {
    pffr::SetError(error, "libpff_record_entry_get_name_to_id_map_entry: invalid argument");
    return -1;
  }
  if (e->sys != nullptr) {
    Handle* got = nullptr;
    int r = pffr::SysCall("libpff_record_entry_get_name_to_id_map_entry", error, e->sys, &got);
    if (r == 1) {
      e->name.sys = got;
      *mapEntry = reinterpret_cast<Handle*>(&e->name);
    }
    return r;
  }
  return pffr::Guarded(error, "libpff_record_entry_get_name_to_id_map_entry", [&] {
    const pffr::NamedProp* n = e->file->store->Named(e->prop().id);
    if (n == nullptr) return 0;
    e->name.named = n;
    *mapEntry = reinterpret_cast<Handle*>(&e->name);
    return 1;
  });
}

#define PFF_NAME(where, handle, ...)                                      \
  NameHandle* n = pffr::As<NameHandle>(handle, pffr::kNameMagic);         \
  if (n == nullptr) {                                                     \
    pffr::SetError(error, std::string(where) + ": invalid map entry");    \
    return -1;                                                            \
  }                                                                       \
  if (n->sys != nullptr) return pffr::SysCall(where, error, n->sys, __VA_ARGS__)

PFF_EXPORT int libpff_name_to_id_map_entry_get_type(Handle* mapEntry, uint8_t* type, Handle** error) {
  PFF_NAME("libpff_name_to_id_map_entry_get_type", mapEntry, type);
  if (type == nullptr) return -1;
  *type = n->named->numeric ? 'n' : 's';
  return 1;
}

PFF_EXPORT int libpff_name_to_id_map_entry_get_number(Handle* mapEntry, uint32_t* number, Handle** error) {
  PFF_NAME("libpff_name_to_id_map_entry_get_number", mapEntry, number);
  if (number == nullptr || !n->named->numeric) return -1;
  *number = n->named->number;
  return 1;
}

PFF_EXPORT int libpff_name_to_id_map_entry_get_guid(Handle* mapEntry, uint8_t* guid, size_t size, Handle** error) {
  PFF_NAME("libpff_name_to_id_map_entry_get_guid", mapEntry, guid, size);
  if (guid == nullptr || size < 16) return -1;
  std::memcpy(guid, n->named->guid, 16);
  return 1;
}

namespace {
std::string NameText(const pffr::NamedProp& n) {
  std::string bytes;
  for (char16_t c : n.name) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return pffr::Utf16ToUtf8(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}
}  // namespace

PFF_EXPORT int libpff_name_to_id_map_entry_get_utf8_string_size(Handle* mapEntry, size_t* size, Handle** error) {
  PFF_NAME("libpff_name_to_id_map_entry_get_utf8_string_size", mapEntry, size);
  if (size == nullptr || n->named->numeric) return -1;
  *size = NameText(*n->named).size() + 1;
  return 1;
}

PFF_EXPORT int libpff_name_to_id_map_entry_get_utf8_string(Handle* mapEntry, uint8_t* text, size_t size,
                                                           Handle** error) {
  PFF_NAME("libpff_name_to_id_map_entry_get_utf8_string", mapEntry, text, size);
  if (n->named->numeric) return -1;
  return pffr::CopyText(NameText(*n->named), text, size, error, "libpff_name_to_id_map_entry_get_utf8_string");
}
