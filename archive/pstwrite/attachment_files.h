// The files that hold a chunk's attachment data, named in the manifest for
// the writer to read.
#pragma once

#include <cstdint>
#include <string>

#include "archive/pstwrite/chunk_pass.h"
#include "archive/source/archive_source.h"

namespace tovrin {

// Makes the attachment's file `path` from its `size` data bytes; true when
// it holds the data as far as it can be read (at least one byte) and reads
// back. With the pass's file writer, a file that is not too large
// (kHandedOverFileBytes) is only read here and handed over, and counts as
// made; a larger one, or any without a file writer, is streamed to disk
// here. A file that fails is removed.
bool MakeAttachmentFile(SourceItem& attachment, uint64_t size, const std::string& path, const ChunkPass& pass);

}  // namespace tovrin
