// For tests that damage the node B-tree as a mutation campaign does: two
// nodes' data block ids exchanged in its leaf pages, each page's CRC made
// right again, so that only what the two nodes hold is wrong.
#pragma once

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "pstformat/ndb/bytes.h"
#include "pstformat/ndb/crc.h"
#include "pstformat/ndb/format.h"
#include "pstformat/ndb/ndb_reader.h"

namespace tovrin::testing {

// Swaps the data block ids of nodes `a` and `b` of the Unicode archive
// (512-byte pages) at `path`, in place. False when the file could not be
// read or written, or either node is not in the node B-tree.
inline bool SwapNodeData(const std::string& path, pstformat::Nid a, pstformat::Nid b) {
  pstformat::NdbReader reader;
  if (!reader.Open(path).ok() || reader.header().ansi || reader.format().bigPages) return false;
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const pstformat::Format& f = reader.format();
  std::vector<std::pair<uint64_t, size_t>> found;  // each node's page and entry offset
  for (const pstformat::PageRef& page : reader.pages()) {
    if (page.type != pstformat::kPtypeNbt || page.level != 0 || page.ib + f.pageSize > bytes.size()) continue;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + page.ib);
    for (uint32_t i = 0; i < f.Count(p); ++i) {
      const auto nid = static_cast<pstformat::Nid>(f.Id(p + i * f.EntrySize(p)));
      if (nid == a || nid == b) found.emplace_back(page.ib, i * f.EntrySize(p));
    }
  }
  if (found.size() != 2) return false;
  for (uint32_t k = 0; k < f.idSize; ++k) {
    std::swap(bytes[found[0].first + found[0].second + f.idSize + k],
              bytes[found[1].first + found[1].second + f.idSize + k]);
  }
  for (const auto& [ib, entry] : found) {
    auto* p = reinterpret_cast<uint8_t*>(bytes.data() + ib);
    const uint32_t crc = pstformat::Crc32(p, f.pageTrailerAt);
    std::memcpy(p + f.pageTrailerAt + 4, &crc, 4);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace tovrin::testing
