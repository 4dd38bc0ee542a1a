// Work handed over to a thread of its own, so that whoever hands it over
// need not wait for it: the skeleton of the process's on-demand workers
// (heap hand-backs, spent folders). Jobs are done one at a time in the order
// handed over; the thread runs only while there is work, ends when the queue
// runs empty, and the next job starts one again. Once the worker is
// finished, or when no thread can be had for want of memory, a job is done
// in place by whoever hands it over, and leaves nothing behind that a later
// wait would wait for.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

class AsideWorker {
 public:
  using Job = std::function<void()>;
  // Starts up to `count` threads running `body` (platform::StartThreads).
  using Starter = std::vector<std::thread> (*)(int count, const std::function<void()>& body);

  // How a job joins the queue.
  enum class Queue {
    kWaitForRoom,   // after waiting while `waiting` jobs wait besides the one being done
    kAtOnce,        // at once, beyond that bound
    kMergeWaiting,  // not at all when one waits already: that one does the same work, later
  };

  explicit AsideWorker(size_t waiting, Starter start = nullptr);
  // Finish().
  ~AsideWorker();
  AsideWorker(const AsideWorker&) = delete;
  AsideWorker& operator=(const AsideWorker&) = delete;

  void Hand(Job job, Queue queue);

  // Waits until every job handed over so far is done; later ones are handed
  // over as before.
  void WaitIdle();

  // WaitIdle, and later jobs are done in place.
  void Finish();

 private:
  void Work();

  const size_t waiting_;
  const Starter start_;
  std::mutex mutex_;
  std::condition_variable space_;  // a job was done, or the worker closed
  // The front one is being done: while it holds anything, a thread does it.
  std::deque<Job> queue_;
  bool closing_ = false;
  std::thread thread_;  // the last thread started, ended or not
};

// The process's one `T` (which has Finish): made on first use and never
// destroyed, and finished when the process exits, so that a thread still
// handing work over after exit has begun finds it whole, closed, and does the
// work itself. A worker made after another's is finished before it.
template <class T>
T& ProcessInstance() {
  static T* const instance = [] {
    auto* made = new T();
    std::atexit([] { ProcessInstance<T>().Finish(); });
    return made;
  }();
  return *instance;
}

}  // namespace platform
