// Jobs done on helper threads and taken back, in the order they were added,
// on the one thread that adds them: the shape of reading beside the walk,
// where helpers read (or write) messages while the walk's thread goes on
// and takes their results as if it had made them one after the other.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/thread_start.h"

namespace tovrin {

template <class Job>
class OrderedJobs {
 public:
  using Work = std::function<void(Job&)>;

  // Starts up to `helpers` threads. Each makes its own worker with
  // `makeWork` first: what the worker holds is that thread's alone, and goes
  // when the thread ends. At most `maxWaiting` jobs are added and not yet
  // taken at once.
  OrderedJobs(int helpers, size_t maxWaiting, std::function<Work()> makeWork)
      : maxWaiting_(maxWaiting), makeWork_(std::move(makeWork)) {
    threads_ = platform::StartThreads(helpers, [this] { Help(); });
  }
  // Ends the helpers; jobs not handed to one yet are dropped, as those not
  // taken are (when it goes before End, the adding thread is failing).
  ~OrderedJobs() { Stop(); }
  OrderedJobs(const OrderedJobs&) = delete;
  OrderedJobs& operator=(const OrderedJobs&) = delete;

  // Whether any helper could be started; without one, nothing is done here.
  bool Helping() const { return !threads_.empty(); }

  // Adds `job`. While `maxWaiting` jobs wait, the oldest is waited for and
  // taken first; afterwards the jobs done already are taken. `take` gets
  // each job in the order it was added; a job whose work threw rethrows
  // here, at its turn, as does a `take` that threw. Before either passes on,
  // no further job is handed to a helper and every job a helper holds is
  // done: the adding thread may then free what the jobs read. The queue
  // takes no job after that; Add and TakeAll rethrow the same error.
  template <class Take>
  void Add(Job job, const Take& take) {
    TakeUntil(take, Until::kRoom);
    {
      std::lock_guard<std::mutex> hold(lock_);
      slots_.push_back(Slot{std::move(job), false, nullptr});
    }
    wake_.notify_one();
    TakeUntil(take, Until::kNoneDone);
  }

  // Takes every job, waiting for each.
  template <class Take>
  void TakeAll(const Take& take) {
    TakeUntil(take, Until::kAll);
  }

  // Ends the helpers once every job added is done (jobs not taken are then
  // dropped with this object).
  void End() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      ending_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

 private:
  struct Slot {
    Job job;
    bool done;
    std::exception_ptr failure;
  };

  // How far taking goes: until the oldest job is not done yet, until there
  // is room for another job (waiting for the oldest), or until every job is
  // taken (waiting for each).
  enum class Until { kNoneDone, kRoom, kAll };

  // Only this thread adds or removes slots; a done slot is no helper's.
  template <class Take>
  void TakeUntil(const Take& take, Until until) {
    if (failed_) std::rethrow_exception(failed_);
    try {
      TakeInOrder(take, until);
    } catch (...) {
      failed_ = std::current_exception();
      Stop();
      throw;
    }
  }

  template <class Take>
  void TakeInOrder(const Take& take, Until until) {
    for (;;) {
      Slot* front = nullptr;
      {
        std::unique_lock<std::mutex> hold(lock_);
        if (slots_.empty() || (until == Until::kRoom && slots_.size() < maxWaiting_)) return;
        if (!slots_.front().done) {
          if (until == Until::kNoneDone) return;
          // Woken once a batch of the oldest jobs is done, not for each: a
          // wait and a wake for every job cost this thread and a helper a
          // system call and a switch each, and the helpers have the rest
          // of the waiting jobs to go on with meanwhile.
          wanted_ = std::min(std::max<size_t>(maxWaiting_ / kWakeShare, 1), slots_.size());
          done_.wait(hold, [this] { return OldestDone(); });
        }
        front = &slots_.front();
      }
      const std::exception_ptr failure = front->failure;
      if (!failure) take(front->job);
      {
        std::lock_guard<std::mutex> hold(lock_);
        slots_.pop_front();
        ++removed_;
      }
      if (failure) std::rethrow_exception(failure);
    }
  }

  // Ends the helpers once each is done with the job it holds; the jobs
  // waiting for one are left undone.
  void Stop() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    End();
  }

  // The adding thread's wait ends: the `wanted_` oldest jobs are done.
  bool OldestDone() const {
    const size_t wanted = std::min(wanted_, slots_.size());
    for (size_t i = 0; i < wanted; ++i) {
      if (!slots_[i].done) return false;
    }
    return true;
  }

  void Help() {
    const Work work = makeWork_();
    for (;;) {
      Slot* slot = nullptr;
      size_t number = 0;  // the job's, counted from the first
      {
        std::unique_lock<std::mutex> hold(lock_);
        wake_.wait(hold, [this] { return taken_ < removed_ + slots_.size() || ending_ || stopping_; });
        if (stopping_ || taken_ >= removed_ + slots_.size()) return;
        number = taken_++;
        slot = &slots_[number - removed_];  // a deque keeps its elements in place as it grows
      }
      try {
        work(slot->job);
      } catch (...) {
        slot->failure = std::current_exception();
      }
      // Only a job among those the adding thread waits for can end its
      // wait; waking it for any other costs it a switch, and it is often
      // the one whose pace the whole run goes at.
      bool wake = false;
      {
        std::lock_guard<std::mutex> hold(lock_);
        slot->done = true;
        wake = number - removed_ < wanted_ && OldestDone();
      }
      if (wake) done_.notify_one();
    }
  }

  const size_t maxWaiting_;
  const std::function<Work()> makeWork_;
  std::mutex lock_;
  std::condition_variable wake_;  // a job to do, or the end
  std::condition_variable done_;  // a job done, for the adding thread
  std::deque<Slot> slots_;
  size_t taken_ = 0;    // jobs handed to helpers, counted from the first
  size_t removed_ = 0;  // jobs taken and removed from the front
  // How many of the oldest jobs the adding thread waits for, when it waits.
  size_t wanted_ = 1;
  // It waits for this share of the jobs that may wait at once.
  static constexpr size_t kWakeShare = 8;
  bool ending_ = false;
  bool stopping_ = false;
  std::exception_ptr failed_;  // what a job or a take threw, once passed on
  std::vector<std::thread> threads_;
};

}  // namespace tovrin
