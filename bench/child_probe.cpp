// A small program standing between the engine bench and a program it
// measures, so that what is measured is that program alone: started from
// the large bench process directly, a program would report the bench's size
// as its own peak. Kept small, so that starting it costs next to nothing of
// the run it stands in.
//
//   child_probe --measure PEAKFILE PROGRAM [ARGS...]
//       runs PROGRAM with its output dropped and writes its peak resident
//       memory (KiB) to PEAKFILE.
//   child_probe WRITER-ARGS...
//       stands in as the PST writer: runs the real one with the same
//       arguments, output passing through, and appends a line to the file
//       $BENCH_WRITER_PEAK_FILE names: its peak (KiB), start and end on the
//       monotonic clock (seconds; the bench's steady clock reads the same
//       one), processor seconds (user and system) and when its manifest
//       was last written, on the same clock (the engine closes a manifest
//       once its attachment files are all written: when the run's input
//       was ready), and when the run had its go (its start for a run that
//       was not started ahead).
//       A run started ahead ($BX_PST_WRITER_WAIT_GO=1) gets its go on
//       standard input: the real writer gets a pipe of the stand-in's own
//       instead, and the stand-in passes the go on when it comes (noting
//       that moment), or closes the pipe without it on end of file.
//       With $BENCH_READ_ONLY_WRITER set it stands in as a writer that
//       does nothing but read its input (the manifest and every file of the
//       attachment folder beside it, whole; for a manifest "manifestS.json"
//       the folder "attS/"), after its go when started ahead, makes the
//       output empty and notes nothing: the bench times the engine's side
//       of a write with it.
//   child_probe --start-only
//       ends at once: what the stand-in itself adds to each writer run's
//       hand-over (its start and its end), measured apart.
// Either way it ends with the program's exit code.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "pstformat/manifest_names.h"

extern char** environ;

namespace {

using tovrin::manifest::kWaitGoEnv;
constexpr char kGoByte = tovrin::manifest::kWaitGoByte;
constexpr int kGivenUpExit = tovrin::manifest::kWriterGivenUpExit;

int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128; }

int Measure(char** argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[3], &actions, nullptr, argv + 3, environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  struct rusage usage {};
  if (spawned != 0 || wait4(pid, &status, 0, &usage) != pid) return 127;
  if (std::FILE* out = std::fopen(argv[2], "w"); out != nullptr) {
    std::fprintf(out, "%ld\n", usage.ru_maxrss);
    std::fclose(out);
  }
  return ExitCodeOf(status);
}

// The last change of the file `path` on the monotonic clock, in seconds;
// 0 when it cannot be told.
double ChangedOnSteadyClock(const char* path) {
  struct stat info {};
  if (path == nullptr || ::stat(path, &info) != 0) return 0;
  timespec real{}, steady{};
  ::clock_gettime(CLOCK_REALTIME, &real);
  ::clock_gettime(CLOCK_MONOTONIC, &steady);
  auto seconds = [](const timespec& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9; };
  return seconds(info.st_mtim) - seconds(real) + seconds(steady);
}

// The value after `name` among the arguments, or null.
const char* ArgumentAfter(char** argv, const char* name) {
  for (int i = 1; argv[i] != nullptr && argv[i + 1] != nullptr; ++i) {
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  }
  return nullptr;
}

// True when the run was started ahead and waits for its go.
bool Gated() {
  const char* value = std::getenv(kWaitGoEnv);
  return value != nullptr && std::strcmp(value, "1") == 0;
}

// Reads the go from standard input: true for the go byte, false for end
// of file or anything else (the run given up).
bool ReadGo() {
  char c = 0;
  ssize_t n = 0;
  while ((n = ::read(0, &c, 1)) < 0 && errno == EINTR) {
  }
  return n == 1 && c == kGoByte;
}

int StandInAsWriter(char** argv) {
  argv[0] = const_cast<char*>(PST_WRITER_EXE);
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto go = start;
  const double ready = ChangedOnSteadyClock(ArgumentAfter(argv, "--manifest"));
  const bool gated = Gated();
  int relay[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (gated) {
    if (::pipe2(relay, O_CLOEXEC) != 0) return 127;
    posix_spawn_file_actions_adddup2(&actions, relay[0], 0);
  }
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, PST_WRITER_EXE, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (gated) ::close(relay[0]);
  if (spawned != 0) return 127;
  if (gated) {
    // A writer that has ended already cannot take the go: no SIGPIPE for it.
    std::signal(SIGPIPE, SIG_IGN);
    if (ReadGo()) {
      go = Clock::now();
      const char byte = kGoByte;
      while (::write(relay[1], &byte, 1) < 0 && errno == EINTR) {
      }
    }
    ::close(relay[1]);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return 127;
  const auto end = Clock::now();
  auto sinceEpoch = [](Clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); };
  const double processor = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (const char* file = std::getenv("BENCH_WRITER_PEAK_FILE"); file != nullptr) {
    if (std::FILE* out = std::fopen(file, "a"); out != nullptr) {
      std::fprintf(out, "%ld %.6f %.6f %.6f %.6f %.6f\n", usage.ru_maxrss, sinceEpoch(start), sinceEpoch(end),
                   processor, ready, sinceEpoch(go));
      std::fclose(out);
    }
  }
  return ExitCodeOf(status);
}

// Reads the file `path` to its end; false when it cannot be opened or read.
bool ReadWhole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  static char block[1 << 16];
  ssize_t n = 0;
  while ((n = ::read(fd, block, sizeof block)) > 0) {
  }
  ::close(fd);
  return n == 0;
}

// argv: --manifest M --seed S --out O.
int ReadOnly(char** argv) {
  if (Gated() && !ReadGo()) return kGivenUpExit;
  const std::string manifest = argv[2], out = argv[6];
  if (!ReadWhole(manifest)) return 1;
  // "manifestS.json" reads "attS/" beside it.
  const size_t name = manifest.find_last_of('/') + 1;
  std::string slot = manifest.substr(name);
  const std::string stem = "manifest", suffix = ".json";
  if (slot.size() >= stem.size() + suffix.size()) slot = slot.substr(stem.size(), slot.size() - stem.size() - suffix.size());
  const std::string folder = manifest.substr(0, name) + "att" + slot + "/";
  if (DIR* dir = ::opendir(folder.c_str()); dir != nullptr) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.' && !ReadWhole(folder + entry->d_name)) return 1;
    }
    ::closedir(dir);
  }
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return fd >= 0 && ::close(fd) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--start-only") == 0) return 0;
  if (argc == 7 && std::getenv("BENCH_READ_ONLY_WRITER") != nullptr) return ReadOnly(argv);
  if (argc > 3 && std::strcmp(argv[1], "--measure") == 0) return Measure(argv);
  return StandInAsWriter(argv);
}
