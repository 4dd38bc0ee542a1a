/*
 * Runs each archive open on a worker thread that stores its error text under the mutex and then
 * posts the archive-opened message; the mutex is needed because the user-interface thread reads
 * that text through Error.
 */
#include "window/archive_panel/archive_opener.h"

#include <system_error>

#include "platform/thread_start.h"
#include "window/common/ids.h"

namespace window {

ArchiveOpener::~ArchiveOpener() { Join(); }

bool ArchiveOpener::Start(const std::wstring& path, OpenFunction open, MessageChannel& channel) {
  // A still-joinable thread must be joined before thread_ is assigned again, since assigning over
  // it would call std::terminate.
  Join();
  path_ = path;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    error_.clear();
  }
  opening_ = true;
  try {
    thread_ = std::thread([this, path, open = std::move(open), &channel] {
      platform::OnThreadStart();
      std::string error;
      const bool ok = open(path, error);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        error_ = error;
      }
      channel.Post(kMsgArchiveOpened, ok ? 1 : 0, 0);
    });
  } catch (const std::system_error&) {
    opening_ = false;
    return false;
  }
  return true;
}

void ArchiveOpener::Finished() {
  opening_ = false;
  Join();
}

void ArchiveOpener::Join() {
  if (thread_.joinable()) thread_.join();
}

std::string ArchiveOpener::Error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

}  // namespace window
