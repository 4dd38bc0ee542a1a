// Bringing a whole file into the system's file cache before scattered reads
// of it, paying only for the parts that are not there yet.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace platform {

// Reads the file at `path` once, sequentially, in reads of `chunk` bytes,
// so that scattered reads that follow hit the system's file cache; pages the
// cache already holds are not read again. False when the file does not
// open. `bytesRead` (may be null) gets the bytes the reads returned. Once
// `stop` (may be null) is set, no further read is made.
bool WarmFileCache(const std::string& path, size_t chunk, uint64_t* bytesRead = nullptr,
                   const std::atomic<bool>* stop = nullptr);

}  // namespace platform
