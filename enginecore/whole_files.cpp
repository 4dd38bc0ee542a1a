#include "enginecore/whole_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "platform/file_io.h"
#include "platform/path_text.h"

namespace tovrin {

bool CopyFileOverwrite(const std::wstring& source, const std::wstring& destination) {
  return CopyFileOverwrite(platform::NarrowPath(source), platform::NarrowPath(destination));
}

bool CopyFileOverwrite(const std::string& source, const std::string& destination) {
  const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    close(in);
    return false;
  }
  const bool ok = platform::CopyAll(in, out);
  close(in);
  return close(out) == 0 && ok;
}

bool IsFileReadable(const std::wstring& path) { return IsFileReadable(platform::NarrowPath(path)); }

bool IsFileReadable(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char byte = 0;
  const ssize_t n = read(fd, &byte, 1);
  close(fd);
  return n >= 0;
}

// The whole file in one buffer of its size (a growing string would copy a
// large message several times over and hold twice its size at the end).
// The end is found by reading into a small buffer of its own: growing the
// full buffer to look past the end would copy it once more.
bool ReadFileToString(const std::wstring& path, std::string& out) {
  const int fd = open(platform::NarrowPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    close(fd);
    return false;
  }
  std::string data;
  data.resize(static_cast<size_t>(std::max<off_t>(info.st_size, 0)));
  size_t filled = 0;
  char probe[65536];
  for (;;) {
    const bool full = filled == data.size();
    const ssize_t n = full ? read(fd, probe, sizeof probe) : read(fd, data.data() + filled, data.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return false;
    }
    if (n == 0) break;
    if (full) {
      data.append(probe, static_cast<size_t>(n));  // the file grew meanwhile
    }
    filled += static_cast<size_t>(n);
  }
  close(fd);
  data.resize(filled);
  out.swap(data);
  return true;
}

bool WriteStringToFile(const std::wstring& path, const std::string& data) {
  return WriteStringToFile(platform::NarrowPath(path), data);
}

bool WriteStringToFile(const std::string& path, const std::string& data) {
  return platform::WriteWholeFile(path, data);
}

}  // namespace tovrin
