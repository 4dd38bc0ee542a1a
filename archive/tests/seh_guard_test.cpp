/*
 * Tests for a guard that runs one step and turns a hardware fault signal raised inside it into a
 * structured exception code, instead of letting the process end. RunGuarded calls the step with
 * its context pointer. It returns false on a fault and writes the code when it is given a pointer
 * for it. The fixture installs the platform fault handler the guard relies on, plus a captured log
 * sink. The tests cover the signal-to-code mapping, the clearing of the jump target after every
 * run, the thread's signal mask after a fault, counting and deduplicated logging of reports,
 * nesting, C++ exceptions, and faults outside any guard.
 */
#include "archive/source/seh_guard.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "enginecore/engine_log.h"
#include "archive/tests/test_support_archive.h"
#include "platform/fault_guard.h"
#include "platform/text.h"

namespace tovrin {
namespace {

// Kept across the tests of this file: each one looks for its own lines.
testing::CapturedLog gLog;

class Guard : public ::testing::Test {
 protected:
  // The handler has to be installed before RunGuarded can catch anything, and gLog's sink is
  // installed again for every test because TearDown clears it.
  void SetUp() override {
    platform::InstallFaultGuardHandler();
    gLog.Install();
  }
  void TearDown() override { SetLogSink(nullptr); }
};

// The context holds a signal number, and raising it lets a step fault without touching memory.
void RaiseSignal(void* context) { raise(*static_cast<int*>(context)); }

void WriteReadOnlyPage(void*) {
  const long page = sysconf(_SC_PAGESIZE);
  // The page is mapped read-only, so the write on the next line raises SIGSEGV from the hardware
  // rather than from raise.
  void* p = mmap(nullptr, static_cast<size_t>(page), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile int*>(p) = 1;  // a real hardware fault
}

void DivideByZero(void* context) {
  // The volatile divisor, read through the context, keeps the division from being worked out at
  // compile time, so it really executes.
  volatile int zero = *static_cast<int*>(context);
  volatile int result = 10 / zero;
  (void)result;
}

TEST(GuardCodes, ExactlyTheEightHardwareFaultsAreHandled) {
  for (uint32_t code : {0x80000002u, 0xC0000005u, 0xC0000006u, 0xC000001Du, 0xC000008Cu, 0xC000008Eu, 0xC0000094u,
                        0xC0000096u}) {
    // IsHandledStructuredException returns an int, compared here with 1 and 0. The second list
    // includes zero and codes that sit close to the handled ones.
    EXPECT_EQ(IsHandledStructuredException(code), 1) << std::hex << code;
  }
  for (uint32_t code : {0u, 0x80000003u, 0xC00000FDu, 0xC0000095u, 0xE06D7363u, 0xC0000409u}) {
    EXPECT_EQ(IsHandledStructuredException(code), 0) << std::hex << code;
  }
  EXPECT_EQ(ExceptionCodeForSignal(SIGSEGV), 0xC0000005u);
  EXPECT_EQ(ExceptionCodeForSignal(SIGBUS), 0xC0000006u);
  EXPECT_EQ(ExceptionCodeForSignal(SIGILL), 0xC000001Du);
  EXPECT_EQ(ExceptionCodeForSignal(SIGFPE), 0xC0000094u);
}

TEST_F(Guard, AStepThatReturnsSucceeds) {
  int ran = 0;
  uint32_t code = 0;
  EXPECT_TRUE(RunGuarded([](void* c) { ++*static_cast<int*>(c); }, &ran, &code));
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(code, 0u);
  // After a step that returns normally, FaultGuardJump is null again, so a later fault outside any
  // guard finds no target to jump to.
  EXPECT_EQ(platform::FaultGuardJump(), nullptr);
}

TEST_F(Guard, EachFaultSignalBecomesItsCode) {
  const struct {
    int signal;
    uint32_t code;
  } cases[] = {{SIGSEGV, 0xC0000005u}, {SIGBUS, 0xC0000006u}, {SIGILL, 0xC000001Du}, {SIGFPE, 0xC0000094u}};
  for (const auto& c : cases) {
    int signal = c.signal;
    uint32_t code = 0;
    EXPECT_FALSE(RunGuarded(RaiseSignal, &signal, &code));
    EXPECT_EQ(code, c.code);
    // The jump target must also be cleared after each fault, not only after normal returns.
    EXPECT_EQ(platform::FaultGuardJump(), nullptr);
  }
  uint32_t code = 0;
  EXPECT_FALSE(RunGuarded(WriteReadOnlyPage, nullptr, &code));
  EXPECT_EQ(code, 0xC0000005u);
  int zero = 0;
  // A fault with a null code pointer still makes RunGuarded return false.
  EXPECT_FALSE(RunGuarded(DivideByZero, &zero, nullptr));  // a null code pointer is fine
}

// The handler's jump leaves the fault's signal blocked; the guard must give
// the thread its own mask back, or the next fault on it would end the
// process. A thread of its own, with another signal blocked from its start
// and a third blocked only after its first guarded steps.
TEST_F(Guard, AFaultLeavesTheThreadsSignalMaskAsItWas) {
  // SIG_BLOCK with a null set changes nothing; it only reads the current mask into `now`.
  auto blocked = [](int signal) {
    sigset_t now;
    sigemptyset(&now);
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    return sigismember(&now, signal) == 1;
  };
  std::vector<std::string> wrong;
  // This runs in its own thread so that its mask changes never reach the test runner's thread.
  // Failures are gathered in `wrong` and checked after join.
  std::thread worker([&] {
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    // SIGSEGV comes twice, so the second run shows that the first fault left that signal usable
    // for another guarded fault.
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGSEGV}) {
      int raised = signal;
      if (RunGuarded(RaiseSignal, &raised, nullptr)) wrong.push_back("no fault for " + std::to_string(signal));
      if (blocked(signal)) wrong.push_back(std::to_string(signal) + " left blocked");
      if (!blocked(SIGUSR1)) wrong.push_back("SIGUSR1 unblocked after " + std::to_string(signal));
    }
    sigset_t usr2;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    // SIGUSR2 is blocked only after the earlier guarded runs, so the guard must restore the mask
    // as it stands at each call, not one saved earlier.
    pthread_sigmask(SIG_BLOCK, &usr2, nullptr);
    if (RunGuarded(WriteReadOnlyPage, nullptr, nullptr)) wrong.push_back("no fault for the read-only page");
    if (blocked(SIGSEGV)) wrong.push_back("SIGSEGV left blocked after a real fault");
    if (!blocked(SIGUSR2) || !blocked(SIGUSR1)) wrong.push_back("a mask set later was lost at a fault");
  });
  worker.join();
  // gtest streams the message only when the check fails, so front() is reached only when `wrong`
  // is not empty.
  EXPECT_TRUE(wrong.empty()) << wrong.front();
}

TEST_F(Guard, FiveFaultsAtOnePlaceCountFiveAndLogOnce) {
  // The pid makes the place text unlikely to match lines that other tests left in the shared gLog.
  const std::string place = "tree_walk_" + std::to_string(getpid());
  // The count is cumulative over the whole process, so the check is relative to its value at the
  // start.
  const uint32_t before = GetStructuredExceptionCount();
  for (int i = 0; i < 5; ++i) {
    uint32_t code = 0;
    if (!RunGuarded(WriteReadOnlyPage, nullptr, &code)) ReportStructuredException(place.c_str(), code);
  }
  EXPECT_EQ(GetStructuredExceptionCount(), before + 5);
  const std::wstring wplace = platform::Utf8ToWide(place);
  auto lines = gLog.LinesWith(wplace);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], L"seh | survived a structural exception 0xc0000005 in " + wplace +
                          L" - the damaged item was skipped");
  // The same place with a different code is a new pair, so it logs again. A null place is printed
  // as '?' and is deduplicated the same way.
  ReportStructuredException(place.c_str(), 0xC0000094u);  // another code: a second line
  EXPECT_EQ(gLog.LinesWith(wplace).size(), 2u);
  ReportStructuredException(nullptr, 0xC000001Du);
  ReportStructuredException(nullptr, 0xC000001Du);
  EXPECT_EQ(gLog.LinesWith(L"0xc000001d in ? -").size(), 1u);
}

TEST_F(Guard, GuardsNestAndExceptionsPassThrough) {
  struct Outer {
    bool innerFaulted = false;
    bool finished = false;
  } outer;
  EXPECT_TRUE(RunGuarded(
      [](void* c) {
        auto* o = static_cast<Outer*>(c);
        int signal = SIGSEGV;
        // A fault in the inner guard returns only to that guard, and the outer step goes on to set
        // finished, so the outer run succeeds.
        o->innerFaulted = !RunGuarded(RaiseSignal, &signal, nullptr);
        o->finished = true;
      },
      &outer, nullptr));
  EXPECT_TRUE(outer.innerFaulted);
  EXPECT_TRUE(outer.finished);

  // A C++ exception from the step is not caught by the guard; it propagates out, and the jump
  // target is still cleared afterwards.
  EXPECT_THROW(RunGuarded([](void*) { throw std::runtime_error("thrown by code"); }, nullptr, nullptr),
               std::runtime_error);
  EXPECT_EQ(platform::FaultGuardJump(), nullptr);
}

TEST_F(Guard, OutsideAGuardTheFaultStillEndsTheProcess) {
  // This runs in a death-test child. Even with the handler from SetUp installed, SIGSEGV with no
  // guard active kills the child.
  EXPECT_EXIT(raise(SIGSEGV), ::testing::KilledBySignal(SIGSEGV), "");
}

// How the program's crash handler takes part: it tries the guard first and
// does its own work only when there is none.
void CrashHandlerLike(int signal) {
  // TryJumpToFaultGuard returns only when no guard is active. Only then does the crash handler's
  // own exit code 3 happen.
  platform::TryJumpToFaultGuard(signal);
  _exit(3);
}

TEST(GuardWithCrashHandler, TheHandlerJumpsToTheGuardFirst) {
  // Exit code 1 means the guard did not report the fault. Code 3 can only come from the unguarded
  // raise that follows.
  EXPECT_EXIT(
      {
        std::signal(SIGSEGV, CrashHandlerLike);
        int signal = SIGSEGV;
        uint32_t code = 0;
        const bool ok = RunGuarded(RaiseSignal, &signal, &code);
        if (ok || code != 0xC0000005u) _exit(1);
        raise(SIGSEGV);  // unguarded: the crash handler's own exit
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace tovrin
