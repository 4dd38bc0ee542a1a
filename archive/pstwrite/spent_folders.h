// The attachment folders of chunks whose writer run has begun, deleted on a
// thread of their own while the chunks after them are made and written. On
// a machine whose disk is kept busy by others, deleting a chunk's thousand
// or so files now and then takes seconds; a writer run that waited for it
// held up every chunk behind it. Folders are deleted in the order handed
// over; a few may wait, beyond which handing over waits, so the files on
// disk stay bounded. The thread touches paths alone, never libpff or the
// caller's filter.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovrin {

// Spent folders that may wait for deletion besides the one being deleted.
inline constexpr size_t kSpentFoldersWaiting = 2;

class SpentFolderDeleter {
 public:
  // Starts the thread; without one to be had, each folder is deleted at
  // once by the caller.
  explicit SpentFolderDeleter(size_t waiting = kSpentFoldersWaiting);
  // Finish().
  ~SpentFolderDeleter();
  SpentFolderDeleter(const SpentFolderDeleter&) = delete;
  SpentFolderDeleter& operator=(const SpentFolderDeleter&) = delete;

  // Hands over `folder` (with its trailing '/') to be deleted with all it
  // holds; waits first while `waiting` folders wait.
  void Delete(const std::string& folder);

  // Waits until every folder handed over is deleted and ends the thread
  // (later folders are deleted at once).
  void Finish();

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable work_;   // a folder or the end is waiting
  std::condition_variable space_;  // a folder was taken
  std::deque<std::string> queue_;
  size_t waiting_;
  bool closing_ = false;
  std::vector<std::thread> threads_;  // the one deleting, or none
};

}  // namespace tovrin
