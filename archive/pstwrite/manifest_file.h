// The manifest file of one chunk, written as the manifest is produced rather
// than held whole in memory. A failed write is remembered and reported once,
// when the file is closed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "archive/pstwrite/manifest_writer.h"

namespace tovrin {

// The manifest goes to its file whenever this much text is waiting.
inline constexpr size_t kManifestFlushBytes = 1 << 20;
// The most room kept from one flush for the next.
inline constexpr size_t kKeptFlushBytes = 4 * kManifestFlushBytes;

class ManifestFile {
 public:
  // Opens `path` for writing, creating or truncating it; an empty path keeps
  // the text in memory only (Out().Take() gets it). IsOpen says which.
  explicit ManifestFile(const std::string& path);
  ~ManifestFile();
  ManifestFile(const ManifestFile&) = delete;
  ManifestFile& operator=(const ManifestFile&) = delete;

  // True when the file was opened.
  bool IsOpen() const { return fd_ >= 0; }
  ManifestWriter& Out() { return out_; }
  // `element`, one whole object written by a writer of its own, as the next
  // element of the array being written (as Out().AppendElement). Its text is
  // kept as it is and goes to the file with the next flush, rather than
  // copied in after the rest: the messages' elements are nearly all of a
  // manifest's bytes. Called only between objects, as FlushIfLarge.
  void AppendElement(std::string&& element);
  // Writes out the waiting text once it reaches kManifestFlushBytes. Called
  // only between objects, never while one may still be dropped.
  void FlushIfLarge() {
    if (out_.Pending() + heldBytes_ >= kManifestFlushBytes) Flush();
  }
  // Writes out the rest and closes the file. True when every write and the
  // close succeeded; false too when the file was never open.
  bool Close();

 private:
  void Flush();
  // Writes `pieces` to the file in order, in as few calls as it takes.
  void WriteAll(const std::vector<const std::string*>& pieces);

  int fd_ = -1;
  bool failed_ = false;
  ManifestWriter out_;
  // The text last written out: its room and the writer's take turns, so
  // that the text does not grow from nothing again after every flush.
  std::string flushed_;
  // Text waiting for the next flush ahead of the writer's own, in order:
  // the writer's text before an element (mostly a comma), then the element.
  std::vector<std::string> held_;
  size_t heldBytes_ = 0;
};

}  // namespace tovrin
