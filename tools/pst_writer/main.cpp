// pst_writer: builds a PST from a manifest and a seed PST, or writes an empty
// seed. main() only wires the program to the process.
#include <mimalloc.h>

#include <iostream>
#include <string>
#include <vector>

#include "tools/pst_writer/writer_main.h"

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
  std::vector<std::string> args(argv + 1, argv + argc);
  return pstw::RunWriterProgram(args, std::cout, std::cerr);
}
