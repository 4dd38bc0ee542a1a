#include "platform/aside_worker.h"

#include <new>
#include <utility>

#include "platform/thread_start.h"

namespace platform {

AsideWorker::AsideWorker(size_t waiting, Starter start)
    : waiting_(waiting), start_(start != nullptr ? start : StartThreads) {}

AsideWorker::~AsideWorker() { Finish(); }

void AsideWorker::Hand(Job job, Queue queue) {
  std::unique_lock lock(mutex_);
  if (queue == Queue::kWaitForRoom) space_.wait(lock, [&] { return closing_ || queue_.size() < waiting_ + 1; });
  if (closing_) {
    lock.unlock();
    job();
    return;
  }
  if (queue == Queue::kMergeWaiting && queue_.size() > 1) return;
  // A queue that holds anything has a thread doing it.
  const bool running = !queue_.empty();
  try {
    queue_.push_back(std::move(job));  // leaves the job as it was when it throws
  } catch (const std::bad_alloc&) {
    // No memory to queue it: done here, as without a thread, so that
    // handing a job over never fails.
    lock.unlock();
    job();
    return;
  }
  if (running) return;
  // The thread before has left the queue empty and is ending, if it has not
  // ended yet.
  std::thread ended = std::move(thread_);
  std::vector<std::thread> started;
  try {
    started = start_(1, [this] { Work(); });
  } catch (...) {
    // Out of memory for a thread: done here instead, as without one.
  }
  if (started.empty()) {
    Job here = std::move(queue_.back());
    queue_.pop_back();
    lock.unlock();
    if (ended.joinable()) ended.join();
    here();
    return;
  }
  thread_ = std::move(started.front());
  lock.unlock();
  if (ended.joinable()) ended.join();
}

void AsideWorker::Work() {
  std::unique_lock lock(mutex_);
  while (!queue_.empty()) {
    // Stays at the front, in place, while it is done: it counts as waiting
    // until it is done, and only this thread removes it.
    Job& job = queue_.front();
    lock.unlock();
    job();
    lock.lock();
    queue_.pop_front();
    space_.notify_all();
  }
}

void AsideWorker::WaitIdle() {
  std::unique_lock lock(mutex_);
  space_.wait(lock, [&] { return queue_.empty(); });
  std::thread ended = std::move(thread_);
  lock.unlock();
  if (ended.joinable()) ended.join();
}

void AsideWorker::Finish() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    space_.notify_all();
  }
  WaitIdle();
}

}  // namespace platform
