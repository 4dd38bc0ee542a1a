#include "window/online/online_notices.h"

namespace window {

UpdateNoticeBridge::UpdateNoticeBridge(MessageDelivery deliver)
    : guard_(std::make_shared<Guard>()),
      // Queues only while attached, under the lock that Detach takes, so a
      // notice never reaches a window being destroyed; a message refused
      // here is destroyed at once, which releases its sender.
      channel_([guard = guard_](std::unique_ptr<PostedMessage> message) {
        std::lock_guard<std::mutex> lock(guard->mutex);
        if (guard->attached && guard->deliver) guard->deliver(std::move(message));
      }) {
  guard_->deliver = std::move(deliver);
}

void UpdateNoticeBridge::NewerVersionFound(bool major, const std::wstring& version) {
  channel_.Send(online::kNewerVersionMessage, major ? 1 : 0, 0, std::make_unique<NewerVersionRecord>(version));
}

void UpdateNoticeBridge::PromotionAvailable() { channel_.Send(online::kPromotionMessage, 0, 0); }

void UpdateNoticeBridge::Detach() {
  {
    std::lock_guard<std::mutex> lock(guard_->mutex);
    guard_->attached = false;
    guard_->deliver = nullptr;
  }
  channel_.Close();
}

}  // namespace window
