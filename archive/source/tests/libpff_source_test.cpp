// The libpff source's calls into the library: a fault in libpff fails that
// read, is counted, and leaves no lock held, on this thread or another.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "archive/internal/seh_guard.h"
#include "archive/source/libpff_source.h"
#include "platform/fault_guard.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

TEST(LibpffSource, AFaultInLibpffFailsTheReadAndLeavesNoLockHeld) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("libpff_source_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string file = (dir / "any.pst").string();
  std::ofstream(file, std::ios::binary) << "!BDN" << std::string(1000, '\x5A');
  // In a child process: a lock left held shows as a hang, which the parent
  // ends.
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    platform::InstallFaultGuardHandler();
    std::string error;
    // The stand-in opens any file and faults on its first read.
    ArchiveSourcePtr source = OpenLibpffSource(file, error, TOVRIN_FAULTING_LIBPFF);
    if (!source) _exit(10);
    const uint32_t faultsBefore = GetStructuredExceptionCount();
    auto root = [&source] {
      SourceItemPtr item;
      return source->RootFolder(item);
    };
    if (root() != Got::kFailed) _exit(11);
    if (source->error().find("libpff faulted") == std::string::npos) _exit(12);
    Got onAnotherThread = Got::kValue;
    std::thread([&] { onAnotherThread = root(); }).join();
    if (onAnotherThread != Got::kFailed || root() != Got::kFailed) _exit(13);
    if (GetStructuredExceptionCount() < faultsBefore + 3) _exit(14);
    _exit(0);
  }
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      FAIL() << "a read after the fault never came back: the lock stayed held";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  fs::remove_all(dir);
  ASSERT_TRUE(WIFEXITED(status)) << "the fault was not caught";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A library that is missing opens nothing and says why.
TEST(LibpffSource, AMissingLibraryIsRefused) {
  std::string error;
  EXPECT_EQ(OpenLibpffSource("/no/such.pst", error, "libpff-that-is-not-there.so"), nullptr);
  EXPECT_NE(error.find("not available"), std::string::npos) << error;
}

}  // namespace
}  // namespace tovrin
