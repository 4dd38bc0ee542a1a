// The "compressible" permutation encoding of external data blocks: each byte
// is replaced through a fixed 256-entry substitution table. Internal blocks
// (data-tree and sub-node-tree blocks) and pages are never encoded.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pstw {

void PermuteEncode(uint8_t* data, size_t size);
void PermuteDecode(uint8_t* data, size_t size);

}  // namespace pstw
