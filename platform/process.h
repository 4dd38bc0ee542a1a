// Starting external programs: posix_spawn with an argument vector, never a
// shell. Output is captured through pipes; a time-out ends the program.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct ProcessOptions {
  std::string workingDirectory;  // empty: the caller's
  int timeoutMs = -1;            // -1: wait without limit
  bool captureOutput = true;     // collect standard output (and error); else both go to /dev/null
  bool mergeStderr = true;       // standard error into `output`; else into `errorOutput`
  std::vector<std::string> extraEnvironment;  // "NAME=value" added to ours
  // With captureOutput and !mergeStderr: standard output goes to /dev/null
  // and only standard error is read.
  bool discardStdout = false;
  // Bytes kept of each captured stream; the rest is read and dropped, so a
  // program that writes without end neither blocks nor fills our memory.
  size_t captureLimit = static_cast<size_t>(-1);
  // Stop waiting when the program itself ends, not when its pipes report
  // end-of-file (something it started may hold them open): what is still in
  // the pipes is read for at most drainMs more.
  bool endWithProgram = false;
  int drainMs = 1000;
  // The program starts a process group of its own; a time-out kills the
  // whole group, and with endWithProgram whatever of the group still runs
  // when the program has ended and its pipes are drained.
  bool ownProcessGroup = false;
  // A descriptor of ours the program gets as its standard input instead of
  // /dev/null, typically the read end of a pipe (or one end of a socket
  // pair) whose other end the caller keeps. Open both O_CLOEXEC, as every
  // descriptor of ours should be: only this one reaches the program, and a
  // write end it inherited would keep it from ever seeing end-of-file.
  // -1: /dev/null. The caller still owns and closes it.
  int stdinFd = -1;
};

struct ProcessResult {
  bool started = false;   // false: the program could not be started (see startError)
  bool timedOut = false;  // ended by us after the time-out
  int exitCode = -1;      // the exit status when it exited normally, else -1
  int signal = 0;         // the signal that ended it, else 0
  std::string output;
  std::string errorOutput;
  std::string startError;  // why it could not be started
};

// Runs argv[0] (a path, or a name searched in PATH) with the arguments and
// waits for it, at most `timeoutMs`; on time-out the program is killed
// (SIGKILL) and reaped, and what it wrote until then is kept. Standard input is
// /dev/null unless options.stdinFd gives one. A program that cannot be started (missing, not executable, the
// working folder missing) gives started == false and startError.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Starts a program and does not wait for it (it is reaped in the background),
// in a session of its own, with standard input and output on /dev/null. True
// when it started.
bool StartDetached(const std::vector<std::string>& argv);

}  // namespace platform
