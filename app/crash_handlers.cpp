#include "app/crash_dump_name.h"
#include "app/crash_handlers.h"

#include <cxxabi.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "app/diag_log.h"
#include "app/minidump.h"
#include "platform/fault_guard.h"
#include "platform/signal_safe_time.h"
#include "platform/path_text.h"
#include "platform/text.h"
#include "platform/thread_start.h"

namespace app {

namespace {

constexpr int kCrashExitCode = 3;

// The log key of every line written here, for both log writers (the normal
// one takes wide text).
constexpr char kCrashKey[] = "crash";
template <size_t N>
struct AsciiWide {
  wchar_t text[N];
};
template <size_t N>
constexpr AsciiWide<N> Widen(const char (&ascii)[N]) {
  AsciiWide<N> wide{};
  for (size_t i = 0; i < N; ++i) wide.text[i] = static_cast<wchar_t>(ascii[i]);
  return wide;
}
constexpr AsciiWide<sizeof kCrashKey> kCrashKeyWide = Widen(kCrashKey);

constexpr char kInvalidParameterMessage[] = "kind=invalid_parameter";
constexpr char kPureCallMessage[] = "kind=purecall";
constexpr char kAbortMessage[] = "kind=abort";
constexpr char kTerminateMessage[] = "kind=terminate";
constexpr char kBadAllocMessage[] = "kind=bad_alloc bytes=";

// The signals that stand for Windows exceptions reaching the unhandled-
// exception filter.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr size_t kFatalSignalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];

// Room for the handler's own frames (it formats the address and writes the
// dump with buffers on the stack, the larger ones a few pages), beyond what
// the kernel needs for the signal frame.
constexpr size_t kAlternateStackBytes = 128 * 1024;

// Waiting for another thread that is already reporting its crash: it ends the
// process soon; if it hangs (blocked on a lock this thread holds), this one
// reports its own crash after the wait.
constexpr int kCrashWaitSteps = 100;
constexpr long kCrashWaitStepNs = 50L * 1000 * 1000;

std::atomic<bool> g_installed{false};
// Set once the handlers are installed: from then on a failed allocation and a
// pure virtual call come here instead of the run time's default behaviour.
std::atomic<bool> g_hooksActive{false};

// What the handlers cannot ask for safely, resolved in normal context: the dump
// folder as narrow text (the log folder never changes once known) and the
// offset of local time from UTC. A change of daylight-saving time during the
// run is not seen by the handlers: their dump names keep the earlier offset.
char g_dumpFolder[PATH_MAX];
enum FolderState : int { kFolderUnknown, kFolderBeingSet, kFolderReady };
std::atomic<int> g_dumpFolderState{kFolderUnknown};

char g_lastDumpPath[PATH_MAX];

struct sigaction g_previousActions[kFatalSignalCount];

// One crash is reported at a time. The thread that reports owns it; the phase
// tells a failure inside a handler (the same thread coming back) what is left
// worth trying.
enum CrashPhase : int { kNoCrash, kLogging, kDumping, kDumped };
std::atomic<pid_t> g_crashOwner{0};
std::atomic<int> g_crashPhase{kNoCrash};

// ---- Text without the heap ------------------------------------------------

class TextBuffer {
 public:
  TextBuffer(char* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) { buffer_[0] = '\0'; }

  TextBuffer& Text(const char* text) {
    while (*text != '\0') Char(*text++);
    return *this;
  }

  TextBuffer& Hex(uint64_t value, int minDigits, bool upperCase) {
    const char* const digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    char reversed[16];
    int count = 0;
    do {
      reversed[count++] = digits[value & 0xF];
      value >>= 4;
    } while (value != 0);
    for (int i = count; i < minDigits; ++i) Char('0');
    while (count > 0) Char(reversed[--count]);
    return *this;
  }

  TextBuffer& Decimal(uint64_t value, int minDigits) {
    char reversed[20];
    int count = 0;
    do {
      reversed[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    for (int i = count; i < minDigits; ++i) Char('0');
    while (count > 0) Char(reversed[--count]);
    return *this;
  }

  // False when the text did not fit and was cut.
  bool complete() const { return !cut_; }
  const char* c_str() const { return buffer_; }

 private:
  void Char(char c) {
    if (used_ + 1 < capacity_) {
      buffer_[used_++] = c;
      buffer_[used_] = '\0';
    } else {
      cut_ = true;
    }
  }

  char* buffer_;
  size_t capacity_;
  size_t used_ = 0;
  bool cut_ = false;
};

// ---- Folder, time and names -----------------------------------------------

// Copies the log folder for the handlers. The log path does not change once
// known, so after the first copy this only compares; `onlyWhenUnknown` skips
// even that (a hook, which should do as little as it can).
void RefreshDumpFolder(bool onlyWhenUnknown = false) {
  if (onlyWhenUnknown && g_dumpFolderState.load(std::memory_order_acquire) == kFolderReady) return;
  std::string folder;
  try {
    folder = platform::NarrowPath(GetLogFolder());
  } catch (...) {
    return;  // no folder now; a later call tries again
  }
  int state = g_dumpFolderState.load(std::memory_order_acquire);
  if (state == kFolderReady && folder == g_dumpFolder) return;
  if (state == kFolderBeingSet || !g_dumpFolderState.compare_exchange_strong(state, kFolderBeingSet)) return;
  if (!folder.empty() && folder.size() < sizeof g_dumpFolder) {
    memcpy(g_dumpFolder, folder.c_str(), folder.size() + 1);
    g_dumpFolderState.store(kFolderReady, std::memory_order_release);
  } else {
    g_dumpFolderState.store(kFolderUnknown, std::memory_order_release);
  }
}

// The dump path for the current second; false when the folder is not known
// or the path would not fit. Async-signal-safe.
bool MakeDumpPath(char* path, size_t capacity) {
  if (g_dumpFolderState.load(std::memory_order_acquire) != kFolderReady) return false;
  const platform::CivilTime t = platform::LocalTimeNowSignalSafe();
  char name[32];
  if (!FormatCrashDumpName(t, name, sizeof name)) return false;
  TextBuffer text(path, capacity);
  text.Text(g_dumpFolder).Text(name);
  return text.complete();
}

// "<file name>+0x<offset>" or "0x<16 hex digits>". Async-signal-safe.
void FormatAddress(uintptr_t address, TextBuffer& text) {
  char path[PATH_MAX];
  uintptr_t base = 0;
  if (FindModuleOfAddress(address, path, sizeof path, &base)) {
    const char* const slash = strrchr(path, '/');
    text.Text(slash != nullptr ? slash + 1 : path).Text("+0x").Hex(address - base, 1, false);
  } else {
    text.Text("0x").Hex(address, static_cast<int>(2 * sizeof(void*)), true);
  }
}

// ---- Signals and exception codes ------------------------------------------

// The Windows exception code each fault stands for, as the "crash" line and
// the dump report it: the codes the readers of these reports know.
uint32_t ExceptionCodeForSignal(int signal, int code) {
  switch (signal) {
    case SIGSEGV:
      return 0xC0000005;  // EXCEPTION_ACCESS_VIOLATION
    case SIGBUS:
      return 0xC0000006;  // EXCEPTION_IN_PAGE_ERROR: a mapped file's page could not be read
    case SIGILL:
      return 0xC000001D;  // EXCEPTION_ILLEGAL_INSTRUCTION
    case SIGFPE:
      switch (code) {
        case FPE_INTDIV:
          return 0xC0000094;  // EXCEPTION_INT_DIVIDE_BY_ZERO
        case FPE_INTOVF:
          return 0xC0000095;  // EXCEPTION_INT_OVERFLOW
        case FPE_FLTDIV:
          return 0xC000008E;  // EXCEPTION_FLT_DIVIDE_BY_ZERO
        case FPE_FLTOVF:
          return 0xC0000091;  // EXCEPTION_FLT_OVERFLOW
        case FPE_FLTUND:
          return 0xC0000093;  // EXCEPTION_FLT_UNDERFLOW
        case FPE_FLTRES:
          return 0xC000008F;  // EXCEPTION_FLT_INEXACT_RESULT
        default:
          return 0xC0000090;  // EXCEPTION_FLT_INVALID_OPERATION
      }
    default:
      return 0;
  }
}

// The faulting instruction: the interrupted instruction pointer. Without
// registers, SIGILL and SIGFPE still name it in si_addr; SIGSEGV's si_addr
// is the data address instead, so it stays unknown.
uint64_t FaultingInstruction(const siginfo_t& info, const ucontext_t* context) {
#if defined(__x86_64__)
  if (context != nullptr) return static_cast<uint64_t>(context->uc_mcontext.gregs[REG_RIP]);
#else
  (void)context;
#endif
  if (info.si_signo == SIGILL || info.si_signo == SIGFPE) return reinterpret_cast<uintptr_t>(info.si_addr);
  return 0;
}

// The access kind of an access violation as Windows records it: 0 read,
// 1 write, 8 execute, from the page fault's error code.
uint64_t AccessKind(const ucontext_t* context) {
#if defined(__x86_64__)
  constexpr greg_t kPageFault = 14;
  if (context == nullptr || context->uc_mcontext.gregs[REG_TRAPNO] != kPageFault) return 0;
  const greg_t error = context->uc_mcontext.gregs[REG_ERR];
  if ((error & 0x10) != 0) return 8;
  if ((error & 0x2) != 0) return 1;
#else
  (void)context;
#endif
  return 0;
}

const struct sigaction* PreviousAction(int signal) {
  for (size_t i = 0; i < kFatalSignalCount; ++i) {
    if (kFatalSignals[i] == signal) return &g_previousActions[i];
  }
  return nullptr;
}

// ---- One crash at a time --------------------------------------------------

// Makes the calling thread the owner of the crash report. Returns false when
// it owns it already: a failure inside one of its own handlers.
bool TakeCrash() {
  const pid_t self = gettid();
  for (int step = 0;; ++step) {
    pid_t expected = 0;
    if (g_crashOwner.compare_exchange_strong(expected, self)) return true;
    if (expected == self) return false;
    if (step == kCrashWaitSteps) {
      g_crashOwner.store(self);
      return true;
    }
    struct timespec pause = {0, kCrashWaitStepNs};
    nanosleep(&pause, nullptr);
  }
}

void ReleaseCrash() {
  g_crashPhase.store(kNoCrash);
  g_crashOwner.store(0);
}

// A handler failed while reporting. Its failure is not reported again; a dump
// that was not begun yet is still worth trying, then the process ends.
[[noreturn]] void EndAfterFailureInHandler(const siginfo_t* info, const ucontext_t* context) {
  if (g_crashPhase.exchange(kDumping) == kLogging) WriteCrashDump(info, context);
  _exit(kCrashExitCode);
}

enum class LineWriter { Normal, SignalSafe };

// The common end of the hooks: the "crash" line, the dump, exit code 3 with no
// clean-up. `message` is ASCII. The normal writer takes the log's lock and is
// used where the process is in normal context; the signal-safe one where the
// lock may be held or the heap be broken (abort is raised from inside malloc
// when it finds the heap damaged).
[[noreturn]] void EndWithFatalError(const char* message, LineWriter writer, const ucontext_t* context) {
  if (!TakeCrash()) EndAfterFailureInHandler(nullptr, context);
  g_crashPhase.store(kLogging);
  if (!IsLogWriterActiveOnThisThread()) {
    if (writer == LineWriter::Normal) {
      wchar_t wide[128];
      size_t i = 0;
      for (; message[i] != '\0' && i + 1 < sizeof wide / sizeof wide[0]; ++i) {
        wide[i] = static_cast<wchar_t>(message[i]);
      }
      wide[i] = L'\0';
      try {
        WriteLogLine(kCrashKeyWide.text, wide);
        // The line may have found a log folder that start-up could not.
        RefreshDumpFolder(true);
      } catch (...) {
        // The line is lost; the dump still follows.
      }
    } else {
      WriteLogLineFromSignal(kCrashKey, message);
    }
  }
  g_crashPhase.store(kDumping);
  WriteCrashDump(nullptr, context);
  _exit(kCrashExitCode);
}

// The unhandled-exception filter's counterpart.
void OnFatalSignal(int signal, siginfo_t* info, void* rawContext) {
  platform::TryJumpToFaultGuard(signal);  // returns only when no guard is active
  const int savedErrno = errno;
  const auto* context = static_cast<const ucontext_t*>(rawContext);
  if (!TakeCrash()) EndAfterFailureInHandler(info, context);

  g_crashPhase.store(kDumping);
  const bool dumped = WriteCrashDump(info, context);
  g_crashPhase.store(kDumped);

  if (!IsLogWriterActiveOnThisThread()) {
    char message[PATH_MAX + 64];
    TextBuffer text(message, sizeof message);
    text.Text("code=0x").Hex(ExceptionCodeForSignal(signal, info != nullptr ? info->si_code : 0), 8, true);
    text.Text(" at=");
    FormatAddress(info != nullptr ? static_cast<uintptr_t>(FaultingInstruction(*info, context)) : 0, text);
    text.Text(" dump=").Text(dumped ? "yes" : "failed");
    WriteLogLineFromSignal(kCrashKey, message);
  }

  const struct sigaction* previous = PreviousAction(signal);
  const bool previousHandles =
      previous != nullptr && ((previous->sa_flags & SA_SIGINFO) != 0
                                  ? previous->sa_sigaction != nullptr
                                  : previous->sa_handler != SIG_DFL && previous->sa_handler != SIG_IGN);
  if (!previousHandles) _exit(kCrashExitCode);

  // The earlier handler decides, as it would have without us. It goes back in
  // place first, so that when it returns and the fault repeats, the fault goes
  // to it directly rather than writing another dump here.
  sigaction(signal, previous, nullptr);
  ReleaseCrash();
  errno = savedErrno;
  if ((previous->sa_flags & SA_SIGINFO) != 0) {
    previous->sa_sigaction(signal, info, rawContext);
  } else {
    previous->sa_handler(signal);
  }
}

void OnAbortSignalWithContext(int /*signal*/, siginfo_t* /*info*/, void* rawContext) {
  // The registers at the raise show where abort was called, and its stack is
  // the thread's own, not this handler's alternate one.
  EndWithFatalError(kAbortMessage, LineWriter::SignalSafe, static_cast<const ucontext_t*>(rawContext));
}

// ---- Alternate signal stacks ----------------------------------------------

// One thread's alternate stack, mapped with a guard page below it, so that a
// handler that overruns it faults at once instead of writing over other memory.
class AlternateStack {
 public:
  AlternateStack() = default;
  AlternateStack(const AlternateStack&) = delete;
  AlternateStack& operator=(const AlternateStack&) = delete;

  ~AlternateStack() {
    if (mapping_ == nullptr) return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == stack_) {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      sigaltstack(&off, nullptr);
    }
    munmap(mapping_, mappingSize_);
  }

  bool Install() {
    if (mapping_ != nullptr) return true;
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0) return false;
    if ((current.ss_flags & SS_DISABLE) == 0) return true;  // the thread has one of its own

    const long pageSize = sysconf(_SC_PAGESIZE);
    const long signalFrame = sysconf(_SC_SIGSTKSZ);
    const size_t page = pageSize > 0 ? static_cast<size_t>(pageSize) : 4096;
    size_t size = kAlternateStackBytes + (signalFrame > 0 ? static_cast<size_t>(signalFrame) : 0);
    size = (size + page - 1) / page * page;
    void* const mapping =
        mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return false;
    mprotect(mapping, page, PROT_NONE);  // without the guard the stack still works

    stack_t stack{};
    stack.ss_sp = static_cast<char*>(mapping) + page;
    stack.ss_size = size;
    if (sigaltstack(&stack, nullptr) != 0) {
      munmap(mapping, size + page);
      return false;
    }
    mapping_ = mapping;
    mappingSize_ = size + page;
    stack_ = stack.ss_sp;
    return true;
  }

 private:
  void* mapping_ = nullptr;
  size_t mappingSize_ = 0;
  void* stack_ = nullptr;
};

thread_local AlternateStack t_alternateStack;

// ---- Allocation -----------------------------------------------------------

void* TryAllocate(std::size_t size, std::size_t alignment) {
  if (size == 0) size = 1;  // every allocation has its own address
  if (alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) return std::malloc(size);
  void* memory = nullptr;
  return posix_memalign(&memory, alignment, size) == 0 ? memory : nullptr;
}

// The throwing forms: the standard's loop (new-handler, else bad_alloc),
// except that once the handlers are installed a failure ends the process with
// the requested size in the log.
void* AllocateOrFail(std::size_t size, std::size_t alignment) {
  for (;;) {
    if (void* memory = TryAllocate(size, alignment)) return memory;
    if (g_hooksActive.load(std::memory_order_acquire)) OnNewFailure(size);
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

// The nothrow forms answer null, as the standard asks of them, handlers or not:
// their callers are written to cope with it.
void* AllocateOrNull(std::size_t size, std::size_t alignment) noexcept {
  for (;;) {
    if (void* memory = TryAllocate(size, alignment)) return memory;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) return nullptr;
    try {
      handler();
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
}

}  // namespace

// ---- Public entry points --------------------------------------------------

void InstallCrashHandlers() {
  if (g_installed.exchange(true)) return;
  PrepareMinidumpWriter();
  platform::RefreshLocalTimeOffset();
  RefreshDumpFolder();
  InstallCrashStackForThisThread();
  // Every thread the program starts gets its own alternate stack too, and
  // notes where its stack ends, so that its dump holds only what it used.
  platform::SetThreadStartHook([] {
    NoteStackOfThisThread();
    InstallCrashStackForThisThread();
  });

  std::set_terminate(OnTerminate);
  g_hooksActive.store(true, std::memory_order_release);

  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_sigaction = OnAbortSignalWithContext;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigaction(SIGABRT, &action, nullptr);

  // SA_NODEFER: a fault inside the handler comes back to it (which then ends
  // the process with exit code 3) instead of killing the process by the signal.
  action.sa_sigaction = OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  for (size_t i = 0; i < kFatalSignalCount; ++i) sigaction(kFatalSignals[i], &action, &g_previousActions[i]);
}

bool InstallCrashStackForThisThread() { return t_alternateStack.Install(); }

void OnInvalidParameter() { EndWithFatalError(kInvalidParameterMessage, LineWriter::Normal, nullptr); }

void OnPureCall() { EndWithFatalError(kPureCallMessage, LineWriter::Normal, nullptr); }

void OnAbortSignal(int /*signal*/) { EndWithFatalError(kAbortMessage, LineWriter::SignalSafe, nullptr); }

void OnTerminate() { EndWithFatalError(kTerminateMessage, LineWriter::Normal, nullptr); }

void OnNewFailure(std::size_t bytes) {
  // Formatted without the heap: the heap has just failed.
  char message[64];
  TextBuffer(message, sizeof message).Text(kBadAllocMessage).Decimal(bytes, 1);
  EndWithFatalError(message, LineWriter::Normal, nullptr);
}

bool WriteCrashDump(const siginfo_t* info, const ucontext_t* context) {
  char path[PATH_MAX];
  if (!MakeDumpPath(path, sizeof path)) return false;
  MinidumpCrash crash;
  crash.context = context;
  if (info != nullptr) {
    crash.hasException = true;
    crash.exceptionCode = ExceptionCodeForSignal(info->si_signo, info->si_code);
    crash.exceptionAddress = FaultingInstruction(*info, context);
    if (info->si_signo == SIGSEGV || info->si_signo == SIGBUS) {
      crash.parameterCount = 2;
      crash.parameters[0] = AccessKind(context);
      crash.parameters[1] = reinterpret_cast<uintptr_t>(info->si_addr);
    }
  }
  if (!WriteMinidump(path, crash)) return false;
  memcpy(g_lastDumpPath, path, strlen(path) + 1);
  return true;
}

std::wstring WriteCrashDumpNow() {
  RefreshDumpFolder();
  platform::RefreshLocalTimeOffset();
  g_lastDumpPath[0] = '\0';
  if (!WriteCrashDump(nullptr, nullptr)) return {};
  return platform::WidenPath(g_lastDumpPath);
}

std::wstring GetCrashDumpFolder() {
  RefreshDumpFolder();
  return GetLogFolder();
}

std::wstring MakeCrashDumpName() {
  RefreshDumpFolder();
  platform::RefreshLocalTimeOffset();
  char path[PATH_MAX];
  if (!MakeDumpPath(path, sizeof path)) return {};
  return platform::WidenPath(path);
}

std::wstring FormatCrashAddress(const void* address) {
  char text[PATH_MAX + 32];
  TextBuffer buffer(text, sizeof text);
  FormatAddress(reinterpret_cast<uintptr_t>(address), buffer);
  return platform::Utf8ToWide(text);
}

}  // namespace app

// ---- Run-time replacements ------------------------------------------------

// They live outside the namespace: the run time looks them up globally.

// The C++ run time calls this for a pure virtual call. Before the handlers are
// installed it behaves as the run time's own: a message, then terminate.
extern "C" void __cxa_pure_virtual() {
  if (app::g_hooksActive.load(std::memory_order_acquire)) app::OnPureCall();
  static const char kMessage[] = "pure virtual method called\n";
  const ssize_t ignored = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  (void)ignored;
  std::terminate();
}

// The global allocation functions, replaced so that a failed allocation
// reaches OnNewFailure with its size (a new-handler never learns it). Every
// form is replaced together with its deallocation, so memory never passes
// between the run time's allocator and this one.
void* operator new(std::size_t size) { return app::AllocateOrFail(size, 0); }
void* operator new[](std::size_t size) { return app::AllocateOrFail(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return app::AllocateOrFail(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return app::AllocateOrFail(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return app::AllocateOrNull(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return app::AllocateOrNull(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return app::AllocateOrNull(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return app::AllocateOrNull(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }
