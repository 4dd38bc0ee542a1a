// The one owner of the window's worker threads at shutdown. Every worker
// that the window starts uses members of the window or its panel, so each is
// stopped and joined before those members are destroyed; none outlives the
// panel. The order is fixed: the workers that read the archive or post rows
// go first, then the run, the count pass, the scan, the open and last the
// hand-over server (its paths would start new work).
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace window {

enum class WorkerSlot {
  kPreviewLoader,
  kMessageLoader,
  kDedupRun,
  kFolderCount,
  kFolderScan,
  kArchiveOpen,
  kPipeServer,
  kCount,
};

class WindowWorkers {
 public:
  // Registers how to stop and join the worker of `slot` (replacing an
  // earlier registration). The function must return only once the thread has
  // ended; it may be called when no thread runs.
  void Register(WorkerSlot slot, std::function<void()> stopAndJoin);

  // Stops and joins every registered worker in slot order, each once; later
  // calls do nothing.
  void StopAll();

  bool Stopped() const { return stopped_; }

 private:
  std::array<std::function<void()>, static_cast<size_t>(WorkerSlot::kCount)> slots_;
  bool stopped_ = false;
};

}  // namespace window
