// For tests and benchmarks that damage a block in place: where its trailer
// lies, and bytes of it spoiled. A spoiled signature alone our reader reads
// past when the CRC proves the data, as Debian's libpff does; with the block
// id spoiled too (offsets 2 and 9 of a Unicode trailer) only libpff reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "pstformat/ndb/format.h"
#include "pstformat/ndb/ndb_reader.h"

namespace pstformat::testing {

// Where block `b`'s trailer lies in the file.
inline uint64_t BlockTrailerAt(const Format& format, const BbtEntry& b) {
  return b.ib + format.DiskSize(b.cb) - format.blockTrailer;
}

// Flips the bits of `mask` in the byte at `at` of the file at `path`, in
// place. False when the file could not be read or written.
inline bool FlipByteInFile(const std::string& path, uint64_t at, uint8_t mask) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  char byte = 0;
  f.seekg(static_cast<std::streamoff>(at));
  f.read(&byte, 1);
  byte = static_cast<char>(byte ^ mask);
  f.seekp(static_cast<std::streamoff>(at));
  f.write(&byte, 1);
  return static_cast<bool>(f);
}

// Spoils the bytes at `offsets` of block `b`'s trailer in the file at `path`.
inline bool FlipTrailerBytes(const std::string& path, const Format& format, const BbtEntry& b,
                             const std::vector<uint64_t>& offsets) {
  for (const uint64_t offset : offsets) {
    if (!FlipByteInFile(path, BlockTrailerAt(format, b) + offset, 0x5A)) return false;
  }
  return true;
}

// Spoils block `b`'s signature in the file at `path`.
inline bool FlipBlockSignature(const std::string& path, const Format& format, const BbtEntry& b) {
  return FlipTrailerBytes(path, format, b, {2});
}

// Spoils the signature and the block id in the trailer of the own data
// block (one block, not a tree) of `count` messages spread evenly over the
// node order (every one with 0) in the file at `path`, Unicode or ANSI:
// nothing then proves a block the message's, and our reader hands each
// message to libpff. How many were spoiled; 0 when the file did not open,
// held no such message, or could not be written.
inline size_t SpoilMessageTrailers(const std::string& path, size_t count) {
  NdbReader reader;
  if (!reader.Open(path, {.allowAnsi = true}).ok()) return 0;
  std::vector<BbtEntry> blocks;
  reader.ForEachNode([&](const NbtEntry& node) {
    if (NidType(node.nid) != kNidTypeNormalMessage || node.data == 0 || (node.data & kBidInternal)) return;
    if (const auto block = reader.FindBlock(node.data)) blocks.push_back(*block);
  });
  if (count != 0 && count < blocks.size()) {
    std::vector<BbtEntry> chosen;
    for (size_t k = 0; k < count; ++k) chosen.push_back(blocks[(2 * k + 1) * blocks.size() / (2 * count)]);
    blocks = std::move(chosen);
  }
  const Format format = reader.format();
  const uint64_t bidAt = format.unicode ? 9 : 5;
  for (const BbtEntry& block : blocks) {
    if (!FlipTrailerBytes(path, format, block, {2, bidAt})) return 0;
  }
  return blocks.size();
}

// As SpoilMessageTrailers, for every message.
inline size_t SpoilEveryMessageTrailer(const std::string& path) { return SpoilMessageTrailers(path, 0); }

}  // namespace pstformat::testing
