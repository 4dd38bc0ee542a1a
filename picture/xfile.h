// The kit's file objects: a file on disk or a block of memory, read and
// written through one interface, so every codec can take either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace picture {

class CxFile {
 public:
  virtual ~CxFile() = default;
  // fread/fwrite-style: returns the number of whole items moved.
  virtual size_t Read(void* buffer, size_t size, size_t count) = 0;
  virtual size_t Write(const void* buffer, size_t size, size_t count) = 0;
  // origin is SEEK_SET, SEEK_CUR or SEEK_END. False when the place is invalid.
  virtual bool Seek(int64_t offset, int origin) = 0;
  virtual int64_t Tell() = 0;
  virtual int64_t Size() = 0;
  virtual bool Flush() { return true; }
  // The bytes from the current position to the end, without copying when the
  // file object can lend them (memory, or a mapped file); otherwise they are
  // read into `scratch`. False when nothing can be had.
  virtual bool View(const uint8_t** data, size_t* size, std::vector<uint8_t>& scratch);
};

// A file on disk. Files opened for reading are mapped, so decoders read them
// without a copy.
class CxIOFile : public CxFile {
 public:
  CxIOFile() = default;
  ~CxIOFile() override;
  CxIOFile(const CxIOFile&) = delete;
  CxIOFile& operator=(const CxIOFile&) = delete;

  // fopen modes ("rb", "wb", "w+b"); the path is UTF-8. True when open.
  bool Open(const std::string& path, const char* mode);
  bool Close();
  bool IsOpen() const { return fp_ != nullptr; }

  size_t Read(void* buffer, size_t size, size_t count) override;
  size_t Write(const void* buffer, size_t size, size_t count) override;
  bool Seek(int64_t offset, int origin) override;
  int64_t Tell() override;
  int64_t Size() override;
  bool Flush() override;
  bool View(const uint8_t** data, size_t* size, std::vector<uint8_t>& scratch) override;

 private:
  FILE* fp_ = nullptr;
  void* map_ = nullptr;
  size_t mapSize_ = 0;
};

// A block of memory: either borrowed read-only bytes or a growing buffer
// the object owns.
class CxMemFile : public CxFile {
 public:
  CxMemFile() = default;
  CxMemFile(const uint8_t* data, size_t size) : borrowed_(data), size_(size) {}

  size_t Read(void* buffer, size_t size, size_t count) override;
  size_t Write(const void* buffer, size_t size, size_t count) override;
  bool Seek(int64_t offset, int origin) override;
  int64_t Tell() override { return static_cast<int64_t>(pos_); }
  int64_t Size() override { return static_cast<int64_t>(size_); }
  bool View(const uint8_t** data, size_t* size, std::vector<uint8_t>& scratch) override;

  // The bytes written (owned mode).
  const std::vector<uint8_t>& Buffer() const { return owned_; }
  std::vector<uint8_t> TakeBuffer();

 private:
  const uint8_t* data() const { return borrowed_ ? borrowed_ : owned_.data(); }
  const uint8_t* borrowed_ = nullptr;
  std::vector<uint8_t> owned_;
  size_t size_ = 0;
  size_t pos_ = 0;
};

}  // namespace picture
