// For tests and benchmarks that damage the folders' contents tables in
// place, so that no folder lists its messages.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "pstformat/ndb/format.h"
#include "pstformat/ndb/ndb_reader.h"

namespace pstformat::testing {

// Zeroes the first `bytes` bytes (or all, when fewer) of the first data
// block of every contents table in the file at `path`, Unicode or ANSI; the
// trailers stay as they were. How many tables were zeroed; 0 when the file
// did not open, held no such table, or could not be written.
inline size_t ZeroContentsTables(const std::string& path, size_t bytes = 512) {
  NdbReader reader;
  if (!reader.Open(path, {.allowAnsi = true}).ok()) return 0;
  std::vector<BbtEntry> blocks;
  reader.ForEachNode([&](const NbtEntry& node) {
    if (NidType(node.nid) != kNidTypeContentsTable || node.data == 0) return;
    Bid leaf = node.data;
    if (leaf & kBidInternal) {
      const auto children = reader.InternalChildren(leaf);
      if (!children || children->empty()) return;
      leaf = children->front();
    }
    if (const std::optional<BbtEntry> block = reader.FindBlock(leaf)) blocks.push_back(*block);
  });
  const uint64_t size = reader.file().Size();
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  for (const BbtEntry& block : blocks) {
    if (block.ib + block.cb > size) return 0;
    const std::string zeros(std::min<size_t>(block.cb, bytes), '\0');
    f.seekp(static_cast<std::streamoff>(block.ib));
    f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }
  return f ? blocks.size() : 0;
}

}  // namespace pstformat::testing
