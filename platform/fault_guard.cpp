#include "platform/fault_guard.h"

#include <csignal>
#include <mutex>

namespace platform {
namespace {

// Plain pointer with static TLS: reading it is async-signal-safe.
thread_local sigjmp_buf* tGuardJump = nullptr;

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
struct sigaction gPrevious[4];

void FallbackHandler(int sig, siginfo_t*, void*) {
  TryJumpToFaultGuard(sig);
  for (size_t i = 0; i < 4; ++i) {
    if (kFaultSignals[i] == sig) sigaction(sig, &gPrevious[i], nullptr);
  }
  // The faulting instruction runs again on return and now meets the restored
  // disposition; raise covers signals that were sent rather than caused.
  raise(sig);
}

}  // namespace

sigjmp_buf* SetFaultGuardJump(sigjmp_buf* jump) noexcept {
  sigjmp_buf* previous = tGuardJump;
  tGuardJump = jump;
  return previous;
}

sigjmp_buf* FaultGuardJump() noexcept { return tGuardJump; }

void TryJumpToFaultGuard(int signal) noexcept {
  sigjmp_buf* jump = tGuardJump;
  if (jump == nullptr) return;
  tGuardJump = nullptr;
  siglongjmp(*jump, signal);
}

void InstallFaultGuardHandler() noexcept {
  static std::once_flag once;
  std::call_once(once, [] {
    for (size_t i = 0; i < 4; ++i) {
      struct sigaction current {};
      if (sigaction(kFaultSignals[i], nullptr, &current) != 0) continue;
      const bool hasHandler = (current.sa_flags & SA_SIGINFO) != 0
                                  ? current.sa_sigaction != nullptr
                                  : (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
      if (hasHandler) continue;
      struct sigaction sa {};
      sa.sa_sigaction = FallbackHandler;
      sa.sa_flags = SA_SIGINFO;
      sigemptyset(&sa.sa_mask);
      sigaction(kFaultSignals[i], &sa, &gPrevious[i]);
    }
  });
}

}  // namespace platform
