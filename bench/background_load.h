// A reproducible background load for benchmarks that must hold on a busy
// machine, as users' office machines are (virus scanners, indexers, sync
// clients): one CPU-bound process on every processor and one process that
// writes a large file and syncs it without pause, so that every sync of the
// measured program waits behind someone else's dirty data. The processes are
// this one's children and die with it; Stop() ends them.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

class BackgroundLoad {
 public:
  BackgroundLoad() = default;
  BackgroundLoad(const BackgroundLoad&) = delete;
  BackgroundLoad& operator=(const BackgroundLoad&) = delete;
  ~BackgroundLoad() { Stop(); }

  // The file written lies at `filePath` and is cut back each time it
  // reaches `fileBytes`, so that it costs the disk bounded room.
  void Start(const std::string& filePath, uint64_t fileBytes = uint64_t{1} << 30) {
    filePath_ = filePath;
    const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    for (long i = 0; i < (cpus > 0 ? cpus : 1); ++i) Spawn([] { Spin(); });
    Spawn([&] { WriteAndSync(filePath, fileBytes); });
  }

  void Stop() {
    for (pid_t pid : children_) ::kill(pid, SIGKILL);
    for (pid_t pid : children_) ::waitpid(pid, nullptr, 0);
    children_.clear();
    if (!filePath_.empty()) ::unlink(filePath_.c_str());
    filePath_.clear();
  }

  bool running() const { return !children_.empty(); }

  // The system's one-minute load average, as /proc/loadavg tells it.
  static double LoadAverage() {
    double load = -1;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
      if (std::fscanf(f, "%lf", &load) != 1) load = -1;
      std::fclose(f);
    }
    return load;
  }

 private:
  template <typename Body>
  void Spawn(Body body) {
    const pid_t pid = ::fork();
    if (pid < 0) {
      std::perror("fork");
      std::exit(1);
    }
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      body();
      ::_exit(0);
    }
    children_.push_back(pid);
  }

  [[noreturn]] static void Spin() {
    volatile uint64_t x = 88172645463325252ull;
    for (;;) x = x ^ (x << 13) ^ (x >> 7) ^ (x << 17);
  }

  // 4 MiB appended and synced at a time; cut back to nothing at the cap, so
  // that every step allocates blocks and commits the file system's journal
  // as a growing file does.
  [[noreturn]] static void WriteAndSync(const std::string& path, uint64_t cap) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) ::_exit(1);
    constexpr size_t kStep = size_t{4} << 20;
    std::vector<char> block(kStep);
    for (size_t i = 0; i < kStep; ++i) block[i] = static_cast<char>(i * 131 + 7);
    uint64_t at = 0;
    for (;;) {
      if (::pwrite(fd, block.data(), kStep, static_cast<off_t>(at)) < 0) ::_exit(1);
      ::fdatasync(fd);
      at += kStep;
      if (at >= cap) {
        if (::ftruncate(fd, 0) != 0) ::_exit(1);
        at = 0;
      }
    }
  }

  std::vector<pid_t> children_;
  std::string filePath_;
};

}  // namespace bench
