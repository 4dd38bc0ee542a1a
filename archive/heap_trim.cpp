#include "archive/heap_trim.h"

#include <malloc.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/thread_start.h"

namespace tovrin {
namespace {

class HeapTrimmer {
 public:
  // Made on first use and never destroyed: a thread still asking after
  // exit has begun finds it closed and hands back itself.
  static HeapTrimmer& Process() {
    static HeapTrimmer* const trimmer = [] {
      auto* made = new HeapTrimmer();
      std::atexit([] { Process().Finish(); });
      return made;
    }();
    return *trimmer;
  }

  void Ask() {
    std::unique_lock lock(mutex_);
    if (closing_) {
      lock.unlock();
      malloc_trim(0);
      return;
    }
    if (running_) {
      again_ = true;
      return;
    }
    running_ = true;
    // The thread before has ended its work, if it has not ended yet.
    std::thread ended = std::move(thread_);
    std::vector<std::thread> started;
    try {
      started = platform::StartThreads(1, [this] { Work(); });
    } catch (...) {
      // Out of memory for a thread: trimmed here instead, as without one.
    }
    if (started.empty()) {
      running_ = false;
      lock.unlock();
      if (ended.joinable()) ended.join();
      malloc_trim(0);
      return;
    }
    thread_ = std::move(started.front());
    lock.unlock();
    if (ended.joinable()) ended.join();
  }

  void WaitIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return !running_; });
    std::thread ended = std::move(thread_);
    lock.unlock();
    if (ended.joinable()) ended.join();
  }

  void Finish() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    WaitIdle();
  }

 private:
  void Work() {
    std::unique_lock lock(mutex_);
    do {
      again_ = false;
      lock.unlock();
      malloc_trim(0);
      lock.lock();
    } while (again_);
    running_ = false;
    idle_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable idle_;
  bool running_ = false;
  bool again_ = false;
  bool closing_ = false;
  std::thread thread_;  // the last thread started, ended or not
};

}  // namespace

void TrimHeapAside() { HeapTrimmer::Process().Ask(); }

void WaitHeapTrimmed() { HeapTrimmer::Process().WaitIdle(); }

}  // namespace tovrin
