#include "app/minidump.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

// Where the main thread's stack began when the process started: the address
// of argc. Above it lie the argument and environment pointers, the auxiliary
// vector and the argument and environment strings themselves; below it, every
// frame the program ever ran. The dynamic loader exports it.
extern "C" void* __libc_stack_end;

namespace app {

namespace {

// ---- The format's numbers -------------------------------------------------

constexpr uint32_t kSignature = 0x504D444D;  // "MDMP" read as a little-endian word
// Low word: the format's version; high word: the writer's own version (0).
constexpr uint32_t kVersion = 0xA793;
// The dump type MiniDumpWithThreadInfo, recorded in the header as a Windows
// writer records the type it was asked for.
constexpr uint64_t kDumpFlags = 0x1000;

constexpr uint32_t kThreadListStream = 3;
constexpr uint32_t kModuleListStream = 4;
constexpr uint32_t kMemoryListStream = 5;
constexpr uint32_t kExceptionStream = 6;
constexpr uint32_t kSystemInfoStream = 7;
constexpr uint32_t kMiscInfoStream = 15;

// Record sizes as the format packs them (no padding between fields).
constexpr size_t kHeaderSize = 32;
constexpr size_t kDirectoryEntrySize = 12;
constexpr size_t kSystemInfoSize = 56;
constexpr size_t kThreadSize = 48;
constexpr size_t kMemoryDescriptorSize = 16;
constexpr size_t kExceptionStreamSize = 168;
constexpr size_t kModuleSize = 108;
constexpr size_t kMiscInfoSize = 24;
constexpr size_t kContextSize = 1232;  // the AMD64 CONTEXT record

constexpr uint32_t kMiscProcessIdValid = 1;
// The platform id that Breakpad and Crashpad write for Linux; readers of
// Linux minidumps know it.
constexpr uint32_t kPlatformLinux = 0x8201;

#if defined(__x86_64__)
constexpr uint16_t kArchitecture = 9;  // AMD64
// CONTEXT_AMD64 with the control, integer, segment and floating-point parts.
constexpr uint32_t kContextFlags = 0x00100000 | 0x1 | 0x2 | 0x4 | 0x8;
static_assert(sizeof(_libc_fpstate) == 512, "the kernel's FXSAVE image is the CONTEXT's FltSave");
#else
constexpr uint16_t kArchitecture = 0xFFFF;  // unknown: no register layout is written
#endif

// Leaf functions keep live data in the 128 bytes below the stack pointer.
constexpr uintptr_t kRedZone = 128;
// Enough stack for the interesting frames without making dumps large.
constexpr size_t kStackCap = 256 * 1024;

std::atomic<int> g_processorCount{0};

// The top of the calling thread's own stack (just below its thread control
// block and thread-local storage), noted when the thread starts; 0 when it
// was not noted. initial-exec: a signal handler reads it, and that model
// never allocates.
__attribute__((tls_model("initial-exec"))) thread_local uintptr_t t_stackTop = 0;

// ---- Building records -----------------------------------------------------

// Lays out one record field by field, little-endian, in a zeroed buffer.
// A field that would not fit is dropped; the sizes are fixed by the format,
// so that only happens through a mistake here, never through input.
class Packer {
 public:
  Packer(uint8_t* buffer, size_t size) : buffer_(buffer), size_(size) { memset(buffer, 0, size); }

  void U8(uint8_t value) { Put(value, 1); }
  void U16(uint16_t value) { Put(value, 2); }
  void U32(uint32_t value) { Put(value, 4); }
  void U64(uint64_t value) { Put(value, 8); }
  // Leaves `count` zero bytes.
  void Skip(size_t count) { position_ = count <= size_ - position_ ? position_ + count : size_; }
  void Raw(const void* data, size_t count) {
    if (count > size_ - position_) return;
    memcpy(buffer_ + position_, data, count);
    position_ += count;
  }

 private:
  void Put(uint64_t value, size_t count) {
    if (count > size_ - position_) return;
    for (size_t i = 0; i < count; ++i) buffer_[position_++] = static_cast<uint8_t>(value >> (8 * i));
  }

  uint8_t* buffer_;
  size_t size_;
  size_t position_ = 0;
};

// The dump file: everything is appended at a cursor, and records whose
// contents are known only later (the directory, the module array) are
// reserved first and filled in place. One failed write marks the whole dump
// failed; later calls then do nothing.
class DumpFile {
 public:
  explicit DumpFile(int fd) : fd_(fd) {}

  bool ok() const { return ok_; }

  // Reserves `size` bytes at the end; returns their offset.
  uint32_t Reserve(size_t size) {
    const uint32_t at = cursor_;
    Advance(size);
    return at;
  }

  // Appends `size` bytes; returns their offset.
  uint32_t Append(const void* data, size_t size) {
    const uint32_t at = Reserve(size);
    WriteAt(at, data, size);
    return at;
  }

  void WriteAt(uint32_t at, const void* data, size_t size) { PwriteAll(at, data, size); }

  // Pads the cursor to a multiple of `alignment` (zeros).
  void Align(uint32_t alignment) {
    const uint32_t extra = cursor_ % alignment;
    if (extra != 0) Reserve(alignment - extra);
  }

  // Gives the file its full length, so that a reserved tail that was never
  // written still reads as zeros instead of ending the file early.
  void Finish() {
    if (ok_ && ftruncate(fd_, cursor_) != 0) ok_ = false;
  }

 private:
  // Writes `size` bytes at `at`, resuming after interruptions. Any failure
  // marks the dump as failed.
  void PwriteAll(uint32_t at, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    off_t offset = at;
    while (ok_ && size > 0) {
      const ssize_t written = pwrite(fd_, bytes, size, offset);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        ok_ = false;
        break;
      }
      bytes += written;
      size -= static_cast<size_t>(written);
      offset += written;
    }
  }

  void Advance(size_t size) {
    if (size > UINT32_MAX - cursor_) {
      ok_ = false;  // a minidump addresses its contents with 32-bit offsets
      return;
    }
    cursor_ += static_cast<uint32_t>(size);
  }

  int fd_;
  uint32_t cursor_ = 0;
  bool ok_ = true;
};

// Appends a MINIDUMP_STRING: its length in bytes (without the terminator), the
// UTF-16LE text and a terminating zero unit. The text is UTF-8; each invalid
// sequence becomes U+FFFD. Returns the string's offset.
uint32_t AppendString(DumpFile& file, const char* text, size_t length);

// ---- /proc/self/maps ------------------------------------------------------

struct MapsLine {
  uintptr_t start = 0;
  uintptr_t end = 0;
  uint64_t offset = 0;
  uint64_t inode = 0;
  bool readable = false;
  bool executable = false;
  const char* path = nullptr;  // inside the reader's buffer, valid until the next line
  size_t pathLength = 0;
};

// Reads /proc/self/maps line by line with read() into its own buffer.
class MapsReader {
 public:
  MapsReader() : fd_(open("/proc/self/maps", O_RDONLY | O_CLOEXEC)) {}
  ~MapsReader() {
    if (fd_ >= 0) close(fd_);
  }
  MapsReader(const MapsReader&) = delete;
  MapsReader& operator=(const MapsReader&) = delete;

  bool ok() const { return fd_ >= 0; }

  // The next mapping; false at the end or on a read error. Lines that do not
  // parse are skipped.
  bool Next(MapsLine* line) {
    char* text = nullptr;
    size_t length = 0;
    while (NextText(&text, &length)) {
      if (Parse(text, text + length, line)) return true;
    }
    return false;
  }

 private:
  bool NextText(char** text, size_t* length) {
    if (fd_ < 0) return false;
    for (;;) {
      char* const begin = buffer_ + begin_;
      auto* const newline = static_cast<char*>(memchr(begin, '\n', end_ - begin_));
      if (newline != nullptr) {
        *text = begin;
        *length = static_cast<size_t>(newline - begin);
        begin_ = static_cast<size_t>(newline + 1 - buffer_);
        return true;
      }
      memmove(buffer_, begin, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
      // A last line without its newline, or one longer than the buffer (a
      // path is at most PATH_MAX, so only a damaged line): hand it out cut.
      if (eof_ || end_ == sizeof buffer_) {
        if (end_ == 0) return false;
        *text = buffer_;
        *length = end_;
        end_ = 0;
        return true;
      }
      const ssize_t got = read(fd_, buffer_ + end_, sizeof buffer_ - end_);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        eof_ = true;
        continue;
      }
      end_ += static_cast<size_t>(got);
    }
  }

  static bool Hex(const char*& p, const char* end, uint64_t* value) {
    uint64_t result = 0;
    const char* const first = p;
    for (; p < end; ++p) {
      const char c = *p;
      unsigned digit;
      if (c >= '0' && c <= '9')
        digit = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        digit = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        digit = static_cast<unsigned>(c - 'A' + 10);
      else
        break;
      result = result * 16 + digit;
    }
    *value = result;
    return p != first;
  }

  static bool Decimal(const char*& p, const char* end, uint64_t* value) {
    uint64_t result = 0;
    const char* const first = p;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) result = result * 10 + static_cast<unsigned>(*p - '0');
    *value = result;
    return p != first;
  }

  static bool Expect(const char*& p, const char* end, char c) {
    if (p >= end || *p != c) return false;
    ++p;
    return true;
  }

  // "start-end perms offset major:minor inode   path"
  static bool Parse(const char* p, const char* end, MapsLine* line) {
    uint64_t start = 0, stop = 0, offset = 0, major = 0, minor = 0, inode = 0;
    if (!Hex(p, end, &start) || !Expect(p, end, '-') || !Hex(p, end, &stop) || !Expect(p, end, ' '))
      return false;
    if (end - p < 5) return false;
    line->readable = p[0] == 'r';
    line->executable = p[2] == 'x';
    p += 4;
    if (!Expect(p, end, ' ') || !Hex(p, end, &offset) || !Expect(p, end, ' ')) return false;
    if (!Hex(p, end, &major) || !Expect(p, end, ':') || !Hex(p, end, &minor) || !Expect(p, end, ' '))
      return false;
    if (!Decimal(p, end, &inode)) return false;
    while (p < end && *p == ' ') ++p;
    line->start = static_cast<uintptr_t>(start);
    line->end = static_cast<uintptr_t>(stop);
    line->offset = offset;
    line->inode = inode;
    line->path = p;
    line->pathLength = static_cast<size_t>(end - p);
    return true;
  }

  int fd_;
  char buffer_[8192];
  size_t begin_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
};

// One loaded file: its mappings from the first (normally the one at file
// offset 0, holding the ELF header) to the last.
struct ModuleSpan {
  uintptr_t base = 0;
  uintptr_t end = 0;
  uint64_t inode = 0;
  bool executable = false;
  size_t pathLength = 0;
  char path[PATH_MAX];
};

void CopySpan(ModuleSpan* to, const ModuleSpan& from) {
  to->base = from.base;
  to->end = from.end;
  to->inode = from.inode;
  to->executable = from.executable;
  to->pathLength = from.pathLength;
  memcpy(to->path, from.path, from.pathLength);
  to->path[from.pathLength] = '\0';
}

// Joins the mappings of each mapped file into one span and hands out those
// with executable code: the program and its shared libraries. Mapped data
// files (fonts, the locale archive) have no executable mapping and are left
// out, as they are not modules.
class ModuleWalker {
 public:
  bool ok() const { return maps_.ok(); }

  // The next module; false when there are no more.
  bool Next(ModuleSpan* module) {
    MapsLine line;
    while (!done_) {
      if (!maps_.Next(&line)) {
        done_ = true;
        break;
      }
      // Anonymous memory between a module's mappings (its .bss, the heap)
      // neither ends nor extends it; "[stack]", "[vdso]" and the like are not
      // files.
      if (line.pathLength == 0 || line.path[0] != '/' || line.pathLength >= PATH_MAX) continue;
      const bool sameFile = hasOpen_ && line.offset != 0 && line.inode == open_.inode &&
                            line.pathLength == open_.pathLength &&
                            memcmp(line.path, open_.path, line.pathLength) == 0;
      if (sameFile) {
        if (line.end > open_.end) open_.end = line.end;
        open_.executable = open_.executable || line.executable;
        continue;
      }
      const bool emit = hasOpen_ && open_.executable;
      if (emit) CopySpan(module, open_);
      Start(line);
      if (emit) return true;
    }
    if (hasOpen_) {
      hasOpen_ = false;
      if (open_.executable) {
        CopySpan(module, open_);
        return true;
      }
    }
    return false;
  }

 private:
  void Start(const MapsLine& line) {
    hasOpen_ = true;
    open_.base = line.start;
    open_.end = line.end;
    open_.inode = line.inode;
    open_.executable = line.executable;
    open_.pathLength = line.pathLength;
    memcpy(open_.path, line.path, line.pathLength);
    open_.path[line.pathLength] = '\0';
  }

  MapsReader maps_;
  ModuleSpan open_;
  bool hasOpen_ = false;
  bool done_ = false;
};

// A stack pointer that ran past its stack (an overflow) lies in the guard
// below it; the stack mapping then starts at most this far above it.
constexpr uintptr_t kOverflowReach = 64 * 1024;

// The readable mapping that holds the stack pointer, or the one just above
// it after an overflow; false when there is none.
bool FindStackMapping(uintptr_t stackPointer, uintptr_t* start, uintptr_t* end) {
  MapsReader maps;
  MapsLine line;
  bool found = false;
  while (maps.Next(&line)) {
    if (stackPointer >= line.start && stackPointer < line.end) {
      if (!line.readable) continue;  // the guard itself; the stack follows above
      *start = line.start;
      *end = line.end;
      return true;
    }
    if (!found && line.readable && line.start > stackPointer && line.start - stackPointer <= kOverflowReach) {
      *start = line.start;
      *end = line.end;
      found = true;
    }
  }
  return found;
}

// ---- What of the stack a dump keeps ---------------------------------------

// A dump may leave the machine with a bug report, and a thread's stack holds
// whatever the thread was handling: paths, names, text of the user's files,
// in any spelling. So of the stack (and of the vector registers, through
// which strings are copied) a dump keeps only the words a debugger walks the
// stack with: addresses inside the stack itself (saved frame pointers),
// addresses inside a module's code (return addresses) and small numbers
// (counts and flags, which hold one character at most); every other word
// becomes kRemovedWord. Two characters in any spelling (UTF-8, UTF-16,
// UTF-32) already make a word that is none of these, so no piece of text
// survives.
constexpr uint64_t kRemovedWord = 0x0DEFACED0DEFACEDull;
constexpr int64_t kLargestSmallNumber = 4096;
// Executable mappings noted; a process has a few hundred at most. Code
// beyond them loses its return addresses, nothing else.
constexpr size_t kMostCodeRanges = 1024;

struct KeptRanges {
  struct Range {
    uintptr_t start;
    uintptr_t end;
  };
  Range stack{0, 0};
  Range code[kMostCodeRanges];
  size_t codeCount = 0;

  bool Keeps(uint64_t word) const {
    const auto value = static_cast<int64_t>(word);
    if (value >= -kLargestSmallNumber && value <= kLargestSmallNumber) return true;
    if (word >= stack.start && word < stack.end) return true;
    for (size_t i = 0; i < codeCount; ++i) {
      if (word >= code[i].start && word < code[i].end) return true;
    }
    return false;
  }

  // Replaces in place each whole word of `bytes` the dump does not keep;
  // bytes after the last whole word become 0.
  void Clean(uint8_t* bytes, size_t size) const {
    size_t at = 0;
    for (; at + 8 <= size; at += 8) {
      uint64_t word;
      memcpy(&word, bytes + at, 8);
      if (!Keeps(word)) memcpy(bytes + at, &kRemovedWord, 8);
    }
    memset(bytes + at, 0, size - at);
  }
};

// The stack mapping and the executable mappings of the process.
void NoteKeptRanges(uintptr_t stackStart, uintptr_t stackEnd, KeptRanges* kept) {
  kept->stack = {stackStart, stackEnd};
  kept->codeCount = 0;
  MapsReader maps;
  MapsLine line;
  while (kept->codeCount < kMostCodeRanges && maps.Next(&line)) {
    if (line.executable) kept->code[kept->codeCount++] = {line.start, line.end};
  }
}

// ---- UTF-16 strings -------------------------------------------------------

// Decodes one UTF-8 sequence at `p` and moves past it; a malformed, overlong
// or surrogate sequence yields U+FFFD and skips one byte.
char32_t DecodeUtf8(const unsigned char*& p, const unsigned char* end) {
  const unsigned char lead = *p;
  size_t count;
  char32_t value;
  char32_t minimum;
  if (lead < 0x80) {
    ++p;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    count = 1, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    count = 2, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    count = 3, value = lead & 0x07, minimum = 0x10000;
  } else {
    ++p;
    return 0xFFFD;
  }
  if (static_cast<size_t>(end - p) <= count) {
    ++p;
    return 0xFFFD;
  }
  for (size_t i = 1; i <= count; ++i) {
    if ((p[i] & 0xC0) != 0x80) {
      ++p;
      return 0xFFFD;
    }
    value = (value << 6) | (p[i] & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++p;
    return 0xFFFD;
  }
  p += count + 1;
  return value;
}

// Calls `sink` with each UTF-16 unit of the UTF-8 text.
template <typename Sink>
void ForEachUtf16Unit(const char* text, size_t length, Sink sink) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* const end = p + length;
  while (p < end) {
    const char32_t c = DecodeUtf8(p, end);
    if (c >= 0x10000) {
      sink(static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
      sink(static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      sink(static_cast<uint16_t>(c));
    }
  }
}

uint32_t AppendString(DumpFile& file, const char* text, size_t length) {
  uint32_t units = 0;
  ForEachUtf16Unit(text, length, [&units](uint16_t) { ++units; });
  file.Align(4);
  uint8_t chunk[512];
  Packer(chunk, 4).U32(units * 2);
  const uint32_t at = file.Append(chunk, 4);
  size_t used = 0;
  auto put = [&](uint16_t unit) {
    if (used == sizeof chunk) {
      file.Append(chunk, used);
      used = 0;
    }
    chunk[used++] = static_cast<uint8_t>(unit);
    chunk[used++] = static_cast<uint8_t>(unit >> 8);
  };
  ForEachUtf16Unit(text, length, put);
  put(0);
  file.Append(chunk, used);
  return at;
}

// ---- The streams ----------------------------------------------------------

struct Location {
  uint32_t size = 0;
  uint32_t rva = 0;
};

struct StreamEntry {
  uint32_t type = 0;
  Location location;
};

// Parses the leading decimal number of `text` and moves past it and one
// following separator ("6.1.0-18-amd64": 6, then 1, then 0).
uint32_t NextVersionNumber(const char*& text) {
  uint32_t value = 0;
  while (*text >= '0' && *text <= '9') value = value * 10 + static_cast<uint32_t>(*text++ - '0');
  if (*text == '.') ++text;
  return value;
}

uint8_t ProcessorCount() {
  int count = g_processorCount.load(std::memory_order_relaxed);
  if (count <= 0) {
    cpu_set_t set;
    count = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  }
  return static_cast<uint8_t>(count > 255 ? 255 : count);
}

void AppendText(char* to, size_t capacity, size_t& used, const char* text) {
  while (*text != '\0' && used + 1 < capacity) to[used++] = *text++;
  to[used] = '\0';
}

Location WriteSystemInfo(DumpFile& file) {
  struct utsname names;
  const bool haveNames = uname(&names) == 0;
  // The kernel's description stands where Windows keeps its service-pack text.
  char description[sizeof names.sysname + sizeof names.release + sizeof names.version + sizeof names.machine +
                   4];
  size_t used = 0;
  description[0] = '\0';
  if (haveNames) {
    AppendText(description, sizeof description, used, names.sysname);
    AppendText(description, sizeof description, used, " ");
    AppendText(description, sizeof description, used, names.release);
    AppendText(description, sizeof description, used, " ");
    AppendText(description, sizeof description, used, names.version);
    AppendText(description, sizeof description, used, " ");
    AppendText(description, sizeof description, used, names.machine);
  }
  const uint32_t descriptionRva = AppendString(file, description, used);

  uint8_t record[kSystemInfoSize];
  Packer p(record, sizeof record);
  p.U16(kArchitecture);
#if defined(__x86_64__)
  unsigned maxLeaf = 0, vendor[3] = {}, version = 0, features = 0, amdFeatures = 0, unused = 0;
  __get_cpuid(0, &maxLeaf, &vendor[0], &vendor[2], &vendor[1]);
  if (maxLeaf >= 1) __get_cpuid(1, &version, &unused, &unused, &features);
  const bool amd =
      vendor[0] == 0x68747541 && vendor[1] == 0x69746E65 && vendor[2] == 0x444D4163;  // "AuthenticAMD"
  if (amd && __get_cpuid_max(0x80000000, nullptr) >= 0x80000001) {
    __get_cpuid(0x80000001, &unused, &amdFeatures, &unused, &unused);
  }
  unsigned family = (version >> 8) & 0xF;
  unsigned model = (version >> 4) & 0xF;
  const unsigned stepping = version & 0xF;
  if (family == 0xF) family += (version >> 20) & 0xFF;
  if (family == 6 || family >= 0xF) model |= ((version >> 16) & 0xF) << 4;
  p.U16(static_cast<uint16_t>(family));                   // ProcessorLevel
  p.U16(static_cast<uint16_t>((model << 8) | stepping));  // ProcessorRevision
#else
  p.Skip(4);
#endif
  p.U8(ProcessorCount());
  p.U8(0);  // ProductType
  const char* release = haveNames ? names.release : "";
  p.U32(NextVersionNumber(release));  // MajorVersion
  p.U32(NextVersionNumber(release));  // MinorVersion
  p.U32(NextVersionNumber(release));  // BuildNumber
  p.U32(kPlatformLinux);
  p.U32(descriptionRva);  // CSDVersionRva
  p.U16(0);               // SuiteMask
  p.U16(0);               // Reserved2
#if defined(__x86_64__)
  p.U32(vendor[0]);  // X86CpuInfo: VendorId[3]
  p.U32(vendor[1]);
  p.U32(vendor[2]);
  p.U32(version);      // VersionInformation
  p.U32(features);     // FeatureInformation
  p.U32(amdFeatures);  // AMDExtendedCpuFeatures (leaf 0x80000001, ebx)
#endif
  return {static_cast<uint32_t>(sizeof record), file.Append(record, sizeof record)};
}

uint64_t StackPointer(const ucontext_t* context) {
#if defined(__x86_64__)
  return context != nullptr ? static_cast<uint64_t>(context->uc_mcontext.gregs[REG_RSP]) : 0;
#else
  (void)context;
  return 0;
#endif
}

// The thread's registers as an AMD64 CONTEXT record. Returns where it lies;
// empty when there are no registers to record. The general registers stay
// whole; the x87 and vector registers keep only what `kept` keeps.
Location WriteContext(DumpFile& file, const ucontext_t* context, const KeptRanges& kept) {
#if defined(__x86_64__)
  if (context == nullptr) return {};
  uint8_t record[kContextSize];
  Packer p(record, sizeof record);
  const greg_t* const g = context->uc_mcontext.gregs;
  const _libc_fpstate* const fp = context->uc_mcontext.fpregs;
  auto reg = [g](int index) { return static_cast<uint64_t>(g[index]); };
  p.Skip(6 * 8);  // P1Home .. P6Home
  p.U32(kContextFlags);
  p.U32(fp != nullptr ? fp->mxcsr : 0);
  // The kernel packs cs, gs, fs and ss into one word; ds and es are unused in
  // 64-bit user mode and stay 0.
  const uint64_t segments = reg(REG_CSGSFS);
  p.U16(static_cast<uint16_t>(segments));        // SegCs
  p.U16(0);                                      // SegDs
  p.U16(0);                                      // SegEs
  p.U16(static_cast<uint16_t>(segments >> 32));  // SegFs
  p.U16(static_cast<uint16_t>(segments >> 16));  // SegGs
  p.U16(static_cast<uint16_t>(segments >> 48));  // SegSs
  p.U32(static_cast<uint32_t>(reg(REG_EFL)));
  p.Skip(6 * 8);  // Dr0 .. Dr3, Dr6, Dr7
  p.U64(reg(REG_RAX));
  p.U64(reg(REG_RCX));
  p.U64(reg(REG_RDX));
  p.U64(reg(REG_RBX));
  p.U64(reg(REG_RSP));
  p.U64(reg(REG_RBP));
  p.U64(reg(REG_RSI));
  p.U64(reg(REG_RDI));
  p.U64(reg(REG_R8));
  p.U64(reg(REG_R9));
  p.U64(reg(REG_R10));
  p.U64(reg(REG_R11));
  p.U64(reg(REG_R12));
  p.U64(reg(REG_R13));
  p.U64(reg(REG_R14));
  p.U64(reg(REG_R15));
  p.U64(reg(REG_RIP));
  // FltSave has the FXSAVE layout, which is what the kernel saved; the vector
  // and debug-control parts that follow stay 0. Its control words stay; its
  // eight x87 and sixteen XMM registers (bytes 32 to 415) are cleaned.
  if (fp != nullptr) {
    p.Raw(fp, sizeof *fp);
    constexpr size_t kFltSave = 0x100, kRegisterFile = 32, kRegisterFileEnd = 416;
    kept.Clean(record + kFltSave + kRegisterFile, kRegisterFileEnd - kRegisterFile);
  }
  return {static_cast<uint32_t>(sizeof record), file.Append(record, sizeof record)};
#else
  (void)file;
  (void)context;
  (void)kept;
  return {};
#endif
}

// The stack from just below the stack pointer (or from the start of the
// stack after an overflow) up to the end of what the thread has used, capped;
// empty when no stack mapping is found. The used stack ends at the thread's
// noted top, or, on the main thread, where the process's arguments and
// environment begin: neither they nor a thread's private storage belong in a
// dump that may be sent to the maker.
struct MemoryRange {
  uint64_t start = 0;
  Location location;
};

uintptr_t UsedStackEnd(uintptr_t stackPointer, uintptr_t mappingStart, uintptr_t mappingEnd) {
  const uintptr_t noted = t_stackTop;
  if (noted > stackPointer && noted > mappingStart && noted <= mappingEnd) return noted;
  const uintptr_t mainStart = reinterpret_cast<uintptr_t>(__libc_stack_end);
  if (mainStart > mappingStart && mainStart <= mappingEnd) return mainStart;
  return mappingEnd;
}

// Appends that stack, cleaned by `kept` (KeptRanges), a page at a time
// through a buffer of the writer's own; `mappingStart` and `mappingEnd` are
// the readable mapping that holds it (FindStackMapping), both 0 when none.
MemoryRange WriteStack(DumpFile& file, uint64_t stackPointer, uintptr_t mappingStart, uintptr_t mappingEnd,
                       const KeptRanges& kept) {
  MemoryRange range;
  range.start = stackPointer;
  if (stackPointer == 0 || mappingEnd <= mappingStart) return range;
  const uintptr_t usedEnd = UsedStackEnd(stackPointer, mappingStart, mappingEnd) & ~uintptr_t{7};
  const uintptr_t start =
      (stackPointer >= mappingStart + kRedZone ? stackPointer - kRedZone : mappingStart) & ~uintptr_t{7};
  if (usedEnd <= start) return range;
  const uintptr_t end = usedEnd - start > kStackCap ? start + kStackCap : usedEnd;
  range.start = start;
  range.location.size = static_cast<uint32_t>(end - start);
  range.location.rva = file.Reserve(end - start);
  uint8_t page[4096];
  for (uintptr_t at = start; at < end;) {
    const size_t count = end - at < sizeof page ? end - at : sizeof page;
    memcpy(page, reinterpret_cast<const void*>(at), count);
    kept.Clean(page, count);
    file.WriteAt(range.location.rva + static_cast<uint32_t>(at - start), page, count);
    at += count;
  }
  return range;
}

Location WriteThreadList(DumpFile& file, uint32_t threadId, const MemoryRange& stack,
                         const Location& context) {
  uint8_t record[4 + kThreadSize];
  Packer p(record, sizeof record);
  p.U32(1);  // NumberOfThreads
  p.U32(threadId);
  p.U32(0);  // SuspendCount
  p.U32(0);  // PriorityClass
  p.U32(0);  // Priority
  p.U64(0);  // Teb
  p.U64(stack.start);
  p.U32(stack.location.size);
  p.U32(stack.location.rva);
  p.U32(context.size);
  p.U32(context.rva);
  return {static_cast<uint32_t>(sizeof record), file.Append(record, sizeof record)};
}

// The stack again as a memory range: tools that read memory only through the
// memory list find it there.
Location WriteMemoryList(DumpFile& file, const MemoryRange& stack) {
  uint8_t record[4 + kMemoryDescriptorSize];
  Packer p(record, sizeof record);
  p.U32(stack.location.size != 0 ? 1 : 0);
  p.U64(stack.start);
  p.U32(stack.location.size);
  p.U32(stack.location.rva);
  const size_t size = stack.location.size != 0 ? sizeof record : 4;
  return {static_cast<uint32_t>(size), file.Append(record, size)};
}

Location WriteException(DumpFile& file, uint32_t threadId, const MinidumpCrash& crash,
                        const Location& context) {
  uint8_t record[kExceptionStreamSize];
  Packer p(record, sizeof record);
  p.U32(threadId);
  p.U32(0);  // alignment
  p.U32(crash.exceptionCode);
  p.U32(0);  // ExceptionFlags
  p.U64(0);  // ExceptionRecord: no nested record
  p.U64(crash.exceptionAddress);
  const uint32_t count = crash.parameterCount <= 2 ? crash.parameterCount : 2;
  p.U32(count);
  p.U32(0);  // alignment
  for (uint32_t i = 0; i < 15; ++i) p.U64(i < count ? crash.parameters[i] : 0);
  p.U32(context.size);
  p.U32(context.rva);
  return {static_cast<uint32_t>(sizeof record), file.Append(record, sizeof record)};
}

Location WriteMiscInfo(DumpFile& file) {
  uint8_t record[kMiscInfoSize];
  Packer p(record, sizeof record);
  p.U32(kMiscInfoSize);
  p.U32(kMiscProcessIdValid);
  p.U32(static_cast<uint32_t>(getpid()));
  return {static_cast<uint32_t>(sizeof record), file.Append(record, sizeof record)};
}

// The module list. Its array is reserved from a first count of the modules
// and filled in a second walk, each name appended after it as it comes; a
// module loaded between the walks is left out, one unloaded shortens the list.
Location WriteModuleList(DumpFile& file) {
  ModuleSpan module;
  uint32_t counted = 0;
  {
    ModuleWalker walker;
    if (!walker.ok()) return {};
    while (walker.Next(&module)) ++counted;
  }
  file.Align(4);
  const uint32_t listRva = file.Reserve(4 + size_t{counted} * kModuleSize);
  uint32_t written = 0;
  ModuleWalker walker;
  while (written < counted && walker.Next(&module)) {
    const uint32_t nameRva = AppendString(file, module.path, module.pathLength);
    const uint64_t size = module.end - module.base;
    uint8_t record[kModuleSize];
    Packer p(record, sizeof record);
    p.U64(module.base);
    p.U32(size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size));
    p.U32(0);  // CheckSum
    p.U32(0);  // TimeDateStamp
    p.U32(nameRva);
    // VersionInfo (absent), CvRecord, MiscRecord and the reserved fields stay 0.
    file.WriteAt(listRva + 4 + written * static_cast<uint32_t>(kModuleSize), record, sizeof record);
    ++written;
  }
  uint8_t count[4];
  Packer(count, sizeof count).U32(written);
  file.WriteAt(listRva, count, sizeof count);
  return {static_cast<uint32_t>(4 + size_t{written} * kModuleSize), listRva};
}

// Creates the dump file new, replacing an older one of the same name (two
// dumps within one second). O_EXCL after the unlink means a link planted in
// its place is never followed.
int CreateDumpFile(const char* path) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      // The umask may have taken more away; the dump is the user's alone.
      if (fchmod(fd, 0600) != 0) {
        close(fd);
        unlink(path);
        return -1;
      }
      return fd;
    }
    if (errno != EEXIST || attempt > 0 || unlink(path) != 0) return -1;
  }
  return -1;
}

}  // namespace

void PrepareMinidumpWriter() {
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  if (count > 0)
    g_processorCount.store(static_cast<int>(count > INT_MAX ? INT_MAX : count), std::memory_order_relaxed);
}

void NoteStackOfThisThread() {
  // The main thread's end is __libc_stack_end; what the C library reports
  // for it reaches up into the environment strings.
  if (gettid() == getpid()) return;
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
  void* bottom = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&attributes, &bottom, &size) == 0) {
    t_stackTop = reinterpret_cast<uintptr_t>(bottom) + size;
  }
  pthread_attr_destroy(&attributes);
}

bool WriteMinidump(const char* path, const MinidumpCrash& crash) {
  const int fd = CreateDumpFile(path);
  if (fd < 0) return false;

  // Without a signal's context, the registers and stack are the caller's own.
  ucontext_t own;
  const ucontext_t* context = crash.context;
  if (context == nullptr) {
    memset(&own, 0, sizeof own);
    if (getcontext(&own) == 0) context = &own;
  }

  const uint32_t threadId = static_cast<uint32_t>(gettid());
  DumpFile file(fd);
  StreamEntry streams[6];
  const uint32_t streamCount = crash.hasException ? 6 : 5;
  const uint32_t directoryRva = file.Reserve(kHeaderSize) + static_cast<uint32_t>(kHeaderSize);
  file.Reserve(streamCount * kDirectoryEntrySize);

  uint32_t n = 0;
  streams[n++] = {kSystemInfoStream, WriteSystemInfo(file)};
  streams[n++] = {kMiscInfoStream, WriteMiscInfo(file)};
  const uint64_t stackPointer = StackPointer(context);
  uintptr_t mappingStart = 0, mappingEnd = 0;
  if (stackPointer == 0 || !FindStackMapping(stackPointer, &mappingStart, &mappingEnd)) mappingStart = mappingEnd = 0;
  KeptRanges kept;
  NoteKeptRanges(mappingStart, mappingEnd, &kept);
  const Location contextLocation = WriteContext(file, context, kept);
  const MemoryRange stack = WriteStack(file, stackPointer, mappingStart, mappingEnd, kept);
  streams[n++] = {kThreadListStream, WriteThreadList(file, threadId, stack, contextLocation)};
  streams[n++] = {kMemoryListStream, WriteMemoryList(file, stack)};
  if (crash.hasException)
    streams[n++] = {kExceptionStream, WriteException(file, threadId, crash, contextLocation)};
  streams[n++] = {kModuleListStream, WriteModuleList(file)};

  uint8_t directory[6 * kDirectoryEntrySize];
  Packer d(directory, sizeof directory);
  for (uint32_t i = 0; i < n; ++i) {
    d.U32(streams[i].type);
    d.U32(streams[i].location.size);
    d.U32(streams[i].location.rva);
  }
  file.WriteAt(directoryRva, directory, n * kDirectoryEntrySize);

  uint8_t header[kHeaderSize];
  Packer h(header, sizeof header);
  h.U32(kSignature);
  h.U32(kVersion);
  h.U32(n);
  h.U32(directoryRva);
  h.U32(0);  // CheckSum
  h.U32(static_cast<uint32_t>(time(nullptr)));
  h.U64(kDumpFlags);
  file.WriteAt(0, header, sizeof header);
  file.Finish();

  bool ok = file.ok();
  if (close(fd) != 0) ok = false;
  if (!ok) unlink(path);
  return ok;
}

bool FindModuleOfAddress(uintptr_t address, char* path, size_t capacity, uintptr_t* base) {
  ModuleWalker walker;
  ModuleSpan module;
  while (walker.Next(&module)) {
    if (address < module.base || address >= module.end) continue;
    if (capacity > 0) {
      const size_t length = module.pathLength < capacity - 1 ? module.pathLength : capacity - 1;
      memcpy(path, module.path, length);
      path[length] = '\0';
    }
    *base = module.base;
    return true;
  }
  return false;
}

}  // namespace app
