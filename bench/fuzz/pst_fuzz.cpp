// libFuzzer target for our PST reader: the input is written to a file and
// read through the reader's C entry points as the engine reads an archive
// (folders, items, record entries, bodies, recipients, attachments and
// attached messages), with no system libpff behind it. Built and run by
// bench/fuzz_pst.sh, never in CI.
#include <dlfcn.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/reader/tests/pff_dump.h"

namespace {

// The reader is linked into this program: its entry points by name.
const pfftest::PffApi& Reader() {
  static pfftest::PffApi api = [] {
    pfftest::PffApi a;
    a.module = dlopen(nullptr, RTLD_NOW);
#define PFF_FN(ret, fn, ...)                      \
  {                                               \
    void* s = dlsym(a.module, #fn);               \
    std::memcpy(&a.fn, &s, sizeof s);             \
  }
#include "archive/reader/tests/pff_api_list.inc"
#undef PFF_FN
    a.tamberlyn_pff_set_fallback_library("");
    return a;
  }();
  return api;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/dev/shm/pst-fuzz-" + std::to_string(getpid());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  std::vector<std::string> lines;
  pfftest::Dumper(Reader(), false).DumpFile(path, lines);
  return 0;
}
