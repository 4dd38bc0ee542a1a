// For tests and benchmarks that damage a block in place: where its trailer
// lies, and a spoiled signature there, which our reader refuses and Debian's
// libpff reads past.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "pstformat/ndb/format.h"
#include "pstformat/ndb/ndb_reader.h"

namespace pstw::testing {

// Where block `b`'s trailer lies in the file.
inline uint64_t BlockTrailerAt(const Format& format, const BbtEntry& b) {
  return b.ib + format.DiskSize(b.cb) - format.blockTrailer;
}

// Where block `b`'s signature lies in the file: after the trailer's size.
inline uint64_t BlockSignatureAt(const Format& format, const BbtEntry& b) { return BlockTrailerAt(format, b) + 2; }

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

// Spoils block `b`'s signature in the file at `path`.
inline bool FlipBlockSignature(const std::string& path, const Format& format, const BbtEntry& b) {
  return FlipByteInFile(path, BlockSignatureAt(format, b), 0x5A);
}

}  // namespace pstw::testing
