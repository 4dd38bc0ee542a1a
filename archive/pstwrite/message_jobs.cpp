#include "archive/pstwrite/message_jobs.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "archive/pstwrite/chunk_placement.h"

namespace tovrin {

MessageJobs::MessageJobs(const MailWalk& walk, int helpers)
    : jobs_(helpers, kMaxJobs, [&walk] { return Writer(walk); }) {}

int MessageJobs::Add(ChunkPass& pass, const WalkFolder& folder, int32_t index, int32_t number, ClassCheck check) {
  Job job;
  job.pass = pass;
  job.pass.jobs = nullptr;
  job.pass.placed = nullptr;  // the conversion thread notes what it takes in
  job.folder = &folder;
  job.index = index;
  job.number = number;
  job.check = check;
  int written = 0;
  jobs_.Add(std::move(job), [&](Job& done) { written += Take(pass, done); });
  return written;
}

int MessageJobs::TakeAll(ChunkPass& pass) {
  int written = 0;
  jobs_.TakeAll([&](Job& done) { written += Take(pass, done); });
  return written;
}

namespace {

// What one helper thread writes its elements into, kept from job to job:
// grown from nothing for every message, an element's text cost about ten
// allocations and twice its size in copies. Each job takes its element's
// text with it, and the helper makes room of about that size for the one
// after next (the writer's and `text`'s rooms take turns). The room of a
// very large message is not kept.
struct ElementRoom {
  static constexpr size_t kKeptBytes = size_t{1} << 20;
  static constexpr size_t kSlackBytes = size_t{4} << 10;

  std::unique_ptr<ManifestFile> element = std::make_unique<ManifestFile>(std::string());  // in memory
  std::string text;

  void Renew() {
    element = std::make_unique<ManifestFile>(std::string());
    std::string().swap(text);
  }
};

}  // namespace

OrderedJobs<MessageJobs::Job>::Work MessageJobs::Writer(const MailWalk& walk) {
  auto folders = std::make_shared<WalkFolderItems>(walk);
  auto room = std::make_shared<ElementRoom>();
  return [&walk, folders, room](Job& job) {
    job.pass.manifest = room->element.get();
    SourceItem* folderItem = folders->Of(*job.folder);
    try {
      job.outcome = WriteItemElement(
          job.pass, job.number,
          [&] { return folderItem != nullptr ? walk.FetchMessage(*job.folder, *folderItem, job.index) : nullptr; },
          job.check, job.leftOut);
    } catch (...) {
      // The element may have been left half written: the next job starts
      // from a new one.
      room->Renew();
      job.pass.manifest = nullptr;
      throw;
    }
    // Any other outcome left the element as it was before: empty.
    room->element->Out().TakeInto(room->text);
    if (job.outcome == ItemOutcome::kWritten) {
      const size_t size = room->text.size();
      if (room->text.capacity() > 2 * size + ElementRoom::kSlackBytes) {
        // A small element in the room a large one left: a queued job holds
        // a copy of its size, not that room.
        job.element.assign(room->text);
        room->text.clear();
      } else {
        job.element = std::exchange(room->text, std::string());
        room->text.reserve(std::min(size, ElementRoom::kKeptBytes));
      }
    }
    if (room->text.capacity() > ElementRoom::kKeptBytes) room->Renew();
    job.pass.manifest = nullptr;
  };
}

int MessageJobs::Take(ChunkPass& pass, Job& job) {
  if (!ReportItemOutcome(job.outcome, *job.folder, job.index, job.leftOut, pass)) return 0;
  pass.manifest->AppendElement(std::move(job.element));
  pass.manifest->FlushIfLarge();
  if (pass.placed != nullptr) pass.placed->Add(job.index);
  return 1;
}

}  // namespace tovrin
