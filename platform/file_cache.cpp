#include "platform/file_cache.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace platform {
namespace {

// How much of the file is mapped at once to ask which of its pages are in
// the cache: the answer takes a byte a page, 256 KiB here.
constexpr uint64_t kWindow = uint64_t{1} << 30;

// Reads [from, to) of `fd` through `buffer`; false once a read fails, the
// file ends early or `stop` is set.
bool ReadRange(int fd, uint64_t from, uint64_t to, std::vector<char>& buffer, uint64_t& bytesRead,
               const std::atomic<bool>* stop) {
  while (from < to) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return false;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), to - from));
    const ssize_t got = pread(fd, buffer.data(), want, static_cast<off_t>(from));
    if (got <= 0) return false;
    bytesRead += static_cast<uint64_t>(got);
    from += static_cast<uint64_t>(got);
  }
  return true;
}

}  // namespace

bool WarmFileCache(const std::string& path, size_t chunk, uint64_t* bytesRead, const std::atomic<bool>* stop) {
  uint64_t read = 0;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const uint64_t size = fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<char> buffer(std::max<size_t>(chunk, 1), 0);
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident;
  bool more = true;
  // Copying a warm file through a buffer costs as much as the memory it
  // moves (seconds for a large archive); asking the cache which pages it
  // holds costs a byte a page. Where the system will not tell (mincore
  // fails, or answers only for mapped pages), every page looks absent and
  // the whole file is read.
  for (uint64_t at = 0; more && at < size; at += kWindow) {
    const uint64_t end = std::min(size, at + kWindow);
    const size_t length = static_cast<size_t>(end - at);
    void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(at));
    resident.assign((length + page - 1) / page, 0);
    if (map != MAP_FAILED) {
      if (mincore(map, length, resident.data()) != 0) std::fill(resident.begin(), resident.end(), 0);
      munmap(map, length);
    }
    for (size_t p = 0; more && p < resident.size();) {
      if (resident[p] & 1) {
        ++p;
        continue;
      }
      size_t q = p;
      while (q < resident.size() && !(resident[q] & 1)) ++q;
      more = ReadRange(fd, at + p * page, std::min<uint64_t>(end, at + q * page), buffer, read, stop);
      p = q;
    }
  }
  close(fd);
  if (bytesRead != nullptr) *bytesRead = read;
  return true;
}

}  // namespace platform
