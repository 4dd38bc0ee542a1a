#include "platform/converters.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

namespace platform {
namespace {

// "café" from Windows-1252, through a converter of its own.
bool ConvertOnce() {
  const iconv_t converter = OpenConverter("UTF-8", "CP1252");
  if (converter == reinterpret_cast<iconv_t>(-1)) return false;
  char text[] = "caf\xe9";
  char out[16] = {};
  char* in = text;
  char* next = out;
  size_t inLeft = 4, outLeft = sizeof out;
  const bool converted = iconv(converter, &in, &inLeft, &next, &outLeft) != static_cast<size_t>(-1);
  CloseConverter(converter);
  return converted && std::string(out) == "caf\xc3\xa9";
}

// While one thread opens and closes converters without pause, processes
// forked from another each convert a text and end: none finds the C
// library's converter list locked by the thread it left behind (which
// would hold it for ever). Each child is stopped by an alarm should it
// wait all the same, long past any conversion's time.
TEST(Converters, ProcessesForkedWhileAThreadConvertsConvertToo) {
  ASSERT_TRUE(ConvertOnce());
  std::atomic<bool> stop{false};
  std::thread converting([&] {
    while (!stop.load(std::memory_order_relaxed)) ConvertOnce();
  });
  int stuck = 0, failed = 0;
  constexpr int kForks = 4000;
  for (int i = 0; i < kForks; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      alarm(20);
      _exit(ConvertOnce() ? 0 : 1);
    }
    ASSERT_GT(child, 0) << std::strerror(errno);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) ++stuck;
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) ++failed;
  }
  stop = true;
  converting.join();
  EXPECT_EQ(stuck, 0) << "of " << kForks << " forked processes";
  EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace platform
