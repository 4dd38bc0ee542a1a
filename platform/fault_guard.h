// A per-thread landing point for hardware faults inside one guarded step.
//
// Some steps read outside data through code we do not control (libpff on a
// damaged archive) and may fault there. While a thread has a jump buffer set
// here, a fault on that thread jumps back to it instead of ending the process.
// The process's fatal-signal handler (SIGSEGV, SIGBUS, SIGILL, SIGFPE) must
// call TryJumpToFaultGuard(signal) first thing; when it returns, no guard is
// active on the thread and the handler does its usual crash work.
#pragma once

#include <csetjmp>

namespace platform {

// Sets the calling thread's jump buffer (null: no guard) and returns the one
// it replaces, so nested guards restore the outer one. The jump leaves the
// fault's signal blocked, as the handler had it: fill the buffer with
// sigsetjmp(buffer, 1), whose saved mask unblocks it again, or unblock the
// fault's signal after the jump.
sigjmp_buf* SetFaultGuardJump(sigjmp_buf* jump) noexcept;

// The calling thread's jump buffer; null when no guard is active.
sigjmp_buf* FaultGuardJump() noexcept;

// Async-signal-safe. When the calling thread has a guard, clears it (a second
// fault before the guard is re-armed then crashes instead of looping) and
// jumps to it with `signal` as the value of sigsetjmp; otherwise returns.
void TryJumpToFaultGuard(int signal) noexcept;

// For processes that install no crash handler of their own (tests, tools):
// installs a handler for the four fault signals that jumps to the thread's
// guard and otherwise restores the disposition it found and re-raises, so the
// fault ends the process as it would have. Does nothing for a signal that
// already has a handler. Safe to call more than once.
void InstallFaultGuardHandler() noexcept;

}  // namespace platform
