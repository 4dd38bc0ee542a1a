#include "archive/message_collection.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "archive/heap_trim.h"
#include "enginecore/engine_log.h"
#include "archive/pstwrite/full_copy.h"
#include "archive/walk/mail_walk.h"
#include "archive/walk/ordered_jobs.h"
#include "archive/walk/shared_source.h"
#include "archive/walk/source_readers.h"
#include "archive/pst_archive.h"
#include "archive/source/engine_source.h"
#include "archive/source/fallback_source.h"
#include "archive/source/seh_guard.h"
#include "archive/walk/text_hash.h"
#include "platform/path_text.h"

namespace tovrin {
namespace {

// The place under which a survived libpff fault while one message is read
// is reported; the walk reports its own.
constexpr char kPlaceMessage[] = "collect_message";

thread_local std::string tLastError;

bool Fail(const std::string& text) {
  SetLastEngineError(text);
  return false;
}

// The lower-cased names of a message's attachments (ReadAttachmentName, the
// names PST writing gives them), sorted bytewise (duplicates kept) and joined
// by '|'. Empty when libpff cannot count or fetch attachments.
std::string AttachmentNamesText(SourceItem& message) {
  const int count = AttachmentCountOf(message);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    if (const SourceItemPtr attachment = AttachmentOf(message, i)) {
      names.push_back(ToLowerText(ReadAttachmentName(*attachment, i)));
    }
  }
  std::sort(names.begin(), names.end());
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i != 0) text += '|';
    text += names[i];
  }
  return text;
}

// The bodies of the message being read. They belong to the collection, not
// to the guarded step, so that a fault while a large body is read cannot
// strand it, and they are released after every message, so that no body
// outlives its message.
struct BodyBuffers {
  std::string html;
  std::string plain;
  void Release() {
    std::string().swap(html);
    std::string().swap(plain);
  }
};

// Fills `record` from one e-mail item, in the order the properties are read:
// subject, sender name, sender address, HTML body, plain-text body (only
// without an HTML body), recipients, attachment names, date, size.
void CollectOneMessage(SourceItem& message, uint32_t ansiCodepage, CollectedMessage& record, BodyBuffers& bodies) {
  record.subject = StripSubjectMarker(ReadPropertyText(message, kEntrySubject));
  const std::string senderName = ReadPropertyText(message, kEntrySenderName);
  record.senderAddress = ReadPropertyText(message, kEntrySenderEmail);
  bodies.html = ReadHtmlBodyUtf8(message, ansiCodepage);
  if (bodies.html.empty()) {
    bodies.plain = ReadPlainBody(message);
  }
  // With an HTML body the plain-text body is never read, so the HTML text
  // decides the hash; without one the plain text does.
  record.bodyHash = HashBodyText(bodies.html, bodies.plain);
  bodies.Release();
  record.recipientsText = RecipientsKeyText(message);
  record.attachmentNames = AttachmentNamesText(message);
  const uint64_t date = ReadMessageDate(message);
  record.date = static_cast<int64_t>(date);
  record.displayDate = FormatIsoDate(date);
  uint32_t size = 0;
  record.size = Read32(message, kEntryMessageSize, size) ? static_cast<int64_t>(size) : 0;
  record.displaySubject = record.subject;
  record.displaySender = record.senderAddress.empty() ? senderName : record.senderAddress;
}

// Reads one e-mail item into `record` under the fault guard. A fault inside
// libpff drops this message alone (false); its item must then not be
// touched again.
bool ReadOneMessage(SourceItem& item, uint32_t ansiCodepage, int32_t index, CollectedMessage& record,
                    BodyBuffers& bodies) {
  auto step = [&] { CollectOneMessage(item, ansiCodepage, record, bodies); };
  const bool read = RunGuardedStep(kPlaceMessage, step);
  bodies.Release();  // after a fault too: the buffers may hold a body read halfway
  if (!read) return false;
  record.indexInFolder = index;
  return true;
}

// Counts the e-mail items as they are typed (on the walk's thread, or on a
// helper's) and as they are handled (on the calling thread), and tells the
// caller's hook.
class CollectCounter {
 public:
  explicit CollectCounter(const CollectProgress& progress) : progress_(progress) {}
  void Listed() { listed_.fetch_add(1, std::memory_order_relaxed); }
  void Handled() {
    ++handled_;
    // An item is listed before it is handed over to be handled (on a
    // helper, before its job is marked done under the queue's lock), so
    // what is told as listed is never behind what was handled, and grows.
    if (progress_) progress_(handled_, listed_.load(std::memory_order_relaxed));
  }

 private:
  const CollectProgress& progress_;
  std::atomic<int64_t> listed_{0};
  int64_t handled_ = 0;
};

// Collects while the walk lists the archive: every e-mail item is read as
// it is met and appended to the collection at once, under a key for its
// folder, until the walk knows each folder's place and identity path; the
// records are then put in walk order where they lie.
class Collector {
 public:
  Collector(uint32_t ansiCodepage, CollectCounter& counter) : ansiCodepage_(ansiCodepage), counter_(counter) {}

  bool Visit(const WalkFolder& folder, int32_t index, uint8_t type, SourceItem& item) {
    if (!IsEmailItemType(type)) return true;
    counter_.Listed();
    CollectedMessage record;
    const bool read = ReadOneMessage(item, ansiCodepage_, index, record, bodies_);
    counter_.Handled();
    if (!read) return false;
    Keep(folder, record);
    return true;
  }

  void Keep(const WalkFolder& folder, const CollectedMessage& record) {
    const uint32_t key = keys_.emplace(&folder, static_cast<uint32_t>(keys_.size())).first->second;
    collected_.AppendUnder(key, record);
  }

  // The records in walk order: the folders below the mail root, then those
  // outside, each folder's by index (the order the walk met them in).
  // Records of folders the walk does not deliver are dropped.
  void Deliver(const MailWalk& walk, CollectedMessages& out) {
    std::vector<uint32_t> rankOfKey(keys_.size(), CollectedMessages::kLeftOut);
    std::vector<const std::wstring*> pathOfKey(keys_.size(), nullptr);
    uint32_t rank = 0;
    for (const WalkFolder* folder : walk.FoldersInWalkOrder()) {
      const auto found = keys_.find(folder);
      if (found == keys_.end()) continue;
      rankOfKey[found->second] = rank++;
      pathOfKey[found->second] = &folder->path;
    }
    collected_.Place(rankOfKey, pathOfKey);
    if (walk.MailRoot() != nullptr) collected_.SetMailRootNodeId(walk.MailRoot()->nodeId);
    keys_.clear();
    out = std::exchange(collected_, CollectedMessages());
  }

 private:
  uint32_t ansiCodepage_;
  CollectCounter& counter_;
  BodyBuffers bodies_;
  CollectedMessages collected_;
  std::unordered_map<const WalkFolder*, uint32_t> keys_;  // per folder met, in the order met
};

// Reads the walk's items on helper threads while the walk lists the
// folders, for a file whose distinct items the library lets several threads
// read at once (ReadsConcurrently). The walk only lists each message
// position; each becomes a job, fetched on a helper thread from that
// thread's own items of its folder and the folders above, typed as the walk
// types it, and read when it is an e-mail item: the walk's thread would
// otherwise read every item's class itself, one after the other, and the
// helper the same property context again. The types and records are taken
// back on the walk's thread in the order the walk listed the positions, so
// the result is the same as reading them one after the other on the walk;
// each record is packed into the collection's arena as soon as the
// records before it are done.
class ConcurrentCollector {
 public:
  ConcurrentCollector(const MailWalk& walk, uint32_t ansiCodepage, Collector& into, CollectCounter& counter,
                      int helpers)
      : into_(into),
        counter_(counter),
        jobs_(helpers, kMaxJobs, [&walk, ansiCodepage, &counter] { return Reader(walk, ansiCodepage, counter); }) {}

  // Whether any helper thread could be started; without one, the walk
  // reads the messages itself.
  bool Helping() const { return jobs_.Helping(); }

  // The walk waits when it is far ahead, so that the jobs waiting stay few
  // whatever the helpers' pace. Rethrows what a helper threw, at its turn,
  // once no helper reads any more: the walk's folders may go on the way out.
  void Listed(WalkFolder& folder, int32_t index) {
    jobs_.Add(Job{&folder, index, kItemNotFetched, {}, false}, [this](Job& job) { Take(job); });
  }

  // Waits for every job and takes the rest of the types and records over.
  void Finish() {
    jobs_.TakeAll([this](Job& job) { Take(job); });
    jobs_.End();
  }

 private:
  static constexpr size_t kMaxJobs = 512;

  struct Job {
    WalkFolder* folder;
    int32_t index;
    uint8_t type;
    CollectedMessage record;
    bool read;
  };

  // What a helper thread reads with: its own folder items and body buffers.
  static OrderedJobs<Job>::Work Reader(const MailWalk& walk, uint32_t ansiCodepage, CollectCounter& counter) {
    auto folders = std::make_shared<WalkFolderItems>(walk);
    auto bodies = std::make_shared<BodyBuffers>();
    return [&walk, ansiCodepage, &counter, folders, bodies](Job& job) {
      // Reached the way the walk reached its folder; an item the source
      // does not give, or one it faults on, stays untyped, as on the walk.
      SourceItem* folderItem = folders->Of(*job.folder);
      if (folderItem == nullptr) return;
      SourceItemPtr message = walk.FetchTyped(*job.folder, *folderItem, job.index, job.type);
      if (!message || !IsEmailItemType(job.type)) return;
      counter.Listed();
      job.read = ReadOneMessage(*message, ansiCodepage, job.index, job.record, *bodies);
      if (!job.read) (void)message.release();  // the read faulted on it: freeing it could fault again
    };
  }

  // Hands a type over to the walk and a record to the collector.
  void Take(const Job& job) {
    job.folder->types[static_cast<size_t>(job.index)] = job.type;
    if (!IsEmailItemType(job.type)) return;
    if (job.read) into_.Keep(*job.folder, job.record);
    counter_.Handled();
  }

  Collector& into_;
  CollectCounter& counter_;
  OrderedJobs<Job> jobs_;
};

// The collection's text for a source that does not open.
const char* OpenFailureText(const std::string& error) {
  if (error == kNeedsLibpff) return kCollectLibpffNotAvailable;
  if (error == kErrInitializeFailed) return kCollectInitializeFailed;
  return kCollectCannotOpen;
}

}  // namespace

const char* GetLastEngineError() { return tLastError.c_str(); }

void SetLastEngineError(const std::string& text) {
  tLastError = text;
  if (!text.empty()) LogEvent(kEngineErrorEvent, text.c_str());
}

bool CollectPstMessages(const wchar_t* pstPath, CollectedMessages* out,
                        const CollectProgress& progress) {
  return CollectPstMessagesWith(pstPath, out, HelpersBesideTheWalk(), progress);
}

bool CollectPstMessagesWith(const wchar_t* pstPath, CollectedMessages* out, int helpers,
                            const CollectProgress& progress) {
  SetLastEngineError({});
  if (out != nullptr) out->clear();
  if (out == nullptr || pstPath == nullptr || *pstPath == L'\0') return Fail(kCollectNullPath);
  Collection collected = CollectArchiveMessages(pstPath, helpers, progress);
  if (!collected) return Fail(collected.error());
  *out = std::move(collected).value();
  return true;
}

Collection CollectArchiveMessages(const std::wstring& path, int helpers, const CollectProgress& progress) {
  // The writes of the run read the same file next: they take it over open
  // (shared_source.h) rather than open it again.
  const SourceIdentity identity = IdentifySource(path);
  ArchiveSourcePtr source = TakeSharedSource(path);
  if (!source) {
    OpenedSource opened = OpenEngineSource(platform::NarrowPath(path));
    if (!opened) return platform::Fail(OpenFailureText(opened.error()));
    source = std::move(opened).value();
  }
  SourceItemPtr root;
  if (source->RootFolder(root) != Got::kValue || !root) return platform::Fail(kCollectNoRootFolder);
  CollectedMessages out;

  const uint32_t ansiCodepage = ReadFileAnsiCodepage(*source);
  const bool concurrent = helpers > 0 && source->ReadsConcurrently();
  CollectCounter counter(progress);
  Collector collector(ansiCodepage, counter);
  MailWalkOptions options;
  options.fullCopy = FullCopyEnabled();
  {
    MailWalk walk(std::move(source), std::move(root), options);
    std::optional<ConcurrentCollector> reading;
    if (concurrent) reading.emplace(walk, ansiCodepage, collector, counter, helpers);
    if (reading && reading->Helping()) {
      walk.ScanPositions([&reading](WalkFolder& folder, int32_t index) { reading->Listed(folder, index); },
                         [&reading] { reading->Finish(); });
    } else {
      walk.Scan([&collector](const WalkFolder& folder, int32_t index, uint8_t type, SourceItem& item) {
        return collector.Visit(folder, index, type, item);
      });
    }
    collector.Deliver(walk, out);
    source = walk.TakeSource();
  }
  // What the helper threads read with, and the walk's lists, are freed by
  // now; the allocator keeps such memory unless asked.
  TrimHeapAside();
  ParkSharedSource(path, identity, std::move(source));
  return out;
}

bool CollectPstMessages(const wchar_t* pstPath, std::vector<CollectedMessage>* out,
                        const CollectProgress& progress) {
  return CollectPstMessagesWith(pstPath, out, HelpersBesideTheWalk(), progress);
}

bool CollectPstMessagesWith(const wchar_t* pstPath, std::vector<CollectedMessage>* out, int helpers,
                            const CollectProgress& progress) {
  if (out != nullptr) out->clear();
  CollectedMessages packed;
  const bool read = CollectPstMessagesWith(pstPath, out == nullptr ? nullptr : &packed, helpers, progress);
  if (!read) return false;
  out->reserve(packed.size());
  for (size_t i = 0; i < packed.size(); ++i) out->push_back(packed[i]);
  return true;
}

}  // namespace tovrin
