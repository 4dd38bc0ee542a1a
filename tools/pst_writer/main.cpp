// pst_writer: builds a PST from a manifest and a seed PST, or writes an empty
// seed. main() only wires the program to the process.
#include <mimalloc.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tools/pst_writer/manifest/manifest.h"
#include "tools/pst_writer/writer_main.h"

namespace {

// Each thread's memory is an allocator segment of 32 MiB of address space,
// of which a run touches a few megabytes: the builders, the adding thread,
// the write-back and the manifest's readers, and room for the odd large
// block. Only what is touched takes memory; any more comes from the system
// as before.
constexpr size_t kSegmentBytes = size_t{32} << 20;
size_t RunArenaBytes(unsigned threads) { return (threads + 4) * kSegmentBytes; }

// A 2 MiB page is cleared whole on its first touch, even where the run
// uses a little of it: a run's memory in them (50-55 MiB with eight
// threads) is about twice what it touches in 4 KiB pages, some 4 MiB a
// thread and 16 MiB more. Large pages are taken when the kernel has twice
// that many free.
size_t LargePagesWanted(unsigned threads) { return threads * size_t{4} + 16; }

// Free blocks of 2 MiB and more that the kernel holds now, in 2 MiB pages
// (/proc/buddyinfo: "Node 0, zone   Normal  12 5 ...", the free blocks of
// each order from 0 up, a line per zone).
size_t FreeLargePages() {
  std::FILE* f = std::fopen("/proc/buddyinfo", "re");
  if (f == nullptr) return 0;
  constexpr int kLargePageOrder = 9;  // 2 MiB in 4 KiB pages
  size_t pages = 0;
  char line[512];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    const char* at = std::strstr(line, "zone");
    if (at == nullptr) continue;
    at += 4;
    while (*at == ' ') ++at;
    while (*at != ' ' && *at != '\0') ++at;  // the zone's name
    for (int order = 0;; ++order) {
      char* end = nullptr;
      const unsigned long long free = std::strtoull(at, &end, 10);
      if (end == at) break;
      if (order >= kLargePageOrder && order - kLargePageOrder < 20) pages += free << (order - kLargePageOrder);
      at = end;
    }
  }
  std::fclose(f);
  return pages;
}

// A fresh page costs a fault on its first touch, some 4,000 per run in
// 4 KiB pages, and on a virtual machine each fault is dear: faults were a
// quarter of a run's processor time. In 2 MiB pages the run takes about 300
// and spends less on address translation, for the clearing of whole large
// pages. They are asked for only while the kernel has them free: on a
// machine whose memory is full of cached files the kernel finds each one
// by compacting memory while the run waits (during a 500k-message run the
// machine counted 46,324 such stalls, none during a 100k run, and a writer
// run took 2.6 times the processor time of a 100k run's); in small pages a
// run costs more, but a bounded amount.
void TakeMemory(unsigned threads) {
  mi_arena_id_t arena = 0;
  if (mi_reserve_os_memory_ex(RunArenaBytes(threads), true, false, false, &arena) != 0) return;
  if (FreeLargePages() < LargePagesWanted(threads)) return;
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
  TakeMemory(pstformat::WriterThreads());
  std::vector<std::string> args(argv + 1, argv + argc);
  // The run goes on a thread of its own: this thread's allocator segment
  // was made before main(), outside the arena, and would serve the adding
  // thread's memory in small pages. Without a thread to be had, it runs here.
  int code = 0;
  try {
    std::thread run([&] { code = pstformat::RunWriterProgram(args, std::cout, std::cerr); });
    run.join();
  } catch (const std::system_error&) {
    code = pstformat::RunWriterProgram(args, std::cout, std::cerr);
  }
  return code;
}
