// Rewrites an existing file's external data blocks in another encoding, in
// place: each block is decoded with the file's method, encoded with the new
// one and given a new CRC, and the header names the new method. Pages,
// internal blocks and every position stay as they are. Used to make files in
// the encodings our writer does not choose by itself (tests compare readers
// on them).
#pragma once

#include <cstdint>
#include <string>

namespace pstw {

// Throws kBadSeed when the file cannot be read (any B-tree or block fault),
// kIo when it cannot be written.
void ReencodeFile(const std::string& path, uint8_t cryptMethod);

}  // namespace pstw
