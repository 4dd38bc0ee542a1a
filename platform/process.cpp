#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/thread_start.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadChunk = 65536;

// The posix_spawn attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;

  // `extraFlags` are added to the signal flags (POSIX_SPAWN_SETSID for a
  // detached program).
  explicit SpawnSetup(short extraFlags) {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // A blocked signal or an ignored SIGPIPE of ours would otherwise survive
    // exec and change how the program behaves.
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSIGMASK |
                                                             POSIX_SPAWN_SETSIGDEF | extraFlags));
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// A pipe whose ends close themselves. Both ends are O_CLOEXEC, so a program
// started by another thread meanwhile never inherits them (an inherited write
// end would hold our reader's end-of-file back).
struct Pipe {
  int readEnd = -1;
  int writeEnd = -1;

  // False (errno set) when no pipe could be made.
  bool Open() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd = fds[0];
    writeEnd = fds[1];
    return true;
  }
  static void Close(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  ~Pipe() {
    Close(readEnd);
    Close(writeEnd);
  }
};

// posix_spawn wants mutable pointers; the strings outlive the call.
std::vector<char*> PointersTo(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (const std::string& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

std::string_view VariableName(std::string_view entry) {
  return entry.substr(0, std::min(entry.find('='), entry.size()));
}

// Our environment with `extra` added. An extra variable replaces one of the
// same name: getenv() takes the first match, so a duplicate left in front
// would win.
std::vector<std::string> BuildEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> result;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view name = VariableName(*entry);
    const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& e) {
      return VariableName(e) == name;
    });
    if (!replaced) result.emplace_back(*entry);
  }
  result.insert(result.end(), extra.begin(), extra.end());
  return result;
}

// Appends what was read, as far as the sink's limit allows.
void AppendBounded(std::string& sink, const char* data, size_t n, size_t limit) {
  if (sink.size() >= limit) return;
  sink.append(data, std::min(n, limit - sink.size()));
}

// Waits for `pid` to end, at most until `deadline` when one is given. False
// when the time ran out. `status` stays empty when the child was reaped
// elsewhere (SIGCHLD ignored by the program).
bool Reap(pid_t pid, const std::optional<Clock::time_point>& deadline, std::optional<int>& status) {
  for (;;) {
    int raw = 0;
    const pid_t r = waitpid(pid, &raw, deadline ? WNOHANG : 0);
    if (r == pid) {
      status = raw;
      return true;
    }
    if (r < 0 && errno != EINTR) return true;
    if (r == 0) {
      // The program closed its output but runs on: look for its end in small
      // steps until the deadline.
      if (Clock::now() >= *deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

// Waits up to `waitMs` for any of the pipes in `sinks` and reads one chunk
// from each that is ready; a pipe at end-of-file or failing for good leaves
// `sinks`. Returns poll's result (errno as poll left it when negative).
int PollAndRead(std::vector<std::pair<int, std::string*>>& sinks, int waitMs, std::vector<char>& chunk,
                size_t limit) {
  std::vector<pollfd> fds;
  for (const auto& sink : sinks) fds.push_back({sink.first, POLLIN, 0});
  const int ready = poll(fds.data(), fds.size(), waitMs);
  if (ready <= 0) return ready;
  for (size_t i = fds.size(); i-- > 0;) {
    if (fds[i].revents == 0) continue;
    const ssize_t n = read(fds[i].fd, chunk.data(), chunk.size());
    if (n > 0) {
      AppendBounded(*sinks[i].second, chunk.data(), static_cast<size_t>(n), limit);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      sinks.erase(sinks.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  return ready;
}

// Reads the pipes in `sinks` until each reports end-of-file or the deadline
// passes. Reading all of them together keeps a program that fills one pipe
// while we wait on the other from blocking forever. False on time-out.
bool ReadAll(std::vector<std::pair<int, std::string*>> sinks,
             const std::optional<Clock::time_point>& deadline, size_t limit) {
  std::vector<char> chunk(kReadChunk);
  while (!sinks.empty()) {
    int waitMs = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return false;
      waitMs = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
    }
    const int ready = PollAndRead(sinks, waitMs, chunk, limit);
    if (ready < 0 && errno != EINTR) return true;  // cannot wait on the pipes: reap instead
  }
  return true;
}

// Reads the pipes while waiting for the program itself. Once it has ended,
// the pipes are read until end-of-file or for at most `drainMs`, whichever
// comes first. False when the deadline passed before the program ended.
bool ReadUntilExit(pid_t pid, std::vector<std::pair<int, std::string*>> sinks,
                   const std::optional<Clock::time_point>& deadline, int drainMs, size_t limit,
                   std::optional<int>& status) {
  constexpr int kStepMs = 50;
  std::vector<char> chunk(kReadChunk);
  std::optional<Clock::time_point> drainEnd;
  for (;;) {
    if (!drainEnd) {
      int raw = 0;
      const pid_t r = waitpid(pid, &raw, WNOHANG);
      if (r == pid || (r < 0 && errno != EINTR)) {
        if (r == pid) status = raw;
        drainEnd = Clock::now() + std::chrono::milliseconds(std::max(drainMs, 0));
      }
    }
    const auto now = Clock::now();
    if (drainEnd && (sinks.empty() || now >= *drainEnd)) return true;
    if (!drainEnd && deadline && now >= *deadline) return false;
    const auto until = drainEnd ? *drainEnd : (deadline ? *deadline : now + std::chrono::milliseconds(kStepMs));
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    const int waitMs = static_cast<int>(std::clamp<long long>(left, 1, kStepMs));
    if (sinks.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
      continue;
    }
    PollAndRead(sinks, waitMs, chunk, limit);
  }
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessResult result;
  if (argv.empty() || argv[0].empty()) {
    result.startError = "no program given";
    return result;
  }
  // posix_spawn reports a failed chdir with the same error as a missing
  // program; checking first says which of the two is missing.
  if (!options.workingDirectory.empty()) {
    struct stat st {};
    if (stat(options.workingDirectory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      result.startError = "working folder not found: " + options.workingDirectory;
      return result;
    }
  }

  Pipe out;
  Pipe err;
  const bool separateErr = options.captureOutput && !options.mergeStderr;
  const bool readOut = options.captureOutput && !(separateErr && options.discardStdout);
  if ((readOut && !out.Open()) || (separateErr && !err.Open())) {
    result.startError = std::string("cannot create a pipe: ") + std::strerror(errno);
    return result;
  }

  SpawnSetup setup(static_cast<short>(options.ownProcessGroup ? POSIX_SPAWN_SETPGROUP : 0));
  if (options.ownProcessGroup) posix_spawnattr_setpgroup(&setup.attributes, 0);
  if (options.stdinFd >= 0) {
    // dup2 leaves the copy open across exec whatever the original's flags.
    posix_spawn_file_actions_adddup2(&setup.actions, options.stdinFd, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (options.captureOutput && !readOut) {
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, err.writeEnd, STDERR_FILENO);
  } else if (options.captureOutput) {
    posix_spawn_file_actions_adddup2(&setup.actions, out.writeEnd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, separateErr ? err.writeEnd : out.writeEnd,
                                     STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO);
  }
  if (!options.workingDirectory.empty()) {
    posix_spawn_file_actions_addchdir_np(&setup.actions, options.workingDirectory.c_str());
  }

  const std::vector<std::string> environment = BuildEnvironment(options.extraEnvironment);
  pid_t pid = -1;
  const int spawnError = posix_spawnp(&pid, argv[0].c_str(), &setup.actions, &setup.attributes,
                                      PointersTo(argv).data(), PointersTo(environment).data());
  // Our copies of the write ends must go, or the pipes never report end-of-file.
  Pipe::Close(out.writeEnd);
  Pipe::Close(err.writeEnd);
  if (spawnError != 0) {
    result.startError = argv[0] + ": " + std::strerror(spawnError);
    return result;
  }
  result.started = true;

  std::optional<Clock::time_point> deadline;
  if (options.timeoutMs >= 0) deadline = Clock::now() + std::chrono::milliseconds(options.timeoutMs);

  std::vector<std::pair<int, std::string*>> sinks;
  if (readOut) sinks.emplace_back(out.readEnd, &result.output);
  if (separateErr) sinks.emplace_back(err.readEnd, &result.errorOutput);
  std::optional<int> status;
  const pid_t target = options.ownProcessGroup ? -pid : pid;
  const bool ended = options.endWithProgram
                         ? ReadUntilExit(pid, std::move(sinks), deadline, options.drainMs, options.captureLimit, status)
                         : ReadAll(std::move(sinks), deadline, options.captureLimit) && Reap(pid, deadline, status);
  if (!ended) {
    result.timedOut = true;
    kill(target, SIGKILL);
    Reap(pid, std::nullopt, status);
  } else if (options.ownProcessGroup) {
    kill(target, SIGKILL);  // what the program left running; ESRCH when nothing
  }
  if (status && WIFEXITED(*status)) result.exitCode = WEXITSTATUS(*status);
  if (status && WIFSIGNALED(*status)) result.signal = WTERMSIG(*status);
  return result;
}

bool StartDetached(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return false;
  // Its own session, so that closing our terminal does not end it.
  SpawnSetup setup(POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0].c_str(), &setup.actions, &setup.attributes,
                   PointersTo(argv).data(), environ) != 0) {
    return false;
  }
  try {
    std::thread([pid] {
      OnThreadStart();
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the program stays a zombie until we end; it did start.
  }
  return true;
}

}  // namespace platform
