#include "archive/pstwrite/pst_writer_launcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "enginecore/engine_folders.h"
#include "enginecore/whole_files.h"
#include "enginecore/pdf_renderer.h"
#include "archive/source/seh_guard.h"
#include "pstformat/manifest_names.h"
#include "platform/file_io.h"
#include "platform/process.h"
#include "platform/path_text.h"

namespace tovrin {
namespace {

// Candidates below the program's folder, in order of preference.
constexpr const wchar_t* kWriterCandidates[] = {
    L"/tools/pst_writer",
    L"/../../distrib/tools/pst_writer",
};
constexpr const wchar_t* kSeedCandidates[] = {
    L"/tools/seed_empty.pst",
    L"/tools/seed.pst",
    L"/tools/seed_fixture.pst",
};

// The texts name the program by its real file name.
constexpr char kWriterNotFoundSearch[] = "pst_writer not found. Looked in: ";
constexpr char kWriterNotFoundPath[] = "pst_writer not found: ";
constexpr char kQuarantineHint[] = ". If the file was there before, check the antivirus quarantine.";
constexpr char kSeedNotFoundSearch[] = "Seed PST not found. Looked in: ";
constexpr char kSeedNotFoundPath[] = "Seed PST not found: ";
constexpr char kManifestMissing[] = "Manifest JSON not found.";
constexpr char kOutputEmpty[] = "Output PST path is empty.";
constexpr char kOutputFolderFailed[] = "Unable to create output directory for PST.";
constexpr char kPipeFailed[] = "CreatePipe failed for pst_writer.";
constexpr char kStartFailed[] = "CreateProcess failed for pst_writer.";
constexpr char kExitedWithCode[] = "pst_writer exited with code ";
constexpr char kNoOutputCreated[] = "pst_writer reported success but did not create the output PST.";
constexpr char kChunkFinalizeFailed[] = "Cannot finalize output PST chunk.";
constexpr char kRollBackFailed[] = "the previous output could not be restored after the failed run";

// The writer's undo journal (pstformat/ndb/file_io.h, UndoJournal):
// "PSTWUNDO", the seed's size, device and inode before the run; then entries
// of offset, length, reserved, FNV-1a 64 of the bytes, and the old bytes.
constexpr char kJournalMagic[8] = {'P', 'S', 'T', 'W', 'U', 'N', 'D', 'O'};
constexpr size_t kJournalHeadSize = 32;
constexpr size_t kJournalEntryHeadSize = 24;

uint64_t LoadLe(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

uint64_t Fnv1a64(const std::vector<uint8_t>& bytes) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (uint8_t c : bytes) h = (h ^ c) * 0x100000001B3ull;
  return h;
}

bool ReadExactly(int fd, uint64_t offset, void* data, size_t size) {
  auto* p = static_cast<uint8_t*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool WriteExactly(int fd, uint64_t offset, const uint8_t* p, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Closes a descriptor on every way out.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// platform::RunProcess starts its start-error text with this when the pipe,
// not the program, was the problem.
constexpr char kPipeStartErrorPrefix[] = "cannot create a pipe";

std::string Narrow(const std::wstring& path) { return platform::NarrowPath(path); }

bool PathExists(const std::wstring& path) { return platform::PathExists(Narrow(path)); }

std::wstring JoinCandidates(const std::wstring& exeFolder, const wchar_t* const* begin,
                            const wchar_t* const* end) {
  std::wstring out;
  for (const wchar_t* const* c = begin; c != end; ++c) {
    if (!out.empty()) out += L" | ";
    out += exeFolder + *c;
  }
  return out;
}

std::wstring FindIn(const char* envName, const std::wstring& exeFolder, const wchar_t* const* begin,
                    const wchar_t* const* end) {
  if (std::wstring fromEnv = GetEnvironmentPath(envName); !fromEnv.empty()) return fromEnv;
  for (const wchar_t* const* c = begin; c != end; ++c) {
    if (std::wstring found = ResolveExistingPath(exeFolder + *c); !found.empty()) return found;
  }
  return {};
}

// The exit code as the writer's caller reports it. A writer ended by a fault
// signal reports the exception code that signal stands for (a crash reads as
// 3221225477, as it always has); other signals read as the shell shows them.
// 1 when nothing could be learned.
uint32_t ExitCodeOf(const platform::ProcessResult& result) {
  if (result.signal != 0) {
    if (const uint32_t code = ExceptionCodeForSignal(result.signal); code != 0) return code;
    return 128u + static_cast<uint32_t>(result.signal);
  }
  if (result.exitCode < 0) return 1;
  return static_cast<uint32_t>(result.exitCode);
}

void TrimTrailingLineEnds(std::string& text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
}

void RealSleep(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

}  // namespace

std::wstring NormaliseSlashes(std::wstring path) {
  for (wchar_t& c : path) {
    if (c == L'\\') c = L'/';
  }
  return path;
}

std::wstring ResolveExistingPath(const std::wstring& path) {
  if (path.empty()) return {};
  std::wstring full = path;
  if (full.front() != L'/') {
    char* cwd = getcwd(nullptr, 0);
    if (cwd == nullptr) return {};
    full = platform::WidenPath(cwd) + L"/" + full;
    std::free(cwd);
  }
  full = NormalizePathText(full);
  if (full.size() >= kPstWriterPathLimit || !PathExists(full)) return {};
  return full;
}

std::wstring GetEnvironmentPath(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return {};
  const std::wstring wide = platform::WidenPath(value);
  if (wide.size() >= kPstWriterPathLimit) return {};
  return ResolveExistingPath(wide);
}

std::wstring FindPstWriterExeFrom(const std::wstring& exeFolder) {
  return FindIn(kPstWriterExeEnv, exeFolder, std::begin(kWriterCandidates), std::end(kWriterCandidates));
}

std::wstring FindSeedPstFrom(const std::wstring& exeFolder) {
  return FindIn(kPstWriterSeedEnv, exeFolder, std::begin(kSeedCandidates), std::end(kSeedCandidates));
}

std::wstring DescribePstWriterSearchFrom(const std::wstring& exeFolder) {
  return JoinCandidates(exeFolder, std::begin(kWriterCandidates), std::end(kWriterCandidates));
}

std::wstring DescribeSeedSearchFrom(const std::wstring& exeFolder) {
  return JoinCandidates(exeFolder, std::begin(kSeedCandidates), std::end(kSeedCandidates));
}

std::wstring FindPstWriterExe() { return FindPstWriterExeFrom(GetExeFolder()); }
std::wstring FindSeedPst() { return FindSeedPstFrom(GetExeFolder()); }
std::wstring DescribePstWriterSearch() { return DescribePstWriterSearchFrom(GetExeFolder()); }
std::wstring DescribeSeedSearch() { return DescribeSeedSearchFrom(GetExeFolder()); }

namespace {

bool CheckWriterProgram(const std::wstring& writer, std::string& error) {
  if (writer.empty()) {
    error = kWriterNotFoundSearch + Narrow(DescribePstWriterSearch()) + kQuarantineHint;
    return false;
  }
  if (!PathExists(writer)) {
    error = kWriterNotFoundPath + Narrow(writer) + kQuarantineHint;
    return false;
  }
  return true;
}

}  // namespace

bool CheckPstWriter(const std::wstring& writerPath, const std::wstring& seedPath, std::string& error) {
  const std::wstring writer = NormaliseSlashes(writerPath);
  const std::wstring seed = NormaliseSlashes(seedPath);
  if (!CheckWriterProgram(writer, error)) return false;
  if (seed.empty()) {
    error = kSeedNotFoundSearch + Narrow(DescribeSeedSearch()) + ".";
    return false;
  }
  if (!PathExists(seed)) {
    error = kSeedNotFoundPath + Narrow(seed) + ".";
    return false;
  }
  return true;
}

std::vector<std::string> BuildPstWriterArguments(const PstWriterRequest& request) {
  std::string writer = Narrow(request.writer);
  if (!writer.empty() && writer.front() != '/') writer = "./" + writer;
  return {writer, "--manifest", Narrow(request.manifest), "--seed", Narrow(request.seed),
          "--out", Narrow(request.output)};
}

bool RunPstWriter(const PstWriterRequest& request, std::string& output, std::string& error) {
  return RunPstWriter(request, output, error, RealSleep);
}

bool RunPstWriter(const PstWriterRequest& original, std::string& output, std::string& error,
                  const PstWriterSleep& sleep) {
  output.clear();
  error.clear();
  PstWriterRequest request{NormaliseSlashes(original.manifest), NormaliseSlashes(original.seed),
                           NormaliseSlashes(original.output), NormaliseSlashes(original.writer)};
  // The seed of a run started ahead is the output of the run before it,
  // which may not be there before that run has ended: the writer finds it
  // missing after its go.
  const bool seedLater = original.goFd >= 0 && !request.seed.empty();
  if (seedLater ? !CheckWriterProgram(request.writer, error) : !CheckPstWriter(request.writer, request.seed, error)) {
    return false;
  }
  if (!PathExists(request.manifest)) {
    error = kManifestMissing;
    return false;
  }
  if (request.output.empty()) {
    error = kOutputEmpty;
    return false;
  }
  if (const size_t slash = request.output.rfind(L'/'); slash != std::wstring::npos) {
    // An output directly in the file-system root has "/" as its folder.
    const std::wstring folder = slash == 0 ? std::wstring(L"/") : request.output.substr(0, slash);
    if (!EnsureDirectory(folder)) {
      error = kOutputFolderFailed;
      return false;
    }
  }

  const std::vector<std::string> arguments = BuildPstWriterArguments(request);
  const std::string outputPath = Narrow(request.output);
  platform::ProcessOptions options;  // no time limit; standard error joins standard output
  // Said either way: a value inherited from our own environment must never
  // let the writer change a seed that is not the caller's to give away, nor
  // keep an ungated writer waiting for a go nobody gives.
  options.extraEnvironment.push_back(std::string(manifest::kTakeOverSeedEnv) + (original.takeOverSeed ? "=1" : "=0"));
  const std::string waitGo = std::string(manifest::kWaitGoEnv) + "=";
  bool gated = original.goFd >= 0;
  options.extraEnvironment.push_back(waitGo + (gated ? "1" : "0"));
  options.stdinFd = original.goFd;
  int delayMs = kPstWriterFirstRetryDelayMs;
  for (;;) {
    output.clear();
    std::remove(outputPath.c_str());  // a missing file is fine
    platform::ProcessResult run = platform::RunProcess(arguments, options);
    if (!run.started) {
      error = run.startError.rfind(kPipeStartErrorPrefix, 0) == 0 ? kPipeFailed : kStartFailed;
      return false;
    }
    output = std::move(run.output);
    TrimTrailingLineEnds(output);
    const uint32_t exitCode = ExitCodeOf(run);
    if (gated && exitCode == static_cast<uint32_t>(manifest::kWriterGivenUpExit)) {
      // It touched nothing: there is neither a journal to roll back nor a
      // failure to repeat or report.
      error = kPstWriterGivenUp;
      return false;
    }
    // A gated writer that fails before its gate still waits there before it
    // says so: a failure worth repeating came after the go, and the repeat
    // may start at once.
    if (gated) {
      gated = false;
      options.extraEnvironment.back() = waitGo + "0";
      options.stdinFd = -1;
    }
    if (exitCode != 0 && original.takeOverSeed && !RollBackTakenOverSeed(request.seed, request.output)) {
      // The seed is in the middle of a change: another run on it could only
      // make things worse.
      error = kExitedWithCode + std::to_string(exitCode) + ": " + kRollBackFailed;
      if (!output.empty()) error += ": " + output;
      return false;
    }
    if (exitCode == static_cast<uint32_t>(manifest::kWriterNoSpaceExit)) {
      error = kPstWriterNoSpace + output;
      return false;
    }
    if (exitCode != 0) {
      if (output.find(kPstWriterTransientMarker) != std::string::npos &&
          delayMs < kPstWriterRetryDelayLimitMs) {
        if (sleep) sleep(delayMs);
        delayMs += kPstWriterRetryDelayStepMs;
        continue;
      }
      error = kExitedWithCode + std::to_string(exitCode);
      if (!output.empty()) error += ": " + output;
      return false;
    }
    if (!PathExists(request.output)) {
      error = kNoOutputCreated;
      return false;
    }
    return true;
  }
}

bool NoSpaceIn(std::string_view error, std::string_view folder) {
  if (!error.starts_with(kPstWriterNoSpace) || folder.empty()) return false;
  // The writer names the file it could not write in quotes: one lying in
  // the folder itself.
  std::string quoted = "'";
  quoted += folder;
  if (quoted.back() != '/') quoted += '/';
  for (size_t at = error.find(quoted); at != std::string_view::npos; at = error.find(quoted, at + 1)) {
    const size_t name = at + quoted.size();
    const size_t end = error.find('\'', name);
    if (end != std::string_view::npos && end > name && error.substr(name, end - name).find('/') == std::string_view::npos) {
      return true;
    }
  }
  return false;
}

bool MoveFileReplacing(const std::wstring& from, const std::wstring& to) {
  const std::string source = Narrow(from);
  const std::string target = Narrow(to);
  struct stat a {}, b{};
  if (::stat(source.c_str(), &a) == 0 && ::stat(target.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
      a.st_ino == b.st_ino) {
    return ::unlink(source.c_str()) == 0;
  }
  if (std::rename(source.c_str(), target.c_str()) == 0) return true;
  if (errno != EXDEV) return false;
  if (!CopyFileOverwrite(from, to)) return false;
  std::remove(source.c_str());
  return true;
}

bool RollBackTakenOverSeed(const std::wstring& seedPath, const std::wstring& outputPath) {
  const std::string journal = Narrow(NormaliseSlashes(outputPath)) + manifest::kTakeOverJournalSuffix;
  const std::string seed = Narrow(NormaliseSlashes(seedPath));
  const Descriptor in{::open(journal.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  if (in.fd < 0) return errno == ENOENT;
  struct stat js {};
  uint8_t head[kJournalHeadSize];
  if (::fstat(in.fd, &js) != 0 || !S_ISREG(js.st_mode)) return false;
  const auto size = static_cast<uint64_t>(js.st_size);
  if (size < kJournalHeadSize || !ReadExactly(in.fd, 0, head, sizeof head) ||
      std::memcmp(head, kJournalMagic, sizeof kJournalMagic) != 0) {
    // Begun but never written: the run stopped before it changed anything.
    return ::unlink(journal.c_str()) == 0;
  }
  const Descriptor out{::open(seed.c_str(), O_RDWR | O_CLOEXEC)};
  struct stat ss {};
  if (out.fd < 0 || ::fstat(out.fd, &ss) != 0) return false;
  // A journal of another file is not this seed's to apply.
  if (LoadLe(head + 16, 8) != static_cast<uint64_t>(ss.st_dev) ||
      LoadLe(head + 24, 8) != static_cast<uint64_t>(ss.st_ino)) {
    return false;
  }
  const uint64_t baseSize = LoadLe(head + 8, 8);
  for (uint64_t at = kJournalHeadSize; at + kJournalEntryHeadSize <= size;) {
    uint8_t e[kJournalEntryHeadSize];
    if (!ReadExactly(in.fd, at, e, sizeof e)) return false;
    const uint64_t offset = LoadLe(e, 8);
    const uint64_t length = LoadLe(e + 8, 4);
    if (at + sizeof e + length > size) break;  // torn: its range was never overwritten
    std::vector<uint8_t> old(static_cast<size_t>(length));
    if (!ReadExactly(in.fd, at + sizeof e, old.data(), old.size())) return false;
    if (Fnv1a64(old) != LoadLe(e + 16, 8) || offset + length > baseSize) break;
    if (!WriteExactly(out.fd, offset, old.data(), old.size())) return false;
    at += sizeof e + length;
  }
  if (::ftruncate(out.fd, static_cast<off_t>(baseSize)) != 0 || ::fsync(out.fd) != 0) return false;
  return ::unlink(journal.c_str()) == 0;
}

bool RunPstWriterChunk(const std::wstring& manifest, bool laterChunk, const std::wstring& output,
                       const std::wstring& chunkOutput, const std::wstring& seed,
                       const std::wstring& writer, std::string& error) {
  const PstWriterRequest request{manifest, laterChunk ? output : seed, laterChunk ? chunkOutput : output,
                                 writer, laterChunk};
  std::string dropped;
  if (!RunPstWriter(request, dropped, error)) return false;
  if (laterChunk && !MoveFileReplacing(NormaliseSlashes(chunkOutput), NormaliseSlashes(output))) {
    error = kChunkFinalizeFailed;
    return false;
  }
  return true;
}

}  // namespace tovrin
