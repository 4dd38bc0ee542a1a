// The bytes this process has asked the C allocator for: every new block
// (malloc, calloc, and C++'s new, which comes through malloc) and what each
// realloc adds to its block. Counted by wrappers over glibc's own allocator,
// which every test of this executable runs under. Work that copies its
// input again and again into new memory shows here as a count many times
// the input's size, whatever the machine's speed or load.
#pragma once

#include <cstdint>

namespace emlconv::testing {

// The count so far; the difference of two readings is what was asked for
// between them (by every thread of the process).
uint64_t AllocatedBytes();

}  // namespace emlconv::testing
