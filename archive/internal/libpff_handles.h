// Who owns what libpff hands out, written as types: a file object and items
// free themselves when their handle goes, and one call helper declares the
// error pointer every entry point takes last, releases it and tests the
// result. Nothing here logs.
//
// Inside a guarded step (seh_guard.h) a fault does not unwind the step's
// frame: handles declared there are then never destroyed and what they hold
// stays unreleased. Handles the caller must see released belong in the
// caller's frame.
#pragma once

#include <string>
#include <utility>

#include "archive/internal/libpff_api.h"

namespace tovrin {

// Calls `entry(args..., &error)` with a fresh error pointer, releases the
// error and returns the entry's result; a missing (null) entry point is not
// called and gives -1.
template <class Entry, class... Args>
int LibpffResult(Entry entry, Args... args) {
  if (entry == nullptr) return -1;
  libpff_error_t* error = nullptr;
  const int result = static_cast<int>(entry(args..., &error));
  ReleaseLibpffError(&error);
  return result;
}

// True when the entry point exists and answered 1, libpff's only success.
template <class Entry, class... Args>
bool LibpffCall(Entry entry, Args... args) {
  return LibpffResult(entry, args...) == 1;
}

// One libpff item (folder, message, attachment, recipients, store), freed
// with libpff_item_free when the handle goes. Move-only.
class LibpffItem {
 public:
  LibpffItem() = default;
  explicit LibpffItem(libpff_item_t* item) : item_(item) {}
  ~LibpffItem() { reset(); }
  LibpffItem(LibpffItem&& other) noexcept : item_(std::exchange(other.item_, nullptr)) {}
  LibpffItem& operator=(LibpffItem&& other) noexcept {
    if (this != &other) {
      reset();
      item_ = std::exchange(other.item_, nullptr);
    }
    return *this;
  }
  LibpffItem(const LibpffItem&) = delete;
  LibpffItem& operator=(const LibpffItem&) = delete;

  libpff_item_t* get() const { return item_; }
  explicit operator bool() const { return item_ != nullptr; }
  // Hands the item over without freeing it.
  libpff_item_t* release() { return std::exchange(item_, nullptr); }
  // Frees what is held (its error released) and holds `item` instead.
  void reset(libpff_item_t* item = nullptr) {
    if (item_ != nullptr) FreeLibpffItem(item_);
    item_ = item;
  }

 private:
  libpff_item_t* item_ = nullptr;
};

// Fetches an item through an entry point that takes the item's address
// right before the error: entry(args..., &item, &error). Empty when the
// entry point is missing or does not answer 1 (whatever a failed call
// handed out is freed).
template <class Entry, class... Args>
LibpffItem LibpffFetch(Entry entry, Args... args) {
  if (entry == nullptr) return {};
  libpff_item_t* item = nullptr;
  libpff_error_t* error = nullptr;
  const int result = entry(args..., &item, &error);
  ReleaseLibpffError(&error);
  LibpffItem held(item);
  if (result != 1) held.reset();
  return held;
}

// A libpff file object: created by Initialize, opened by Open, closed (when
// open) and freed when the handle goes. Move-only.
class LibpffFile {
 public:
  LibpffFile() = default;
  ~LibpffFile() { Close(); }
  LibpffFile(LibpffFile&& other) noexcept
      : file_(std::exchange(other.file_, nullptr)), open_(std::exchange(other.open_, false)) {}
  LibpffFile& operator=(LibpffFile&& other) noexcept;
  LibpffFile(const LibpffFile&) = delete;
  LibpffFile& operator=(const LibpffFile&) = delete;

  // libpff_file_initialize. False when it fails; nothing is held then.
  bool Initialize();
  // Opens the initialised file for reading. False when libpff refuses it;
  // `printed` (when given) then holds libpff's own error text, or nothing
  // when it cannot be printed.
  bool Open(const wchar_t* path, std::string* printed = nullptr);
  libpff_file_t* get() const { return file_; }
  bool IsOpen() const { return open_; }
  // Closes (when open) and frees the file object; safe when nothing is held.
  void Close();
  // Hands the file object over (open or not) without closing or freeing it.
  libpff_file_t* release();

 private:
  libpff_file_t* file_ = nullptr;
  bool open_ = false;
};

// Closes and frees a file object handed over by LibpffFile::release (the
// close fails harmlessly on one that was never opened); nulls the pointer.
void CloseLibpffFile(libpff_file_t*& file);

}  // namespace tovrin
