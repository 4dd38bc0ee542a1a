#include "platform/process.h"
#include "platform/tests/test_support.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

std::string MakeTempFolder() { return testsupport::MakeTempFolder("proc"); }

struct RunCase {
  const char* what;
  std::vector<std::string> argv;
  int exitCode;
  int signal;
  std::string output;
};

TEST(RunProcessTest, ExitStatusAndOutput) {
  const std::vector<RunCase> cases = {
      {"exit code", {"/bin/sh", "-c", "exit 3"}, 3, 0, ""},
      {"output", {"/bin/echo", "hello"}, 0, 0, "hello\n"},
      {"found in PATH", {"echo", "via PATH"}, 0, 0, "via PATH\n"},
      {"ended by a signal", {"/bin/sh", "-c", "kill -TERM $$"}, -1, SIGTERM, ""},
      {"standard error merged", {"/bin/sh", "-c", "echo out; echo err >&2"}, 0, 0, "out\nerr\n"},
      {"standard input is /dev/null", {"/bin/sh", "-c", "readlink /proc/self/fd/0"}, 0, 0,
       "/dev/null\n"},
      // No shell between us and the program: blanks, quotes and shell signs
      // arrive as given.
      {"arguments unchanged",
       {"/usr/bin/printf", "[%s]", "a b", "\"quoted\"", "it's", "$HOME", "*", "; ls", "", "\\"},
       0,
       0,
       "[a b][\"quoted\"][it's][$HOME][*][; ls][][\\]"},
      {"1 MiB of output", {"head", "-c", "1048576", "/dev/zero"}, 0, 0,
       std::string(1048576, '\0')},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.what);
    const ProcessResult r = RunProcess(c.argv);
    ASSERT_TRUE(r.started) << r.startError;
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.signal, c.signal);
    EXPECT_TRUE(r.output == c.output) << "output of " << r.output.size() << " bytes";
    EXPECT_EQ(r.errorOutput, "");
  }
}

TEST(RunProcessTest, SeparateStandardErrorWithLargeOutputOnBoth) {
  ProcessOptions options;
  options.mergeStderr = false;
  // Standard error fills first: a reader that waits on standard output alone
  // would block with the program.
  const ProcessResult r = RunProcess(
      {"/bin/sh", "-c",
       "head -c 1048576 /dev/zero >&2; echo out; head -c 1048576 /dev/zero; echo err >&2"},
      options);
  ASSERT_TRUE(r.started) << r.startError;
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output.size(), 1048576u + 4);
  EXPECT_EQ(r.output.substr(0, 4), "out\n");
  EXPECT_EQ(r.errorOutput.size(), 1048576u + 4);
  EXPECT_EQ(r.errorOutput.substr(1048576), "err\n");
}

TEST(RunProcessTest, OutputNotCaptured) {
  ProcessOptions options;
  options.captureOutput = false;
  const ProcessResult r = RunProcess({"/bin/sh", "-c", "echo out; echo err >&2; exit 4"}, options);
  ASSERT_TRUE(r.started) << r.startError;
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.errorOutput, "");
}

TEST(RunProcessTest, TimeOutKillsAndReaps) {
  struct TimeOutCase {
    std::vector<std::string> argv;
    std::string output;
  };
  const std::vector<TimeOutCase> cases = {
      {{"/bin/sleep", "30"}, ""},
      // What it wrote before the time-out is kept.
      {{"/bin/sh", "-c", "echo early; exec /bin/sleep 30"}, "early\n"},
      // Its output closed, it runs on: the wait for its end keeps the limit too.
      {{"/bin/sh", "-c", "exec /bin/sleep 30 >/dev/null 2>&1"}, ""},
  };
  ProcessOptions options;
  options.timeoutMs = 300;
  for (const TimeOutCase& c : cases) {
    SCOPED_TRACE(c.argv.back());
    const ProcessResult r = RunProcess(c.argv, options);
    ASSERT_TRUE(r.started) << r.startError;
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_EQ(r.output, c.output);
  }

  options.timeoutMs = 60000;
  const ProcessResult quick = RunProcess({"/bin/echo", "in time"}, options);
  EXPECT_FALSE(quick.timedOut);
  EXPECT_EQ(quick.exitCode, 0);
  EXPECT_EQ(quick.output, "in time\n");
}

// True while the process exists and is not a zombie (an orphan may wait
// long for its reaper in a container).
bool IsAlive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

// Whether `pid` is gone within a minute. A killed process ends only once the
// kernel runs it again, which on a busy machine takes a while; the programs
// these tests leave behind would live ten minutes on their own, so ending
// within the minute means they were killed.
bool EndsSoon(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (IsAlive(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Options for a program whose standard error alone matters and that may
// leave something running: the PDF renderer.
TEST(RunProcessTest, BoundedStandardErrorAndTheProgramsOwnEnd) {
  ProcessOptions options;
  options.mergeStderr = false;
  options.discardStdout = true;
  options.captureLimit = 1000;
  options.endWithProgram = true;
  options.drainMs = 200;
  options.ownProcessGroup = true;
  // Far above what the programs below need, even on a busy machine: only the
  // last one is meant to reach its time-out.
  options.timeoutMs = 120000;

  // 100 MiB on standard error: the first 1000 bytes kept, the rest drained.
  ProcessResult r = RunProcess({"/bin/sh", "-c", "echo out; head -c 104857600 /dev/zero | tr '\\0' x >&2; exit 4"},
                               options);
  ASSERT_TRUE(r.started) << r.startError;
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.errorOutput, std::string(1000, 'x'));

  // A grandchild holding standard error open neither delays the end nor
  // survives it: the wait ends with the program, not at the time-out, which
  // a wait for the pipe's end would reach (the grandchild outlives it).
  const std::string folder = MakeTempFolder();
  const std::string pidFile = folder + "/grandchild.pid";
  r = RunProcess({"/bin/sh", "-c", "echo before >&2; sleep 600 & echo $! > " + pidFile + "; exit 0"}, options);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.errorOutput, "before\n");
  std::ifstream in(pidFile);
  pid_t grandchild = 0;
  in >> grandchild;
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(EndsSoon(grandchild)) << "grandchild still runs";

  // At the time-out the whole group goes.
  options.timeoutMs = 300;
  r = RunProcess({"/bin/sh", "-c", "sleep 600 & echo $! > " + pidFile + "; wait"}, options);
  EXPECT_TRUE(r.timedOut);
  std::ifstream again(pidFile);
  again >> grandchild;
  EXPECT_TRUE(EndsSoon(grandchild)) << "grandchild outlived the time-out";
  std::filesystem::remove_all(folder);
}

TEST(RunProcessTest, ProgramThatCannotStart) {
  const std::string folder = MakeTempFolder();
  ASSERT_FALSE(folder.empty());
  const std::string notExecutable = folder + "/plain.txt";
  std::ofstream(notExecutable) << "echo no\n";

  for (const std::string& program :
       {folder + "/missing", std::string("tamberlyn-no-such-program"), notExecutable}) {
    SCOPED_TRACE(program);
    const ProcessResult r = RunProcess({program, "x"});
    EXPECT_FALSE(r.started);
    EXPECT_NE(r.startError.find(program), std::string::npos) << r.startError;
  }

  EXPECT_FALSE(RunProcess({}).started);

  ProcessOptions options;
  options.workingDirectory = folder + "/no-such-folder";
  const ProcessResult r = RunProcess({"/bin/pwd"}, options);
  EXPECT_FALSE(r.started);
  EXPECT_NE(r.startError.find(options.workingDirectory), std::string::npos) << r.startError;
  std::filesystem::remove_all(folder);
}

TEST(RunProcessTest, WorkingDirectory) {
  const std::string folder = MakeTempFolder();
  ASSERT_FALSE(folder.empty());
  ProcessOptions options;
  options.workingDirectory = folder;
  const ProcessResult r = RunProcess({"/bin/pwd"}, options);
  ASSERT_TRUE(r.started) << r.startError;
  EXPECT_EQ(r.output, std::filesystem::canonical(folder).string() + "\n");
  // Our own stays as it was.
  EXPECT_NE(std::filesystem::current_path(), std::filesystem::canonical(folder));
  std::filesystem::remove_all(folder);
}

TEST(RunProcessTest, ExtraEnvironmentAddsAndReplaces) {
  setenv("TAMBERLYN_PROCESS_TEST", "ours", 1);
  ProcessOptions options;
  options.extraEnvironment = {"TAMBERLYN_PROCESS_TEST=given value", "TAMBERLYN_ADDED=a=b"};
  const ProcessResult r = RunProcess({"/usr/bin/env"}, options);
  unsetenv("TAMBERLYN_PROCESS_TEST");
  ASSERT_TRUE(r.started) << r.startError;

  // The whole environment as the program got it: a replaced variable must not
  // stay beside its new value, since getenv() would find the first of the two.
  std::vector<std::string> ours;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("TAMBERLYN_PROCESS_TEST=", 0) == 0 || line.rfind("TAMBERLYN_ADDED=", 0) == 0) {
      ours.push_back(line);
    }
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"TAMBERLYN_PROCESS_TEST=given value",
                                            "TAMBERLYN_ADDED=a=b"}));
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_NE(r.output.find(std::string("HOME=") + home + "\n"), std::string::npos);
}

// A pipe's read end given as standard input: the program reads what we
// write, and sees end-of-file once we close our write end, which it must
// never hold itself.
TEST(RunProcessTest, StandardInputFromADescriptorOfOurs) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ProcessOptions options;
  options.stdinFd = fds[0];
  options.timeoutMs = 60000;  // only so that a leaked write end cannot hang the test
  const std::string writeEnd = std::to_string(fds[1]);
  ProcessResult r;
  std::thread run([&] {
    r = RunProcess({"/bin/sh", "-c",
                    "read -r line; echo \"got:$line\"; [ -e /proc/$$/fd/" + writeEnd +
                        " ] && echo leaked; read -r more || echo \"eof:$more\""},
                   options);
  });
  ASSERT_EQ(write(fds[1], "go\n", 3), 3);
  ASSERT_EQ(close(fds[1]), 0);
  run.join();
  close(fds[0]);
  ASSERT_TRUE(r.started) << r.startError;
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.output, "got:go\neof:\n");
}

TEST(StartDetachedTest, ProgramRunsAndIsReaped) {
  const std::string folder = MakeTempFolder();
  ASSERT_FALSE(folder.empty());
  const std::string report = folder + "/report";
  // The program writes where its error output goes and its pid; the rename
  // makes the report appear whole.
  ASSERT_TRUE(StartDetached({"/bin/sh", "-c",
                             "{ readlink /proc/$$/fd/0 /proc/$$/fd/2; echo $$; } > \"$1.part\" && "
                             "mv \"$1.part\" \"$1\"",
                             "sh", report}));

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(report) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(report);
  std::string stdinTarget, stderrTarget;
  pid_t pid = 0;
  ASSERT_TRUE(in >> stdinTarget >> stderrTarget >> pid) << "no report from the program";
  EXPECT_EQ(stdinTarget, "/dev/null");
  EXPECT_EQ(stderrTarget, "/dev/null");

  // A child nobody waits for would stay a zombie, and its pid with it.
  while (kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(kill(pid, 0), 0) << "the program was not reaped";
  std::filesystem::remove_all(folder);
}

TEST(StartDetachedTest, MissingProgram) {
  EXPECT_FALSE(StartDetached({"tamberlyn-no-such-program"}));
  EXPECT_FALSE(StartDetached({}));
}

}  // namespace
}  // namespace platform
