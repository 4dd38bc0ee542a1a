#include "archive/internal/spent_folders.h"

#include <system_error>
#include <utility>

#include "enginecore/engine_utils.h"
#include "platform/thread_start.h"

namespace tovrin {

SpentFolderDeleter::SpentFolderDeleter(size_t waiting) : waiting_(waiting) {
  try {
    thread_ = std::thread([this] {
      platform::OnThreadStart();
      Work();
    });
  } catch (const std::system_error&) {
    // No thread to be had: the caller deletes each folder itself.
  }
}

SpentFolderDeleter::~SpentFolderDeleter() { Finish(); }

void SpentFolderDeleter::Delete(const std::wstring& folder) {
  std::unique_lock lock(mutex_);
  if (!thread_.joinable()) {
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
    const std::wstring folder = queue_.front();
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
  if (thread_.joinable()) thread_.join();
}

}  // namespace tovrin
