/*
 * Keeps one stop-and-join function per worker slot and, on the first StopAll only, runs the
 * registered ones in slot order.
 */
#include "window/frame/window_workers.h"

namespace window {

void WindowWorkers::Register(WorkerSlot slot, std::function<void()> stopAndJoin) {
  slots_[static_cast<size_t>(slot)] = std::move(stopAndJoin);
}

void WindowWorkers::StopAll() {
  if (stopped_) return;
  stopped_ = true;
  for (auto& stop : slots_) {
    if (stop) stop();
  }
}

}  // namespace window
