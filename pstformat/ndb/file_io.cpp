#include "pstformat/ndb/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "pstformat/ndb/bytes.h"
#include "pstformat/ndb/errors.h"
#include "pstformat/ndb/format.h"

namespace pstformat {

namespace {
constexpr size_t kGatherBytes = 1 << 20;
constexpr size_t kFirstGatherBytes = 64 << 10;
std::string Describe(const std::string& what, const std::string& path) {
  return what + " '" + path + "': " + std::strerror(errno);
}
// A write that failed: a full drive (or quota) is told apart from any other
// failure, as a run cannot get past it by trying again.
[[noreturn]] void ThrowWriteFailure(const std::string& what, const std::string& path) {
  const int error = errno;
  const std::string text = Describe(what, path);
  if (error == ENOSPC || error == EDQUOT) throw PstError(ErrorKind::kNoSpace, text);
  ThrowIo(text);
}
}  // namespace

// Requests write-back of the ranges it is given, on its own thread, until
// destroyed. Ranges given while one is being requested are merged.
class File::WriteBack {
 public:
  explicit WriteBack(int fd) : fd_(fd), thread_([this] { Run(); }) {}
  ~WriteBack() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_one();
    thread_.join();
  }
  WriteBack(const WriteBack&) = delete;
  WriteBack& operator=(const WriteBack&) = delete;
  void Start(uint64_t from, uint64_t to) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      from_ = std::min(from_, from);
      to_ = std::max(to_, to);
    }
    changed_.notify_one();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stop_ || from_ < to_; });
      if (stop_) return;
      const uint64_t from = from_, to = to_;
      from_ = UINT64_MAX;
      to_ = 0;
      lock.unlock();
      // Only a hint: a failure here shows again, and is reported, at the
      // file's Sync().
      ::sync_file_range(fd_, static_cast<off_t>(from), static_cast<off_t>(to - from), SYNC_FILE_RANGE_WRITE);
      lock.lock();
    }
  }
  const int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t from_ = UINT64_MAX;
  uint64_t to_ = 0;
  bool stop_ = false;
  std::thread thread_;  // last: started once the rest is ready
};

void File::WriteBackEvery(uint64_t step) {
  if (step == 0) StopWriteBack();
  writeBackStep_ = step;
}

void File::StopWriteBack() {
  writeBack_.reset();
  writeBackStep_ = 0;
}

File::File() = default;

File::~File() {
  if (fd_ >= 0) {
    try {
      Flush();
    } catch (const PstError&) {
      // A file dropped without Close() belongs to a failed run: nothing to save.
    }
    StopWriteBack();
    ::close(fd_);
  }
}

void File::OpenExisting(const std::string& path, bool writable) {
  path_ = path;
  fd_ = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd_ < 0) ThrowIo(Describe("cannot open", path));
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    ThrowIo("not a regular file '" + path + "'");
  }
}

void File::CreateNew(const std::string& path) {
  path_ = path;
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd_ < 0) ThrowWriteFailure("cannot create", path);
}

void File::Close() {
  if (fd_ < 0) return;
  Flush();
  StopWriteBack();
  int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) ThrowWriteFailure("cannot close", path_);
}

uint64_t File::Size() const {
  Flush();
  struct stat st {};
  if (::fstat(fd_, &st) != 0) ThrowIo(Describe("cannot stat", path_));
  return static_cast<uint64_t>(st.st_size);
}

size_t File::ReadSome(uint64_t offset, void* data, size_t size) const {
  // Only a read of bytes still gathered needs them written first; the
  // writer reads the seed's B-trees and blocks all along.
  if (pendingSize_ != 0 && offset < pendingAt_ + pendingSize_ && offset + size > pendingAt_) Flush();
  auto* p = static_cast<uint8_t*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd_, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowIo(Describe("cannot read", path_));
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

void File::WillNeed(uint64_t offset, uint64_t size) const {
  if (fd_ >= 0 && size != 0) {
    (void)posix_fadvise(fd_, static_cast<off_t>(offset), static_cast<off_t>(size), POSIX_FADV_WILLNEED);
  }
}

void File::ReadAt(uint64_t offset, void* data, size_t size) const {
  if (ReadSome(offset, data, size) != size) {
    throw PstError(ErrorKind::kDamaged,
                   "unexpected end of file in '" + path_ + "' at offset " + std::to_string(offset));
  }
}

Bytes File::ReadAt(uint64_t offset, size_t size) const {
  Bytes b(size);
  ReadAt(offset, b.data(), size);
  return b;
}

void File::WriteAt(uint64_t offset, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  if (size >= kGatherBytes) {
    Flush();
    WriteNow(offset, p, size);
    return;
  }
  if (size != 0) std::memcpy(Gather(offset, size), p, size);
}

uint8_t* File::WriteSpan(uint64_t offset, size_t size) {
  static_assert(kMaxSpan < kGatherBytes);
  if (size > kMaxSpan) ThrowInternal("a write span of " + std::to_string(size) + " bytes is too large");
  return Gather(offset, size);
}

// Writes that follow one another go out together, up to kGatherBytes. The
// buffer grows to the longest run gathered so far rather than being taken
// whole at once: a writer extending its seed fills scattered free space and
// seldom gathers more than a quarter of it, and a journal far less, while
// every page of fresh memory is a fault and a cleared page the first time
// it is touched.
uint8_t* File::Gather(uint64_t offset, size_t size) {
  if (pendingSize_ != 0 && (offset != pendingAt_ + pendingSize_ || pendingSize_ + size > kGatherBytes)) Flush();
  if (pendingSize_ + size > gatherCapacity_) {
    size_t capacity = std::max(gatherCapacity_, kFirstGatherBytes);
    while (capacity < pendingSize_ + size) capacity *= 2;
    capacity = std::min(capacity, kGatherBytes);
    auto grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    if (pendingSize_ != 0) std::memcpy(grown.get(), gather_.get(), pendingSize_);
    gather_ = std::move(grown);
    gatherCapacity_ = capacity;
  }
  if (pendingSize_ == 0) pendingAt_ = offset;
  uint8_t* at = gather_.get() + pendingSize_;
  pendingSize_ += size;
  return at;
}

void File::Flush() const {
  if (pendingSize_ == 0) return;
  // Cleared first, so that a failed write is not repeated from a destructor.
  const size_t size = pendingSize_;
  pendingSize_ = 0;
  WriteNow(pendingAt_, gather_.get(), size);
}

void File::WriteNow(uint64_t offset, const uint8_t* p, size_t size) const {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(fd_, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowWriteFailure("cannot write", path_);
    }
    done += static_cast<size_t>(n);
  }
  if (writeBackStep_ == 0) return;
  unstartedFrom_ = std::min(unstartedFrom_, offset);
  unstartedTo_ = std::max(unstartedTo_, offset + size);
  unstartedBytes_ += size;
  if (unstartedBytes_ < writeBackStep_) return;
  RequestWriteBack();
}

void File::StartWriteBack() {
  Flush();
  if (writeBack_ && unstartedBytes_ != 0) RequestWriteBack();
}

void File::RequestWriteBack() const {
  if (!writeBack_) {
    try {
      writeBack_ = std::make_unique<WriteBack>(fd_);
    } catch (const std::system_error&) {
      return;  // no thread to be had: the Sync() writes it all
    }
  }
  writeBack_->Start(unstartedFrom_, unstartedTo_);
  unstartedFrom_ = UINT64_MAX;
  unstartedTo_ = 0;
  unstartedBytes_ = 0;
}

void File::Truncate(uint64_t size) {
  Flush();
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) ThrowWriteFailure("cannot resize", path_);
}

void File::Sync() {
  Flush();
  if (::fsync(fd_) != 0) ThrowWriteFailure("cannot flush", path_);
  unstartedFrom_ = UINT64_MAX;
  unstartedTo_ = 0;
  unstartedBytes_ = 0;
}

void File::Identity(uint64_t& device, uint64_t& inode) const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) ThrowIo(Describe("cannot stat", path_));
  device = static_cast<uint64_t>(st.st_dev);
  inode = static_cast<uint64_t>(st.st_ino);
}

namespace {
constexpr char kJournalMagic[8] = {'P', 'S', 'T', 'W', 'U', 'N', 'D', 'O'};
constexpr size_t kJournalHeadSize = 32;
constexpr size_t kJournalEntryHeadSize = 24;

uint64_t Fnv1a64(const uint8_t* p, size_t n) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}
}  // namespace

void UndoJournal::BeginOrThrow(const std::string& path, const std::string& target) {
  path_ = path;
  ::unlink(path.c_str());
  out_.CreateNew(path);
  RestartOrThrow(target);
}

Status UndoJournal::Begin(const std::string& path, const std::string& target) {
  return Guard([&] { BeginOrThrow(path, target); });
}

void UndoJournal::RestartOrThrow(const std::string& targetPath) {
  File target;
  target.OpenExisting(targetPath, false);
  baseSize_ = target.Size();
  uint64_t device = 0, inode = 0;
  target.Identity(device, inode);
  target.Close();
  uint8_t head[kJournalHeadSize] = {};
  std::memcpy(head, kJournalMagic, sizeof kJournalMagic);
  Put64(head + 8, baseSize_);
  Put64(head + 16, device);
  Put64(head + 24, inode);
  out_.Truncate(0);
  out_.WriteAt(0, head, sizeof head);
  end_ = sizeof head;
  saved_.clear();
  // Handed to the system at once, so that a killed run leaves the size to
  // cut back to; made durable with the entries, before anything they cover
  // is overwritten (Sync()).
  out_.Flush();
}

Status UndoJournal::Restart(const std::string& target) {
  return Guard([&] { RestartOrThrow(target); });
}

void UndoJournal::SaveOrThrow(const File& target, uint64_t offset, size_t size) {
  if (offset >= baseSize_) return;
  uint64_t end = std::min<uint64_t>(offset + size, baseSize_);
  for (const auto& [from, to] : saved_) {
    if (from <= offset && end <= to) return;
  }
  const Bytes old = target.ReadAt(offset, static_cast<size_t>(end - offset));
  uint8_t head[kJournalEntryHeadSize] = {};
  Put64(head, offset);
  Put32(head + 8, static_cast<uint32_t>(old.size()));
  Put64(head + 16, Fnv1a64(old.data(), old.size()));
  out_.WriteAt(end_, head, sizeof head);
  out_.WriteAt(end_ + sizeof head, old.data(), old.size());
  end_ += sizeof head + old.size();
  saved_.emplace_back(offset, end);
}

Status UndoJournal::Save(const File& target, uint64_t offset, size_t size) {
  return Guard([&] { SaveOrThrow(target, offset, size); });
}

Status UndoJournal::Sync() {
  return Guard([&] { out_.Sync(); });
}

void UndoJournal::RemoveOrThrow() {
  if (!out_.is_open()) return;
  out_.Close();
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) ThrowIo(Describe("cannot remove", path_));
}

Status UndoJournal::Remove() {
  return Guard([&] { RemoveOrThrow(); });
}

namespace {
// A run's journal is synced only just before the run overwrites anything in
// place, so a cut-off (of the power) before that may leave blocks appended
// past the file's end with no journal, or a journal without its start, on
// the disk; the header and the maps are still the old ones then, and the
// header tells the size to cut back to. Only ever cuts bytes no reader uses.
void CutToHeaderEnd(const std::string& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;  // nothing to restore
  File file;
  file.OpenExisting(target, true);
  uint8_t raw[kHeaderSize];
  if (file.ReadSome(0, raw, sizeof raw) != sizeof raw) return;
  const HeaderParse parsed = ParseHeader(raw, sizeof raw);
  if (!parsed.error.empty()) return;
  const uint64_t end = parsed.header.root.fileEof;
  if (end == 0 || end >= file.Size()) return;
  file.Truncate(end);
  file.Sync();
  file.Close();
}
}  // namespace

namespace {
bool RollBackJournalOrThrow(const std::string& journal, const std::string& target) {
  struct stat st {};
  if (::lstat(journal.c_str(), &st) != 0 && errno == ENOENT) {
    CutToHeaderEnd(target);
    return false;
  }
  File in;
  in.OpenExisting(journal, false);
  const uint64_t size = in.Size();
  uint8_t head[kJournalHeadSize];
  if (size < kJournalHeadSize || in.ReadSome(0, head, sizeof head) != sizeof head ||
      std::memcmp(head, kJournalMagic, sizeof kJournalMagic) != 0) {
    CutToHeaderEnd(target);
    return false;
  }
  File out;
  out.OpenExisting(target, true);
  uint64_t device = 0, inode = 0;
  out.Identity(device, inode);
  if (Get64(head + 16) != device || Get64(head + 24) != inode) return false;
  const uint64_t baseSize = Get64(head + 8);
  for (uint64_t at = kJournalHeadSize; at + kJournalEntryHeadSize <= size;) {
    uint8_t e[kJournalEntryHeadSize];
    in.ReadAt(at, e, sizeof e);
    const uint64_t offset = Get64(e);
    const uint32_t length = Get32(e + 8);
    if (at + sizeof e + length > size) break;  // torn: never acted on
    const Bytes old = in.ReadAt(at + sizeof e, length);
    if (Fnv1a64(old.data(), old.size()) != Get64(e + 16) || offset + length > baseSize) break;
    out.WriteAt(offset, old.data(), old.size());
    at += sizeof e + length;
  }
  out.Truncate(baseSize);
  out.Sync();
  out.Close();
  in.Close();
  if (::unlink(journal.c_str()) != 0 && errno != ENOENT) ThrowIo(Describe("cannot remove", journal));
  return true;
}

}  // namespace

Result<bool> RollBackJournal(const std::string& journal, const std::string& target) {
  return Guard([&] { return RollBackJournalOrThrow(journal, target); });
}

void CopyFileOrThrow(const std::string& from, const std::string& to) {
  File in;
  in.OpenExisting(from, false);
  File out;
  out.CreateNew(to);
  uint64_t offset = 0;
  // In the kernel first (no copy through user space; a shared extent where
  // the file system can); by reads and writes where it cannot.
  const uint64_t size = in.Size();
  while (offset < size) {
    loff_t src = static_cast<loff_t>(offset), dst = static_cast<loff_t>(offset);
    const ssize_t n = ::copy_file_range(in.fd_, &src, out.fd_, &dst, static_cast<size_t>(size - offset), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    offset += static_cast<uint64_t>(n);
  }
  Bytes buf(1 << 20);
  for (;;) {
    size_t n = in.ReadSome(offset, buf.data(), buf.size());
    if (n == 0) break;
    out.WriteAt(offset, buf.data(), n);
    offset += n;
  }
  out.Close();
}

Status CopyFile(const std::string& from, const std::string& to) {
  return Guard([&] { CopyFileOrThrow(from, to); });
}

}  // namespace pstformat
