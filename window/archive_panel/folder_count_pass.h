// The folder-count pass: counts the messages of every folder of the archive
// on a thread of its own, reporting after each folder so that the tree's
// labels fill in while the user looks at them.
#pragma once

#include <atomic>
#include <thread>

#include "archive/pst_archive.h"
#include "window/common/window_message.h"

namespace window {

class FolderCountPass {
 public:
  FolderCountPass() = default;
  ~FolderCountPass();  // stops and joins
  FolderCountPass(const FolderCountPass&) = delete;
  FolderCountPass& operator=(const FolderCountPass&) = delete;

  // Stops a running pass, then, when the archive has folders, counts each in
  // index order and posts the folder-count message (wParam 0) after each and
  // once more (wParam 1) after the last. The archive's folder list must not
  // change until the pass is stopped. False when no thread could be started
  // (the counts then stay unknown).
  bool Start(tovrin::PstArchive& archive, MessageChannel& channel);

  // Asks the pass to end after the folder it is counting and waits for it.
  void Stop();

  bool Running() const { return thread_.joinable(); }

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

}  // namespace window
