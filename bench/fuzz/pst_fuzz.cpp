// libFuzzer target for our PST reader: the input is written to a file and
// read through our reader's archive source as the engine reads an archive
// (folders, items, record entries, bodies, recipients, attachments and
// attached messages), with no libpff behind it. Built and run by
// bench/fuzz_pst.sh, never in CI.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/source/native_source.h"
#include "archive/source/tests/source_dump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/dev/shm/pst-fuzz-" + std::to_string(getpid());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  std::string error;
  if (tovrin::ArchiveSourcePtr source = tovrin::OpenNativeSource(path, error)) {
    std::vector<std::string> lines;
    sourcetest::SourceDumper().Dump(*source, lines);
  }
  return 0;
}
