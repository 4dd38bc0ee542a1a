// Preloaded into the program by the window test, so that a run on a small
// archive, or a walk of a folder, can be seen at every stage however fast
// the machine: reads of the file whose path ends in $READ_GATE_SUFFIX, and
// looks at it (stat, lstat), pass a gate the test holds.
// While the file $READ_GATE_FILE exists, it holds a number N: from the
// moment the gate is first met closed, N reads pass, and every read after
// them waits until the test raises N or removes the file (which opens the
// gate). A read waiting at the gate writes the number of reads passed since
// it closed into $READ_GATE_FILE.held, so the test knows the program stands
// still there.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

enum { kMaxFd = 4096 };
static atomic_bool gatedFd[kMaxFd];
static atomic_long passed;             // reads of the file that passed, ever
static atomic_long closedAt = -1;      // `passed` when the gate was met closed; -1: open

static int Matches(const char* path) {
  const char* suffix = getenv("READ_GATE_SUFFIX");
  if (path == NULL || suffix == NULL || *suffix == '\0') return 0;
  const size_t p = strlen(path), s = strlen(suffix);
  return p >= s && strcmp(path + p - s, suffix) == 0;
}

static void Mark(int fd, const char* path) {
  if (fd >= 0 && fd < kMaxFd) atomic_store(&gatedFd[fd], Matches(path));
}

// Raw system calls below: the hooks must not be re-entered.

// The gate's number; -1 when the gate is open (no file).
static long Limit(void) {
  const char* file = getenv("READ_GATE_FILE");
  if (file == NULL) return -1;
  const int fd = (int)syscall(SYS_openat, AT_FDCWD, file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[32] = {0};
  long value = 0;
  if (syscall(SYS_read, fd, text, sizeof text - 1) > 0) value = strtol(text, NULL, 10);
  syscall(SYS_close, fd);
  return value < 0 ? 0 : value;
}

static void SayHeld(long count) {
  const char* file = getenv("READ_GATE_FILE");
  if (file == NULL) return;
  char path[4096];
  char text[32];
  if (snprintf(path, sizeof path, "%s.held", file) >= (int)sizeof path) return;
  const int length = snprintf(text, sizeof text, "%ld\n", count);
  const int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  syscall(SYS_write, fd, text, (size_t)length);
  syscall(SYS_close, fd);
}

// Returns once the call may pass, counted.
static void PassGate(void) {
  long saidHeld = -1;
  for (;;) {
    const long limit = Limit();
    if (limit < 0) {
      atomic_store(&closedAt, -1);
      atomic_fetch_add(&passed, 1);
      return;
    }
    long base = atomic_load(&closedAt);
    if (base < 0) {
      long open = -1;
      atomic_compare_exchange_strong(&closedAt, &open, atomic_load(&passed));
      base = atomic_load(&closedAt);
    }
    long now = atomic_load(&passed);
    if (now - base < limit) {
      if (atomic_compare_exchange_strong(&passed, &now, now + 1)) return;
      continue;  // another read took that place
    }
    if (saidHeld != now - base) {
      saidHeld = now - base;
      SayHeld(saidHeld);
    }
    const struct timespec wait = {0, 10 * 1000000L};
    nanosleep(&wait, NULL);
  }
}

static void Pass(int fd) {
  if (fd >= 0 && fd < kMaxFd && atomic_load(&gatedFd[fd])) PassGate();
}

static void PassPath(const char* path) {
  if (Matches(path)) PassGate();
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
  if (fd >= 0 && fd < kMaxFd) atomic_store(&gatedFd[fd], 0);
  return real_close(fd);
}

ssize_t read(int fd, void* buffer, size_t size) {
  REAL(read);
  Pass(fd);
  return real_read(fd, buffer, size);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  REAL(pread);
  Pass(fd);
  return real_pread(fd, buffer, size, offset);
}

ssize_t pread64(int fd, void* buffer, size_t size, off64_t offset) {
  REAL(pread64);
  Pass(fd);
  return real_pread64(fd, buffer, size, offset);
}

int stat(const char* path, struct stat* st) {
  REAL(stat);
  PassPath(path);
  return real_stat(path, st);
}

int stat64(const char* path, struct stat64* st) {
  REAL(stat64);
  PassPath(path);
  return real_stat64(path, st);
}

int lstat(const char* path, struct stat* st) {
  REAL(lstat);
  PassPath(path);
  return real_lstat(path, st);
}

int lstat64(const char* path, struct stat64* st) {
  REAL(lstat64);
  PassPath(path);
  return real_lstat64(path, st);
}
