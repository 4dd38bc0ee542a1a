#include "emlconv/tests/allocation_count.h"

#include <malloc.h>

#include <atomic>
#include <cstddef>

// glibc's allocator under its own names, which stay callable when malloc
// itself is defined here.
extern "C" {
void* __libc_malloc(size_t size) noexcept;
void* __libc_calloc(size_t count, size_t size) noexcept;
void* __libc_realloc(void* block, size_t size) noexcept;
}

namespace {

// Relaxed: only the total matters, read while no other thread allocates.
std::atomic<uint64_t> gAllocated{0};

}  // namespace

extern "C" {

void* malloc(size_t size) noexcept {
  gAllocated.fetch_add(size, std::memory_order_relaxed);
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept {
  gAllocated.fetch_add(static_cast<uint64_t>(count) * size, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}

// Only the growth: a large block grows in place (its pages are remapped, not
// copied), as GMime's parser grows its header buffer a little at a time.
void* realloc(void* block, size_t size) noexcept {
  const size_t had = block == nullptr ? 0 : malloc_usable_size(block);
  if (size > had) gAllocated.fetch_add(size - had, std::memory_order_relaxed);
  return __libc_realloc(block, size);
}

}  // extern "C"

namespace emlconv::testing {

uint64_t AllocatedBytes() { return gAllocated.load(std::memory_order_relaxed); }

}  // namespace emlconv::testing
