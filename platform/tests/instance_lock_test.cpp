#include "platform/instance_lock.h"
#include "platform/tests/test_support.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace platform {
namespace {

using Result = InstanceLock::Result;

constexpr char kName[] = "Brindlewax Tovrin";

using testsupport::ScopedEnv;

std::string MakeTempFolder() { return testsupport::MakeTempFolder("lock"); }

// Each test gets a runtime folder of its own.
class InstanceLockTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.empty()); }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string LockPath() const { return folder_ + "/" + kName + ".lock"; }

  // Acquire in a forked child, so the attempt comes from another process.
  static Result AcquireInChild() {
    const pid_t pid = fork();
    if (pid == 0) {
      InstanceLock lock;
      _exit(static_cast<int>(lock.Acquire(kName)));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return static_cast<Result>(WEXITSTATUS(status));
  }

  const std::string folder_ = MakeTempFolder();
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", folder_};
};

TEST_F(InstanceLockTest, FirstAcquireCreatesPrivateLockFile) {
  InstanceLock lock;
  ASSERT_EQ(lock.Acquire(kName), Result::Acquired);
  struct stat st {};
  ASSERT_EQ(lstat(LockPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(InstanceLockTest, HeldLockConflictsInThisAndAnotherProcess) {
  InstanceLock first;
  ASSERT_EQ(first.Acquire(kName), Result::Acquired);
  EXPECT_EQ(AcquireInChild(), Result::AlreadyRunning);
  // flock belongs to the open file description: a second open in this
  // process conflicts too.
  InstanceLock second;
  EXPECT_EQ(second.Acquire(kName), Result::AlreadyRunning);

  first.Release();
  EXPECT_EQ(AcquireInChild(), Result::Acquired);
  EXPECT_EQ(second.Acquire(kName), Result::Acquired);
}

TEST_F(InstanceLockTest, DestructorReleases) {
  {
    InstanceLock lock;
    ASSERT_EQ(lock.Acquire(kName), Result::Acquired);
  }
  InstanceLock again;
  EXPECT_EQ(again.Acquire(kName), Result::Acquired);
}

TEST_F(InstanceLockTest, StartedProgramDoesNotKeepTheLock) {
  InstanceLock lock;
  ASSERT_EQ(lock.Acquire(kName), Result::Acquired);
  char program[] = "/bin/sleep";
  char seconds[] = "30";
  char* argv[] = {program, seconds, nullptr};
  pid_t child = -1;
  ASSERT_EQ(posix_spawn(&child, program, nullptr, nullptr, argv, environ), 0);

  // An inherited descriptor would share the open file description and keep the
  // lock held by the still running child.
  lock.Release();
  InstanceLock next;
  EXPECT_EQ(next.Acquire(kName), Result::Acquired);

  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

TEST_F(InstanceLockTest, LinkInPlaceOfLockFileFails) {
  const std::string target = folder_ + "/elsewhere";
  ASSERT_EQ(symlink(target.c_str(), LockPath().c_str()), 0);
  InstanceLock lock;
  EXPECT_EQ(lock.Acquire(kName), Result::Failed);
  struct stat st {};
  EXPECT_NE(lstat(target.c_str(), &st), 0) << "the link was followed";
}

TEST_F(InstanceLockTest, NoRuntimeFolderFails) {
  // With XDG_RUNTIME_DIR empty the runtime folder lies in the private
  // temporary folder; a file where that folder belongs leaves none.
  std::ofstream(folder_ + "/tamberlyn-" + std::to_string(geteuid())) << "not a folder";
  ScopedEnv noRuntime("XDG_RUNTIME_DIR", "");
  ScopedEnv tmp("TMPDIR", folder_);
  InstanceLock lock;
  EXPECT_EQ(lock.Acquire(kName), Result::Failed);
}

}  // namespace
}  // namespace platform
