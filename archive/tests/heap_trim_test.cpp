#include "archive/heap_trim.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <thread>
#include <vector>

namespace tovrin {
namespace {

long ResidentKiB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

long ThreadCount() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<long>(std::distance(begin(tasks), end(tasks)));
}

// Memory freed below a block still in use goes back only when handed back;
// hand-backs asked for from several threads at once are all done once
// waited for, and leave no thread behind.
TEST(HeapTrim, FreedMemoryGoesBackAsideAndNoThreadStays) {
  // A hand-back an earlier test of this process asked for may still be
  // going: its thread is not this test's to count.
  WaitHeapTrimmed();
  const long threadsBefore = ThreadCount();
  constexpr size_t kBlock = 1000;
  std::vector<char*> blocks(64 * 1024);
  for (char*& block : blocks) {
    block = new char[kBlock];
    std::memset(block, 1, kBlock);
  }
  // The last block stays: it keeps the range freed below it from the
  // heap's top, which free gives back by itself.
  for (size_t i = 0; i + 1 < blocks.size(); ++i) delete[] blocks[i];
  const long before = ResidentKiB();

  std::vector<std::thread> askers;
  for (int t = 0; t < 4; ++t) {
    askers.emplace_back([] {
      for (int i = 0; i < 20; ++i) TrimHeapAside();
    });
  }
  for (std::thread& asker : askers) asker.join();
  WaitHeapTrimmed();

  EXPECT_LT(ResidentKiB(), before - 32 * 1024);
  EXPECT_EQ(ThreadCount(), threadsBefore);
  delete[] blocks.back();
}

}  // namespace
}  // namespace tovrin
