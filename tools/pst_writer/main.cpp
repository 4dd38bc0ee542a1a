// pst_writer: builds a PST from a manifest and a seed PST, or writes an empty
// seed. main() only wires the program to the process.
#include <mimalloc.h>
#include <sys/mman.h>

#include <cstddef>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tools/pst_writer/writer_main.h"

namespace {

// Address space the allocator takes the run's memory from, in 2 MiB pages
// where the system can give them; only what is touched takes memory. Each
// thread's share is a 32 MiB allocator segment; a run has at most eight
// builders, the adding thread, the write-back and the manifest readers,
// and any more comes from the system as before.
constexpr size_t kRunArenaBytes = size_t{512} << 20;

// A fresh page costs a fault on its first touch, some 4,000 per run in
// 4 KiB pages, and on a virtual machine each fault is dear: faults were a
// quarter of a run's processor time. In 2 MiB pages the run takes about 300
// and spends less on address translation, for some 25-35 MiB more resident
// memory (a chunk's run peaks near 50-60 MiB) and the zeroing of whole large
// pages, which is now the larger part of its system time.
void TakeMemoryInLargePages() {
  mi_arena_id_t arena = 0;
  if (mi_reserve_os_memory_ex(kRunArenaBytes, true, false, false, &arena) != 0) return;
  size_t size = 0;
  if (void* start = mi_arena_area(arena, &size); start != nullptr) ::madvise(start, size, MADV_HUGEPAGE);
}

}  // namespace

int main(int argc, char** argv) {
  // The allocator hands memory a run freed back to the system after a few
  // milliseconds, and the run soon takes it again: each return is a system
  // call that stops every thread of the process to flush its address
  // translations, and each retake a page fault per page. A run is short and
  // its memory bounded by the chunk, so it keeps what it had; that took
  // about a fifth off the writer's processor time, and a bit more on a
  // machine busy with other work.
  mi_option_disable(mi_option_allow_decommit);
  // The option reaches only memory set up from here on: the main thread's
  // first segment was made before main(), by the libraries' own start-up,
  // and went on returning the pages this thread freed, a call that on a
  // busy machine waited up to 160 ms for the other processors. Its delay is
  // read each time memory is freed, so the main thread keeps its pages too.
  constexpr long kNeverInARunMs = 24L * 3600 * 1000;
  mi_option_set(mi_option_decommit_delay, kNeverInARunMs);
  mi_option_set(mi_option_segment_decommit_delay, kNeverInARunMs);
  TakeMemoryInLargePages();
  std::vector<std::string> args(argv + 1, argv + argc);
  // The run goes on a thread of its own: this thread's allocator segment
  // was made before main(), outside the arena, and would serve the adding
  // thread's memory in small pages. Without a thread to be had, it runs here.
  int code = 0;
  try {
    std::thread run([&] { code = pstw::RunWriterProgram(args, std::cout, std::cerr); });
    run.join();
  } catch (const std::system_error&) {
    code = pstw::RunWriterProgram(args, std::cout, std::cerr);
  }
  return code;
}
