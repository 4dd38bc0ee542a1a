/*
 * Hands message elements to helper workers through OrderedJobs and appends finished ones to the
 * pass's manifest. Add queues a job and takes whatever jobs are done, and TakeAll takes the rest.
 * Each worker writes its element into a memory-only manifest of its own.
 */
#include "archive/internal/message_jobs.h"

#include <memory>
#include <utility>

namespace tovrin {

MessageJobs::MessageJobs(const MailWalk& walk, int helpers)
    : jobs_(helpers, kMaxJobs, [&walk] { return Writer(walk); }) {}

int MessageJobs::Add(ChunkPass& pass, const WalkFolder& folder, int32_t index, int32_t number, bool needsProps) {
  Job job;
  job.pass = pass;
  // The worker runs on a copy of the pass that does not point back at the job queue.
  job.pass.jobs = nullptr;
  job.folder = &folder;
  job.index = index;
  job.number = number;
  job.needsProps = needsProps;
  int written = 0;
  // Jobs reported done during Add are taken at once; `written` counts those whose element was
  // appended.
  jobs_.Add(std::move(job), [&](Job& done) { written += Take(pass, done); });
  return written;
}

int MessageJobs::TakeAll(ChunkPass& pass) {
  int written = 0;
  jobs_.TakeAll([&](Job& done) { written += Take(pass, done); });
  return written;
}

OrderedJobs<MessageJobs::Job>::Work MessageJobs::Writer(const MailWalk& walk) {
  // Each worker built here gets its own folder lookup, kept alive by the lambda holding it.
  auto folders = std::make_shared<WalkFolderItems>(walk);
  return [&walk, folders](Job& job) {
    ManifestFile element{std::wstring()};  // in memory: the element alone
    job.pass.manifest = &element;
    SourceItem* folderItem = folders->Of(*job.folder);
    job.outcome = WriteItemElement(
        job.pass, job.number,
        [&] { return folderItem != nullptr ? walk.FetchMessage(*job.folder, *folderItem, job.index) : nullptr; },
        job.needsProps, job.leftOut);
    if (job.outcome == ItemOutcome::kWritten) job.element = element.Out().Take();
    // Cleared because `element` is destroyed when this call ends.
    job.pass.manifest = nullptr;
  };
}

int MessageJobs::Take(ChunkPass& pass, const Job& job) {
  if (!ReportItemOutcome(job.outcome, *job.folder, job.index, job.leftOut, pass)) return 0;
  pass.Out().AppendElement(job.element);
  pass.manifest->FlushIfLarge();
  return 1;
}

}  // namespace tovrin
