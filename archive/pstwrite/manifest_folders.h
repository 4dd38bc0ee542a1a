// The manifest of one chunk, folder by folder: the walk's folder tree
// visited in walk order, each folder's items numbered in the order every
// pass numbers them, and only the items numbered inside the chunk read and
// written.
#pragma once

#include "archive/pstwrite/chunk_pass.h"

namespace tovrin {

// Writes one chunk's whole manifest to the pass's manifest: the mail root
// and, in a full copy, the store and the folders beside the mail root.
// Items are numbered on from pass.counter, which ends as the number of
// items kept in the whole source (up to maxMessages). Returns the items
// written into this chunk.
int WriteManifest(ChunkPass& pass);

}  // namespace tovrin
