#include "tools/pst_writer/writer_main.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <malloc.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>

#include "pstformat/manifest_names.h"
#include "pstformat/ltp/property.h"
#include "tools/pst_writer/manifest/manifest.h"
#include "pstformat/messaging/folder_ids.h"
#include "tools/pst_writer/messaging/manifest_message.h"
#include "tools/pst_writer/messaging/raw_props.h"
#include "pstformat/messaging/store.h"
#include "pstformat/ndb/errors.h"

namespace pstformat {

namespace {

constexpr const char* kUsage =
    "usage: pst_writer --manifest MANIFEST --seed SEED --out OUTPUT\n"
    "       pst_writer --create-seed OUTPUT\n";

// A long manifest is written as a series of commits to the output, each
// reopened as the seed of the next, so that what the store keeps in memory
// (new nodes and blocks, the contents rows being added) is bounded by this
// many messages, not by the manifest.
constexpr size_t kMessagesPerCommit = 10000;

// Tests stop a run that extends its seed in place at a chosen point, as a
// kill would: "message:N" after the N-th message, "header" just before the
// new header is written, "written" just after it, before the file is synced
// and the journal removed. Runs that copy their seed are never stopped.
constexpr char kTestStopEnv[] = "PST_WRITER_TEST_STOP";
// The point asked for, read once when the stops are armed: null for none,
// so that a run nobody stops pays nothing per message.
const char* gStopAt = nullptr;

void StopHere(const std::string& point) {
  if (gStopAt != nullptr && point == gStopAt) ::raise(SIGKILL);
}

void StopBeforeHeader() { StopHere("header"); }
void StopAfterHeader() { StopHere("written"); }

// The store being written, committed and reopened every kMessagesPerCommit
// messages. Folder and message node ids stay valid across commits.
// With a journal, each commit is the point a later roll-back returns to.
class Session {
 public:
  explicit Session(std::string path, UndoJournal* journal = nullptr) : path_(std::move(path)), journal_(journal) {
    Reopen();
  }
  Store& store() { return *store_; }
  // Counts a message; commits and reopens when the batch is full. Throws kIo.
  void Added() {
    ++added_;
    if (gStopAt != nullptr) StopHere("message:" + std::to_string(added_));
    if (++sinceCommit_ < kMessagesPerCommit) return;
    OrThrow(store_->Commit(journal_ != nullptr));
    store_.reset();
    if (journal_ != nullptr) OrThrow(journal_->Restart(path_));
    // What the batch freed goes back to the system, so that the next batch
    // starts where the first did instead of on a fragmented heap.
    ::malloc_trim(0);
    Reopen();
  }
  void Finish() { OrThrow(store_->Commit()); }

 private:
  void Reopen() {
    store_ = std::make_unique<Store>();
    // A seed extended in place is the output of the run before: walking
    // all of its B-trees again would cost more, as it grows, than the
    // messages added to it.
    OrThrow(store_->Open(path_, journal_ == nullptr));
    store_->SetJournal(journal_);
    sinceCommit_ = 0;
  }
  std::string path_;
  UndoJournal* journal_ = nullptr;
  std::unique_ptr<Store> store_;
  size_t sinceCommit_ = 0;
  size_t added_ = 0;
};

struct Counts {
  size_t created = 0;
  size_t matched = 0;
  size_t messages = 0;
  size_t associated = 0;
};

// Bits of the store's valid-folder mask, by the property that names the folder.
constexpr struct {
  uint16_t id;
  uint32_t bit;
} kValidFolderBits[] = {{0x35E0, 0x01}, {0x35E2, 0x04}, {0x35E3, 0x08}, {0x35E4, 0x10},
                        {0x35E5, 0x20}, {0x35E6, 0x40}, {0x35E7, 0x80}};
constexpr uint16_t kPidValidFolderMask = 0x35DF;
constexpr uint16_t kPidRecordKey = 0x0FF9;
constexpr uint16_t kPidDisplayName = 0x3001;

// Imports a manifest, as read from the engine's manifest file, into the
// store: first every folder is found or created (so that entry ids naming
// folders can be pointed at their copies), then the folders' and the
// store's own properties are set, then the messages are added folder by
// folder in manifest order: the order of one run over all messages,
// whatever chunks they come in.
class ManifestImporter {
 public:
  ManifestImporter(Session& session, Manifest& manifest, Counts& counts)
      : session_(session), manifest_(manifest), counts_(counts) {}

  void Run() {
    FindSpecialFolders();
    Store& store = session_.store();
    target_[&manifest_.root] = store.MailRoot();
    if (manifest_.root.hasNid) copies_[manifest_.root.nid] = store.MailRoot();
    PlaceChildren(store.MailRoot(), manifest_.root.folders, 0, true);
    // Beside the mail root, under the store's root folder: the mail root
    // itself is no match for any of them.
    PlaceChildren(kNidRootFolder, manifest_.outside, store.MailRoot(), false);
    SetFolderProps(manifest_.root, true);
    for (const auto& f : manifest_.outside) SetFolderProps(f, false);
    SetRootFolderProps();
    SetStoreProps();
    AddMessages(manifest_.Messages());
  }

 private:
  // Node ids stay valid across commits; the store object does not, so it is
  // asked for again after each step that may commit.
  Store& store() { return session_.store(); }

  static PropertyName NameOf(const ManifestProp& p) {
    PropertyName n;
    n.guid = p.guid;
    n.isString = p.byName;
    n.lid = p.lid;
    n.name = p.name;
    n.rank = p.nameRank;
    return n;
  }
  uint16_t Resolve(const ManifestProp& p) { return OrThrow(OrThrow(store().Names())->IdOf(NameOf(p))); }
  NameResolver Resolver() {
    return [this](const ManifestProp& p) { return Resolve(p); };
  }

  // The source's record key, when the manifest gives it: entry ids with
  // another provider id name folders of another store. The special-folder
  // pointers of the root folder and the Inbox (0x36D0-0x36D9, 0x36E4) are
  // the exception: they only ever name folders of their own mailbox, and
  // real archives carry them with a provider id other than the store's
  // record key (one left from the profile that made them). They name this
  // file's folder when their node id is one of the source's folders.
  bool FromSource(const Bytes& uid, uint16_t id, Nid nid) const {
    if (sourceUid_.empty() || uid == sourceUid_) return true;
    return IsOwnMailboxPointer(id) && sourceNids_.count(nid) != 0;
  }
  static bool IsOwnMailboxPointer(uint16_t id) { return (id >= 0x36D0 && id <= 0x36D9) || id == 0x36E4; }

  // The special folders (Deleted Items, Calendar, ...) that the source and
  // the seed both have: the source's becomes the seed's, so that it keeps
  // its identity in the new file.
  void FindSpecialFolders() {
    for (const auto& p : manifest_.storeProps) {
      if (p.id() == kPidRecordKey && p.file.empty()) sourceUid_ = p.data;
    }
    std::vector<const ManifestFolder*> folders;
    std::vector<const ManifestFolder*> todo{&manifest_.root};
    for (const auto& f : manifest_.outside) todo.push_back(&f);
    while (!todo.empty()) {
      const ManifestFolder* f = todo.back();
      todo.pop_back();
      folders.push_back(f);
      if (f->hasNid) sourceNids_.insert(f->nid);
      for (const auto& sub : f->folders) todo.push_back(&sub);
    }
    std::map<SpecialKey, uint32_t> source;
    auto fromProps = [&](const std::vector<ManifestProp>& props) {
      for (const auto& p : props) {
        if (!p.file.empty()) continue;
        ForEachNamedFolder(p.id(), p.type(), p.data, [&](SpecialKey key, const Bytes& uid, Nid nid) {
          if (FromSource(uid, p.id(), nid)) source.emplace(key, nid);
        });
      }
    };
    fromProps(manifest_.storeProps);
    fromProps(manifest_.rootFolderProps);
    for (const ManifestFolder* f : folders) fromProps(f->props);
    if (source.empty()) return;
    Store& s = store();
    const Bytes seedUid = OrThrow(s.RecordKey());
    auto fromSeed = [&](const PropertyBag& bag) {
      for (const auto& [id, v] : bag) {
        ForEachNamedFolder(id, v.type, v.data, [&](SpecialKey key, const Bytes& uid, Nid nid) {
          auto it = source.find(key);
          if (it == source.end() || uid != seedUid || nid == s.MailRoot() || nid == kNidRootFolder ||
              !OrThrow(s.Parent(nid))) {
            return;
          }
          special_.emplace(it->second, nid);
        });
      }
    };
    fromSeed(*OrThrow(s.StoreProps()));
    fromSeed(*OrThrow(s.FolderProps(kNidRootFolder)));
    fromSeed(*OrThrow(s.FolderProps(s.MailRoot())));
  }

  // Finds or creates each of `wanted` under `parent`: the seed's special
  // folder a source folder stands for, else the k-th existing child named N
  // for the k-th folder named N, else a new folder; then their children.
  // New folders in the mail tree hold mail; those beside it (the views
  // folders, the search root) have no class unless the source gives one.
  void PlaceChildren(Nid parent, const std::vector<ManifestFolder>& wanted, Nid excluded, bool inMailTree) {
    std::vector<Nid> kids;
    for (Nid child : OrThrow(store().Children(parent))) {
      if (child != excluded) kids.push_back(child);
    }
    std::map<const ManifestFolder*, Nid> assigned;
    std::set<Nid> claimed;
    for (const auto& f : wanted) {
      if (!f.hasNid) continue;
      auto it = special_.find(f.nid);
      if (it == special_.end() || claimed.count(it->second) ||
          std::find(kids.begin(), kids.end(), it->second) == kids.end()) {
        continue;
      }
      assigned[&f] = it->second;
      claimed.insert(it->second);
    }
    std::map<std::u16string, std::vector<Nid>> existing;
    for (Nid child : kids) {
      if (!claimed.count(child)) existing[OrThrow(store().FolderName(child))].push_back(child);
    }
    std::map<std::u16string, size_t> taken;
    SearchFolderPlaces searches;
    for (const auto& f : wanted) {
      Nid nid = 0;
      auto a = assigned.find(&f);
      if (f.search) {
        nid = PlaceSearchFolder(parent, f, searches);
      } else if (a != assigned.end()) {
        nid = a->second;
        ++counts_.matched;
      } else if ((nid = TakeNth(existing, taken, f.name)) != 0) {
        ++counts_.matched;
      } else {
        nid = OrThrow(store().CreateFolder(parent, f.name, inMailTree ? kMailFolderClass : nullptr));
        ++counts_.created;
      }
      target_[&f] = nid;
      if (f.hasNid) copies_[f.nid] = nid;
      PlaceChildren(nid, f.folders, 0, inMailTree);
    }
  }

  // The k-th of the folders named `name` already there, for the k-th one the
  // manifest names so (a later chunk finds what the first made); 0 when none.
  static Nid TakeNth(const std::map<std::u16string, std::vector<Nid>>& existing,
                     std::map<std::u16string, size_t>& taken, const std::u16string& name) {
    const size_t k = taken[name]++;
    auto it = existing.find(name);
    return it != existing.end() && k < it->second.size() ? it->second[k] : 0;
  }

  // The search folders already under a parent, by name, and how many of
  // each name the manifest has claimed; read when the first one is placed.
  struct SearchFolderPlaces {
    bool read = false;
    std::map<std::u16string, std::vector<Nid>> existing;
    std::map<std::u16string, size_t> taken;
  };

  // The k-th search folder named N under `parent` for the k-th one named N
  // (a later chunk finds what the first made), else a new one.
  Nid PlaceSearchFolder(Nid parent, const ManifestFolder& f, SearchFolderPlaces& places) {
    if (!places.read) {
      for (Nid child : OrThrow(store().SearchFolders(parent))) {
        places.existing[OrThrow(store().FolderName(child))].push_back(child);
      }
      places.read = true;
    }
    if (const Nid nid = TakeNth(places.existing, places.taken, f.name)) {
      ++counts_.matched;
      return nid;
    }
    ++counts_.created;
    return OrThrow(store().CreateSearchFolder(parent, f.name));
  }

  // Raw properties as this file stores them: owned ones left out, named ones
  // under this file's ids, folder entry ids pointed at the copies (or left
  // out when their folder was not copied).
  PropertyBag FileProps(const std::vector<ManifestProp>& raw, RawOwner owner) {
    PropertyBag bag;
    ApplyRawProps(bag, raw, owner, Resolver());
    const Bytes uid = OrThrow(store().RecordKey());
    for (auto it = bag.begin(); it != bag.end();) {
      const uint16_t id = it->first;
      const bool keep = !it->second.sourceFile.empty() ||
                        RemapFolderIds(id, it->second.type, it->second.data, uid,
                                       [this, id](const Bytes& from, Nid nid, Nid& copy) {
                                         auto c = copies_.find(nid);
                                         if (!FromSource(from, id, nid) || c == copies_.end()) return false;
                                         copy = c->second;
                                         return true;
                                       });
      it = keep ? std::next(it) : bag.erase(it);
    }
    return bag;
  }

  void SetFolderProps(const ManifestFolder& f, bool isRoot) {
    const Nid nid = target_.at(&f);
    PropertyBag bag = FileProps(f.props, kOwnerFolder);
    // A special folder of the seed takes the source folder's name.
    if (!isRoot && !bag.count(kPidDisplayName) && OrThrow(store().FolderName(nid)) != f.name) {
      bag[kPidDisplayName] = MakeUnicode(f.name);
    }
    if (!bag.empty()) OrThrow(store().SetFolderProps(nid, bag));
    for (const auto& sub : f.folders) SetFolderProps(sub, false);
  }

  // The root folder's own properties (its special-folder pointers, named
  // at the copies); it keeps the seed's name, as the mail root does.
  void SetRootFolderProps() {
    if (manifest_.rootFolderProps.empty()) return;
    PropertyBag bag = FileProps(manifest_.rootFolderProps, kOwnerFolder);
    bag.erase(kPidDisplayName);
    if (!bag.empty()) OrThrow(store().SetFolderProps(kNidRootFolder, bag));
  }

  void SetStoreProps() {
    if (manifest_.storeProps.empty()) return;
    PropertyBag bag = FileProps(manifest_.storeProps, kOwnerStore);
    // The special folders this file now names are valid ones.
    const PropertyBag& now = *OrThrow(store().StoreProps());
    auto mask = now.find(kPidValidFolderMask);
    uint32_t before = mask != now.end() && mask->second.data.size() >= 4 ? Get32(mask->second.data.data()) : 0;
    uint32_t after = before;
    for (const auto& b : kValidFolderBits) {
      if (bag.count(b.id) || now.count(b.id)) after |= b.bit;
    }
    if (after != before) bag[kPidValidFolderMask] = MakeInt32(after);
    if (!bag.empty()) OrThrow(store().SetStoreProps(bag));
  }

  // A named property the file had no id for when the adding began: the
  // message, untouched, is built in its turn, where the new name gets its id.
  struct NewName {};

  // One message on its way into the store. It was read when it has a model
  // or a read, which is then whole: the read goes once the model is built
  // from it, so that what waits for its turn is only what the store takes.
  struct Slot {
    std::optional<ManifestMessage> read;
    Manifest repairs;  // what reading it repaired
    std::optional<MessageModel> model;
    std::optional<PreparedMessage> prepared;
    bool wasRead() const { return read || model; }
  };

  // Messages are built on several threads a little ahead of their turn:
  // read from the manifest (checked in their turn, unless the whole
  // manifest was checked first), turned into
  // property bags (named properties resolved against the names
  // the file had when adding began) and their blocks built (heaps, tables,
  // attachment data, encoding). This thread then places and lists them one
  // by one in manifest order, exactly where building them here would have
  // put them, so the file comes out the same byte for byte. What the
  // helpers could not do (a name new to the file, anything that failed) is
  // done here in its turn, where a failure is reported, or a message with a
  // bad member left out, as the check before writing does; a message
  // with much data (large attachments) is built here as it is added,
  // streamed as ever, so what waits ahead stays small.
  void AddMessages(const std::vector<MessagePlace>& all) {
    constexpr size_t kLookahead = 64;
    constexpr uint64_t kPreparedLimit = 512 << 10;
    const size_t n = all.size();
    // Each message's slot is made, filled and, once the message is added,
    // freed by the helper that built it: memory a thread frees that another
    // thread allocated goes back to its owner only later, and meanwhile
    // every thread takes fresh pages, each a costly fault on a busy machine.
    std::vector<std::unique_ptr<Slot>> slots(n);
    const NameMap::Snapshot known = OrThrow(store().Names())->Known();
    const NameResolver resolveKnown = [&known](const ManifestProp& p) {
      uint16_t id = 0;
      if (!known.Find(NameOf(p), id)) throw NewName{};
      return id;
    };
    const uint8_t method = store().cryptMethod();
    std::atomic<size_t> nextTask{0}, added{0};
    std::vector<std::atomic<bool>> done(n);
    // The mutex is taken only by a thread about to wait and by one waking
    // a waiting thread, not for every message: on a busy machine a thread
    // holding it may lose its processor for milliseconds, and every thread
    // wanting it then waits as long.
    std::mutex mutex;
    std::condition_variable ready, room;
    bool stop = false;
    std::atomic<size_t> roomWaiters{0};
    std::atomic<size_t> adderWaitsFor{SIZE_MAX};  // the message the adding thread sleeps on
    auto help = [&] {
      std::vector<size_t> built;  // the slots this helper filled and has not freed yet, in order
      auto freeAdded = [&] {
        const size_t placed = added.load();
        auto it = built.begin();
        while (it != built.end() && *it < placed) slots[*it++].reset();
        built.erase(built.begin(), it);
      };
      for (;;) {
        freeAdded();
        const size_t k = nextTask.fetch_add(1);
        if (k >= n) return;
        if (k >= added.load() + kLookahead) {
          bool more = false;
          {
            std::unique_lock<std::mutex> lock(mutex);
            ++roomWaiters;
            room.wait(lock, [&] { return stop || k < added.load() + kLookahead; });
            --roomWaiters;
            if (stop) return;
            more = roomWaiters.load() > 0;
          }
          // The wake is passed on from helper to helper, so that the adding
          // thread pays for one wake, not for one per helper.
          if (more) room.notify_one();
          freeAdded();
        }
        try {
          // A slot that cannot be had leaves the message to the adding thread.
          slots[k] = std::make_unique<Slot>();
          built.push_back(k);
          Slot& s = *slots[k];
          s.read = manifest_.ReadMessageAgain(all[k], s.repairs);
          s.model = BuildMessageModel(std::move(*s.read), resolveKnown, all[k].associated);
          s.read.reset();
          if (ModelBytes(*s.model) <= kPreparedLimit) {
            s.prepared = OrThrow(Store::PrepareMessage(*s.model, method));
          }
        } catch (const NewName&) {
          // Nothing was taken from the message yet: it is built from this
          // read in its turn.
        } catch (...) {
          // Done again in its turn, where a failure is reported: read again
          // unless the model was whole (its blocks are then built as it is
          // added).
          if (slots[k]) {
            slots[k]->read.reset();
            slots[k]->prepared.reset();
          }
        }
        // Paired with the adding thread's mark of the message it waits on:
        // either it sees this one done before it sleeps, or this thread sees
        // it waiting for this one and wakes it.
        done[k].store(true);
        if (adderWaitsFor.load() == k) {
          { std::lock_guard<std::mutex> lock(mutex); }
          ready.notify_one();
        }
      }
    };
    HelperThreads helpers(mutex, room, stop);
    helpers.Start(std::min<size_t>(WriterThreads() - 1, n), help);
    for (size_t k = 0; k < n; ++k) {
      const MessagePlace& m = all[k];
      if (!helpers.empty() && !done[k].load()) {
        std::unique_lock<std::mutex> lock(mutex);
        // The helper with this message may be one still waiting for room.
        if (roomWaiters.load() > 0) room.notify_all();
        adderWaitsFor.store(k);
        ready.wait(lock, [&] { return done[k].load(); });
        adderWaitsFor.store(SIZE_MAX);
      }
      // Without helpers the message is built here, and freed here.
      Slot mine;
      Slot& s = slots[k] ? *slots[k] : mine;
      if (s.wasRead()) {
        manifest_.TakeRepairs(s.repairs);
      } else {
        s.read = manifest_.ReadInTurn(m);
      }
      const bool leftOut = !s.wasRead();
      if (!leftOut) {
        if (!s.model) s.model = BuildMessageModel(std::move(*s.read), Resolver(), m.associated);
        OrThrow(store().AddMessage(target_.at(m.folder), *s.model,
                                   {.associated = m.associated, .prepared = s.prepared ? &*s.prepared : nullptr}));
      }
      mine = Slot{};
      added.store(k + 1);
      // Helpers waiting for room are woken a few messages at a time (paired
      // as above, with the count of waiters).
      if ((k + 1) % 8 == 0 && roomWaiters.load() > 0) {
        { std::lock_guard<std::mutex> lock(mutex); }
        room.notify_one();
      }
      manifest_.ReleaseBefore(m.offset);
      if (leftOut) continue;
      ++(m.associated ? counts_.associated : counts_.messages);
      session_.Added();
    }
  }

  // The bytes of a message's values, attachment files and attached messages.
  static uint64_t ModelBytes(const MessageModel& m) {
    auto bag = [](const PropertyBag& b) {
      uint64_t n = 0;
      // Values in memory answer without a look at the file system (and
      // without the Result a file's size comes in).
      for (const auto& [id, v] : b) n += v.sourceFile.empty() ? v.data.size() : OrThrow(v.SourceSize());
      return n;
    };
    uint64_t n = bag(m.props);
    for (const auto& r : m.recipients) n += bag(r);
    for (const auto& a : m.attachments) n += bag(a.props) + (a.embedded ? ModelBytes(*a.embedded) : 0);
    return n;
  }

  Session& session_;
  Manifest& manifest_;
  Counts& counts_;
  Bytes sourceUid_;
  std::set<Nid> sourceNids_;  // the manifest's folders that carry their node id
  std::map<uint32_t, Nid> special_;  // source folder -> the seed's special folder it becomes
  std::map<const ManifestFolder*, Nid> target_;
  std::map<uint32_t, Nid> copies_;  // source folder -> its copy here
};

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The output is built under a temporary name beside it and given its real
// name only once complete, so that no reader, and no caller after a crash or
// a kill, ever sees a half-written O.
std::string TempNameFor(const std::string& out) { return out + ".tmp-" + std::to_string(::getpid()); }

// Renames the finished file to `out`, refusing to replace an existing file.
// Throws kIo.
void Publish(const std::string& tmp, const std::string& out) {
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, out.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno == EINVAL || errno == ENOSYS) {  // a file system without the flag
    if (!Exists(out) && ::rename(tmp.c_str(), out.c_str()) == 0) return;
  }
  ThrowIo("cannot rename '" + tmp + "' to '" + out + "': " + std::strerror(errno));
}

int Report(const PstError& e, const std::string& seed, std::ostream& err) {
  switch (e.kind()) {
    case ErrorKind::kIo:
      err << "IOException: " << e.what() << "\n";
      return kExitIo;
    case ErrorKind::kNoSpace:
      // Not an IOException: a repeat would only fill the drive again.
      err << "NoSpace: " << e.what() << "\n";
      return kExitNoSpace;
    case ErrorKind::kBadInput:
      err << "pst_writer: " << e.what() << "\n";
      return kExitBadInput;
    case ErrorKind::kDamaged:
      err << "pst_writer: seed '" << seed << "' is not a PST this program can use: " << e.what() << "\n";
      return kExitBadSeed;
    case ErrorKind::kInternal:
      break;
  }
  err << "pst_writer: internal error: " << e.what() << "\n";
  return kExitInternal;
}

int CreateSeed(const std::string& out, std::ostream& os, std::ostream& err) {
  if (Exists(out)) {
    err << "pst_writer: output '" << out << "' already exists\n";
    return kExitBadInput;
  }
  const std::string tmp = TempNameFor(out);
  try {
    OrThrow(Store::CreateEmpty(tmp));
    Publish(tmp, out);
  } catch (const PstError& e) {
    ::unlink(tmp.c_str());
    return Report(e, "", err);
  } catch (const std::exception& e) {
    ::unlink(tmp.c_str());
    err << "pst_writer: internal error: " << e.what() << "\n";
    return kExitInternal;
  }
  os << "pst_writer: wrote empty store " << out << "\n";
  return kExitOk;
}

// The manifest's repairs and the messages left out; every one of the
// latter, unlike the repairs: the caller tells its user which.
void ReportNotes(const Manifest& manifest, std::ostream& err) {
  for (const auto& w : manifest.warnings) err << "pst_writer: warning: " << w << "\n";
  for (const auto& w : manifest.leftOut) err << tovrin::manifest::kWriterLeftOutPrefix << w << "\n";
  if (manifest.warningCount > manifest.warnings.size()) {
    err << "pst_writer: warning: " << manifest.warningCount - manifest.warnings.size() << " more repairs\n";
  }
}

// A run that fails before its manifest was checked whole says what
// checking it first would have said: the manifest's own fault before any
// other, and its repairs and left-out messages before the run's error.
// Gives the manifest's exit code, or nothing when the run's error stands.
std::optional<int> ManifestFaultFirst(Manifest& manifest, const std::string& seed, std::ostream& err) {
  if (manifest.text == nullptr || manifest.warningsClosed) return std::nullopt;
  manifest.warnings.clear();
  manifest.warningCount = 0;
  manifest.leftOut.clear();
  manifest.leftOutAt.clear();
  try {
    manifest.CheckMessages();
  } catch (const PstError& bad) {
    return Report(bad, seed, err);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  ReportNotes(manifest, err);
  return std::nullopt;
}

int ReportFailure(Manifest& manifest, const PstError& e, const std::string& seed, std::ostream& err) {
  if (const std::optional<int> code = ManifestFaultFirst(manifest, seed, err)) return *code;
  return Report(e, seed, err);
}

int ReportInternal(Manifest& manifest, const std::exception& e, const std::string& seed, std::ostream& err) {
  if (const std::optional<int> code = ManifestFaultFirst(manifest, seed, err)) return *code;
  err << "pst_writer: internal error: " << e.what() << "\n";
  return kExitInternal;
}

void ReportWritten(const std::string& out, const Counts& counts, std::ostream& os) {
  os << "pst_writer: wrote " << out << ": " << counts.created << " folders created, " << counts.matched
     << " matched, " << counts.messages << " messages";
  if (counts.associated) os << ", " << counts.associated << " associated items";
  os << "\n";
}

// The seed's own content is never overwritten: new blocks and pages go to
// its free space or beyond its end, and the maps and the header that change
// are journalled first. The output becomes a link to the extended seed, so
// that the caller's move of the output over the seed changes nothing more.
// Any failure rolls the seed back.
int ExtendInPlace(Manifest& manifest, const std::string& seed, const std::string& out, const std::string& journalPath,
                  std::ostream& os, std::ostream& err) {
  char full[PATH_MAX];
  auto rollBack = [&] {
    ::unlink(out.c_str());
    try {
      OrThrow(RollBackJournal(journalPath, seed));
    } catch (const PstError& e) {
      err << "pst_writer: the seed could not be rolled back; its journal '" << journalPath << "' stays: " << e.what()
          << "\n";
    }
  };
  try {
    if (::realpath(seed.c_str(), full) == nullptr) ThrowIo("cannot resolve '" + seed + "': " + std::strerror(errno));
    UndoJournal journal;
    OrThrow(journal.Begin(journalPath, seed));
    gStopAt = std::getenv(kTestStopEnv);
    NdbWriter::beforeHeaderHook = StopBeforeHeader;
    NdbWriter::afterHeaderHook = StopAfterHeader;
    Counts counts;
    {
      Session session(seed, &journal);
      ManifestImporter(session, manifest, counts).Run();
      session.Finish();
    }
    if (::symlink(full, out.c_str()) != 0) ThrowIo("cannot link '" + out + "': " + std::strerror(errno));
    OrThrow(journal.Remove());
    if (!manifest.warningsClosed) ReportNotes(manifest, err);
    ReportWritten(out, counts, os);
    return kExitOk;
  } catch (const PstError& e) {
    rollBack();
    return ReportFailure(manifest, e, seed, err);
  } catch (const std::exception& e) {
    rollBack();
    return ReportInternal(manifest, e, seed, err);
  }
}

// Refuses an output that is there already or that is the seed: the
// refusal's exit code, or nothing when the output may be written.
std::optional<int> RefuseOutput(const std::string& seed, const std::string& out, std::ostream& err) {
  if (Exists(out)) {
    err << "pst_writer: output '" << out << "' already exists\n";
    return kExitBadInput;
  }
  if (SameFile(seed, out) || seed == out) {
    err << "pst_writer: the output must be a different file from the seed\n";
    return kExitBadInput;
  }
  return std::nullopt;
}

// Whether the variable `name` is "1", as the engine says yes to the writer.
bool EnvironmentSaysYes(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::string_view(value) == "1";
}

// Waits for the caller's go on standard input: true for the go byte; end
// of file, a read error or any other byte means the run was given up.
bool AwaitGo() {
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    return n == 1 && c == tovrin::manifest::kWaitGoByte;
  }
}

int WriteFromManifest(const std::string& manifestPath, const std::string& seed, const std::string& out,
                      std::ostream& os, std::ostream& err) {
  // A run started ahead may look at neither its seed nor its output before
  // its go: the run before it may still be writing the one and moving its
  // own output over the other. It does all it can without them meanwhile.
  const bool gated = EnvironmentSaysYes(tovrin::manifest::kWaitGoEnv);
  if (!gated) {
    if (const std::optional<int> refused = RefuseOutput(seed, out, err)) return *refused;
  }
  const bool inPlace = EnvironmentSaysYes(tovrin::manifest::kTakeOverSeedEnv);
  const std::string journalPath = out + tovrin::manifest::kTakeOverJournalSuffix;
  Manifest manifest;
  // A gated run that fails before its gate still waits there, so that its
  // caller's answer decides: given up, the run ends as one given up; with
  // its go, the failure is reported as ever (and a caller may start the run
  // again at once).
  bool waiting = gated;
  auto givenUp = [&] {
    if (!waiting) return false;
    waiting = false;
    return !AwaitGo();
  };
  try {
    // A run that was stopped while extending this seed left it to be rolled
    // back; its journal lies where this run's goes.
    if (inPlace && !gated) OrThrow(RollBackJournal(journalPath, seed));
    // Each message is checked as it is read for writing, so that it is read
    // once: a failed run's output is thrown away or rolled back whole, so a
    // bad manifest still leaves nothing. An in-place run rolls back only to
    // its last commit, though: a manifest of more than one commit is
    // checked whole first, and its notes given before anything is written.
    manifest = LoadManifest(manifestPath, MessageCheck::kWhileWriting);
    if (inPlace && manifest.messageCount > kMessagesPerCommit) {
      manifest.CheckMessages();
      ReportNotes(manifest, err);
    }
    if (gated) {
      if (givenUp()) return kExitGivenUp;
      if (const std::optional<int> refused = RefuseOutput(seed, out, err)) return *refused;
      if (inPlace) OrThrow(RollBackJournal(journalPath, seed));
    }
    // Refuse a damaged or foreign seed before anything is written (a seed
    // extended in place has its header checked here, its pages as they are
    // read).
    NdbReader check;
    OrThrow(check.Open(seed, {.load = false, .walk = !inPlace}));
    if (!check.faults().empty()) ThrowDamaged("the seed is damaged: " + check.faults().front());
    if (check.header().clientMagic != kClientMagicPst) ThrowDamaged("the file is an offline store (OST), not a PST");
  } catch (const PstError& e) {
    if (givenUp()) return kExitGivenUp;
    return ReportFailure(manifest, e, seed, err);
  } catch (const std::exception& e) {
    if (givenUp()) return kExitGivenUp;
    return ReportInternal(manifest, e, seed, err);
  }
  if (inPlace) return ExtendInPlace(manifest, seed, out, journalPath, os, err);
  const std::string tmp = TempNameFor(out);
  try {
    OrThrow(CopyFile(seed, tmp));
    Counts counts;
    {
      Session session(tmp);
      ManifestImporter(session, manifest, counts).Run();
      session.Finish();
    }
    Publish(tmp, out);
    if (!manifest.warningsClosed) ReportNotes(manifest, err);
    ReportWritten(out, counts, os);
    return kExitOk;
  } catch (const PstError& e) {
    ::unlink(tmp.c_str());
    return ReportFailure(manifest, e, seed, err);
  } catch (const std::exception& e) {
    ::unlink(tmp.c_str());
    return ReportInternal(manifest, e, seed, err);
  }
}

}  // namespace

int RunWriterProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() == 2 && args[0] == "--create-seed" && !args[1].empty()) return CreateSeed(args[1], out, err);
  if (args.size() == 6 && args[0] == "--manifest" && args[2] == "--seed" && args[4] == "--out" && !args[1].empty() &&
      !args[3].empty() && !args[5].empty()) {
    return WriteFromManifest(args[1], args[3], args[5], out, err);
  }
  err << kUsage;
  return kExitBadInput;
}

}  // namespace pstformat
