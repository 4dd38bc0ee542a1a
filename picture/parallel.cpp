/*
 * Hands out chunks of the range from one atomic counter to a pool of threads that includes the
 * caller, so faster threads take more chunks. hardware_concurrency may report 0, hence the floor
 * of 1.
 */
#include "picture/parallel.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace picture {

void ParallelFor(size_t count, const std::function<void(size_t, size_t)>& fn, size_t minChunk) {
  if (count == 0) return;
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t step = std::max<size_t>(minChunk, 1);
  // A ceiling division that caps the thread count: 20 items with minChunk 8 make 3 pieces, so at
  // most 3 threads run.
  const size_t pieces = count / step + (count % step != 0 ? 1 : 0);
  const size_t threads = std::min(cores, pieces);
  if (threads <= 1) {
    fn(0, count);
    return;
  }
  // Pieces smaller than a thread's share even out rows of unequal cost.
  const size_t chunk = std::max(minChunk, count / (threads * 4));
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (;;) {
      const size_t begin = next.fetch_add(chunk);
      if (begin >= count) return;
      fn(begin, std::min(count, begin + chunk));
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  for (size_t i = 1; i < threads; ++i) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
}

}  // namespace picture
