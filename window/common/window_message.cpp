/*
 * Carries private messages from worker threads to the user-interface thread. MessageChannel wraps
 * each message in a PostedMessage and hands it to the delivery function. For a send, it attaches a
 * shared SendCompletion and blocks on it. MessageRouter, on the user-interface thread, runs the
 * message's handler, frees the record and completes the sender. Close marks the channel closed and
 * completes every waiting sender with 0. Because a PostedMessage destroyed unhandled also
 * completes with 0, a sender is released on every path.
 */
#include "window/common/window_message.h"

#include <stdexcept>
#include <string>

namespace window {

void SendCompletion::Complete(int64_t result) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the first call counts. After Dispatch completes a message with its result, the message's
  // destructor calls Complete(0), which is ignored here.
  if (complete_) return;
  complete_ = true;
  result_ = result;
  done_.notify_all();
}

int64_t SendCompletion::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate covers spurious wake-ups and a completion that came before Wait was called.
  done_.wait(lock, [this] { return complete_; });
  return result_;
}

bool SendCompletion::IsComplete() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return complete_;
}

PostedMessage::~PostedMessage() {
  if (completion) completion->Complete(0);
}

MessageChannel::MessageChannel(MessageDelivery deliver) : deliver_(std::move(deliver)) {}

MessageChannel::~MessageChannel() { Close(); }

bool MessageChannel::Post(uint32_t message, uint64_t wParam, int64_t lParam, std::unique_ptr<MessageRecord> record) {
  // The message is built before the lock, so a refused post frees the record simply by `posted`
  // going out of scope.
  auto posted = std::make_unique<PostedMessage>(message, wParam, lParam, std::move(record));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;  // `posted` frees the record
  }
  // Delivery runs outside the lock, so a slow queue never blocks Close or other senders.
  deliver_(std::move(posted));
  return true;
}

int64_t MessageChannel::Send(uint32_t message, uint64_t wParam, int64_t lParam, std::unique_ptr<MessageRecord> record) {
  auto posted = std::make_unique<PostedMessage>(message, wParam, lParam, std::move(record));
  // Shared between the message and the sender. The sender's copy outlives the message, whose
  // destructor or handler completes it.
  auto completion = std::make_shared<SendCompletion>();
  posted->completion = completion;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) {
      posted->completion.reset();
      return 0;
    }
    // Registered so that Close can release this sender if the message is never handled.
    waiting_.insert(completion);
  }
  deliver_(std::move(posted));
  const int64_t result = completion->Wait();
  // Removes the completion from waiting_ once it is done, so the set does not grow with every
  // send.
  Forget(completion);
  return result;
}

void MessageChannel::Close() {
  std::set<std::shared_ptr<SendCompletion>> waiting;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    // The set is swapped out under the lock and completed outside it, so woken senders can take
    // the lock in Forget without waiting on Close.
    waiting.swap(waiting_);
  }
  for (const auto& completion : waiting) completion->Complete(0);
}

bool MessageChannel::IsClosed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

void MessageChannel::Forget(const std::shared_ptr<SendCompletion>& completion) {
  std::lock_guard<std::mutex> lock(mutex_);
  waiting_.erase(completion);
}

void MessageRouter::On(uint32_t message, Handler handler) {
  // emplace leaves an existing entry in place and reports false, which is turned into the throw.
  if (!handlers_.emplace(message, std::move(handler)).second) {
    throw std::logic_error("two handlers for window message " + std::to_string(message));
  }
}

int64_t MessageRouter::Dispatch(std::unique_ptr<PostedMessage> message) {
  if (!message) return 0;
  int64_t result = 0;
  const auto it = handlers_.find(message->message);
  // A message number without a handler is dropped with the result 0.
  if (it != handlers_.end()) result = it->second(*message);
  // Whatever record the handler did not take is freed here on the user-interface thread, before
  // the sender is woken.
  message->record.reset();
  if (message->completion) message->completion->Complete(result);
  return result;
}

}  // namespace window
