/*
 * Puts file-like byte access behind one interface: a disk file through a stdio handle, or memory
 * that is either borrowed read-only or an owned vector that grows. View, the call decoders use,
 * lends the bytes from the current position to the end. A regular disk file is mapped read-only
 * once and the mapping is reused until Close. Memory lends its own bytes. Anything else falls back
 * to the base version, which reads the rest into the caller's scratch vector.
 */
#include "picture/xfile.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace picture {

// The base View copies the bytes between Tell() and Size() into `scratch` with one Read. The
// vector is then cut to what Read returned, so a short read lends fewer bytes. For example,
// position 10 and size 100 lend a 90-byte copy.
bool CxFile::View(const uint8_t** data, size_t* size, std::vector<uint8_t>& scratch) {
  const int64_t pos = Tell();
  const int64_t total = Size();
  // A negative position means an error (a closed CxIOFile reports -1), and a position past the end
  // cannot be lent.
  if (pos < 0 || total < pos) return false;
  scratch.resize(static_cast<size_t>(total - pos));
  // At the end there is nothing to read, so View succeeds with a size of 0.
  const size_t got = scratch.empty() ? 0 : Read(scratch.data(), 1, scratch.size());
  scratch.resize(got);
  *data = scratch.data();
  *size = got;
  return true;
}

CxIOFile::~CxIOFile() { Close(); }

bool CxIOFile::Open(const std::string& path, const char* mode) {
  // Closing first drops any earlier handle and mapping, so reopening an object never leaks them.
  Close();
  fp_ = std::fopen(path.c_str(), mode);
  return fp_ != nullptr;
}

bool CxIOFile::Close() {
  // The mapping is released even when no handle is open; pointers lent by View stop being valid
  // here.
  if (map_) {
    munmap(map_, mapSize_);
    map_ = nullptr;
    mapSize_ = 0;
  }
  if (!fp_) return false;
  const bool ok = std::fclose(fp_) == 0;
  fp_ = nullptr;
  return ok;
}

size_t CxIOFile::Read(void* buffer, size_t size, size_t count) {
  return fp_ ? std::fread(buffer, size, count, fp_) : 0;
}

size_t CxIOFile::Write(const void* buffer, size_t size, size_t count) {
  return fp_ ? std::fwrite(buffer, size, count, fp_) : 0;
}

bool CxIOFile::Seek(int64_t offset, int origin) {
  return fp_ && fseeko(fp_, static_cast<off_t>(offset), origin) == 0;
}

int64_t CxIOFile::Tell() { return fp_ ? static_cast<int64_t>(ftello(fp_)) : -1; }

int64_t CxIOFile::Size() {
  if (!fp_) return -1;
  // Buffered writes are flushed first so that fstat counts them in the size.
  std::fflush(fp_);
  struct stat st{};
  if (fstat(fileno(fp_), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool CxIOFile::Flush() { return fp_ && std::fflush(fp_) == 0; }

bool CxIOFile::View(const uint8_t** data, size_t* size, std::vector<uint8_t>& scratch) {
  if (!fp_) return false;
  const int64_t pos = Tell();
  const int64_t total = Size();
  if (pos < 0 || total < pos) return false;
  // An empty file succeeds with null data, and mmap, which refuses a zero length, is never called.
  if (total == 0) {
    *data = nullptr;
    *size = 0;
    return true;
  }
  // Only regular files are mapped; pipes and the like are read.
  struct stat st{};
  if (fstat(fileno(fp_), &st) == 0 && S_ISREG(st.st_mode)) {
    // The whole file is mapped from offset 0 once per open, so later Views at other positions
    // reuse the same mapping.
    if (!map_) {
      void* m = mmap(nullptr, static_cast<size_t>(total), PROT_READ, MAP_PRIVATE, fileno(fp_), 0);
      if (m != MAP_FAILED) {
        map_ = m;
        mapSize_ = static_cast<size_t>(total);
        madvise(map_, mapSize_, MADV_SEQUENTIAL);
      }
    }
    // The mapping is used only while the file still has the size it was mapped at. A file grown by
    // writes since then (mapped at 1000 bytes, now 1200) takes the copying path.
    if (map_ && static_cast<size_t>(total) == mapSize_) {
      *data = static_cast<const uint8_t*>(map_) + pos;
      *size = mapSize_ - static_cast<size_t>(pos);
      return true;
    }
  }
  // Reached when the file is not regular, when fstat fails, or when mmap failed.
  return CxFile::View(data, size, scratch);
}

size_t CxMemFile::Read(void* buffer, size_t size, size_t count) {
  if (size == 0 || pos_ >= size_) return 0;
  // Only whole items are moved. For example, with size_ 10, pos_ 3, an item size of 4 and a count
  // of 5, (10 - 3) / 4 gives 1 item: 4 bytes are copied and pos_ becomes 7.
  const size_t items = std::min(count, (size_ - pos_) / size);
  std::memcpy(buffer, data() + pos_, items * size);
  pos_ += items * size;
  return items;
}

size_t CxMemFile::Write(const void* buffer, size_t size, size_t count) {
  // Borrowed bytes are read-only, so a write to them moves nothing.
  if (borrowed_ || size == 0) return 0;
  const size_t bytes = size * count;
  // Writing at or past the end grows the owned vector; a gap left by an earlier seek past the end
  // is zero-filled by resize.
  if (owned_.size() < pos_ + bytes) owned_.resize(pos_ + bytes);
  std::memcpy(owned_.data() + pos_, buffer, bytes);
  pos_ += bytes;
  size_ = owned_.size();
  return count;
}

bool CxMemFile::Seek(int64_t offset, int origin) {
  int64_t base = 0;
  if (origin == SEEK_CUR) base = static_cast<int64_t>(pos_);
  if (origin == SEEK_END) base = static_cast<int64_t>(size_);
  const int64_t target = base + offset;
  // A seek past the end is allowed. Read then returns 0 there, and Write extends the buffer up to
  // it.
  if (target < 0) return false;
  pos_ = static_cast<size_t>(target);
  return true;
}

bool CxMemFile::View(const uint8_t** data_out, size_t* size, std::vector<uint8_t>&) {
  // The position is clamped, so a position past the end lends zero bytes.
  const size_t from = std::min(pos_, size_);
  *data_out = data() + from;
  *size = size_ - from;
  return true;
}

std::vector<uint8_t> CxMemFile::TakeBuffer() {
  // clear() puts the moved-from vector into a known empty state, and the size and position are
  // reset with it.
  std::vector<uint8_t> out = std::move(owned_);
  owned_.clear();
  size_ = pos_ = 0;
  return out;
}

}  // namespace picture
