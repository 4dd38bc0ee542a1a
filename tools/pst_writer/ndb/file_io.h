// A file opened for positioned reads and writes. Every failure throws a
// PstError of kind kIo naming the file and the operation. Writes that follow
// one another are gathered into one system call; a read of gathered bytes,
// a size query, resize, sync or close writes them out first.
#pragma once

#include <cstdint>
#include <string>

#include "tools/pst_writer/ndb/bytes.h"

namespace pstw {

class File {
 public:
  File() = default;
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
  void WriteAt(uint64_t offset, const void* data, size_t size);
  void Truncate(uint64_t size);
  void Sync();
  // Writes out gathered writes. Throws kIo.
  void Flush() const;
  const std::string& path() const { return path_; }
  bool is_open() const { return fd_ >= 0; }

 private:
  void WriteNow(uint64_t offset, const uint8_t* data, size_t size) const;
  friend void CopyFile(const std::string& from, const std::string& to);

  int fd_ = -1;
  std::string path_;
  mutable Bytes pending_;  // gathered writes, starting at pendingAt_
  mutable uint64_t pendingAt_ = 0;
};

// Copies `from` to the new file `to` (created with O_EXCL) in bounded pieces.
// Throws kIo on any failure; a partial `to` is left for the caller to remove.
void CopyFile(const std::string& from, const std::string& to);

}  // namespace pstw
