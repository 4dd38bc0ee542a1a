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
//       one) and processor seconds (user and system).
// Either way it ends with the program's exit code.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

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

int StandInAsWriter(char** argv) {
  argv[0] = const_cast<char*>(PST_WRITER_EXE);
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, PST_WRITER_EXE, nullptr, nullptr, argv, environ) != 0) return 127;
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return 127;
  const auto end = Clock::now();
  auto sinceEpoch = [](Clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); };
  const double processor = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (const char* file = std::getenv("BENCH_WRITER_PEAK_FILE"); file != nullptr) {
    if (std::FILE* out = std::fopen(file, "a"); out != nullptr) {
      std::fprintf(out, "%ld %.6f %.6f %.6f\n", usage.ru_maxrss, sinceEpoch(start), sinceEpoch(end), processor);
      std::fclose(out);
    }
  }
  return ExitCodeOf(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3 && std::strcmp(argv[1], "--measure") == 0) return Measure(argv);
  return StandInAsWriter(argv);
}
