/*
 * Keeps at most one open archive source alive between batch steps, in a function-local static
 * Parking guarded by one mutex. ParkSharedSource stores the file with its path, its stat identity
 * and a deadline kSharedSourceIdleSeconds ahead. TakeSharedSource hands the file back only for the
 * same path and an identity that still matches what IdentifySource reads now; any other take
 * closes it. A reaper thread, started by the first successful park, waits on the condition
 * variable until the deadline and closes a file still parked then. Take, Park, Release and the
 * reaper close files only after the mutex is released.
 */
#include "archive/walk/shared_source.h"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/path_text.h"

namespace tovrin {
namespace {

using Clock = std::chrono::steady_clock;

// The one parked file and the thread that closes it once it has waited too
// long. The thread starts with the first park and ends with the process.
class Parking {
 public:
  // At exit the parked file is released, not closed. The reaper is told to stop and is joined.
  ~Parking() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Reap checks this flag on each pass, so setting it under the lock before the notify makes
      // the reaper's loop end.
      stopping_ = true;
      // At exit libpff may already be gone: the memory goes with the process.
      (void)file_.release();
    }
    wake_.notify_all();
    if (reaper_.joinable()) reaper_.join();
  }

  ArchiveSourcePtr Take(const std::wstring& path) {
    // This is declared before the lock guard, so it is destroyed after the guard and the close
    // runs unlocked.
    ArchiveSourcePtr stale;  // closed outside the lock
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_) return {};
    // The stat runs under the lock. A file of another path, or one whose device, inode, size or
    // modification time changed, falls through and is closed.
    if (path_ == path && identity_ == IdentifySource(path)) return std::move(file_);
    stale = std::move(file_);
    return {};
  }

  void Park(const std::wstring& path, const SourceIdentity& identity, ArchiveSourcePtr file) {
    ArchiveSourcePtr previous;  // closed outside the lock
    {
      std::lock_guard<std::mutex> lock(mutex_);
      previous = std::move(file_);
      // A size below 0 means the file could not be identified. Such a file, a null one, or any
      // file parked during shutdown is closed at once instead of being kept.
      if (identity.size < 0 || !file || stopping_) {
        previous = std::move(file);
        return;
      }
      file_ = std::move(file);
      path_ = path;
      identity_ = identity;
      // Each park restarts the idle time in full.
      deadline_ = Clock::now() + std::chrono::seconds(kSharedSourceIdleSeconds);
      if (!reaper_.joinable()) reaper_ = std::thread([this] { Reap(); });
    }
    // Wakes the reaper so that it waits until the new deadline.
    wake_.notify_all();
  }

  void Release() {
    ArchiveSourcePtr closing;
    std::lock_guard<std::mutex> lock(mutex_);
    closing = std::move(file_);
  }

 private:
  // Every wake rechecks state. A spurious wake, a take, or a new park that moved the deadline
  // loops back before anything is closed.
  void Reap() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      if (!file_) {
        wake_.wait(lock);
        continue;
      }
      if (Clock::now() < deadline_) {
        wake_.wait_until(lock, deadline_);
        continue;
      }
      ArchiveSourcePtr expired = std::move(file_);
      lock.unlock();
      // The close runs unlocked, so a take or park is not held up by it.
      expired.reset();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  ArchiveSourcePtr file_;
  std::wstring path_;
  SourceIdentity identity_;
  Clock::time_point deadline_;
  bool stopping_ = false;
  std::thread reaper_;
};

Parking& TheParking() {
  static Parking parking;
  return parking;
}

}  // namespace

SourceIdentity IdentifySource(const std::wstring& path) {
  SourceIdentity id;
  struct stat st {};
  // Anything not a regular file, such as a directory or a missing path, keeps size -1.
  if (::stat(platform::NarrowPath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return id;
  id.device = static_cast<unsigned long long>(st.st_dev);
  id.inode = static_cast<unsigned long long>(st.st_ino);
  id.size = static_cast<long long>(st.st_size);
  // For example, tv_sec 2 and tv_nsec 5 give 2000000005.
  id.modifiedNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return id;
}

ArchiveSourcePtr TakeSharedSource(const std::wstring& path) { return TheParking().Take(path); }

void ParkSharedSource(const std::wstring& path, const SourceIdentity& identity, ArchiveSourcePtr source) {
  TheParking().Park(path, identity, std::move(source));
}

void ReleaseSharedSource() { TheParking().Release(); }

}  // namespace tovrin
