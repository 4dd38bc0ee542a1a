// The guard around single reads of damaged archive structures. libpff can
// fault inside its own code on a damaged archive (a bad pointer, a division by
// zero); such a fault inside a guarded step ends only that step, which the
// caller treats as having produced nothing, and the fault is counted and
// logged once per place and code under the engine event "seh".
//
// On Linux a fault is a signal: RunGuarded arms the thread's jump buffer in
// platform/fault_guard.h and the process's fatal-signal handler jumps back to
// it (the program's crash handler does so first thing; processes without one
// call platform::InstallFaultGuardHandler). Outside a guard the crash
// handlers run as usual. C++ exceptions are not caught: they pass through.
//
// A fault abandons the step where it happened and does not unwind its frame:
// no destructor of an object that lives inside the step runs, so items,
// memory or locks the step held stay unreleased. Guard only reads of outside
// data that take no locks. A handle the step filled in the caller's frame is
// destroyed normally afterwards; when the step faulted, the caller releases
// it without freeing (unique_ptr::release), since freeing an item libpff has
// just faulted on could fault again, outside any guard.
//
// So no lock is ever held across a fault: the engine's guarded steps take
// none of their own. The libpff archive source (archive/source) takes one
// lock around its calls into the system's libpff, the only code below a
// step that can fault on damaged data, and runs each such call under this
// guard inside the lock's scope. A fault there ends that inner guarded
// call, which comes back inside the scope and fails the source's read with
// an error; the lock is released on the way out as on any return. Guards
// nest, so the outer step goes on.
#pragma once

#include <cstdint>

namespace tovrin {

// The Windows exception codes the guard handles, and the ones signals map to.
inline constexpr uint32_t kExceptionDatatypeMisalignment = 0x80000002;
inline constexpr uint32_t kExceptionAccessViolation = 0xC0000005;   // SIGSEGV
inline constexpr uint32_t kExceptionInPageError = 0xC0000006;       // SIGBUS
inline constexpr uint32_t kExceptionIllegalInstruction = 0xC000001D; // SIGILL
inline constexpr uint32_t kExceptionArrayBoundsExceeded = 0xC000008C;
inline constexpr uint32_t kExceptionFltDivideByZero = 0xC000008E;
inline constexpr uint32_t kExceptionIntDivideByZero = 0xC0000094;   // SIGFPE
inline constexpr uint32_t kExceptionPrivInstruction = 0xC0000096;

inline constexpr char kSehEvent[] = "seh";

// One guarded step: it gets the caller's context record.
using GuardedStep = void (*)(void* context);

// Runs `step(context)` under the guard. True: the step returned normally.
// False: it faulted; the exception code is stored through `code` when that is
// not null, the rest of the step was abandoned. Guards nest.
bool RunGuarded(GuardedStep step, void* context, uint32_t* code);

// 1 for exactly the eight handled codes above, else 0.
int IsHandledStructuredException(uint32_t code);

// The exception code a fault signal stands for; 0 for other signals.
uint32_t ExceptionCodeForSignal(int signal);

// Counts one survived fault; the first report of each place and code pair in
// the process also writes the engine line "seh" with "survived a structural
// exception 0x%08lx in %s - the damaged item was skipped". A null place is "?".
void ReportStructuredException(const char* place, uint32_t code);

// How many faults were reported so far.
uint32_t GetStructuredExceptionCount();

// Runs the callable `step` under the guard; when it faults, reports the fault
// under `place` and returns false. The step's state lives in the caller's
// frame, which a fault does not unwind, so the caller still releases it.
template <class Step>
bool RunGuardedStep(const char* place, Step& step) {
  uint32_t code = 0;
  if (RunGuarded([](void* context) { (*static_cast<Step*>(context))(); }, &step, &code)) return true;
  ReportStructuredException(place, code);
  return false;
}

}  // namespace tovrin
