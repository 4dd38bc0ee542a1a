#include "archive/source/seh_guard.h"

#include <csetjmp>
#include <csignal>
#include <pthread.h>
#include <cstdio>
#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include "enginecore/engine_log.h"
#include "platform/fault_guard.h"

namespace tovrin {
namespace {

std::atomic<uint32_t> gFaultCount{0};

struct ReportedKeys {
  std::mutex mutex;
  std::set<std::string> keys;
};

ReportedKeys& Reported() {
  static ReportedKeys reported;
  return reported;
}

// Restores the outer guard however the step ends (normally, by a fault's
// jump, or by an exception passing through).
class GuardScope {
 public:
  GuardScope() : previous_(platform::FaultGuardJump()) {}
  ~GuardScope() { platform::SetFaultGuardJump(previous_); }
  GuardScope(const GuardScope&) = delete;
  GuardScope& operator=(const GuardScope&) = delete;

 private:
  sigjmp_buf* previous_;
};

// Kept apart from RunGuarded so that no object with a destructor lives in the
// frame that sigsetjmp returns into twice. Returns 0 or the fault's signal.
// The fault handler clears the thread's guard before it jumps; GuardScope
// puts the outer one back. The jump leaves the fault's signal blocked, as
// the handler had it (it blocks nothing else): unblocking that one signal
// gives the thread its mask from before the fault, so that a later fault on
// it lands in its guard too. The mask is not saved in the jump buffer, which
// would cost a system call per guarded step (several per message read).
__attribute__((noinline)) int RunWithJump(sigjmp_buf* jump, GuardedStep step, void* context) {
  const int signal = sigsetjmp(*jump, 0);
  if (signal != 0) {
    sigset_t fault;
    sigemptyset(&fault);
    sigaddset(&fault, signal);
    pthread_sigmask(SIG_UNBLOCK, &fault, nullptr);
    return signal;
  }
  platform::SetFaultGuardJump(jump);
  step(context);
  return 0;
}

}  // namespace

bool RunGuarded(GuardedStep step, void* context, uint32_t* code) {
  sigjmp_buf jump;
  const GuardScope scope;
  const int signal = RunWithJump(&jump, step, context);
  if (signal == 0) return true;
  if (code != nullptr) *code = ExceptionCodeForSignal(signal);
  return false;
}

int IsHandledStructuredException(uint32_t code) {
  switch (code) {
    case kExceptionDatatypeMisalignment:
    case kExceptionAccessViolation:
    case kExceptionInPageError:
    case kExceptionIllegalInstruction:
    case kExceptionArrayBoundsExceeded:
    case kExceptionFltDivideByZero:
    case kExceptionIntDivideByZero:
    case kExceptionPrivInstruction:
      return 1;
    default:
      return 0;
  }
}

uint32_t ExceptionCodeForSignal(int signal) {
  switch (signal) {
    case SIGSEGV:
      return kExceptionAccessViolation;
    case SIGBUS:
      return kExceptionInPageError;
    case SIGILL:
      return kExceptionIllegalInstruction;
    case SIGFPE:
      return kExceptionIntDivideByZero;
    default:
      return 0;
  }
}

void ReportStructuredException(const char* place, uint32_t code) {
  gFaultCount.fetch_add(1, std::memory_order_relaxed);
  const char* where = place != nullptr ? place : "?";
  char key[128] = {};
  std::snprintf(key, sizeof key, "%s/%08lx", where, static_cast<unsigned long>(code));
  bool fresh = false;
  {
    ReportedKeys& r = Reported();
    std::lock_guard<std::mutex> lock(r.mutex);
    fresh = r.keys.insert(key).second;
  }
  if (!fresh) return;
  char line[192] = {};
  std::snprintf(line, sizeof line, "survived a structural exception 0x%08lx in %s - the damaged item was skipped",
                static_cast<unsigned long>(code), where);
  LogEvent(kSehEvent, line);
}

uint32_t GetStructuredExceptionCount() { return gFaultCount.load(); }

}  // namespace tovrin
