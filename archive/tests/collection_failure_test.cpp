// A collection whose helper thread runs out of memory on one item, at a
// moment chosen so that the walk meets the failure while it is inside a
// sub-folder and jobs for that folder and the one above are still queued or
// running.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "archive/message_collection.h"
#include "archive/source/engine_source.h"
#include "archive/tests/test_support_archive.h"
#include "archive/walk/mail_walk.h"
#include "archive/walk/shared_source.h"
#include "platform/text.h"

namespace tovrin {
namespace {

const std::string kFixtures = TOVRIN_FIXTURE_DIR;

// Where the failure is staged: a folder below the root with a few message
// positions, and one of its sub-folders with positions of its own.
struct Stage {
  uint32_t folder = 0;
  int subFolderPosition = -1;
};

// What the walk's thread, the helper and the failing read tell each other.
// Each wait is for the step the other side takes next; kBound only keeps a
// broken run from hanging the suite (the one shorter wait is Read's).
class Script {
 public:
  explicit Script(Stage stage) : stage_(stage), walkThread_(std::this_thread::get_id()) {}

  const Stage& stage() const { return stage_; }
  bool OnWalk() const { return std::this_thread::get_id() == walkThread_; }

  // The helper's read of the folder's first message: waits until the walk
  // has listed every position of the folder and fetches the sub-folder,
  // then fails.
  void FailHere() {
    {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, kBound, [&] { return subFolderFetched_; });
      thrower_ = std::this_thread::get_id();
      thrown_ = true;
    }
    throw std::bad_alloc();
  }

  // The walk fetched the sub-folder: it goes on (into the sub-folder,
  // whose first position meets the failure) once the helper has come back
  // from it and started its next job.
  void SubFolderFetched() {
    std::unique_lock lock(mutex_);
    subFolderFetched_ = true;
    wake_.notify_all();
    helperWentOn_ = wake_.wait_for(lock, kBound, [&] { return helperOnAfterThrow_; });
  }

  // Any read. The helper's first one after the failure (in its next job)
  // lets the walk go on, and then waits until the walk has let go of its
  // own item of the staged folder, as it does when it unwinds; a sound walk
  // waits for this very job first, so the wait also ends after a while (a
  // bound on how long the fault is given to show, never a result). A
  // helper's read after the walk let go is one the failure left running.
  void Read() {
    if (OnWalk()) return;
    std::unique_lock lock(mutex_);
    if (thrown_ && std::this_thread::get_id() == thrower_ && !helperOnAfterThrow_) {
      helperOnAfterThrow_ = true;
      wake_.notify_all();
      wake_.wait_for(lock, kUnwindBound, [&] { return walkReleasedFolder_; });
    }
    if (walkReleasedFolder_) ++lateReads_;
  }

  void WalkReleasedFolder() {
    std::lock_guard lock(mutex_);
    if (!thrown_) return;
    walkReleasedFolder_ = true;
    wake_.notify_all();
  }

  bool thrown() const { return thrown_; }
  bool helperWentOn() const { return helperWentOn_; }
  bool walkReleasedFolder() const { return walkReleasedFolder_; }
  int lateReads() const { return lateReads_; }

 private:
  static constexpr std::chrono::seconds kBound{60};
  static constexpr std::chrono::milliseconds kUnwindBound{500};

  const Stage stage_;
  const std::thread::id walkThread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool subFolderFetched_ = false;
  bool thrown_ = false;
  std::thread::id thrower_;
  bool helperOnAfterThrow_ = false;
  bool helperWentOn_ = false;
  bool walkReleasedFolder_ = false;
  int lateReads_ = 0;
};

// An item of the real source, read through, that plays its part in the
// script: each knows its own identifier, and a message the folder and
// position it was fetched from.
class ScriptedItem : public SourceItem {
 public:
  ScriptedItem(SourceItemPtr inner, Script& script, uint32_t parent, int index)
      : inner_(std::move(inner)), script_(script), parent_(parent), index_(index) {
    if (inner_->Identifier(id_) != Got::kValue) id_ = 0;
    onWalk_ = script_.OnWalk();
  }
  ~ScriptedItem() override {
    if (onWalk_ && id_ == script_.stage().folder) script_.WalkReleasedFolder();
  }

  static SourceItemPtr Wrap(SourceItemPtr inner, Script& script, uint32_t parent = 0, int index = -1) {
    if (!inner) return nullptr;
    return std::make_unique<ScriptedItem>(std::move(inner), script, parent, index);
  }

  Got Type(uint8_t& type) override {
    script_.Read();
    if (!onWalk_ && parent_ == script_.stage().folder && index_ == 0) script_.FailHere();
    return Pass(inner_->Type(type));
  }
  Got Identifier(uint32_t& id) override { return Pass(inner_->Identifier(id)); }
  Got ParentIdentifier(uint32_t& id) override { return Pass(inner_->ParentIdentifier(id)); }
  Got Count(List list, int& count) override { return Pass(inner_->Count(list, count)); }
  Got Child(List list, int index, SourceItemPtr& child) override {
    script_.Read();
    SourceItemPtr got;
    const Got result = Pass(inner_->Child(list, index, got));
    const bool message = list == List::kMessages || list == List::kSubItems;
    child = Wrap(std::move(got), script_, message ? id_ : 0, message ? index : -1);
    if (script_.OnWalk() && list == List::kSubFolders && id_ == script_.stage().folder &&
        index == script_.stage().subFolderPosition) {
      script_.SubFolderFetched();
    }
    return result;
  }
  Got FolderName(std::string& name) override { return Pass(inner_->FolderName(name)); }
  Got Value32(int set, uint32_t entryType, uint32_t& value, bool anyType) override {
    return Pass(inner_->Value32(set, entryType, value, anyType));
  }
  Got Filetime(int set, uint32_t entryType, uint64_t& value, bool anyType) override {
    return Pass(inner_->Filetime(set, entryType, value, anyType));
  }
  Got String(int set, uint32_t entryType, std::string& text) override {
    return Pass(inner_->String(set, entryType, text));
  }
  Got BinarySize(int set, uint32_t entryType, size_t& size) override {
    return Pass(inner_->BinarySize(set, entryType, size));
  }
  Got Binary(int set, uint32_t entryType, std::vector<uint8_t>& data) override {
    return Pass(inner_->Binary(set, entryType, data));
  }
  Got MessageString(uint32_t entryType, std::string& text) override {
    return Pass(inner_->MessageString(entryType, text));
  }
  Got PlainBody(std::string& text) override { return Pass(inner_->PlainBody(text)); }
  Got HtmlBody(std::string& text) override { return Pass(inner_->HtmlBody(text)); }
  Got Recipients(SourceItemPtr& recipients) override {
    return PassItem(inner_->Recipients(recipients), recipients);
  }
  Got AttachmentCount(int& count) override { return Pass(inner_->AttachmentCount(count)); }
  Got Attachment(int index, SourceItemPtr& attachment) override {
    return PassItem(inner_->Attachment(index, attachment), attachment);
  }
  Got AttachmentColumns(std::vector<uint32_t>& tags) override { return Pass(inner_->AttachmentColumns(tags)); }
  Got AttachmentType(AttachmentKind& kind) override { return Pass(inner_->AttachmentType(kind)); }
  Got DataSize(uint64_t& size) override { return Pass(inner_->DataSize(size)); }
  ssize_t ReadData(uint8_t* buffer, size_t size) override { return inner_->ReadData(buffer, size); }
  Got AttachedMessage(SourceItemPtr& message) override {
    return PassItem(inner_->AttachedMessage(message), message);
  }
  Got RecordSetCount(int& count) override { return Pass(inner_->RecordSetCount(count)); }
  Got EntryCount(int set, int& count) override { return Pass(inner_->EntryCount(set, count)); }
  Got Entry(int set, int index, SourceEntry& entry) override { return Pass(inner_->Entry(set, index, entry)); }
  Got EntryData(int set, int index, std::string& data) override { return Pass(inner_->EntryData(set, index, data)); }

 private:
  Got Pass(Got got) {
    if (got == Got::kFailed) error_ = inner_->error();
    return got;
  }
  // The same for a call that gave `item`, which is wrapped in turn.
  Got PassItem(Got got, SourceItemPtr& item) {
    item = Wrap(std::move(item), script_);
    return Pass(got);
  }

  SourceItemPtr inner_;
  Script& script_;
  uint32_t parent_;
  int index_;
  uint32_t id_ = 0;
  bool onWalk_ = false;
};

class ScriptedSource : public ArchiveSource {
 public:
  ScriptedSource(ArchiveSourcePtr inner, Script& script) : inner_(std::move(inner)), script_(script) {}

  Got MessageStore(SourceItemPtr& store) override { return Item(inner_->MessageStore(store), store); }
  Got RootFolder(SourceItemPtr& root) override { return Item(inner_->RootFolder(root), root); }
  Got ItemById(uint32_t id, SourceItemPtr& item) override { return Item(inner_->ItemById(id, item), item); }
  bool Corrupted() override { return inner_->Corrupted(); }
  int AsciiCodepage() override { return inner_->AsciiCodepage(); }
  bool ReadsConcurrently() const override { return inner_->ReadsConcurrently(); }
  Got OrphanCount(int& count) override { return inner_->OrphanCount(count); }
  Got Orphan(int index, SourceItemPtr& item) override { return Item(inner_->Orphan(index, item), item); }
  Got RecoverItems(uint8_t flags) override { return inner_->RecoverItems(flags); }
  Got RecoveredCount(int& count) override { return inner_->RecoveredCount(count); }
  Got Recovered(int index, SourceItemPtr& item) override { return Item(inner_->Recovered(index, item), item); }
  Got ScanProgress(uint64_t& scanned, uint64_t& total) override { return inner_->ScanProgress(scanned, total); }
  Got ZeroFilledBlocks(uint64_t& count) override { return inner_->ZeroFilledBlocks(count); }
  void SignalAbort() override { inner_->SignalAbort(); }

 private:
  Got Item(Got got, SourceItemPtr& item) {
    item = ScriptedItem::Wrap(std::move(item), script_);
    if (got == Got::kFailed) error_ = inner_->error();
    return got;
  }

  ArchiveSourcePtr inner_;
  Script& script_;
};

// The first folder below the root, in walk order, with at least three
// message positions and a sub-folder with one at least.
Stage FindStage(const std::string& path) {
  OpenedSource opened = OpenProgramSource(path);
  if (!opened) return {};
  ArchiveSourcePtr source = std::move(opened).value();
  SourceItemPtr root;
  if (source->RootFolder(root) != Got::kValue || !root) return {};
  MailWalk walk(std::move(source), std::move(root), MailWalkOptions{});
  walk.Scan(nullptr);
  std::vector<WalkFolder*> order{walk.Root()};
  for (size_t i = 0; i < order.size(); ++i) {
    WalkFolder* folder = order[i];
    for (const auto& child : folder->children) order.push_back(child.get());
    if (folder->parent == nullptr || folder->messages.count < 3) continue;
    for (const auto& child : folder->children) {
      if (child->messages.count > 0) return Stage{folder->nodeId, child->position};
    }
  }
  return {};
}

// A helper thread runs out of memory on the staged folder's first message
// while its later positions are queued, and the walk meets the failure
// inside the sub-folder, whose position it had just listed. The collection
// fails as it does for want of memory elsewhere (the error passes to the
// caller), and no helper reads on once the walk lets go of what they read.
// The same file then collects whole.
TEST(CollectionFailure, OutOfMemoryOnAHelperStopsTheJobsBeforeTheWalkUnwinds) {
  const std::string path = kFixtures + "/aspose__SampleOstFile.ost";
  const Stage stage = FindStage(path);
  ASSERT_NE(stage.folder, 0u) << "no folder to stage the failure in";

  ReleaseSharedSource();
  Script script(stage);
  SetEngineSourceOpener([&script](const std::string& opened) -> OpenedSource {
    OpenedSource real = OpenProgramSource(opened);
    if (!real) return real;
    return ArchiveSourcePtr(std::make_unique<ScriptedSource>(std::move(real).value(), script));
  });
  CollectedMessages out;
  EXPECT_THROW(CollectPstMessagesWith(platform::Utf8ToWide(path).c_str(), &out, 1), std::bad_alloc);
  SetEngineSourceOpener({});

  EXPECT_TRUE(script.thrown());
  EXPECT_TRUE(script.helperWentOn());
  EXPECT_TRUE(script.walkReleasedFolder());
  EXPECT_EQ(script.lateReads(), 0);

  std::vector<CollectedMessage> whole;
  EXPECT_TRUE(CollectPstMessagesWith(platform::Utf8ToWide(path).c_str(), &whole, 1));
  EXPECT_FALSE(whole.empty());
  ReleaseSharedSource();
}

// The walk's own thread failing while helpers read (here in the progress
// hook, as the records are taken): the error passes to the caller as it
// is, and the next collection of the file is whole.
TEST(CollectionFailure, OutOfMemoryOnTheWalksThreadPassesOnWhileHelpersRead) {
  const std::wstring path = platform::Utf8ToWide(kFixtures + "/aspose__SampleOstFile.ost");
  ReleaseSharedSource();
  for (const int64_t at : {1, 40}) {
    SCOPED_TRACE(at);
    CollectedMessages out;
    const CollectProgress failing = [at](int64_t handled, int64_t) {
      if (handled == at) throw std::bad_alloc();
    };
    EXPECT_THROW(CollectPstMessagesWith(path.c_str(), &out, 3, failing), std::bad_alloc);
    EXPECT_TRUE(CollectPstMessagesWith(path.c_str(), &out, 3));
    EXPECT_GT(out.size(), 40u);
  }
  ReleaseSharedSource();
}

}  // namespace
}  // namespace tovrin
