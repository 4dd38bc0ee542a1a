// Splits a range of rows over the machine's cores.
#pragma once

#include <cstddef>
#include <functional>

namespace picture {

// Calls fn(begin, end) on disjoint pieces of [0, count) from several threads
// (the caller's among them) and returns when all are done. Pieces hold at
// least minChunk items; a small range runs on the calling thread alone.
void ParallelFor(size_t count, const std::function<void(size_t, size_t)>& fn, size_t minChunk = 8);

}  // namespace picture
