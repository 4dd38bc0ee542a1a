// Minidump files (the "MDMP" format that Windows debuggers and the usual
// crash-report tools read), written from inside a crash handler. Everything
// here that a handler calls uses only async-signal-safe system calls and the
// caller's stack: no heap, no stdio, no locks, because the heap or a lock may
// be exactly what broke.
//
// A dump holds: the system (processor, kernel), the crashing thread with its
// registers and the stack memory it used (never the process's arguments and
// environment, which lie above the main thread's stack), the exception when
// there was one, the process id, and the loaded modules read from
// /proc/self/maps. Other threads are not recorded: their registers cannot be
// read from inside the process.
//
// A dump may leave the machine with a bug report, so it holds no text the
// thread was handling (paths, names, the user's data): of the stack memory
// and of the x87 and vector registers it keeps only addresses inside the
// stack, addresses inside a module's code and small numbers, which is what
// walking the stack needs; every other word reads 0x0DEFACED0DEFACED. The
// general registers stay whole.
#pragma once

#include <ucontext.h>

#include <cstddef>
#include <cstdint>

namespace app {

// What a dump says about the failure.
struct MinidumpCrash {
  // Registers of the thread at the failure (a signal handler's context), or
  // null: the writer then records the registers and stack of its own caller.
  const ucontext_t* context = nullptr;
  // True when the failure was an exception (a fault); false for a fatal error
  // that has no exception record (terminate, abort, an on-demand dump).
  bool hasException = false;
  // The Windows exception code the fault stands for (0xC0000005, ...).
  uint32_t exceptionCode = 0;
  // The faulting instruction.
  uint64_t exceptionAddress = 0;
  // The exception record's parameters: for an access violation the access
  // kind (0 read, 1 write, 8 execute) and the data address.
  uint32_t parameterCount = 0;
  uint64_t parameters[2] = {};
};

// Caches what a crash handler cannot ask safely (the number of processors).
// Called in normal context before any crash; calling it again is harmless.
// Without it the dump records the processors this thread may run on.
void PrepareMinidumpWriter();

// Notes where the calling thread's stack ends, so that a dump of it holds
// the stack the thread used and nothing above it (its thread-local storage).
// Called in normal context when a thread starts. The main thread needs no
// call: its dump ends where the process's arguments and environment begin.
void NoteStackOfThisThread();

// Writes a dump of the calling thread and the process's modules to `path`,
// a new file of mode 0600 (an older file of that name is replaced; a link in
// its place is removed, never followed). Async-signal-safe. Returns true when
// the whole dump is on disk; on any failure the file is removed and the result
// is false.
bool WriteMinidump(const char* path, const MinidumpCrash& crash);

// Finds the loaded module (a mapped file with executable code) that holds
// `address`. On success copies the module's full path into `path` (cut to
// `capacity` - 1 bytes, always terminated), stores the start of its first
// mapping in `base` and returns true; false when the address lies in no module
// or /proc/self/maps cannot be read. Async-signal-safe.
bool FindModuleOfAddress(uintptr_t address, char* path, size_t capacity, uintptr_t* base);

}  // namespace app
