#include "window/common/window_message.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <thread>

#include "window/common/ids.h"
#include "window/frame/window_workers.h"

namespace window {
namespace {

// A record that counts how many of its kind are alive.
struct CountedRecord : MessageRecord {
  explicit CountedRecord(int g) : generation(g) { ++alive; }
  ~CountedRecord() override { --alive; }
  int generation;
  static inline std::atomic<int> alive{0};
};

// The user-interface thread's queue as a test holds it.
class TestQueue {
 public:
  MessageDelivery Delivery() {
    return [this](std::unique_ptr<PostedMessage> m) {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(m));
    };
  }
  size_t Drain(MessageRouter& router) {
    size_t n = 0;
    for (;;) {
      std::unique_ptr<PostedMessage> m;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queue_.empty()) return n;
        m = std::move(queue_.front());
        queue_.pop_front();
      }
      router.Dispatch(std::move(m));
      ++n;
    }
  }
  size_t Size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
  }
  void DropAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.clear();
  }

 private:
  std::mutex mutex_;
  std::deque<std::unique_ptr<PostedMessage>> queue_;
};

TEST(MessageRouting, StaleRecordsAreDroppedAndEveryRecordIsFreed) {
  TestQueue queue;
  MessageChannel channel(queue.Delivery());
  MessageRouter router;
  int current = 2;
  std::vector<int> accepted;
  std::unique_ptr<MessageRecord> kept;
  router.On(kMsgMessageChunk, [&](PostedMessage& m) -> int64_t {
    auto* rec = static_cast<CountedRecord*>(m.record.get());
    if (rec->generation != current) return 0;  // stale: left for the router to free
    accepted.push_back(rec->generation);
    if (!kept) kept = std::move(m.record);  // a handler may keep one
    return 1;
  });

  std::thread worker([&] {
    for (int g : {1, 2, 3, 2}) channel.Post(kMsgMessageChunk, 0, 0, std::make_unique<CountedRecord>(g));
    channel.Post(kMsgFolderCounts, 1, 0, std::make_unique<CountedRecord>(9));  // no handler
  });
  worker.join();
  EXPECT_EQ(CountedRecord::alive, 5);
  EXPECT_EQ(queue.Drain(router), 5u);
  EXPECT_EQ(accepted, (std::vector<int>{2, 2}));
  EXPECT_EQ(CountedRecord::alive, 1);  // only the one the handler kept
  kept.reset();
  EXPECT_EQ(CountedRecord::alive, 0);

  // Messages still queued when the window goes are freed with the queue, and
  // a closed channel frees what it is given at once.
  channel.Post(kMsgMessageChunk, 0, 0, std::make_unique<CountedRecord>(2));
  queue.DropAll();
  channel.Close();
  EXPECT_FALSE(channel.Post(kMsgMessageChunk, 0, 0, std::make_unique<CountedRecord>(2)));
  EXPECT_EQ(CountedRecord::alive, 0);
}

// Two parts of the window that picked the same message number: the second
// handler would take every message of the first unseen (as the online jobs'
// once took the run's counts), so registering it fails at once.
TEST(MessageRouting, ASecondHandlerForOneNumberIsRefused) {
  MessageRouter router;
  router.On(kMsgDedupCount, [](PostedMessage&) -> int64_t { return 1; });
  EXPECT_THROW(router.On(kMsgDedupCount, [](PostedMessage&) -> int64_t { return 2; }), std::logic_error);
  EXPECT_NE(static_cast<uint32_t>(kMsgDedupCount), static_cast<uint32_t>(kMsgOnlineJobDone));
}

TEST(MessageRouting, SendWaitsForTheHandlerAndNeverOutlivesShutdown) {
  TestQueue queue;
  MessageChannel channel(queue.Delivery());
  MessageRouter router;
  router.On(kMsgAddPath, [](PostedMessage& m) -> int64_t { return static_cast<int64_t>(m.wParam) * 2; });

  // The sender waits until the user-interface thread has handled its message.
  auto sent = std::async(std::launch::async, [&] { return channel.Send(kMsgAddPath, 21, 0); });
  while (queue.Size() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(sent.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  queue.Drain(router);
  EXPECT_EQ(sent.get(), 42);

  // A sender still waiting when the window shuts down is released, so the
  // window can join it; so is one whose message is thrown away unhandled.
  auto dropped = std::async(std::launch::async, [&] { return channel.Send(kMsgAddPath, 1, 0); });
  while (queue.Size() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  queue.DropAll();
  EXPECT_EQ(dropped.get(), 0);

  WindowWorkers workers;
  std::atomic<bool> inSend{false};
  std::thread pipeLike([&] {
    inSend = true;
    channel.Send(kMsgAddPath, 5, 0);
  });
  workers.Register(WorkerSlot::kPipeServer, [&] { pipeLike.join(); });
  while (!inSend || queue.Size() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  channel.Close();
  workers.StopAll();  // would hang if the send were still waiting
  EXPECT_EQ(channel.Send(kMsgAddPath, 5, 0), 0);
}

TEST(WindowWorkers, StopsEveryWorkerOnceInTheFixedOrder) {
  WindowWorkers workers;
  std::vector<WorkerSlot> order;
  for (WorkerSlot slot : {WorkerSlot::kPipeServer, WorkerSlot::kFolderCount, WorkerSlot::kArchiveOpen,
                          WorkerSlot::kPreviewLoader}) {
    workers.Register(slot, [&order, slot] { order.push_back(slot); });
  }
  workers.StopAll();
  workers.StopAll();
  EXPECT_EQ(order, (std::vector<WorkerSlot>{WorkerSlot::kPreviewLoader, WorkerSlot::kFolderCount,
                                            WorkerSlot::kArchiveOpen, WorkerSlot::kPipeServer}));
}

}  // namespace
}  // namespace window
