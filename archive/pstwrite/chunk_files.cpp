#include "archive/pstwrite/chunk_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/file_io.h"
#include "platform/thread_start.h"

namespace tovrin {
namespace {

constexpr size_t kWakeJobs = 32;
constexpr size_t kWakeBytes = 1u << 20;

}  // namespace

// The folder a file thread last made a file in, held open: the next file
// there is made by its name in it, not looked up again component by
// component along its whole path (a chunk's files are a dozen deep, and
// the lookup was a tenth of each create). Held only while the thread
// lives, within one pass, while nothing moves the chunk's folder.
class ChunkFileWriter::HeldFolder {
 public:
  HeldFolder() = default;
  ~HeldFolder() { Release(); }
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  // The folder to make `path` in and the name to make it by; the working
  // folder and the whole path when its folder cannot be held.
  int At(const std::string& path, const char*& name) {
    name = path.c_str();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return AT_FDCWD;
    if (fd_ < 0 || folder_.size() != slash + 1 || path.compare(0, slash + 1, folder_) != 0) {
      Release();
      folder_.assign(path, 0, slash + 1);
      fd_ = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (fd_ < 0) return AT_FDCWD;
    }
    name = path.c_str() + slash + 1;
    return fd_;
  }

 private:
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    folder_.clear();
  }

  std::string folder_;  // with its trailing '/'
  int fd_ = -1;
};

ChunkFileWriter::ChunkFileWriter(int threads, size_t queueLimit) : queueLimit_(queueLimit) {
  // Fewer threads, or none: files are then written by the caller.
  threads_ = platform::StartThreads(threads, [this] { Work(); });
}

ChunkFileWriter::~ChunkFileWriter() { Finish(); }

bool ChunkFileWriter::WriteFile(const Job& job, bool& created, HeldFolder* held) {
  created = false;
  const char* name = job.path.c_str();
  const int folder = held != nullptr ? held->At(job.path, name) : AT_FDCWD;
  if (job.kind == Kind::kProperty) {
    // As WriteStringToFile does it, knowing whether the file was made.
    const int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    created = true;
    const bool written = platform::WriteAll(fd, job.data);
    return ::close(fd) == 0 && written;
  }
  // Close-on-exec: a writer run of the chunk before may start meanwhile.
  // Opened for reading too: that the open for reading succeeds is what
  // makes the file readable for the writer, so it is not read back (a
  // read, or a second open by name, cost a system call a file, and a
  // system call is dear on a busy machine).
  const int fd = ::openat(folder, name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool written = platform::WriteAll(fd, job.data);
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    ::unlinkat(folder, name, 0);
    return false;
  }
  created = true;
  return true;
}

void ChunkFileWriter::Record(const Job& job, bool ok, bool created) {
  if (!ok) failed_ = true;
  if (created) created_.push_back(job.path);
}

bool ChunkFileWriter::Write(const std::string& path, std::string data, Kind kind) {
  Job job{path, std::move(data), kind};
  std::unique_lock lock(mutex_);
  if (threads_.empty()) {
    lock.unlock();
    bool created = false;
    const bool ok = WriteFile(job, created, nullptr);
    lock.lock();
    Record(job, ok, created);
    return ok;
  }
  const size_t size = job.data.size();
  // One file larger than the limit still goes, alone.
  if (queuedBytes_ != 0 && queuedBytes_ + size > queueLimit_) {
    work_.notify_all();
    space_.wait(lock, [&] { return queuedBytes_ == 0 || queuedBytes_ + size <= queueLimit_; });
  }
  queuedBytes_ += size;
  queue_.push_back(std::move(job));
  // Waking a thread for every small file would cost the conversion thread
  // about as much as it saves: they are woken for a batch.
  const bool wake = queue_.size() >= kWakeJobs || queuedBytes_ >= kWakeBytes;
  lock.unlock();
  if (wake) work_.notify_all();
  return true;
}

void ChunkFileWriter::Work() {
  HeldFolder held;
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return closing_ || !queue_.empty(); });
    if (queue_.empty()) return;  // closing, and nothing left
    Job job = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    lock.unlock();
    bool created = false;
    bool ok = false;
    try {
      ok = WriteFile(job, created, &held);
    } catch (...) {
      ok = false;  // out of memory for the path: the file counts as failed
    }
    lock.lock();
    Record(job, ok, created);
    --busy_;
    queuedBytes_ -= job.data.size();
    space_.notify_all();
  }
}

bool ChunkFileWriter::Finish() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
  std::lock_guard lock(mutex_);
  return !failed_;
}

void ChunkFileWriter::RemoveCreated() {
  std::lock_guard lock(mutex_);
  // unlink, not remove: a folder that took a file's name is not this
  // writer's to delete.
  for (const std::string& path : created_) ::unlink(path.c_str());
  created_.clear();
}

}  // namespace tovrin
