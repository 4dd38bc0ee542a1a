/*
 * Thin wrappers over POSIX calls for whole writes, appends, copies and path tests. WriteAll is the
 * write loop that every writer and CopyAll share, and PlaceCopy builds on CopyAll to fill a
 * temporary file beside the target before renaming it into place. Every function except WriteAll
 * and CopyAll opens and closes its own descriptors; those two use the caller's.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace platform {

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    // EINTR means a signal arrived before anything was written, so the same write is tried again.
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes makes no progress, so it counts as failure instead of looping forever.
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool AppendToFile(const std::string& path, std::string_view data, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, data);
  // The close runs even after a failed write so the descriptor is not leaked, and a close error
  // also fails the call.
  return ::close(fd) == 0 && written;
}

bool WriteWholeFile(const std::string& path, std::string_view data, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, data);
  return ::close(fd) == 0 && written;
}

bool CopyAll(int in, int out) {
  // In blocks: the files copied (combined PDFs, converted e-mails) can be large.
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    // A read of zero bytes is end of file, the only successful way out of the loop.
    if (n == 0) return true;
    if (n < 0 || !WriteAll(out, std::string_view(buffer.data(), static_cast<size_t>(n)))) return false;
  }
}

bool PlaceCopy(const std::string& source, const std::string& target) {
  std::string temporary = target + ".partial-XXXXXX";
  // mkostemp replaces the six X's in place with a unique suffix and creates the file exclusively,
  // so two copies to one target never share a temporary.
  const int out = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (out < 0) return false;
  bool ok = ::fchmod(out, 0644) == 0;
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  ok = in >= 0 && ok && CopyAll(in, out);
  if (in >= 0) ::close(in);
  ok = ::close(out) == 0 && ok;
  // The rename is tried only when every earlier step succeeded.
  ok = ok && std::rename(temporary.c_str(), target.c_str()) == 0;
  // On any failure the temporary is removed, so nothing partial stays beside the target.
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

void RotateFileAbove(const std::string& path, off_t limitBytes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && st.st_size > limitBytes) {
    (void)std::rename(path.c_str(), (path + ".1").c_str());
  }
}

bool PathExists(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link whose target is gone counts as absent.
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace platform
