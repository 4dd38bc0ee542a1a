// A file holding a few nodes of an archive and nothing else: their node
// B-tree entries (with each one's chain of parents), every block their data
// and sub-node trees reach, each copied byte for byte to the place it has in
// the archive, and new, small node and block B-trees over only those. The
// rest of the file is a hole (sparse, costing no disk), so a reader that
// walks a whole node B-tree when it opens a file opens this one in about
// constant time, and finds each copied block where the archive had it, with
// the same id, trailer and encoding, damaged or not.
//
// The blocks' trees are followed as they are stored, without the checks a
// read makes (the point is to carry damage over unchanged): a block whose
// entry is missing from the block B-tree is left out, as it is missing from
// the archive. A block placed in the header or past the archive's end, where
// the extract differs from it, refuses the extract. Unicode, ANSI and
// 4 KiB-page archives are copied alike.
#pragma once

#include <string>
#include <vector>

#include "pstformat/ndb/format.h"
#include "pstformat/status.h"

namespace pstformat {

struct NodeExtractSize {
  size_t nodes = 0;
  size_t blocks = 0;
  uint64_t blockBytes = 0;  // bytes of blocks copied
};

// Writes the extract of `nids` of the archive at `source` to `target`
// (which must exist; it is emptied first). kBadInput when the archive
// lacks one of `nids`, kDamaged when its header or B-tree pages on the way
// do not read or a block lies outside the archive, kIo when a file cannot
// be read or written.
Result<NodeExtractSize> WriteNodeExtract(const std::string& source, const std::vector<Nid>& nids,
                                         const std::string& target);

}  // namespace pstformat
