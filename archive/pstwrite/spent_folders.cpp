#include "archive/pstwrite/spent_folders.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "enginecore/engine_folders.h"
#include "platform/thread_start.h"

namespace tovrin {

SpentFolderDeleter::SpentFolderDeleter(size_t waiting) : waiting_(waiting) {}

SpentFolderDeleter::~SpentFolderDeleter() { Finish(); }

SpentFolderDeleter& SpentFolderDeleter::Process() {
  // Made on first use, after the engine's temporary folder has arranged its
  // own removal at exit: finished before that runs. A thread of a conversion
  // may still hand folders over after exit has begun; it finds the deleter
  // whole, closed, and deletes them itself.
  static SpentFolderDeleter* const deleter = [] {
    auto* made = new SpentFolderDeleter();
    std::atexit([] { Process().Finish(); });
    return made;
  }();
  return *deleter;
}

void SpentFolderDeleter::Delete(const std::string& folder, bool waitForRoom) {
  std::unique_lock lock(mutex_);
  if (waitForRoom) space_.wait(lock, [&] { return closing_ || queue_.size() < waiting_ + 1; });
  if (closing_) {
    lock.unlock();
    DeleteFolderTree(folder);
    return;
  }
  // A queue that holds anything has a thread deleting it.
  const bool running = !queue_.empty();
  queue_.push_back(folder);
  if (running) return;
  // The thread before has left the queue empty and is ending, if it has not
  // ended yet.
  std::thread ended = std::move(thread_);
  std::vector<std::thread> started;
  try {
    started = platform::StartThreads(1, [this] { Work(); });
  } catch (...) {
    // Out of memory for a thread: deleted here instead, as without one.
  }
  if (started.empty()) {
    queue_.pop_back();
    lock.unlock();
    if (ended.joinable()) ended.join();
    DeleteFolderTree(folder);
    return;
  }
  thread_ = std::move(started.front());
  lock.unlock();
  if (ended.joinable()) ended.join();
}

void SpentFolderDeleter::Work() {
  std::unique_lock lock(mutex_);
  while (!queue_.empty()) {
    // Stays at the front while it is deleted: it counts as waiting until it
    // is gone.
    const std::string folder = queue_.front();
    lock.unlock();
    DeleteFolderTree(folder);
    lock.lock();
    queue_.pop_front();
    space_.notify_all();
  }
}

void SpentFolderDeleter::WaitIdle() {
  std::unique_lock lock(mutex_);
  space_.wait(lock, [&] { return queue_.empty(); });
  std::thread ended = std::move(thread_);
  lock.unlock();
  if (ended.joinable()) ended.join();
}

void SpentFolderDeleter::Finish() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    space_.notify_all();
  }
  WaitIdle();
}

}  // namespace tovrin
