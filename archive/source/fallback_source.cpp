#include "archive/source/fallback_source.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <condition_variable>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <type_traits>
#include <utility>

#include "archive/source/item_extract_source.h"
#include "archive/source/item_snapshot.h"
#include "archive/source/native_source.h"
#include "archive/source/reader_refusal.h"
#include "enginecore/engine_log.h"

namespace tovrin {
namespace {

// libpff's open of one file, shared by the sources of it (see the header).
struct Shadow {
  std::mutex lock;  // over `source` and its error while an item is looked up
  ArchiveSourcePtr source;
};

struct FileKey {
  std::string path;
  long long size = -1;
  long long mtime = 0;
  auto operator<=>(const FileKey&) const = default;
};

FileKey KeyOf(const std::string& path) {
  FileKey key{path};
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    key.size = static_cast<long long>(st.st_size);
    key.mtime = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  }
  return key;
}

// The shadow of the file at `path`: the one a live source of the same file
// opened, else a new one, whose trial (in `trials`) reads what the
// shadow's look-ups walk, not every item; null when libpff does not open
// it. Kept while any source of the file holds it.
std::shared_ptr<Shadow> SharedShadow(const std::string& path, const std::string& library,
                                     LibpffTrialProcess& trials) {
  static std::mutex lock;
  static std::map<std::pair<FileKey, std::string>, std::weak_ptr<Shadow>> open;
  const FileKey key = KeyOf(path);
  const std::lock_guard<std::mutex> hold(lock);
  for (auto it = open.begin(); it != open.end();) it = it->second.expired() ? open.erase(it) : std::next(it);
  if (std::shared_ptr<Shadow> shadow = open[{key, library}].lock()) return shadow;
  std::string error;
  ArchiveSourcePtr source = OpenLibpffSource(path, error, library, &trials, 0, LibpffTrialReads::kLookups);
  if (!source) return nullptr;
  auto shadow = std::make_shared<Shadow>();
  shadow->source = std::move(source);
  open[{key, library}] = shadow;
  return shadow;
}

// libpff's open of the extract of one item of the node B-tree, shared by
// the item and its parts (attachments, their messages, recipients) while
// any of them lives: the extract of a message holds every part of it, so a
// message with several damaged parts is extracted and opened once.
struct ExtractSlot {
  std::mutex lock;  // over the open and walks in `source`, and the whole file's trial
  bool tried = false;
  ArchiveSourcePtr source;
  // The item's snapshot (item_snapshot.h) read from the extract in the
  // trial process, when it was; the extract is then not opened here.
  std::string snapshot;
  // The trial of the item in libpff's open of the whole file: whether it
  // was made, whether it read, and its snapshot.
  bool wholeTried = false;
  bool wholeRead = false;
  std::string wholeSnapshot;
};

class FallbackSource;

class FallbackItem final : public SourceItem {
 public:
  FallbackItem(FallbackSource& source, std::unique_ptr<NativeItem> native, std::shared_ptr<ExtractSlot> extract)
      : source_(source), native_(std::move(native)), extract_(std::move(extract)) {}

  Got Type(uint8_t& type) override {
    // A message's type is often remembered: asked of our reader first.
    if (!sys_) {
      const Got got = native_->Type(type);
      if (got != Got::kFailed || !HandOver(NativeItem::kValues)) return Keep(got, *native_);
    }
    return Keep(sys_->Type(type), *sys_);
  }
  Got Identifier(uint32_t& id) override { return On().Identifier(id); }
  Got ParentIdentifier(uint32_t& id) override { return On().ParentIdentifier(id); }
  Got Count(List list, int& count) override { return Keep(On().Count(list, count), On()); }
  Got Child(List list, int index, SourceItemPtr& child) override { return Give(On().Child(list, index, child), child); }
  Got FolderName(std::string& name) override { return Keep(On().FolderName(name), On()); }
  void PrepareMessageTypes() override { On().PrepareMessageTypes(); }
  Got Value32(int set, uint32_t entryType, uint32_t& value, bool anyType) override {
    return Keep(On().Value32(set, entryType, value, anyType), On());
  }
  Got Filetime(int set, uint32_t entryType, uint64_t& value, bool anyType) override {
    return Keep(On().Filetime(set, entryType, value, anyType), On());
  }
  Got String(int set, uint32_t entryType, std::string& text) override {
    return Keep(On().String(set, entryType, text), On());
  }
  Got BinarySize(int set, uint32_t entryType, size_t& size) override {
    return Keep(On().BinarySize(set, entryType, size), On());
  }
  Got Binary(int set, uint32_t entryType, std::vector<uint8_t>& data) override {
    return Keep(On().Binary(set, entryType, data), On());
  }
  Got MessageString(uint32_t entryType, std::string& text) override {
    return Keep(On().MessageString(entryType, text), On());
  }
  Got PlainBody(std::string& text) override { return Keep(On().PlainBody(text), On()); }
  Got HtmlBody(std::string& text) override { return Keep(On().HtmlBody(text), On()); }
  // A table of the message our reader cannot read hands the whole message
  // over, before anything of the table is answered.
  Got Recipients(SourceItemPtr& recipients) override {
    SourceItem& on = On(NativeItem::kRecipientsTable);
    return Give(on.Recipients(recipients), recipients);
  }
  Got AttachmentCount(int& count) override {
    SourceItem& on = On(NativeItem::kAttachmentList);
    return Keep(on.AttachmentCount(count), on);
  }
  Got Attachment(int index, SourceItemPtr& attachment) override {
    SourceItem& on = On(NativeItem::kAttachmentList);
    return Give(on.Attachment(index, attachment), attachment);
  }
  Got AttachmentColumns(std::vector<uint32_t>& tags) override {
    SourceItem& on = On(NativeItem::kAttachmentList);
    return Keep(on.AttachmentColumns(tags), on);
  }
  Got AttachmentType(AttachmentKind& kind) override { return Keep(On().AttachmentType(kind), On()); }
  Got DataSize(uint64_t& size) override { return Keep(On().DataSize(size), On()); }
  ssize_t ReadData(uint8_t* buffer, size_t size) override {
    SourceItem& on = On();
    const ssize_t read = on.ReadData(buffer, size);
    Notice();
    if (read < 0) error_ = on.error();
    return read;
  }
  Got AttachedMessage(SourceItemPtr& message) override { return Give(On().AttachedMessage(message), message); }
  Got RecordSetCount(int& count) override { return Keep(On().RecordSetCount(count), On()); }
  Got EntryCount(int set, int& count) override { return Keep(On().EntryCount(set, count), On()); }
  Got Entry(int set, int index, SourceEntry& entry) override { return Keep(On().Entry(set, index, entry), On()); }
  Got EntryData(int set, int index, std::string& data) override {
    return Keep(On().EntryData(set, index, data), On());
  }

 private:
  // The item a read of `need` goes to: libpff's, once the item was handed
  // over, else ours.
  SourceItem& On(uint8_t need = NativeItem::kValues) {
    if (!sys_ && !native_->Readable(need)) HandOver(need);
    return sys_ ? *sys_ : static_cast<SourceItem&>(*native_);
  }

  Got Keep(Got got, const SourceItem& from) {
    Notice();
    if (got == Got::kFailed) error_ = from.error();
    return got;
  }
  // Logs the damage our reader went past, once per item of the node B-tree.
  void Notice();
  // Parts of our items are ours, with the fallback behind them; libpff's
  // are libpff's.
  Got Give(Got got, SourceItemPtr& part);

  bool HandOver(uint8_t need);
  // The extract this item and its parts share, made on first need.
  const std::shared_ptr<ExtractSlot>& Extract() {
    if (!extract_) extract_ = std::make_shared<ExtractSlot>();
    return extract_;
  }

  FallbackSource& source_;
  std::unique_ptr<NativeItem> native_;
  std::shared_ptr<ExtractSlot> extract_;
  // What libpff's item was reached through: its parts may lean on them.
  std::vector<SourceItemPtr> ancestors_;
  SourceItemPtr sys_;
  bool tried_ = false;
  bool damageLogged_ = false;
};

class FallbackSource final : public ArchiveSource {
 public:
  FallbackSource(ArchiveSourcePtr native, std::string path, std::string library)
      : native_(std::move(native)),
        path_(std::move(path)),
        library_(std::move(library)),
        trialProcesses_(static_cast<size_t>(LibpffTrialProcessesFor(std::max(KeyOf(path_).size, 0LL)))),
        extractsBeforeWhole_(ExtractsBeforeWhole(NativeNodeCount(*native_))) {}

  Got MessageStore(SourceItemPtr& store) override { return Wrap(native_->MessageStore(store), store); }
  Got RootFolder(SourceItemPtr& root) override { return Wrap(native_->RootFolder(root), root); }
  Got ItemById(uint32_t id, SourceItemPtr& item) override { return Wrap(native_->ItemById(id, item), item); }
  bool Corrupted() override { return native_->Corrupted(); }
  int AsciiCodepage() override { return native_->AsciiCodepage(); }
  bool ReadsConcurrently() const override { return true; }

  // The recovery scan is libpff's.
  Got OrphanCount(int& count) override {
    if (native_->OrphanCount(count) == Got::kValue) return Got::kValue;
    return Scan([&](ArchiveSource& s) { return s.OrphanCount(count); });
  }
  Got Orphan(int index, SourceItemPtr& item) override {
    return Scan([&](ArchiveSource& s) { return s.Orphan(index, item); });
  }
  Got RecoverItems(uint8_t flags) override {
    return Scan([&](ArchiveSource& s) { return s.RecoverItems(flags); });
  }
  Got RecoveredCount(int& count) override {
    return Scan([&](ArchiveSource& s) { return s.RecoveredCount(count); });
  }
  Got Recovered(int index, SourceItemPtr& item) override {
    return Scan([&](ArchiveSource& s) { return s.Recovered(index, item); });
  }
  Got ScanProgress(uint64_t& scanned, uint64_t& total) override {
    return Scan([&](ArchiveSource& s) { return s.ScanProgress(scanned, total); });
  }
  Got ZeroFilledBlocks(uint64_t& count) override {
    return Scan([&](ArchiveSource& s) { return s.ZeroFilledBlocks(count); });
  }
  void SignalAbort() override {
    // Unlocked: the scan it stops holds the shadow's lock.
    if (auto shadow = Opened()) shadow->source->SignalAbort();
  }

  // Finds libpff's copy of an item by its route: in the extract of its
  // item of the node B-tree first (made once per `extract`), in libpff's
  // open of the whole file when the extract does not read it (`whole` then
  // tells so); false when libpff has no such item. `ancestors` keeps what
  // it was reached through. Either way the item is read in the trial
  // process, bounded, and handed back as a snapshot of the item of the
  // node B-tree, which the item is found in by its route: libpff reads it
  // there alone. Where its snapshot is refused (too large), the trial reads
  // it and libpff's open in this process reads it again.
  bool Find(const ItemRoute& route, ExtractSlot& extract, SourceItemPtr& item, std::vector<SourceItemPtr>& ancestors,
            bool& whole) {
    // Past as many extracts as libpff's open of the whole file costs (at
    // least eight), the many damaged items of a file are read from that
    // open, made once, which then costs less than an open (and its trial)
    // for each; an item it does not find is still looked for in its
    // extract.
    bool wholeFirst = false;
    if (extracts_.load(std::memory_order_relaxed) >= extractsBeforeWhole_ && WholeOpens()) {
      whole = wholeFirst = true;
      if (FromWhole(route, extract, item, ancestors)) return true;
      ancestors.clear();
      item.reset();
    }
    {
      const std::lock_guard<std::mutex> hold(extract.lock);
      if (!extract.tried) {
        extract.tried = true;
        std::string error;
        extract.source = WithTrials([&](LibpffTrialProcess& trials) {
          return OpenItemExtract(path_, route.rootId, error, library_, &trials, &extract.snapshot);
        });
        extracts_.fetch_add(1, std::memory_order_relaxed);
      }
      // An item whose type does not read there is looked for in the whole
      // file, in case the extract lacks what libpff needs for it.
      uint8_t type = 0;
      if (!extract.snapshot.empty()) {
        whole = false;
        if (FromSnapshot(extract.snapshot, route, item, ancestors) && item->Type(type) != Got::kFailed) return true;
        ancestors.clear();
        item.reset();
      }
      if (extract.source) {
        whole = false;
        if (Walk(*extract.source, route, item, ancestors) && item->Type(type) != Got::kFailed) return true;
        ancestors.clear();
        item.reset();
      }
    }
    if (wholeFirst || !WholeOpens()) return false;
    whole = true;
    return FromWhole(route, extract, item, ancestors);
  }

  // Which way the item of the node B-tree `id` was read, once per item, way
  // and source (a message read again in a later pass is not logged again).
  void LogItemHandover(uint32_t id, bool whole) {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      if (!handedOver_.emplace(id, whole).second) return;
    }
    const std::string detail = ItemDetail(id) + (whole ? kFileHandoverDetail : kExtractHandoverDetail) + path_;
    LogEvent(kSourceHandoverEvent, detail.c_str());
  }
  // The first damage our reader read past in the item of the node B-tree
  // `id` (or its parts), once per item.
  void LogPastDamage(uint32_t id, const std::string& damage) {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      if (!damaged_.insert(id).second) return;
    }
    LogPastDamage(ItemDetail(id), damage, path_);
  }
  static void LogPastDamage(const std::string& item, const std::string& damage, const std::string& path) {
    const std::string detail = item + kPastDamageDetail + damage + kPastDamageDetailEnd + path;
    LogEvent(kSourcePastDamageEvent, detail.c_str());
  }
  // Damage of the item of the node B-tree `id` that is not handed to
  // libpff, once per item.
  void LogWithheld(uint32_t id, const std::string& finding) {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      if (!withheld_.insert(id).second) return;
    }
    LogWithheld(ItemDetail(id), finding, path_);
  }
  static void LogWithheld(const std::string& item, const std::string& finding, const std::string& path) {
    const std::string detail = item + kWithheldDetail + finding + ": " + path;
    LogEvent(kSourceWithheldEvent, detail.c_str());
  }

  Got Wrap(Got got, SourceItemPtr& item) {
    if (got == Got::kFailed) error_ = native_->error();
    if (got == Got::kValue) item = Adopt(std::move(item));
    return got;
  }
  // Our item with the fallback behind it, sharing `extract` (a part of the
  // same item of the node B-tree) when given.
  SourceItemPtr Adopt(SourceItemPtr item, std::shared_ptr<ExtractSlot> extract = nullptr) {
    std::unique_ptr<NativeItem> native(static_cast<NativeItem*>(item.release()));
    return std::make_unique<FallbackItem>(*this, std::move(native), std::move(extract));
  }

 private:
  std::shared_ptr<Shadow> Open() {
    const std::lock_guard<std::mutex> hold(lock_);
    if (!shadowTried_) {
      shadow_ = WithTrials([&](LibpffTrialProcess& trials) { return SharedShadow(path_, library_, trials); });
      shadowTried_ = true;
    }
    return shadow_;
  }
  // Whether libpff opens the whole file within the bounds of a trial, in
  // this source's trial process, which keeps that open for the items
  // tried after it; the trial reads what the program's open of it reads
  // before it looks up an item. Tried once.
  bool WholeOpens() {
    const std::lock_guard<std::mutex> hold(wholeLock_);
    if (!wholeTried_) {
      wholeTried_ = true;
      const LibpffTrialResult trial = WithTrials(
          [&](LibpffTrialProcess& trials) { return trials.Try(path_, Bounds(), 0, LibpffTrialReads::kLookups); });
      wholeOpens_ = trial.outcome == LibpffTrial::kOpened;
    }
    return wholeOpens_;
  }
  // The item at `route` in libpff's open of the whole file: its item of
  // the node B-tree is read whole in a trial of its own on the open the
  // trial process keeps, once per `slot` (its item and parts), and is
  // handed back as a snapshot; where the snapshot is refused, libpff's open
  // in this process reads it after the trial did. One stopped by a bound is
  // logged and not tried again by this source.
  bool FromWhole(const ItemRoute& route, ExtractSlot& slot, SourceItemPtr& item, std::vector<SourceItemPtr>& ancestors) {
    const std::lock_guard<std::mutex> hold(slot.lock);
    if (!slot.wholeTried) {
      slot.wholeTried = true;
      bool stopped = false;
      {
        const std::lock_guard<std::mutex> failedHold(wholeLock_);
        stopped = wholeFailed_.contains(route.rootId);
      }
      if (!stopped) {
        const LibpffTrialResult trial = WithTrials([&](LibpffTrialProcess& trials) {
          return trials.Try(path_, Bounds(), route.rootId, LibpffTrialReads::kFolderTree, &slot.wholeSnapshot);
        });
        slot.wholeRead = trial.outcome == LibpffTrial::kOpened;
        if (!slot.wholeRead) {
          {
            const std::lock_guard<std::mutex> failedHold(wholeLock_);
            wholeFailed_.insert(route.rootId);
          }
          const std::string detail = ItemDetail(route.rootId) + kRefusedDetail + trial.text + ": " + path_;
          LogEvent(kSourceRefusedEvent, detail.c_str());
        }
      }
    }
    if (!slot.wholeRead) return false;
    if (!slot.wholeSnapshot.empty()) return FromSnapshot(slot.wholeSnapshot, route, item, ancestors);
    const std::shared_ptr<Shadow> shadow = Open();
    if (!shadow) return false;
    const std::lock_guard<std::mutex> shadowHold(shadow->lock);
    return Walk(*shadow->source, route, item, ancestors);
  }
  // The item at `route` in the snapshot `bytes` of its item of the node
  // B-tree.
  static bool FromSnapshot(const std::string& bytes, const ItemRoute& route, SourceItemPtr& item,
                           std::vector<SourceItemPtr>& ancestors) {
    std::string error;
    SourceItemPtr root = ParseItemSnapshot(bytes, error);
    return root && WalkFrom(std::move(root), route, item, ancestors);
  }
  LibpffOpenBounds Bounds() const {
    struct stat st {};
    return LibpffOpenBoundsFor(stat(path_.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0);
  }
  // The item at `route` in `source`, with what it was reached through.
  static bool Walk(ArchiveSource& source, const ItemRoute& route, SourceItemPtr& item,
                   std::vector<SourceItemPtr>& ancestors) {
    SourceItemPtr at;
    if (source.ItemById(route.rootId, at) != Got::kValue) return false;
    return WalkFrom(std::move(at), route, item, ancestors);
  }
  // The item at `route`'s steps from its item of the node B-tree `at`.
  static bool WalkFrom(SourceItemPtr at, const ItemRoute& route, SourceItemPtr& item,
                       std::vector<SourceItemPtr>& ancestors) {
    for (const auto& [step, index] : route.steps) {
      SourceItemPtr next;
      const Got got = step == 'a'   ? at->Attachment(index, next)
                      : step == 'r' ? at->Recipients(next)
                                    : at->AttachedMessage(next);
      ancestors.push_back(std::move(at));
      if (got != Got::kValue) return false;
      at = std::move(next);
    }
    item = std::move(at);
    return true;
  }
  std::shared_ptr<Shadow> Opened() {
    const std::lock_guard<std::mutex> hold(lock_);
    return shadow_;
  }

  template <class F>
  Got Scan(F&& call) {
    const std::shared_ptr<Shadow> shadow = Open();
    if (!shadow) return Fail(kNeedsLibpff);
    const std::lock_guard<std::mutex> hold(shadow->lock);
    const Got got = call(*shadow->source);
    if (got == Got::kFailed) error_ = shadow->source->error();
    return got;
  }

  static std::string ItemDetail(uint32_t id) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x ", id);
    return std::string(kItemHandoverDetail) + hex;
  }

  ArchiveSourcePtr native_;
  std::string path_;
  std::string library_;
  // The trials of this source's items, in as many processes as the
  // program's readers ask for at once, at most trialProcesses_ (as many as
  // the file's bounds allow, LibpffTrialProcessesFor): each reader's items
  // are read while another's are, not after them. A reader takes the first
  // process free, so that one reader alone uses one.
  template <class F>
  std::invoke_result_t<F, LibpffTrialProcess&> WithTrials(F&& trial) {
    size_t k = 0;
    {
      std::unique_lock<std::mutex> hold(poolLock_);
      poolFree_.wait(hold, [this] { return poolBusy_.count() < trialProcesses_; });
      while (poolBusy_[k]) ++k;
      poolBusy_[k] = true;
      if (!pool_[k]) pool_[k] = std::make_unique<LibpffTrialProcess>(library_);
    }
    struct Release {
      FallbackSource& source;
      size_t k;
      ~Release() {
        {
          const std::lock_guard<std::mutex> hold(source.poolLock_);
          source.poolBusy_[k] = false;
        }
        source.poolFree_.notify_one();
      }
    } release{*this, k};
    return trial(*pool_[k]);
  }
  static constexpr size_t kTrialProcesses = 3;
  const size_t trialProcesses_;
  std::mutex poolLock_;  // over `pool_` and `poolBusy_`
  std::condition_variable poolFree_;
  std::array<std::unique_ptr<LibpffTrialProcess>, kTrialProcesses> pool_;
  std::bitset<kTrialProcesses> poolBusy_;
  // How many extracts were made, and how many before the whole file is
  // opened for the items after them.
  std::atomic<int> extracts_{0};
  const int extractsBeforeWhole_;
  // libpff's open of a file takes time that grows with the square of its
  // nodes (some 3.5 s for 20,000, made in the trial process and again
  // here), an extract about 1.5 ms whatever the file's size: the whole
  // file is opened once a file of `nodes` nodes handed over as many items
  // as the open would cost, and never before eight.
  static int ExtractsBeforeWhole(size_t nodes) {
    constexpr double kSquaredNodesPerExtract = 85000;
    const double extracts = static_cast<double>(nodes) * static_cast<double>(nodes) / kSquaredNodesPerExtract;
    return static_cast<int>(std::clamp(extracts, 8.0, 1e9));
  }
  std::mutex lock_;  // over the shadow's first open, `damaged_`, `withheld_` and `handedOver_`
  std::shared_ptr<Shadow> shadow_;
  bool shadowTried_ = false;
  std::set<uint32_t> damaged_;  // items whose damage was logged
  std::set<uint32_t> withheld_;  // items whose damage was kept from libpff
  std::set<std::pair<uint32_t, bool>> handedOver_;  // items (and ways) whose handover was logged
  std::mutex wholeLock_;  // over the whole file's trial and `wholeFailed_`
  bool wholeTried_ = false;
  bool wholeOpens_ = false;
  std::set<uint32_t> wholeFailed_;  // items whose trial in the whole file was stopped
};

void FallbackItem::Notice() {
  if (damageLogged_ || native_->Damage().empty()) return;
  damageLogged_ = true;
  source_.LogPastDamage(native_->Route().rootId, native_->Damage());
}

Got FallbackItem::Give(Got got, SourceItemPtr& part) {
  Notice();
  if (got == Got::kFailed) error_ = (sys_ ? *sys_ : static_cast<SourceItem&>(*native_)).error();
  if (got == Got::kValue && !sys_) {
    // A folder's children are items of their own: only a message's parts
    // share its extract.
    const bool sameItem = static_cast<NativeItem&>(*part).Route().rootId == native_->Route().rootId;
    part = source_.Adopt(std::move(part), sameItem ? Extract() : nullptr);
  }
  return got;
}

bool FallbackItem::HandOver(uint8_t) {
  if (tried_) return sys_ != nullptr;
  tried_ = true;
  // libpff would go round what our reader found looping, without end.
  const std::string& finding = native_->Failure().empty() ? native_->error() : native_->Failure();
  if (native_->FoundLoop()) {
    source_.LogWithheld(native_->Route().rootId, finding);
    return false;
  }
  bool whole = false;
  if (!source_.Find(native_->Route(), *Extract(), sys_, ancestors_, whole)) {
    sys_.reset();
    return false;
  }
  uint32_t id = 0;
  native_->Identifier(id);
  source_.LogItemHandover(id, whole);
  return true;
}

}  // namespace

ArchiveSourcePtr OpenArchiveSource(const std::string& path, std::string& error, const std::string& library) {
  std::string nativeError, damage;
  bool loop = false;
  if (ArchiveSourcePtr native = OpenNativeSource(path, nativeError, &damage, &loop)) {
    if (!damage.empty()) FallbackSource::LogPastDamage("", damage, path);
    return std::make_unique<FallbackSource>(std::move(native), path, library);
  }
  // What our reader found looping, libpff would follow without end.
  if (loop) {
    FallbackSource::LogWithheld("", nativeError, path);
    error = RefusalText(nativeError);
    return nullptr;
  }
  // Not ours to read: libpff may read it.
  std::string libpffError;
  ArchiveSourcePtr whole = OpenLibpffSource(path, libpffError, library);
  if (whole) {
    const std::string detail = kFileHandoverDetail + path;
    LogEvent(kSourceHandoverEvent, detail.c_str());
    return whole;
  }
  if (IsLibpffLoadError(libpffError)) {
    error = kNeedsLibpff;
    return nullptr;
  }
  // libpff's own text names only the file it could not open; ours says what
  // is wrong with it.
  const std::string detail = kRefusedDetail + libpffError + ": " + path;
  LogEvent(kSourceRefusedEvent, detail.c_str());
  error = RefusalText(nativeError);
  return nullptr;
}

bool HandedOverWhole(const ArchiveSource& source) { return dynamic_cast<const FallbackSource*>(&source) == nullptr; }

}  // namespace tovrin
