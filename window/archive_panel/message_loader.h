// The message list's loader: one pass at a time reads at least 100 rows of a
// folder on its own thread and posts them in chunks; the panel's generation
// makes the chunks of an older pass harmless.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

#include "archive/pst_archive.h"
#include "window/common/window_message.h"

namespace window {

// The rows of one engine call, posted with the message-chunk message. A
// chunk without rows whose position reached the folder's count says the
// folder was read to its end.
struct MessageChunk : MessageRecord {
  int generation = 0;
  int folder = -1;
  int next = 0;  // the folder position after the last item examined
  std::vector<tovrin::PstMessageInfo> rows;
};

// Rows a pass delivers before it stops for the scroll position; items
// examined per engine call.
inline constexpr int kRowsPerPass = 100;
inline constexpr int kItemsPerCall = 100;

// One pass: reads from `start` until at least kRowsPerPass rows were posted,
// the folder ends (a last empty chunk), `stop` is set, or a call makes no
// progress; then posts the load-done message with the generation.
void RunMessagePass(tovrin::PstArchive& archive, MessageChannel& channel, int generation, int folder, int start,
                    const std::atomic<bool>& stop);

class MessageLoader {
 public:
  MessageLoader() = default;
  ~MessageLoader() { Stop(); }
  MessageLoader(const MessageLoader&) = delete;
  MessageLoader& operator=(const MessageLoader&) = delete;

  // Starts a pass; false when no thread could be started.
  bool Start(tovrin::PstArchive& archive, MessageChannel& channel, int generation, int folder, int start);
  // Asks the pass to stop after the engine call in progress and waits for it.
  void Stop();
  // Waits for a pass that has posted its last message.
  void Join();
  bool Running() const { return thread_.joinable(); }

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

}  // namespace window
