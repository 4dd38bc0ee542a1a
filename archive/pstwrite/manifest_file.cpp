#include "archive/pstwrite/manifest_file.h"

namespace tovrin {

ManifestFile::ManifestFile(const std::string& path) {
  // Close-on-exec: the writer of the chunk before may start meanwhile.
  if (!path.empty()) file_ = std::fopen(path.c_str(), "wbe");
}

ManifestFile::~ManifestFile() {
  if (file_ != nullptr) std::fclose(file_);
}

bool ManifestFile::Close() {
  if (file_ == nullptr) return false;
  Flush();
  const bool ok = !failed_ && std::ferror(file_) == 0;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  return ok && closed;
}

void ManifestFile::Flush() {
  out_.TakeInto(flushed_);
  if (file_ != nullptr && !flushed_.empty() &&
      std::fwrite(flushed_.data(), 1, flushed_.size(), file_) != flushed_.size()) {
    failed_ = true;
  }
  // The room of a very large message's text is not kept for the rest of
  // the chunk.
  if (flushed_.capacity() > kKeptFlushBytes) std::string().swap(flushed_);
}

}  // namespace tovrin
