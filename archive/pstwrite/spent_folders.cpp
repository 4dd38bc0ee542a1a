#include "archive/pstwrite/spent_folders.h"

#include <utility>

#include "enginecore/engine_folders.h"
#include "platform/thread_start.h"

namespace tovrin {

// Without a thread to be had, the caller deletes each folder itself.
SpentFolderDeleter::SpentFolderDeleter(size_t waiting)
    : waiting_(waiting), threads_(platform::StartThreads(1, [this] { Work(); })) {}

SpentFolderDeleter::~SpentFolderDeleter() { Finish(); }

void SpentFolderDeleter::Delete(const std::string& folder) {
  std::unique_lock lock(mutex_);
  if (threads_.empty()) {
    lock.unlock();
    DeleteFolderTree(folder);
    return;
  }
  space_.wait(lock, [&] { return queue_.size() < waiting_ + 1; });
  queue_.push_back(folder);
  lock.unlock();
  work_.notify_one();
}

void SpentFolderDeleter::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return closing_ || !queue_.empty(); });
    if (queue_.empty()) return;  // closing, and nothing left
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

void SpentFolderDeleter::Finish() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

}  // namespace tovrin
