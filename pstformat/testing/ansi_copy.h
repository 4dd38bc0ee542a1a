// For tests and benchmarks that need an ANSI (32-bit) archive of a chosen
// size: our writer writes Unicode only, and the public ANSI archives are few
// and small. The copy is made at the level of the node database: every node
// keeps its id, parent, data and sub-node tree, every block its id, size,
// reference count and stored bytes (in the archive's encoding). What differs
// is the layout: each block is placed again with the 12-byte ANSI trailer,
// the blocks that name other blocks (data trees, sub-node trees) are written
// with 4-byte ids, and the B-trees, allocation maps and header are written
// new in the ANSI layout. Heaps, property and table contexts are the same in
// both layouts and are copied as they are, a table's rows still packed into
// blocks of up to 8,176 bytes, as the Unicode layout packs them: a reader of
// the ANSI layout that counts 8,180 finds as many rows in each block for
// every row size but a few (of those our writer's tables use, 17 bytes: a
// table of more than 480 such rows would read otherwise).
#pragma once

#include <string>

#include "pstformat/status.h"

namespace pstformat::testing {

// Writes `to` (replaced when it exists) as the ANSI copy of the Unicode
// archive `from`. kBadInput when `from` is not a Unicode archive with
// 512-byte pages, or names a block or page id, or needs an offset, that 32
// bits do not hold; kDamaged when any of its B-tree pages or blocks does not
// read, or a data-tree or sub-node-tree block is of no known kind; kIo when
// a file cannot be read or written.
Status WriteAnsiCopy(const std::string& from, const std::string& to);

}  // namespace pstformat::testing
