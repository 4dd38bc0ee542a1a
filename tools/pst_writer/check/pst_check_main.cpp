// pst_check FILE [--dump]: exit 0 when the file passes every structural
// check, 1 when it has faults (each printed on its own line), 2 on bad usage.
#include <cstdio>
#include <cstring>

#include "tools/pst_writer/check/checker.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "--dump") != 0)) {
    std::fprintf(stderr, "usage: pst_check FILE [--dump]\n");
    return 2;
  }
  if (argc == 3) {
    std::fputs(pstformat::DumpPstFile(argv[1]).c_str(), stdout);
    return 0;
  }
  pstformat::CheckReport r = pstformat::CheckPstFile(argv[1]);
  for (const auto& f : r.faults) std::printf("FAULT: %s\n", f.c_str());
  if (!r.ok()) return 1;
  std::printf("OK: %zu nodes, %zu blocks, %zu B-tree pages, %zu heaps, %zu folders\n", r.nodes, r.blocks, r.pages,
              r.heaps, r.folders);
  return 0;
}
