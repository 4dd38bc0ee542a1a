/*
 * Runs one loading pass of the message list on a worker thread. RunMessagePass asks the archive
 * for items in calls of kItemsPerCall, posts each call's rows as a chunk, and always ends by
 * posting load-done with the generation. MessageLoader owns the thread and the stop flag. Start
 * first stops and joins any earlier pass and only then clears the flag, so one pass runs at a time
 * and the flag is never reset under a running pass.
 */
#include "window/archive_panel/message_loader.h"

#include <string>
#include <system_error>

#include "window/common/ids.h"

namespace window {

void RunMessagePass(tovrin::PstArchive& archive, MessageChannel& channel, int generation, int folder, int start,
                    const std::atomic<bool>& stop) {
  const int total = archive.GetFolderMessageCount(folder);
  int sent = 0;
  int position = start;
  bool ended = false;
  while (position < total) {
    if (stop.load()) {
      ended = true;
      break;
    }
    // The row count is checked only before each call, so a pass can post more than kRowsPerPass
    // rows: calls yielding 60 and then 60 rows post 120.
    if (sent >= kRowsPerPass) break;
    auto chunk = std::make_unique<MessageChunk>();
    chunk->generation = generation;
    chunk->folder = folder;
    int next = position;
    std::string error;
    archive.ListFolderMessages(folder, position, kItemsPerCall, next, chunk->rows, error, /*cacheFolder=*/true);
    chunk->next = next;
    sent += static_cast<int>(chunk->rows.size());
    if (next <= position && chunk->rows.empty()) break;  // no progress: the folder stays incomplete
    position = next;
    channel.Post(kMsgMessageChunk, 0, 0, std::move(chunk));
  }
  // The empty closing chunk is posted only when the folder's count was reached without a stop; a
  // stop or a stalled call leaves it out, but load-done still follows.
  if (!ended && position >= total && !stop.load()) {
    auto last = std::make_unique<MessageChunk>();
    last->generation = generation;
    last->folder = folder;
    last->next = position;
    channel.Post(kMsgMessageChunk, 0, 0, std::move(last));
  }
  channel.Post(kMsgMessageLoadDone, static_cast<uint64_t>(static_cast<uint32_t>(generation)), 0);
}

bool MessageLoader::Start(tovrin::PstArchive& archive, MessageChannel& channel, int generation, int folder,
                          int start) {
  Stop();
  stop_ = false;
  try {
    // The lambda keeps archive and channel by reference, so both must outlive the thread, which
    // Stop (also run by the destructor) joins.
    thread_ = std::thread([&archive, &channel, generation, folder, start, this] {
      RunMessagePass(archive, channel, generation, folder, start, stop_);
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void MessageLoader::Stop() {
  stop_ = true;
  Join();
}

void MessageLoader::Join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace window
