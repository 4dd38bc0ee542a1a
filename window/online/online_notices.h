// The update thread's two notices, 0xD721 (a newer version) and 0xD722 (a
// promotion is waiting), as messages sent to the window: the update thread
// waits until the window has handled one. Once the window detaches the
// bridge (it is closing or gone), every notice is refused at once, also one
// already waiting, so the update thread never waits for a window that will
// not answer. The bridge may outlive the window: the update thread holds it.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "online/update_thread.h"
#include "window/common/window_message.h"

namespace window {

// The version text that travels with 0xD721 (a copy: the sender's text is
// valid only during the call).
struct NewerVersionRecord : MessageRecord {
  explicit NewerVersionRecord(std::wstring v) : version(std::move(v)) {}
  std::wstring version;
};

class UpdateNoticeBridge : public online::UpdateNoticeSink {
 public:
  // `deliver` queues a message to the window; it is called only while the
  // bridge is attached, under the bridge's lock.
  explicit UpdateNoticeBridge(MessageDelivery deliver);

  // Sends kNewerVersionMessage (wParam: major; record: the version text).
  void NewerVersionFound(bool major, const std::wstring& version) override;
  // Sends kPromotionMessage (both parameters 0).
  void PromotionAvailable() override;

  // Refuses every later notice and releases the one under way. After it
  // returns, `deliver` is never called again.
  void Detach();

 private:
  struct Guard {
    std::mutex mutex;
    bool attached = true;
    MessageDelivery deliver;
  };
  std::shared_ptr<Guard> guard_;
  MessageChannel channel_;
};

}  // namespace window
