/*
 * Runs the folder-count pass on one std::thread that counts the folders in index order and posts
 * after each one; a shared atomic flag lets Stop end it between folders.
 */
#include "window/archive_panel/folder_count_pass.h"

#include <system_error>

#include "platform/thread_start.h"
#include "window/common/ids.h"

namespace window {

FolderCountPass::~FolderCountPass() { Stop(); }

bool FolderCountPass::Start(tovrin::PstArchive& archive, MessageChannel& channel) {
  // Joins any earlier pass first, so at most one thread ever counts this pass's archive.
  Stop();
  if (archive.folders.empty()) return false;
  stop_.store(false);
  try {
    // The archive and the channel are captured by reference, so both must outlive the pass; Stop
    // or the destructor joins the thread before that.
    thread_ = std::thread([this, &archive, &channel] {
      platform::OnThreadStart();
      const size_t count = archive.folders.size();
      for (size_t i = 0; i < count; ++i) {
        if (stop_.load()) return;
        archive.GetFolderMessageCount(static_cast<int32_t>(i));
        channel.Post(kMsgFolderCounts, 0, 0);
      }
      // A stopped pass never posts the final wParam 1.
      if (!stop_.load()) channel.Post(kMsgFolderCounts, 1, 0);
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void FolderCountPass::Stop() {
  if (!thread_.joinable()) return;
  stop_.store(true);
  thread_.join();
}

}  // namespace window
