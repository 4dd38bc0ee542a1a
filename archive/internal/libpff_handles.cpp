/*
 * Lifetime of a libpff file object: Initialize creates it, Open opens it once for reading, and
 * Close closes it if open and frees it. The destructor and move assignment both call Close, while
 * release and CloseLibpffFile let ownership leave the handle.
 */
#include "archive/internal/libpff_handles.h"

namespace tovrin {

LibpffFile& LibpffFile::operator=(LibpffFile&& other) noexcept {
  if (this != &other) {
    // The held file is closed and freed first, so it is not lost when the other's pointer replaces
    // it.
    Close();
    file_ = std::exchange(other.file_, nullptr);
    open_ = std::exchange(other.open_, false);
  }
  return *this;
}

bool LibpffFile::Initialize() {
  Close();
  const LibpffApi& api = GetLibpffApi();
  libpff_file_t* file = nullptr;
  libpff_error_t* error = nullptr;
  // A missing entry point yields -1, so Initialize then fails and holds nothing.
  const int result = api.libpff_file_initialize != nullptr ? api.libpff_file_initialize(&file, &error) : -1;
  ReleaseLibpffError(&error);
  if (result != 1 || file == nullptr) return false;
  file_ = file;
  return true;
}

bool LibpffFile::Open(const wchar_t* path, std::string* printed) {
  if (printed != nullptr) printed->clear();
  // Refused before a successful Initialize or when already open.
  if (file_ == nullptr || open_) return false;
  const LibpffApi& api = GetLibpffApi();
  libpff_error_t* error = nullptr;
  const int result = api.libpff_file_open_wide(file_, path, api.libpff_get_access_flags_read(), &error);
  if (result != 1 && printed != nullptr && error != nullptr && api.libpff_error_sprint != nullptr) {
    char buffer[512] = {};
    if (api.libpff_error_sprint(error, buffer, sizeof buffer) > 0) *printed = buffer;
  }
  ReleaseLibpffError(&error);
  open_ = result == 1;
  return open_;
}

void LibpffFile::Close() {
  if (file_ == nullptr) return;
  const LibpffApi& api = GetLibpffApi();
  if (open_) LibpffResult(api.libpff_file_close, file_);
  LibpffResult(api.libpff_file_free, &file_);
  // Nulled even when the free entry point is missing or fails.
  file_ = nullptr;
  open_ = false;
}

libpff_file_t* LibpffFile::release() {
  open_ = false;
  return std::exchange(file_, nullptr);
}

void CloseLibpffFile(libpff_file_t*& file) {
  if (file == nullptr) return;
  const LibpffApi& api = GetLibpffApi();
  LibpffResult(api.libpff_file_close, file);
  LibpffResult(api.libpff_file_free, &file);
  file = nullptr;
}

}  // namespace tovrin
