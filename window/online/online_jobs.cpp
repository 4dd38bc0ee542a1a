/*
 * Runs each online job on its own worker thread, one slot per kind, and hands the result back as a
 * posted done message. Start claims the slot and counts wait cursors; the worker runs its work
 * under the shared cancel flag and posts an OnlineJobDone. Finish, on the user-interface thread,
 * joins the worker and frees the slot.
 */
#include "window/online/online_jobs.h"

#include <exception>

#include "online/http_client.h"
#include "platform/thread_start.h"

namespace window {

OnlineJobs::OnlineJobs(MessageChannel& channel, uint32_t doneMessage, std::function<void(bool busy)> busyChanged)
    : channel_(channel), doneMessage_(doneMessage), busyChanged_(std::move(busyChanged)) {}

OnlineJobs::~OnlineJobs() { StopAll(); }

bool OnlineJobs::Start(OnlineJobKind kind, bool waitCursor, Work work) {
  Slot& slot = SlotOf(kind);
  if (stopped_ || slot.running) return false;
  if (slot.thread.joinable()) slot.thread.join();  // ended, its message dropped
  slot.running = true;
  slot.waitCursor = waitCursor;
  // Only the change from zero to one cursor-showing job reports busy.
  if (waitCursor && waitCursors_++ == 0 && busyChanged_) busyChanged_(true);
  slot.thread = std::thread([this, kind, work = std::move(work)] {
    platform::OnThreadStart();
    auto done = std::make_unique<OnlineJobDone>();
    done->kind = kind;
    {
      const online::ScopedTransferCancel cancel(&cancel_);
      try {
        done->result = work();
      } catch (const std::exception&) {
        done->result.reset();  // no network at all counts as nothing found
      }
    }
    channel_.Post(doneMessage_, static_cast<uint64_t>(kind), 0, std::move(done));
  });
  return true;
}

bool OnlineJobs::Running(OnlineJobKind kind) const { return slots_[static_cast<size_t>(kind)].running; }

void OnlineJobs::EndWaitCursor(Slot& slot) {
  if (!slot.waitCursor) return;
  slot.waitCursor = false;
  if (--waitCursors_ == 0 && busyChanged_) busyChanged_(false);
}

std::unique_ptr<MessageRecord> OnlineJobs::Finish(PostedMessage& done, OnlineJobKind& kind) {
  auto* record = dynamic_cast<OnlineJobDone*>(done.record.get());
  // A foreign record or out-of-range kind leaves every slot untouched and reports kCount.
  if (record == nullptr || record->kind >= OnlineJobKind::kCount) {
    kind = OnlineJobKind::kCount;
    return nullptr;
  }
  kind = record->kind;
  Slot& slot = SlotOf(kind);
  // The worker posted as its last act; joining it takes no time.
  if (slot.thread.joinable()) slot.thread.join();
  slot.running = false;
  EndWaitCursor(slot);
  return std::move(record->result);
}

void OnlineJobs::StopAll() {
  stopped_ = true;
  // Set before joining, so running transfers abort instead of the joins waiting for them to
  // finish.
  cancel_ = true;
  for (Slot& slot : slots_) {
    if (slot.thread.joinable()) slot.thread.join();
    slot.running = false;
    // Jobs cut short here still release their wait cursor, so busy ends at false.
    EndWaitCursor(slot);
  }
}

}  // namespace window
