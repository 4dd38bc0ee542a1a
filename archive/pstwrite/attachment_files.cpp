#include "archive/pstwrite/attachment_files.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "archive/pstwrite/chunk_files.h"
#include "enginecore/whole_files.h"

namespace tovrin {
namespace {

// Attachments are copied to their files in blocks of this size, so that an
// attachment of any size needs no more memory than one block.
constexpr size_t kAttachmentBlockSize = 256 * 1024;

// Copies an attachment's data to `path` block by block, as far as it can be
// read. True when at least one byte was read and every byte read was written
// and the file closed; otherwise the file is removed.
bool StreamAttachmentToFile(SourceItem& attachment, uint64_t size, const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wbe");
  if (file == nullptr) return false;
  std::vector<uint8_t> block(static_cast<size_t>(std::min<uint64_t>(size, kAttachmentBlockSize)));
  uint64_t total = 0;
  bool writeFailed = false;
  while (total < size) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size - total, block.size()));
    const ssize_t got = attachment.ReadData(block.data(), want);
    if (got < 1) break;  // what was read so far is kept
    const size_t n = std::min(static_cast<size_t>(got), want);
    if (std::fwrite(block.data(), 1, n, file) != n) {
      writeFailed = true;
      break;
    }
    total += n;
  }
  const bool closed = std::fclose(file) == 0;
  if (total == 0 || writeFailed || !closed) {
    std::remove(path.c_str());
    return false;
  }
  return true;
}

// An attachment's data as far as it can be read, in the blocks
// StreamAttachmentToFile reads; empty when nothing could be read.
std::string ReadAttachmentData(SourceItem& attachment, uint64_t size) {
  std::string data(static_cast<size_t>(size), '\0');
  size_t total = 0;
  while (total < data.size()) {
    const size_t want = std::min(data.size() - total, kAttachmentBlockSize);
    const ssize_t got = attachment.ReadData(reinterpret_cast<uint8_t*>(&data[total]), want);
    if (got < 1) break;
    total += std::min(static_cast<size_t>(got), want);
  }
  data.resize(total);
  return data;
}

}  // namespace

bool MakeAttachmentFile(SourceItem& attachment, uint64_t size, const std::string& path, const ChunkPass& pass) {
  if (pass.files == nullptr || size > kHandedOverFileBytes) {
    return StreamAttachmentToFile(attachment, size, path) && IsFileReadable(path);
  }
  std::string data = ReadAttachmentData(attachment, size);
  // Streamed, such a file would be made and removed again.
  if (data.empty()) return false;
  return pass.files->Write(path, std::move(data), ChunkFileWriter::Kind::kAttachment);
}

}  // namespace tovrin
