// Bringing a whole file into the system's file cache before scattered reads
// of it, paying only for the parts that are not there yet.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Reads the file at `path` once, sequentially, in reads of `chunk` bytes,
// so that scattered reads that follow hit the system's file cache; pages the
// cache already holds are not read again. False when the file does not
// open. `bytesRead` (may be null) gets the bytes the reads returned.
bool WarmFileCache(const std::string& path, size_t chunk, uint64_t* bytesRead = nullptr);

}  // namespace platform
