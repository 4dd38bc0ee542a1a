// Fatal-error handlers: log a "crash" line, write a minidump, end the process.
//
// Two kinds of failure reach them. The run-time's fatal-error hooks
// (terminate, pure virtual call, failed allocation, abort, invalid parameter)
// log their kind, write a dump and end the process at once with exit code 3,
// running no exit clean-up. A fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE) writes a
// dump with the fault's registers, logs the Windows exception code the signal
// stands for and where it happened, and then hands the signal to the handler
// that was installed before ours, or ends the process with exit code 3.
//
// Dumps are "crash-YYYYMMDD-HHMMSS.dmp" (local time) in the diagnostic log's
// folder, mode 0600.
#pragma once

#include <signal.h>
#include <ucontext.h>

#include <cstddef>
#include <string>

namespace app {

// Installs the handlers for the whole process; called first at start-up, on
// the main thread. Resolves the log folder and the local time zone now, as
// the handlers cannot do it safely later. A second call does nothing.
void InstallCrashHandlers();

// Gives the calling thread an alternate signal stack, so that a fault caused
// by running out of stack still reaches the handler. Every thread the program
// starts calls it first thing; the stack is released when the thread ends. A
// thread that already has one (its own, or from an earlier call) keeps it.
// Returns true when the thread has an alternate stack afterwards; without one
// a stack overflow on it ends the process without a dump.
bool InstallCrashStackForThisThread();

// A fault inside a guarded step (platform/fault_guard.h) jumps back to its
// guard before any of the crash work below: no dump, no log line.

// The hooks. Each ignores how it was reached, logs its kind ("crash" key),
// writes a dump without an exception record and ends the process at once with
// exit code 3. A failure inside the log writer on the same thread skips the
// line rather than wait for the writer's lock.
//
// Linux's C library has no invalid-parameter hook: our own code calls this on
// a violated precondition that must not go on.
[[noreturn]] void OnInvalidParameter();
// Reached through __cxa_pure_virtual, which this unit replaces.
[[noreturn]] void OnPureCall();
// Installed for SIGABRT; writes its line with the signal-safe log writer.
[[noreturn]] void OnAbortSignal(int signal);
// Installed with std::set_terminate.
[[noreturn]] void OnTerminate();
// Called by the global operator new (replaced in this unit) when the memory
// cannot be had; logs "kind=bad_alloc bytes=<size>". A failed allocation is
// never retried. The nothrow forms of operator new keep returning null.
[[noreturn]] void OnNewFailure(std::size_t bytes);

// Writes a dump now. `info` and `context` are a fault's signal information and
// registers; a null `info` writes no exception record, a null `context`
// records the caller's own registers and stack. Async-signal-safe. Returns
// true when a dump was written; its path is then the last dump path.
bool WriteCrashDump(const siginfo_t* info, const ucontext_t* context);

// An on-demand dump of the calling thread (no caller in this program needs
// one yet). Clears the last dump path, writes a dump without exception record
// and returns its full path; empty when it could not be written.
std::wstring WriteCrashDumpNow();

// The diagnostic log's folder with its trailing '/'; empty when there is none.
std::wstring GetCrashDumpFolder();

// The dump path for the current local second; empty when there is no folder.
std::wstring MakeCrashDumpName();

// Where a code address lies: "<module file name>+0x<offset from the module's
// base>" (lower-case hex) when a loaded module holds it, else "0x" and the
// address in 16 upper-case hex digits, as Windows prints a pointer.
std::wstring FormatCrashAddress(const void* address);

}  // namespace app
