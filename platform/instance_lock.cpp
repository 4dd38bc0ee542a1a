#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/known_folders.h"

namespace platform {

InstanceLock::~InstanceLock() { Release(); }

InstanceLock::Result InstanceLock::Acquire(const std::string& name) {
  Release();
  const std::string folder = RuntimeFolder();
  if (folder.empty()) return Result::Failed;
  const std::string path = folder + "/" + name + ".lock";

  // O_NOFOLLOW: a link planted in place of the lock file must not make us
  // create or lock a file elsewhere. O_CLOEXEC: a program we start would
  // otherwise share the open file description and keep the lock after we end.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Result::Failed;

  // flock belongs to the open file description, so a second Acquire in this
  // same process (a new open) conflicts just as another process does.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(fd);
    return error == EWOULDBLOCK ? Result::AlreadyRunning : Result::Failed;
  }
  fd_ = fd;
  return Result::Acquired;
}

void InstanceLock::Release() {
  if (fd_ < 0) return;
  // The file stays: removing it would let a third instance lock a new file
  // while a second one still holds the old, unlinked one.
  close(fd_);
  fd_ = -1;
}

}  // namespace platform
