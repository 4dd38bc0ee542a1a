// The single-instance lock: the named mutex of the Windows program becomes an
// exclusive flock on "<name>.lock" in the runtime folder, held until the
// object is destroyed (the program keeps it for its whole life).
#pragma once

#include <string>

namespace platform {

class InstanceLock {
 public:
  enum class Result {
    Acquired,        // this process is the first instance
    AlreadyRunning,  // another process holds the lock
    Failed,          // no runtime folder or the lock file could not be made
  };

  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Tries to take the lock named `name` (for example "Brindlewax Tovrin")
  // without waiting. The lock file is created 0600 and not inherited by child
  // processes; a link in its place is refused (Failed). A lock this object
  // already held is given up first.
  Result Acquire(const std::string& name);

  // Gives the lock up (also done by the destructor).
  void Release();

 private:
  int fd_ = -1;
};

}  // namespace platform
