#include "platform/aside_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>
#include <vector>

#include "platform/thread_start.h"

namespace platform {
namespace {

std::atomic<int> gStarts{0};

// The first start runs out of memory, the second finds no thread to be had,
// later ones start threads as usual.
std::vector<std::thread> StartScarcely(int count, const std::function<void()>& body) {
  const int start = gStarts.fetch_add(1);
  if (start == 0) throw std::bad_alloc();
  if (start == 1) return {};
  return StartThreads(count, body);
}

// Without a thread, whether for want of memory or of threads, the job is done
// before Hand returns and nothing is left marked as running (a wait returns);
// the next job gets a thread again. A job handed over to merge while one
// waits is dropped, one handed over while only one runs is not.
TEST(AsideWorker, WithoutAThreadTheJobIsDoneInPlaceAndNothingStaysRunning) {
  gStarts = 0;
  AsideWorker worker(1, StartScarcely);
  const std::thread::id here = std::this_thread::get_id();
  for (int i = 0; i < 2; ++i) {
    std::thread::id ranOn;
    worker.Hand([&] { ranOn = std::this_thread::get_id(); }, AsideWorker::Queue::kWaitForRoom);
    EXPECT_EQ(ranOn, here) << i;
    worker.WaitIdle();
  }

  std::atomic<bool> release{false};
  std::atomic<int> done{0};
  std::thread::id ranOn;
  worker.Hand(
      [&] {
        ranOn = std::this_thread::get_id();
        while (!release) std::this_thread::yield();
        ++done;
      },
      AsideWorker::Queue::kMergeWaiting);
  for (int i = 0; i < 3; ++i) worker.Hand([&] { ++done; }, AsideWorker::Queue::kMergeWaiting);
  release = true;
  worker.WaitIdle();
  EXPECT_NE(ranOn, here);
  EXPECT_EQ(done, 2);
  EXPECT_EQ(gStarts, 3);
}

}  // namespace
}  // namespace platform
