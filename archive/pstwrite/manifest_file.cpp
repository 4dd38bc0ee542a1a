#include "archive/pstwrite/manifest_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace tovrin {

namespace {
// The writer's text before an element is copied when it is no longer than
// this (a comma, the end of a folder and the start of the next); longer text
// is written out first, and the writer keeps its room.
constexpr size_t kCopiedTextBytes = 4 << 10;
}  // namespace

ManifestFile::ManifestFile(const std::string& path) {
  // Close-on-exec: the writer of the chunk before may start meanwhile.
  if (!path.empty()) fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

ManifestFile::~ManifestFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool ManifestFile::Close() {
  if (fd_ < 0) return false;
  Flush();
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  return !failed_ && closed;
}

void ManifestFile::AppendElement(std::string&& element) {
  if (fd_ < 0) {  // in memory: Out().Take() gets the whole text
    out_.AppendElement(element);
    return;
  }
  out_.AppendElement({});  // the comma before it, when one is due
  if (out_.Pending() > kCopiedTextBytes) Flush();
  if (out_.Pending() > 0) {
    std::string before;
    out_.MoveTextTo(before);  // a copy of a few bytes; the writer keeps its room
    heldBytes_ += before.size();
    held_.push_back(std::move(before));
  }
  heldBytes_ += element.size();
  held_.push_back(std::move(element));
}

void ManifestFile::WriteAll(const std::vector<const std::string*>& pieces) {
  std::vector<iovec> io;
  io.reserve(std::min<size_t>(pieces.size(), IOV_MAX));
  size_t next = 0;
  while (!failed_ && next < pieces.size()) {
    io.clear();
    for (; next < pieces.size() && io.size() < IOV_MAX; ++next) {
      if (!pieces[next]->empty()) io.push_back({const_cast<char*>(pieces[next]->data()), pieces[next]->size()});
    }
    // A short write leaves the rest of the batch to go again.
    for (size_t first = 0; first < io.size();) {
      const ssize_t n = ::writev(fd_, io.data() + first, static_cast<int>(std::min<size_t>(io.size() - first, IOV_MAX)));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failed_ = true;
        break;
      }
      auto left = static_cast<size_t>(n);
      while (first < io.size() && left >= io[first].iov_len) left -= io[first++].iov_len;
      if (left > 0) {
        io[first].iov_base = static_cast<char*>(io[first].iov_base) + left;
        io[first].iov_len -= left;
      }
    }
  }
}

void ManifestFile::Flush() {
  out_.TakeInto(flushed_);
  if (fd_ >= 0 && (!held_.empty() || !flushed_.empty())) {
    std::vector<const std::string*> pieces;
    pieces.reserve(held_.size() + 1);
    for (const std::string& piece : held_) pieces.push_back(&piece);
    pieces.push_back(&flushed_);
    WriteAll(pieces);
  }
  held_.clear();
  heldBytes_ = 0;
  // The room of a very large message's text is not kept for the rest of
  // the chunk.
  if (flushed_.capacity() > kKeptFlushBytes) std::string().swap(flushed_);
}

}  // namespace tovrin
