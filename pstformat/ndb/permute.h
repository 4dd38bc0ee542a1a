// The encodings of external data blocks. "Compressible" (permutation): each
// byte is replaced through a fixed 256-entry substitution table. "High"
// (cyclic): each byte passes three substitution tables, shifted by a key
// taken from the block id that advances with every byte. Internal blocks
// (data-tree and sub-node-tree blocks) and pages are never encoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pstformat {

void PermuteEncode(uint8_t* data, size_t size);
void PermuteDecode(uint8_t* data, size_t size);

// The ways this processor can run the permutation ("vbmi", "avx2",
// "bytes"), and the encoding done one chosen way (false when it cannot run
// here): each must give what the byte-by-byte one gives.
std::vector<std::string> PermuteKernels();
bool PermuteEncodeWith(const std::string& kernel, uint8_t* data, size_t size);

// The cyclic encoding is its own inverse: the same call encodes and decodes.
// `key` is the low 32 bits of the block's id.
void CyclicCode(uint8_t* data, size_t size, uint32_t key);

// Encodes or decodes an external block's data in place for the file's
// encoding method (`method` as in the header; none leaves it as it is).
void EncodeBlockData(uint8_t method, uint64_t bid, uint8_t* data, size_t size);
void DecodeBlockData(uint8_t method, uint64_t bid, uint8_t* data, size_t size);

}  // namespace pstformat
