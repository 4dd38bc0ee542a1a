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
// /dev/null. A program that cannot be started (missing, not executable, the
// working folder missing) gives started == false and startError.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Starts a program and does not wait for it (it is reaped in the background),
// in a session of its own, with standard input and output on /dev/null. True
// when it started.
bool StartDetached(const std::vector<std::string>& argv);

}  // namespace platform
