// The e-mail library on a 50 MiB message (an HTML body showing 200 inline
// pictures, 10 attachments): LoadEml and RenderMessagePage, one run, beside
// Python's email package parsing the message and writing the same parts and
// munpack extracting them. Each side runs as a process of its own; wall
// time, CPU time and peak resident memory, and our figures as ratios of
// theirs. The message is written once into the build folder.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Stats {
  bool ok = false;
  double wall = 0;
  double cpu = 0;
  double peakMiB = 0;
};

Stats Run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  Stats s;
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return s;
  int status = 0;
  struct rusage ru {};
  if (wait4(pid, &status, 0, &ru) != pid) return s;
  s.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  s.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  s.peakMiB = static_cast<double>(ru.ru_maxrss) / 1024.0;
  s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return s;
}

std::string FreshFolder(const fs::path& path) {
  fs::remove_all(path);
  fs::create_directories(path);
  return path.string();
}

void Print(const char* name, const Stats& s) {
  std::printf("%-28s %s wall %7.3f s  cpu %7.3f s  peak %8.1f MiB\n", name, s.ok ? "ok    " : "FAILED", s.wall, s.cpu,
              s.peakMiB);
}

void Ratio(const char* name, const Stats& ours, const Stats& theirs) {
  std::printf("ours / %-21s wall %6.2f   cpu %6.2f   peak %6.2f\n", name, ours.wall / theirs.wall, ours.cpu / theirs.cpu,
              ours.peakMiB / theirs.peakMiB);
}

}  // namespace

int main() {
  const fs::path data = fs::path(TAMBERLYN_BINARY_DIR) / "bench-data";
  const fs::path source = fs::path(TAMBERLYN_SOURCE_DIR) / "bench" / "eml";
  fs::create_directories(data);
  const std::string message = (data / "big_message.eml").string();
  if (!fs::exists(message)) {
    const Stats made = Run({"python3", (source / "make_big_eml.py").string(), message});
    if (!made.ok) {
      std::fprintf(stderr, "cannot write the benchmark message\n");
      return 1;
    }
  }
  std::printf("message: %s, %.1f MiB\n", message.c_str(), static_cast<double>(fs::file_size(message)) / 1048576.0);

  const Stats ours = Run({EML_RENDER_TOOL, message, FreshFolder(data / "ours")});
  const Stats python = Run({"python3", (source / "python_extract.py").string(), message, FreshFolder(data / "python")});
  const Stats munpack = Run({"munpack", "-q", "-C", FreshFolder(data / "munpack"), message});
  Print("LoadEml + RenderMessagePage", ours);
  Print("python3 email package", python);
  Print("munpack", munpack);
  Ratio("python", ours, python);
  Ratio("munpack", ours, munpack);
  return ours.ok && python.ok && munpack.ok ? 0 : 1;
}
