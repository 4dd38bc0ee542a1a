// Opening an archive off the user-interface thread: the one way in for every
// path (start-up argument, second instance, later the Add dialogs), as
// AddPaths does it. The open runs on a worker thread that reports with the
// archive-opened message; requests that arrive while an open runs are
// dropped.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "window/common/window_message.h"

namespace window {

class ArchiveOpener {
 public:
  // Opens `path`; false with an English error text.
  using OpenFunction = std::function<bool(const std::wstring& path, std::string& error)>;

  ArchiveOpener() = default;
  ~ArchiveOpener();  // joins
  ArchiveOpener(const ArchiveOpener&) = delete;
  ArchiveOpener& operator=(const ArchiveOpener&) = delete;

  // Starts `open` on a worker thread, which keeps its error text and posts
  // the archive-opened message (wParam 1 on success). False when no thread
  // could be started; the opener is then idle again and the caller opens on
  // its own thread.
  bool Start(const std::wstring& path, OpenFunction open, MessageChannel& channel);

  // On the archive-opened message: idle again; the thread, which has posted
  // its last word, is joined.
  void Finished();

  // Waits for a running open (at shutdown).
  void Join();

  bool Opening() const { return opening_; }
  const std::wstring& Path() const { return path_; }
  std::string Error() const;

 private:
  std::thread thread_;
  bool opening_ = false;
  std::wstring path_;
  mutable std::mutex mutex_;
  std::string error_;
};

}  // namespace window
