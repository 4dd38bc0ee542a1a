// The network work of the window's online commands (the update check, the
// promotion probe and download, the bug report's upload) runs on worker
// threads, so the window keeps painting and answering while a server takes
// its time. Each job hands its result back to the user-interface thread as a
// posted message; a command whose job still runs is not started again.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "window/common/window_message.h"

namespace window {

// One kind of job runs at a time.
enum class OnlineJobKind { kUpdateCheck, kPromoProbe, kPromoDownload, kReportUpload, kCount };

// The record of the done message: which job ended and what it produced
// (null when the job raised an error or produced nothing).
struct OnlineJobDone : MessageRecord {
  OnlineJobKind kind = OnlineJobKind::kCount;
  std::unique_ptr<MessageRecord> result;
};

class OnlineJobs {
 public:
  using Work = std::function<std::unique_ptr<MessageRecord>()>;

  // Results are posted through `channel` as `doneMessage`. `busyChanged` is
  // called on the user-interface thread when the first job that shows the
  // wait cursor starts (true) and when the last one ends (false).
  OnlineJobs(MessageChannel& channel, uint32_t doneMessage, std::function<void(bool busy)> busyChanged);
  ~OnlineJobs();
  OnlineJobs(const OnlineJobs&) = delete;
  OnlineJobs& operator=(const OnlineJobs&) = delete;

  // Starts `work` on a worker thread. False, with nothing started, while a
  // job of the same kind runs or after StopAll. Transfers of the job stop
  // when StopAll is called. Called on the user-interface thread.
  bool Start(OnlineJobKind kind, bool waitCursor, Work work);

  bool Running(OnlineJobKind kind) const;

  // The done message's handler calls this: joins the finished worker, ends
  // the wait cursor when it was the last, and returns the job's result.
  std::unique_ptr<MessageRecord> Finish(PostedMessage& done, OnlineJobKind& kind);

  // Aborts every transfer and joins every worker; later starts are refused.
  // The window's shutdown calls it after closing its message channel.
  void StopAll();

 private:
  struct Slot {
    std::thread thread;
    bool running = false;
    bool waitCursor = false;
  };
  Slot& SlotOf(OnlineJobKind kind) { return slots_[static_cast<size_t>(kind)]; }
  void EndWaitCursor(Slot& slot);

  MessageChannel& channel_;
  uint32_t doneMessage_;
  std::function<void(bool)> busyChanged_;
  std::array<Slot, static_cast<size_t>(OnlineJobKind::kCount)> slots_;
  int waitCursors_ = 0;
  bool stopped_ = false;
  std::atomic<bool> cancel_{false};
};

}  // namespace window
