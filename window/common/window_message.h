// Private window messages between the window's workers and its user-interface
// thread. A worker posts a message (it is queued and the worker goes on) or
// sends one (the worker waits until the user-interface thread has handled
// it). A message may carry a heap record; ownership passes with the message,
// and whoever ends up holding it frees it: the handler, the router when the
// handler leaves it (a stale record it drops), or the queue when the message
// is never delivered (the window went away first).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace window {

// Base of every record a message carries.
class MessageRecord {
 public:
  virtual ~MessageRecord() = default;
};

// What a sender waits for; completed exactly once.
class SendCompletion {
 public:
  void Complete(int64_t result);
  // Waits until completed; returns the result.
  int64_t Wait();
  bool IsComplete() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable done_;
  bool complete_ = false;
  int64_t result_ = 0;
};

struct PostedMessage {
  PostedMessage() = default;
  PostedMessage(uint32_t id, uint64_t w, int64_t l, std::unique_ptr<MessageRecord> rec = nullptr)
      : message(id), wParam(w), lParam(l), record(std::move(rec)) {}
  PostedMessage(PostedMessage&&) = default;
  PostedMessage& operator=(PostedMessage&&) = default;
  // A sent message that is destroyed before it was handled releases its
  // sender with the result 0, so no sender waits for a message that is gone.
  ~PostedMessage();

  uint32_t message = 0;
  uint64_t wParam = 0;
  int64_t lParam = 0;
  std::unique_ptr<MessageRecord> record;
  std::shared_ptr<SendCompletion> completion;  // set for a sent message
};

// Hands a message to the user-interface thread's queue (in the window a
// queued wx event; in tests a plain queue). Called on any thread.
using MessageDelivery = std::function<void(std::unique_ptr<PostedMessage>)>;

// The workers' side of the window. Thread-safe.
class MessageChannel {
 public:
  explicit MessageChannel(MessageDelivery deliver);
  ~MessageChannel();
  MessageChannel(const MessageChannel&) = delete;
  MessageChannel& operator=(const MessageChannel&) = delete;

  // Queues the message. False when the channel is closed; the record is then
  // freed here.
  bool Post(uint32_t message, uint64_t wParam, int64_t lParam, std::unique_ptr<MessageRecord> record = nullptr);

  // Queues the message and waits until the user-interface thread has handled
  // it; returns the handler's result. Returns 0 at once when the channel is
  // closed, and 0 to a sender still waiting when it closes, so a worker that
  // the window joins at shutdown is never stuck in a send. Must not be called
  // on the user-interface thread itself (it would wait for itself).
  int64_t Send(uint32_t message, uint64_t wParam, int64_t lParam, std::unique_ptr<MessageRecord> record = nullptr);

  // Refuses every later message and releases every waiting sender. The first
  // step of the window's shutdown, before it joins its workers.
  void Close();
  bool IsClosed() const;

 private:
  friend class MessageRouter;
  void Forget(const std::shared_ptr<SendCompletion>& completion);

  MessageDelivery deliver_;
  mutable std::mutex mutex_;
  bool closed_ = false;
  std::set<std::shared_ptr<SendCompletion>> waiting_;
};

// The user-interface thread's side: one handler per message number.
class MessageRouter {
 public:
  // A handler may take `message.record` to keep it; what it leaves is freed
  // when the handler returns.
  using Handler = std::function<int64_t(PostedMessage& message)>;

  // Each message number has one handler: a second one for the same number
  // would silently take the first one's messages, so it throws
  // std::logic_error.
  void On(uint32_t message, Handler handler);

  // Runs the handler of the message (none: result 0), frees what the handler
  // left, and completes a sent message with the result.
  int64_t Dispatch(std::unique_ptr<PostedMessage> message);

 private:
  std::map<uint32_t, Handler> handlers_;
};

}  // namespace window
