#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/crash_handlers.h"
#include "platform/fault_guard.h"
#include "app/diag_log.h"
#include "platform/text.h"

namespace app {

namespace crash_test {

// The base's constructor calls the pure function through a helper the
// compiler may not look into (noipa), so the call goes through the vtable of
// the object under construction, as in real code. Outside the anonymous
// namespace: there the compiler knows every derived class and would call the
// one implementation directly.
struct PureBase;
__attribute__((noipa)) void CallPure(PureBase* object);
struct PureBase {
  PureBase() { CallPure(this); }
  virtual ~PureBase() = default;
  virtual void Pure() = 0;
};
void CallPure(PureBase* object) { object->Pure(); }
struct PureDerived : PureBase {
  void Pure() override {}
};

}  // namespace crash_test

namespace {

// ---- A small reader of the dumps ------------------------------------------

struct DumpModule {
  uint64_t base = 0;
  uint32_t size = 0;
  std::string name;
};

struct ParsedDump {
  uint32_t version = 0;
  uint64_t flags = 0;
  std::map<uint32_t, uint32_t> streamSizes;  // stream type -> data size
  uint16_t architecture = 0;
  uint32_t platformId = 0;
  uint32_t processId = 0;
  uint32_t threadId = 0;
  uint64_t stackStart = 0;
  uint32_t stackSize = 0;
  uint32_t contextFlags = 0;
  uint64_t rsp = 0;
  uint64_t rip = 0;
  bool hasException = false;
  uint32_t exceptionThreadId = 0;
  uint32_t exceptionCode = 0;
  uint64_t exceptionAddress = 0;
  std::vector<uint64_t> exceptionParameters;
  std::vector<DumpModule> modules;
  std::string stack;  // the thread's stack memory as the dump holds it
  std::string file;   // the whole dump

  const DumpModule* ModuleEndingWith(const std::string& suffix) const {
    for (const DumpModule& m : modules) {
      if (m.name.size() >= suffix.size() &&
          m.name.compare(m.name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        return &m;
      }
    }
    return nullptr;
  }
};

// Reads a dump the way a debugger does: header, directory, then each stream
// through its location, every offset checked against the file's size.
class DumpReader {
 public:
  explicit DumpReader(std::string bytes) : bytes_(std::move(bytes)) {}

  std::optional<ParsedDump> Parse(std::string* error) {
    ParsedDump d;
    d.file = bytes_;
    if (!Check(0, 32, "header")) return Fail(error);
    if (U32(0) != 0x504D444D) return Fail(error, "signature");
    d.version = U32(4);
    const uint32_t count = U32(8);
    const uint32_t directory = U32(12);
    d.flags = U64(24);
    if (!Check(directory, size_t{count} * 12, "directory")) return Fail(error);
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> streams;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t type = U32(directory + i * 12);
      const uint32_t size = U32(directory + i * 12 + 4);
      const uint32_t rva = U32(directory + i * 12 + 8);
      if (!Check(rva, size, "stream")) return Fail(error);
      if (!streams.emplace(type, std::make_pair(size, rva)).second) return Fail(error, "stream twice");
      d.streamSizes[type] = size;
    }
    auto stream = [&](uint32_t type) -> std::optional<std::pair<uint32_t, uint32_t>> {
      auto it = streams.find(type);
      if (it == streams.end()) return std::nullopt;
      return it->second;
    };

    if (auto s = stream(7)) {  // system info
      if (s->first < 56) return Fail(error, "system info size");
      d.architecture = U16(s->second);
      d.platformId = U32(s->second + 20);
      if (!ReadString(U32(s->second + 24), nullptr)) return Fail(error);
    }
    if (auto s = stream(15)) {  // misc info
      if (s->first < 12 || U32(s->second) != s->first) return Fail(error, "misc info size");
      if ((U32(s->second + 4) & 1) != 0) d.processId = U32(s->second + 8);
    }
    if (auto s = stream(3)) {  // thread list
      if (s->first < 4 || U32(s->second) != 1 || s->first != 4 + 48) return Fail(error, "thread list");
      const uint32_t t = s->second + 4;
      d.threadId = U32(t);
      d.stackStart = U64(t + 24);
      d.stackSize = U32(t + 32);
      if (!Check(U32(t + 36), d.stackSize, "stack memory")) return Fail(error);
      d.stack = bytes_.substr(U32(t + 36), d.stackSize);
      const uint32_t contextSize = U32(t + 40);
      const uint32_t context = U32(t + 44);
      if (contextSize != 1232 || !Check(context, contextSize, "context")) return Fail(error, "context");
      d.contextFlags = U32(context + 0x30);
      d.rsp = U64(context + 0x98);
      d.rip = U64(context + 0xF8);
    }
    if (auto s = stream(6)) {  // exception
      if (s->first != 168) return Fail(error, "exception size");
      d.hasException = true;
      d.exceptionThreadId = U32(s->second);
      d.exceptionCode = U32(s->second + 8);
      d.exceptionAddress = U64(s->second + 24);
      const uint32_t parameters = U32(s->second + 32);
      if (parameters > 15) return Fail(error, "exception parameters");
      for (uint32_t i = 0; i < parameters; ++i) d.exceptionParameters.push_back(U64(s->second + 40 + i * 8));
      if (!Check(U32(s->second + 164), U32(s->second + 160), "exception context")) return Fail(error);
    }
    if (auto s = stream(4)) {  // module list
      const uint32_t modules = U32(s->second);
      if (s->first != 4 + modules * 108) return Fail(error, "module list size");
      for (uint32_t i = 0; i < modules; ++i) {
        const uint32_t m = s->second + 4 + i * 108;
        DumpModule module;
        module.base = U64(m);
        module.size = U32(m + 8);
        if (!ReadString(U32(m + 20), &module.name)) return Fail(error);
        d.modules.push_back(module);
      }
    }
    return d;
  }

 private:
  std::optional<ParsedDump> Fail(std::string* error, const char* what = nullptr) {
    if (what != nullptr) problem_ = what;
    if (error != nullptr) *error = problem_;
    return std::nullopt;
  }

  bool Check(uint64_t at, uint64_t size, const char* what) {
    if (at + size <= bytes_.size()) return true;
    problem_ = std::string(what) + " lies outside the file";
    return false;
  }

  bool ReadString(uint32_t at, std::string* text) {
    if (!Check(at, 4, "string")) return false;
    const uint32_t bytes = U32(at);
    if (bytes % 2 != 0 || !Check(at + 4, uint64_t{bytes} + 2, "string text")) return false;
    if (U16(at + 4 + bytes) != 0) {
      problem_ = "string without terminator";
      return false;
    }
    if (text != nullptr) *text = platform::WideToUtf8(platform::Utf16LeToWide(bytes_.substr(at + 4, bytes)));
    return true;
  }

  uint64_t Le(size_t at, int count) const {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i)
      value = value << 8 | static_cast<uint8_t>(bytes_[at + static_cast<size_t>(i)]);
    return value;
  }
  uint16_t U16(size_t at) const { return static_cast<uint16_t>(Le(at, 2)); }
  uint32_t U32(size_t at) const { return static_cast<uint32_t>(Le(at, 4)); }
  uint64_t U64(size_t at) const { return Le(at, 8); }

  std::string bytes_;
  std::string problem_;
};

// ---- Helpers --------------------------------------------------------------

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string ExeName() {
  char path[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string full(path, n > 0 ? static_cast<size_t>(n) : 0);
  return full.substr(full.rfind('/') + 1);
}

std::string Hex(uint64_t value) {
  std::ostringstream out;
  out << std::hex << value;
  return out.str();
}

std::string LocalStamp(time_t when, const char* format) {
  struct tm local;
  localtime_r(&when, &local);
  char text[64];
  strftime(text, sizeof text, format, &local);
  return text;
}

// Faults and failures for the children to die of. The compiler must not see
// that they fail, or it would replace them with a trap of its own.
int* volatile g_nullPointer = nullptr;
volatile int g_zero = 0;
volatile int g_one = 1;
volatile int g_recursionLimit = INT_MAX;
char* volatile g_allocationSink = nullptr;

void WriteThroughNull() { *g_nullPointer = 1; }

void DivideByZero() {
  volatile int result = g_one / g_zero;
  (void)result;
}

void ExecuteIllegalInstruction() { __builtin_trap(); }

__attribute__((noinline)) int Recurse(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth >= g_recursionLimit) return frame[0];
  return Recurse(depth + 1) + frame[0];
}

void AllocateBytes(std::size_t bytes) {
  volatile std::size_t size = bytes;
  g_allocationSink = new char[size];
}

// Keeps the address space a little above what is in use, so that one large
// allocation fails while the small ones of the log writer still succeed.
void LimitAddressSpace() {
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  statm >> pages;
  const rlim_t limit = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + 64 * 1024 * 1024;
  const struct rlimit rl = {limit, limit};
  setrlimit(RLIMIT_AS, &rl);
}

void MakePureCall() { crash_test::PureDerived object; }

// A private path in a frame's own memory, in the three spellings a process
// keeps text in, when the fault comes.
constexpr char32_t kPrivatePath[] = U"/home/ann/Privat/Kunden B\u00FCro \u5BA2\u6237/secret.jpg";

__attribute__((noinline)) void FaultHoldingText() {
  volatile char utf8[96] = {};
  volatile char16_t utf16[64] = {};
  volatile char32_t utf32[64] = {};
  const std::string narrow = platform::WideToUtf8(std::wstring(std::begin(kPrivatePath), std::end(kPrivatePath) - 1));
  for (size_t i = 0; i < narrow.size(); ++i) utf8[i] = narrow[i];
  for (size_t i = 0; kPrivatePath[i] != 0; ++i) {
    utf16[i] = static_cast<char16_t>(kPrivatePath[i]);
    utf32[i] = kPrivatePath[i];
  }
  WriteThroughNull();
  // Still in use after the call, so that the frame keeps all three.
  volatile char sink = static_cast<char>(utf8[0] + utf16[0] + utf32[0]);
  (void)sink;
}

// Each test logs into a folder of its own (so the dumps land there too), and
// checks that a dump it finds is the dying child's by the process id that the
// dump records: the child writes its id here first.
class CrashTest : public ::testing::Test {
 public:
  void SetUp() override {
    std::string scratch = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/crash-XXXXXX";
    ASSERT_NE(mkdtemp(scratch.data()), nullptr);
    scratch_ = scratch;
    SetLogFilePathForTesting(platform::Utf8ToWide(scratch_ + "/brindlewax.log"));
    logPath_ = platform::WideToUtf8(GetLogFilePath());
    folder_ = platform::WideToUtf8(GetLogFolder());
    ASSERT_EQ(folder_, scratch_ + "/");
  }

  void TearDown() override {
    SetLogFilePathForTesting(L"");
    if (DIR* dir = opendir(scratch_.c_str())) {
      while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') unlink((scratch_ + "/" + entry->d_name).c_str());
      }
      closedir(dir);
    }
    rmdir(scratch_.c_str());
  }

  // In the child.
  void RecordPid() const { std::ofstream(scratch_ + "/pid") << getpid(); }

  uint32_t ChildPid() const {
    uint32_t pid = 0;
    std::ifstream(scratch_ + "/pid") >> pid;
    return pid;
  }

  // The log's length before a child runs; what the child writes comes after.
  std::streamoff LogSize() const {
    struct stat st;
    return stat(logPath_.c_str(), &st) == 0 ? st.st_size : 0;
  }

  // The log lines written since the log had `before` bytes (from the start
  // when the log was rotated meanwhile).
  std::vector<std::string> LogLinesSince(std::streamoff before) const {
    std::string text = ReadAll(logPath_);
    if (static_cast<std::streamoff>(text.size()) >= before) text.erase(0, static_cast<size_t>(before));
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
      lines.push_back(line);
    }
    return lines;
  }

  // Expects exactly one new "crash" line whose message matches `message` (a
  // regular expression).
  void ExpectOneCrashLine(std::streamoff before, const std::string& message) const {
    const std::regex pattern(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \| )" + ExeName() + R"( 1\.4 \| crash \| )" +
                             message);
    int found = 0;
    for (const std::string& line : LogLinesSince(before)) found += std::regex_match(line, pattern) ? 1 : 0;
    EXPECT_EQ(found, 1) << "crash lines matching: " << message;
  }

  // The dump written by process `pid`, parsed; it is deleted after reading.
  std::optional<ParsedDump> TakeDumpOf(uint32_t pid, std::string* path = nullptr) const {
    DIR* dir = opendir(folder_.c_str());
    if (dir == nullptr) return std::nullopt;
    std::optional<ParsedDump> found;
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.rfind("crash-", 0) != 0 || name.size() < 4 || name.compare(name.size() - 4, 4, ".dmp") != 0)
        continue;
      const std::string full = folder_ + name;
      std::string error;
      std::optional<ParsedDump> dump = DumpReader(ReadAll(full)).Parse(&error);
      if (!dump || dump->processId != pid) continue;
      struct stat st;
      EXPECT_EQ(stat(full.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << full;
      EXPECT_TRUE(std::regex_match(name, std::regex(R"(crash-\d{8}-\d{6}\.dmp)"))) << name;
      if (path != nullptr) *path = full;
      unlink(full.c_str());
      found = dump;
    }
    closedir(dir);
    return found;
  }

  // What every dump holds: the format's header, system info, the process id,
  // the crashing thread with registers and stack, and the loaded modules
  // including this program. After a stack overflow the stack pointer lies in
  // the guard below the stack, and the stack memory starts above it.
  static void ExpectCommonContents(const ParsedDump& dump, bool withException, bool overflowed = false) {
    EXPECT_EQ(dump.version & 0xFFFF, 0xA793u);
    EXPECT_EQ(dump.flags, 0x1000u);
    std::vector<uint32_t> types;
    for (const auto& [type, size] : dump.streamSizes) types.push_back(type);
    const std::vector<uint32_t> expected =
        withException ? std::vector<uint32_t>{3, 4, 5, 6, 7, 15} : std::vector<uint32_t>{3, 4, 5, 7, 15};
    EXPECT_EQ(types, expected);
    EXPECT_EQ(dump.architecture, 9);
    EXPECT_EQ(dump.platformId, 0x8201u);
    EXPECT_NE(dump.threadId, 0u);
    EXPECT_EQ(dump.contextFlags, 0x10000Fu);
    EXPECT_GT(dump.stackSize, 0u);
    if (overflowed) {
      EXPECT_LT(dump.rsp, dump.stackStart);
    } else {
      EXPECT_EQ(dump.rsp - 128, dump.stackStart);
    }
    EXPECT_LT(dump.rsp, dump.stackStart + dump.stackSize);
    EXPECT_NE(dump.ModuleEndingWith("/" + ExeName()), nullptr);
    EXPECT_NE(dump.ModuleEndingWith("/libc.so.6"), nullptr);
  }

  std::string scratch_;
  std::string logPath_;
  std::string folder_;
};

// ---- The run-time hooks ---------------------------------------------------

struct HookCase {
  const char* name;
  std::function<void()> fail;
  const char* line;  // the message of the "crash" line, a regular expression
};

TEST_F(CrashTest, EachHookLogsItsKindWritesADumpAndExitsWithCode3) {
  const HookCase cases[] = {
      {"terminate", [] { std::terminate(); }, "kind=terminate"},
      {"exception leaving a thread", [] { std::thread([] { throw std::runtime_error("lost"); }).join(); },
       "kind=terminate"},
      {"pure virtual call", [] { MakePureCall(); }, "kind=purecall"},
      {"abort", [] { abort(); }, "kind=abort"},
      {"invalid parameter", [] { OnInvalidParameter(); }, "kind=invalid_parameter"},
      {"allocation beyond any memory", [] { AllocateBytes(std::size_t{1} << 62); },
       "kind=bad_alloc bytes=4611686018427387904"},
      {"allocation beyond the address-space limit",
       [] {
         LimitAddressSpace();
         AllocateBytes(100000000);
       },
       "kind=bad_alloc bytes=100000000"},
  };
  for (const HookCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::streamoff before = LogSize();
    EXPECT_EXIT(
        {
          RecordPid();
          InstallCrashHandlers();
          c.fail();
        },
        ::testing::ExitedWithCode(3), "");
    ExpectOneCrashLine(before, c.line);
    const std::optional<ParsedDump> dump = TakeDumpOf(ChildPid());
    ASSERT_TRUE(dump.has_value());
    ExpectCommonContents(*dump, false);
  }
}

// ---- Faults ---------------------------------------------------------------

struct FaultCase {
  const char* name;
  std::function<void()> fault;
  uint32_t code;
};

void ReadBeyondEndOfMappedFile(const std::string& folder) {
  const std::string path = folder + "/empty";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  void* const page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  volatile char byte = *static_cast<volatile char*>(page);
  (void)byte;
}

TEST_F(CrashTest, FaultLogsItsCodeAndPlaceAndDumpsTheFaultingThread) {
  const FaultCase cases[] = {
      {"null pointer write", [] { WriteThroughNull(); }, 0xC0000005},
      {"integer division by zero", [] { DivideByZero(); }, 0xC0000094},
      {"illegal instruction", [] { ExecuteIllegalInstruction(); }, 0xC000001D},
      {"page of a mapped file beyond its end", [this] { ReadBeyondEndOfMappedFile(scratch_); }, 0xC0000006},
  };
  const std::string exe = ExeName();
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::streamoff before = LogSize();
    EXPECT_EXIT(
        {
          RecordPid();
          InstallCrashHandlers();
          c.fault();
        },
        ::testing::ExitedWithCode(3), "");
    char code[16];
    snprintf(code, sizeof code, "%08X", c.code);
    ExpectOneCrashLine(before, std::string("code=0x") + code + " at=" + exe + R"(\+0x[0-9a-f]+ dump=yes)");

    const std::optional<ParsedDump> dump = TakeDumpOf(ChildPid());
    ASSERT_TRUE(dump.has_value());
    ExpectCommonContents(*dump, true);
    EXPECT_EQ(dump->exceptionCode, c.code);
    EXPECT_EQ(dump->exceptionThreadId, dump->threadId);
    // The faulting instruction is the thread's instruction pointer, inside this program.
    EXPECT_EQ(dump->exceptionAddress, dump->rip);
    const DumpModule* program = dump->ModuleEndingWith("/" + exe);
    ASSERT_NE(program, nullptr);
    EXPECT_GE(dump->exceptionAddress, program->base);
    EXPECT_LT(dump->exceptionAddress, program->base + program->size);
  }
}

// A dump may leave the machine: of the stack it keeps the addresses a
// debugger walks it with, and no piece of the text a frame held.
TEST_F(CrashTest, TheStackKeepsItsAddressesAndLosesItsText) {
  EXPECT_EXIT(
      {
        RecordPid();
        InstallCrashHandlers();
        FaultHoldingText();
      },
      ::testing::ExitedWithCode(3), "");
  const std::optional<ParsedDump> dump = TakeDumpOf(ChildPid());
  ASSERT_TRUE(dump.has_value());
  ExpectCommonContents(*dump, true);
  const std::wstring path(std::begin(kPrivatePath), std::end(kPrivatePath) - 1);
  for (size_t at = 0; at + 4 <= path.size(); at += 2) {
    const std::wstring piece = path.substr(at, 4);
    std::string utf32;
    for (wchar_t c : piece) utf32.append(reinterpret_cast<const char*>(&c), 4);
    for (const std::string& spelt : {platform::WideToUtf8(piece), platform::WideToUtf16Le(piece), utf32}) {
      EXPECT_EQ(dump->file.find(spelt), std::string::npos) << platform::WideToUtf8(piece);
    }
  }
  // Return addresses into this program, and frame pointers into the stack.
  const DumpModule* program = dump->ModuleEndingWith("/" + ExeName());
  ASSERT_NE(program, nullptr);
  int returns = 0, frames = 0, removed = 0;
  for (size_t at = 0; at + 8 <= dump->stack.size(); at += 8) {
    uint64_t word;
    memcpy(&word, dump->stack.data() + at, 8);
    returns += word >= program->base && word < program->base + program->size;
    frames += word >= dump->stackStart && word < dump->stackStart + dump->stackSize;
    removed += word == 0x0DEFACED0DEFACEDull;
  }
  EXPECT_GT(returns, 2);
  EXPECT_GT(frames, 0);
  EXPECT_GT(removed, 0);
}

TEST_F(CrashTest, AccessViolationRecordsAccessKindAndDataAddress) {
  EXPECT_EXIT(
      {
        RecordPid();
        InstallCrashHandlers();
        WriteThroughNull();
      },
      ::testing::ExitedWithCode(3), "");
  const std::optional<ParsedDump> dump = TakeDumpOf(ChildPid());
  ASSERT_TRUE(dump.has_value());
  EXPECT_EQ(dump->exceptionParameters, (std::vector<uint64_t>{1, 0}));  // a write, at address 0
}

TEST_F(CrashTest, StackOverflowOnAStartedThreadIsReportedFromTheAlternateStack) {
  const std::streamoff before = LogSize();
  EXPECT_EXIT(
      {
        RecordPid();
        InstallCrashHandlers();
        std::thread([] {
          InstallCrashStackForThisThread();
          Recurse(0);
        }).join();
      },
      ::testing::ExitedWithCode(3), "");
  ExpectOneCrashLine(before, "code=0xC0000005 at=" + ExeName() + R"(\+0x[0-9a-f]+ dump=yes)");
  const std::optional<ParsedDump> dump = TakeDumpOf(ChildPid());
  ASSERT_TRUE(dump.has_value());
  ExpectCommonContents(*dump, true, true);
  EXPECT_NE(dump->threadId, dump->processId);  // the thread that overflowed, not the main one
}

void ExitSevenOnNullAccess(int, siginfo_t* info, void*) { _exit(info->si_addr == nullptr ? 7 : 8); }

TEST_F(CrashTest, HandlerInstalledBeforeReceivesTheFaultAfterDumpAndLine) {
  const std::streamoff before = LogSize();
  EXPECT_EXIT(
      {
        RecordPid();
        struct sigaction earlier {};
        earlier.sa_sigaction = ExitSevenOnNullAccess;
        earlier.sa_flags = SA_SIGINFO;
        sigaction(SIGSEGV, &earlier, nullptr);
        InstallCrashHandlers();
        WriteThroughNull();
      },
      ::testing::ExitedWithCode(7), "");
  ExpectOneCrashLine(before, "code=0xC0000005 at=" + ExeName() + R"(\+0x[0-9a-f]+ dump=yes)");
  EXPECT_TRUE(TakeDumpOf(ChildPid()).has_value());
}

// The log's clock runs inside the log writer, with its lock held: a clock
// that fails is a failure inside the log writer. Waiting for the lock there
// would hang the process for good.
bool FaultingClock(struct tm*) {
  WriteThroughNull();
  return false;
}
bool TerminatingClock(struct tm*) { std::terminate(); }

TEST_F(CrashTest, FailureInsideTheLogWriterSkipsTheLineAndStillDumps) {
  const LogClock clocks[] = {FaultingClock, TerminatingClock};
  for (LogClock clock : clocks) {
    const std::streamoff before = LogSize();
    EXPECT_EXIT(
        {
          RecordPid();
          InstallCrashHandlers();
          SetLogClockForTesting(clock);
          WriteLogLine(L"crash.test", L"inside the writer");
        },
        ::testing::ExitedWithCode(3), "");
    EXPECT_TRUE(LogLinesSince(before).empty());
    EXPECT_TRUE(TakeDumpOf(ChildPid()).has_value());
  }
}

TEST_F(CrashTest, FaultSkippedUnderTheGuardWritesNothing) {
  const std::streamoff before = LogSize();
  EXPECT_EXIT(
      {
        RecordPid();
        InstallCrashHandlers();
        sigjmp_buf guard;
        const int signal = sigsetjmp(guard, 1);
        if (signal == 0) {
          platform::SetFaultGuardJump(&guard);
          WriteThroughNull();
        }
        platform::SetFaultGuardJump(nullptr);
        if (signal != SIGSEGV) _exit(1);
        // A second fault outside the guard is reported as usual.
        WriteThroughNull();
      },
      ::testing::ExitedWithCode(3), "");
  ExpectOneCrashLine(before, "code=0xC0000005 .*");
  EXPECT_TRUE(TakeDumpOf(ChildPid()).has_value());
}

// ---- What a dump leaves out -------------------------------------------------

// The process's arguments and environment lie above the main thread's stack;
// a dump may leave the machine, so it stops below them. The child is started
// afresh (the "threadsafe" death test style runs the test program again),
// so that the planted variable and the arguments lie where a process's own
// do. It finds its folder and token in the environment it was given.
TEST(CrashDumpContents, HoldNeitherTheProgramsArgumentsNorItsEnvironment) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* given = getenv("TAMBERLYN_TEST_DUMP_FOLDER");
  std::string folder;
  if (given != nullptr) {
    folder = given;
  } else {
    folder = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/crash-env-XXXXXX";
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    setenv("TAMBERLYN_TEST_DUMP_FOLDER", folder.c_str(), 1);
    setenv("TAMBERLYN_TEST_PLANTED", ("planted-" + std::to_string(getpid()) + "-" + std::to_string(time(nullptr))).c_str(), 1);
  }
  const std::string token = getenv("TAMBERLYN_TEST_PLANTED");
  EXPECT_EXIT(
      {
        SetLogFilePathForTesting(platform::Utf8ToWide(folder + "/brindlewax.log"));
        InstallCrashHandlers();
        WriteThroughNull();
      },
      ::testing::ExitedWithCode(3), "");
  GTEST_FLAG_SET(death_test_style, style);
  unsetenv("TAMBERLYN_TEST_DUMP_FOLDER");
  unsetenv("TAMBERLYN_TEST_PLANTED");

  std::string dumpBytes;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.rfind("crash-", 0) == 0) dumpBytes = ReadAll(folder + "/" + name);
      if (name[0] != '.') unlink((folder + "/" + name).c_str());
    }
    closedir(dir);
  }
  rmdir(folder.c_str());
  std::string error;
  const std::optional<ParsedDump> dump = DumpReader(dumpBytes).Parse(&error);
  ASSERT_TRUE(dump.has_value()) << error;
  EXPECT_GT(dump->stackSize, 1024u);  // the frames are there
  for (const std::string& secret : {token, std::string("TAMBERLYN_TEST_PLANTED="),
                                    std::string("--gtest_internal_run_death_test")}) {
    EXPECT_EQ(dumpBytes.find(secret), std::string::npos) << secret;
  }
}

// ---- Installation ---------------------------------------------------------

void OwnTerminate() { _exit(9); }
void OwnFaultHandler(int) { _exit(9); }

TEST_F(CrashTest, SecondInstallChangesNothing) {
  EXPECT_EXIT(
      {
        InstallCrashHandlers();
        std::set_terminate(OwnTerminate);
        signal(SIGSEGV, OwnFaultHandler);
        InstallCrashHandlers();
        struct sigaction now {};
        sigaction(SIGSEGV, nullptr, &now);
        _exit(std::get_terminate() == OwnTerminate && now.sa_handler == OwnFaultHandler ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(CrashStack, EachThreadGetsItsOwnStackOnceAndReleasesItWhenItEnds) {
  void* first = nullptr;
  void* second = nullptr;
  size_t size = 0;
  std::thread([&] {
    ASSERT_TRUE(InstallCrashStackForThisThread());
    stack_t stack{};
    sigaltstack(nullptr, &stack);
    first = stack.ss_sp;
    size = stack.ss_size;
    ASSERT_TRUE(InstallCrashStackForThisThread());
    sigaltstack(nullptr, &stack);
    second = stack.ss_sp;
  }).join();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_GE(size, 128u * 1024);
  // Gone with its thread: the memory is no longer mapped.
  EXPECT_EQ(msync(first, 4096, MS_ASYNC), -1);
  EXPECT_EQ(errno, ENOMEM);
}

// ---- Names and addresses --------------------------------------------------

TEST(CrashAddress, InsideAModuleIsItsFileNameAndOffset) {
  void* const libcWrite = dlsym(RTLD_DEFAULT, "write");
  const void* const addresses[] = {reinterpret_cast<const void*>(&WriteThroughNull), libcWrite};
  for (const void* address : addresses) {
    Dl_info info{};
    ASSERT_NE(dladdr(address, &info), 0);
    std::string file = info.dli_fname;
    file = file.substr(file.rfind('/') + 1);
    const uintptr_t offset =
        reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(info.dli_fbase);
    EXPECT_EQ(platform::WideToUtf8(FormatCrashAddress(address)), file + "+0x" + Hex(offset));
  }
  EXPECT_EQ(platform::WideToUtf8(FormatCrashAddress(reinterpret_cast<const void*>(&WriteThroughNull)))
                .rfind(ExeName() + "+0x", 0),
            0u);
}

TEST(CrashAddress, OutsideEveryModuleIsThePointerInHex) {
  EXPECT_EQ(FormatCrashAddress(reinterpret_cast<const void*>(0x10)), L"0x0000000000000010");
  const std::unique_ptr<int> heap(new int(1));
  char expected[32];
  snprintf(expected, sizeof expected, "0x%016llX",
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(heap.get())));
  EXPECT_EQ(platform::WideToUtf8(FormatCrashAddress(heap.get())), expected);
}

TEST_F(CrashTest, DumpNameIsTheLocalSecondInTheLogFolder) {
  const char* const zones[] = {"UTC0", "XST-5:30", "YST+9", "ZST-13"};
  const std::string savedZone = getenv("TZ") ? getenv("TZ") : "";
  const bool hadZone = getenv("TZ") != nullptr;
  for (const char* zone : zones) {
    SCOPED_TRACE(zone);
    setenv("TZ", zone, 1);
    tzset();
    const time_t before = time(nullptr);
    const std::string name = platform::WideToUtf8(MakeCrashDumpName());
    const time_t after = time(nullptr);
    const std::string early = folder_ + LocalStamp(before, "crash-%Y%m%d-%H%M%S.dmp");
    const std::string late = folder_ + LocalStamp(after, "crash-%Y%m%d-%H%M%S.dmp");
    EXPECT_TRUE(name == early || name == late) << name;
  }
  if (hadZone)
    setenv("TZ", savedZone.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  EXPECT_EQ(GetCrashDumpFolder(), GetLogFolder());
}

TEST_F(CrashTest, DumpOnDemandHasNoExceptionAndIsTheLastPath) {
  const std::wstring path = WriteCrashDumpNow();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.rfind(GetLogFolder(), 0), 0u);
  std::string taken;
  const std::optional<ParsedDump> dump = TakeDumpOf(static_cast<uint32_t>(getpid()), &taken);
  ASSERT_TRUE(dump.has_value());
  EXPECT_EQ(platform::Utf8ToWide(taken), path);
  ExpectCommonContents(*dump, false);
  EXPECT_EQ(dump->threadId, static_cast<uint32_t>(gettid()));
}

// Files may grow to 4 KiB only (a write beyond fails instead of raising
// SIGXFSZ): a dump's stack memory alone goes beyond.
void LimitFileSize() {
  signal(SIGXFSZ, SIG_IGN);
  const struct rlimit limit = {4096, 4096};
  setrlimit(RLIMIT_FSIZE, &limit);
}

TEST_F(CrashTest, DumpThatCannotBeFinishedIsDeleted) {
  EXPECT_EXIT(
      {
        LimitFileSize();
        const std::string early = platform::WideToUtf8(MakeCrashDumpName());
        const std::wstring written = WriteCrashDumpNow();
        const std::string late = platform::WideToUtf8(MakeCrashDumpName());
        _exit(written.empty() && access(early.c_str(), F_OK) != 0 && access(late.c_str(), F_OK) != 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

}  // namespace app
