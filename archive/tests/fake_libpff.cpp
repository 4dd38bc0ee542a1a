/*
 * Builds an in-memory item tree for tests and makes itself the archive source the engine opens.
 * The root folder is created up front, and further items are added under a parent or made
 * free-standing; every item is owned by `items_`. The fake source calls `Enter` at each switchable
 * read: it counts the read under `lock_` and picks the switch that applies. `ItemMade` and
 * `ItemGone` keep the live-item count. `Install` sets a file-wide current pointer that `Current`
 * reads, and the destructor clears it again.
 */
#include "archive/tests/fake_libpff.h"

#include "archive/walk/shared_source.h"
#include "archive/source/engine_source.h"
#include "archive/tests/fake_source.h"

namespace tovrin::testing {
namespace {

FakeLibpff* gCurrent = nullptr;

}  // namespace

// The root is the first entry of `items_` and is typed as a folder, so `Root()` is valid from
// construction on.
FakeLibpff::FakeLibpff() {
  items_.push_back(std::make_unique<FakeItem>());
  root_ = items_.back().get();
  root_->type = kSourceTypeFolder;
}

FakeLibpff::~FakeLibpff() {
  // A source the engine kept open for its next batch operation is this fake's.
  if (gCurrent == this) ReleaseSharedSource();
  // Only the fake that is still current detaches. It clears the pointer and sets an empty opener,
  // so the engine no longer reaches a destroyed fake.
  if (gCurrent == this) {
    gCurrent = nullptr;
    SetEngineSourceOpener({});
  }
}

// Takes the lock because the fake source also creates items here, from preview threads.
FakeItem& FakeLibpff::NewItem(uint8_t type) {
  const std::lock_guard<std::mutex> hold(lock_);
  items_.push_back(std::make_unique<FakeItem>());
  items_.back()->type = type;
  return *items_.back();
}

FakeItem& FakeLibpff::AddFolder(FakeItem& parent, const std::string& name) {
  FakeItem& folder = NewItem(kSourceTypeFolder);
  folder.name = name;
  parent.subFolders.push_back(&folder);
  return folder;
}

FakeItem& FakeLibpff::AddMessage(FakeItem& parent, const std::string& subject, uint8_t type) {
  FakeItem& message = NewItem(type);
  if (!subject.empty()) message.props.texts[0x0037] = subject;
  parent.subMessages.push_back(&message);
  return message;
}

FakeItem& FakeLibpff::AddAttachment(FakeItem& message, const std::string& fileName, const std::string& data) {
  FakeItem& attachment = NewItem(kSourceTypeUndefined);
  // The file name goes under entry 0x3707 only when it is not empty; an empty name leaves that
  // entry absent.
  if (!fileName.empty()) attachment.props.texts[0x3707] = fileName;
  attachment.data = data;
  message.attachments.push_back(&attachment);
  return attachment;
}

void FakeLibpff::Install() {
  gCurrent = this;
  // Turns the fake source's null result and its error text into a failed `OpenedSource`.
  SetEngineSourceOpener([](const std::string& file) -> OpenedSource {
    std::string error;
    ArchiveSourcePtr source = OpenFakeSource(file, error);
    if (!source) return platform::Fail(std::move(error));
    return source;
  });
}

// Dereferences the current pointer, so `Install` must have run on a fake that is still alive.
FakeLibpff& FakeLibpff::Current() { return *gCurrent; }

int FakeLibpff::Calls(FakeCall call) const {
  const std::lock_guard<std::mutex> hold(lock_);
  const auto it = calls_.find(call);
  // A read that was never made counts 0 and is not added to `calls_`.
  return it == calls_.end() ? 0 : it->second;
}

size_t FakeLibpff::LiveItems() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return liveItems_;
}

// The hook runs before the lock is taken, so a probe may call back into the fake.
FakeMode FakeLibpff::Enter(FakeCall call, const FakeItem* item, const FakeItem* fetched) {
  if (onCall) onCall(call);
  FakeMode mode = FakeMode::Normal;
  {
    const std::lock_guard<std::mutex> hold(lock_);
    ++calls_[call];
    if (const auto g = modes_.find(call); g != modes_.end()) mode = g->second;
  }
  // The item is checked first and the fetched item second, so a switch on the fetched child
  // overrides its parent's and both override the global one.
  for (const FakeItem* it : {item, fetched}) {
    if (it == nullptr) continue;
    if (const auto p = it->modes.find(call); p != it->modes.end()) mode = p->second;
  }
  // Raised with no lock held: the engine's fault guard jumps out of here.
  if (mode == FakeMode::Fault) {
    raise(faultSignal);
    return FakeMode::Fail;  // reached only when the signal did not jump away
  }
  return mode;
}

void FakeLibpff::ItemMade() {
  const std::lock_guard<std::mutex> hold(lock_);
  ++liveItems_;
}

void FakeLibpff::ItemGone() {
  const std::lock_guard<std::mutex> hold(lock_);
  --liveItems_;
}

FakeItem* FakeLibpff::FindByIdentifier(uint32_t identifier) const {
  const std::lock_guard<std::mutex> hold(lock_);
  for (const auto& item : items_) {
    // Identifier 0 never matches. When several items share an identifier, the earliest created
    // wins.
    if (item->identifier == identifier && identifier != 0) return item.get();
  }
  return nullptr;
}

}  // namespace tovrin::testing
