// Rewrites an existing file's external data blocks in another encoding, in
// place: each block is decoded with the file's method, encoded with the new
// one and given a new CRC, and the header names the new method. Pages,
// internal blocks and every position stay as they are. Used to make files in
// the encodings our writer does not choose by itself (tests compare readers
// on them).
#pragma once

#include <cstdint>
#include <string>

#include "pstformat/status.h"

namespace pstformat {

// Fails with kDamaged when the file cannot be read (any B-tree or block
// fault), kIo when it cannot be written.
Status ReencodeFile(const std::string& path, uint8_t cryptMethod);

// Writes `to` as a copy of the Unicode file `from` in the 4 KiB-page layout:
// the same nodes and blocks (each block's stored bytes, in the same
// encoding), blocks in 512-byte steps with the larger trailer, both B-trees
// rebuilt in 4 KiB pages. With `compress` every block that zlib makes
// smaller is stored compressed. No allocation maps are written (the header
// says they are invalid): the copy is for readers, not for the writer.
// Fails like ReencodeFile.
Status WriteBigPageCopy(const std::string& from, const std::string& to, bool compress);

}  // namespace pstformat
