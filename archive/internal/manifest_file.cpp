/*
 * A manifest output file: text gathered in `out_` reaches the file on Flush, and Close reports
 * whether every write and the close itself succeeded. With an empty path no file is opened and
 * flushed text is dropped.
 */
#include "archive/internal/manifest_file.h"

#include "enginecore/engine_utils.h"

namespace tovrin {

ManifestFile::ManifestFile(const std::wstring& path) {
  // Close-on-exec: the writer of the chunk before may start meanwhile.
  if (!path.empty()) file_ = std::fopen(WideToUtf8(path).c_str(), "wbe");
}

ManifestFile::~ManifestFile() {
  if (file_ != nullptr) std::fclose(file_);
}

bool ManifestFile::Close() {
  if (file_ == nullptr) return false;
  // Flushed first, so a failed last write still counts in the result.
  Flush();
  const bool ok = !failed_ && std::ferror(file_) == 0;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  return ok && closed;
}

void ManifestFile::Flush() {
  const std::string text = out_.Take();
  if (file_ != nullptr && !text.empty() && std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
    failed_ = true;
  }
}

}  // namespace tovrin
