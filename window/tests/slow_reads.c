// Preloaded into the program by the window test, so that a run on a small
// archive lasts long enough to be seen at every stage: reads of the file
// whose path ends in $SLOW_READS_SUFFIX wait the milliseconds written in the
// file $SLOW_READS_FILE (missing or 0: no wait; negative: until it says
// otherwise). The test changes that file
// while the program runs, so the value is read again every 200 ms.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

enum { kMaxFd = 4096 };
static atomic_bool slowFd[kMaxFd];
static atomic_long delayMs;
static atomic_long checkedAt;  // ms of the monotonic clock

static long NowMs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

static int Matches(const char* path) {
  const char* suffix = getenv("SLOW_READS_SUFFIX");
  if (path == NULL || suffix == NULL || *suffix == '\0') return 0;
  const size_t p = strlen(path), s = strlen(suffix);
  return p >= s && strcmp(path + p - s, suffix) == 0;
}

static void Mark(int fd, const char* path) {
  if (fd >= 0 && fd < kMaxFd) atomic_store(&slowFd[fd], Matches(path));
}

// Raw system calls: the hooks below must not be re-entered.
static long CurrentDelay(void) {
  const long now = NowMs();
  if (now - atomic_load(&checkedAt) < 200) return atomic_load(&delayMs);
  atomic_store(&checkedAt, now);
  const char* file = getenv("SLOW_READS_FILE");
  long value = 0;
  if (file != NULL) {
    const int fd = (int)syscall(SYS_openat, AT_FDCWD, file, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char text[32] = {0};
      if (syscall(SYS_read, fd, text, sizeof text - 1) > 0) value = strtol(text, NULL, 10);
      syscall(SYS_close, fd);
    }
  }
  atomic_store(&delayMs, value);
  return value;
}

static void Wait(int fd) {
  if (fd < 0 || fd >= kMaxFd || !atomic_load(&slowFd[fd])) return;
  long ms = CurrentDelay();
  // A negative value holds the read until the file says otherwise.
  while (ms < 0) {
    const struct timespec pause = {0, 50 * 1000000L};
    nanosleep(&pause, NULL);
    ms = CurrentDelay();
  }
  if (ms == 0) return;
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

// The next definition of `name`; copied, since ISO C has no cast from an
// object pointer to a function pointer.
#define REAL(name)                                \
  static __typeof__(name)* real_##name;           \
  if (!real_##name) {                             \
    void* symbol = dlsym(RTLD_NEXT, #name);       \
    memcpy(&real_##name, &symbol, sizeof symbol); \
  }

int open(const char* path, int flags, ...) {
  REAL(open);
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
  va_end(args);
  const int fd = real_open(path, flags, mode);
  Mark(fd, path);
  return fd;
}

int open64(const char* path, int flags, ...) {
  REAL(open64);
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
  va_end(args);
  const int fd = real_open64(path, flags, mode);
  Mark(fd, path);
  return fd;
}

int openat(int dir, const char* path, int flags, ...) {
  REAL(openat);
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
  va_end(args);
  const int fd = real_openat(dir, path, flags, mode);
  Mark(fd, path);
  return fd;
}

int openat64(int dir, const char* path, int flags, ...) {
  REAL(openat64);
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
  va_end(args);
  const int fd = real_openat64(dir, path, flags, mode);
  Mark(fd, path);
  return fd;
}

int close(int fd) {
  REAL(close);
  if (fd >= 0 && fd < kMaxFd) atomic_store(&slowFd[fd], 0);
  return real_close(fd);
}

ssize_t read(int fd, void* buffer, size_t size) {
  REAL(read);
  Wait(fd);
  return real_read(fd, buffer, size);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  REAL(pread);
  Wait(fd);
  return real_pread(fd, buffer, size, offset);
}

ssize_t pread64(int fd, void* buffer, size_t size, off64_t offset) {
  REAL(pread64);
  Wait(fd);
  return real_pread64(fd, buffer, size, offset);
}
