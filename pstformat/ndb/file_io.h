// A file opened for positioned reads and writes: the node database's own
// tool, used inside the layer, so every failure throws a PstError of kind
// kIo naming the file and the operation (the layer's public calls answer
// with a Status instead). Writes that follow
// one another are gathered into one system call; a read of gathered bytes,
// a size query, resize, sync or close writes them out first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pstformat/ndb/bytes.h"
#include "pstformat/status.h"

namespace pstformat {

class File {
 public:
  File();
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing file for reading (writable false) or for reading and
  // writing. Throws kIo when it cannot be opened.
  void OpenExisting(const std::string& path, bool writable);
  // Creates a new file that must not exist yet (O_EXCL). Throws kIo.
  void CreateNew(const std::string& path);
  void Close();  // throws kIo when the final close reports an error

  uint64_t Size() const;
  // Reads exactly `size` bytes at `offset`; throws kIo on a short read.
  void ReadAt(uint64_t offset, void* data, size_t size) const;
  Bytes ReadAt(uint64_t offset, size_t size) const;
  // Reads up to `size` bytes; returns how many were read (short at the end).
  size_t ReadSome(uint64_t offset, void* data, size_t size) const;
  // Tells the system that the `size` bytes at `offset` will be read soon:
  // it starts reading them without waiting. Never fails (a system that
  // does not take the hint reads them when asked).
  void WillNeed(uint64_t offset, uint64_t size) const;
  void WriteAt(uint64_t offset, const void* data, size_t size);
  // Room for `size` bytes (at most kMaxSpan) to be written at `offset`,
  // gathered as WriteAt's are: the caller fills it before its next call on
  // this file, and saves copying what it builds there.
  static constexpr size_t kMaxSpan = size_t{64} << 10;
  uint8_t* WriteSpan(uint64_t offset, size_t size);
  void Truncate(uint64_t size);
  void Sync();
  // From now on, asks the system to start writing each `step` bytes written
  // to the disk, without waiting for it: a later Sync() then waits for
  // little more than the last of them. 0 stops it. What reaches the disk
  // when, before a Sync(), is the system's choice anyway, so this changes
  // nothing of what a cut-off run leaves. The requests are made on a thread
  // of their own, since making one costs the caller the time to hand the
  // pages to the disk.
  void WriteBackEvery(uint64_t step);
  // Once a step's write-back was asked for, asks at once for what was
  // written since, however little: the last stretch before a Sync() goes
  // to the disk while the caller does other work. A file that never wrote
  // a whole step starts no thread for it.
  void StartWriteBack();
  // Writes out gathered writes. Throws kIo.
  void Flush() const;
  const std::string& path() const { return path_; }
  // The device and inode numbers of the open file. Throws kIo.
  void Identity(uint64_t& device, uint64_t& inode) const;
  bool is_open() const { return fd_ >= 0; }

 private:
  void WriteNow(uint64_t offset, const uint8_t* data, size_t size) const;
  void StopWriteBack();
  void RequestWriteBack() const;
  friend void CopyFileOrThrow(const std::string& from, const std::string& to);
  class WriteBack;

  int fd_ = -1;
  std::string path_;
  uint8_t* Gather(uint64_t offset, size_t size);
  mutable std::unique_ptr<uint8_t[]> gather_;  // gathered writes, starting at pendingAt_
  size_t gatherCapacity_ = 0;
  mutable size_t pendingSize_ = 0;
  mutable uint64_t pendingAt_ = 0;
  uint64_t writeBackStep_ = 0;
  mutable std::unique_ptr<WriteBack> writeBack_;  // its thread, once started
  // What was written since write-back was last started: the range it lies
  // in and how many bytes.
  mutable uint64_t unstartedFrom_ = UINT64_MAX;
  mutable uint64_t unstartedTo_ = 0;
  mutable uint64_t unstartedBytes_ = 0;
};

// The undo journal of a file changed in place: the file's size when the
// journal began (its identity beside it) and the old bytes of every range
// below that size that is about to be overwritten. As long as every change
// beyond free space is saved here (and the journal synced) before it is made,
// rolling back returns the file to its state when the journal began, whatever
// point a run was stopped at. Layout (little-endian): "PSTWUNDO", size, device,
// inode (u64 each); then entries of offset (u64), length (u32), reserved (u32),
// FNV-1a 64 of the bytes (u64) and the bytes. A torn last entry is one whose
// range was never overwritten, since the journal is synced before that.
class UndoJournal {
 public:
  UndoJournal() = default;
  UndoJournal(const UndoJournal&) = delete;
  UndoJournal& operator=(const UndoJournal&) = delete;

  // Starts the journal at `path` (replacing one there) for the file `target`
  // at its current size, written but not synced: the one sync a run pays
  // for is Sync(), before the target is overwritten in place. Fails with
  // kIo.
  Status Begin(const std::string& path, const std::string& target);
  // A fresh start at the target's present size, after it was committed.
  Status Restart(const std::string& target);
  // Saves the target's bytes at [offset, offset + size) below the journal's
  // size, unless already saved. Fails with kIo.
  Status Save(const File& target, uint64_t offset, size_t size);
  // Makes the journal's start and the saved entries durable. Fails with kIo.
  Status Sync();
  // Deletes the journal (the run committed). Fails with kIo.
  Status Remove();
  bool active() const { return out_.is_open(); }
  uint64_t baseSize() const { return baseSize_; }

 private:
  void BeginOrThrow(const std::string& path, const std::string& target);
  void RestartOrThrow(const std::string& target);
  void SaveOrThrow(const File& target, uint64_t offset, size_t size);
  void RemoveOrThrow();
  File out_;
  std::string path_;
  uint64_t baseSize_ = 0;
  uint64_t end_ = 0;
  std::vector<std::pair<uint64_t, uint64_t>> saved_;  // [offset, end) ranges
};

// Returns `target` to its state when the journal at `journal` began: the
// saved bytes written back, the size cut to the old one, synced, and the
// journal deleted. True when there was nothing to do (no journal) or the
// roll-back succeeded; a journal that belongs to another file is left alone
// and counts as nothing to do. With no journal, or one whose start never
// reached the disk, a target longer than its header says is cut back to
// that (blocks a run appended before its journal was synced). Fails with
// kIo when the target cannot be restored.
Result<bool> RollBackJournal(const std::string& journal, const std::string& target);

// Copies `from` to the new file `to` (created with O_EXCL) in bounded pieces.
// Fails with kIo; a partial `to` is left for the caller to remove.
Status CopyFile(const std::string& from, const std::string& to);

}  // namespace pstformat
