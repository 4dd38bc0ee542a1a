/*
 * Finds the external PST writer and its seed PST, checks that they exist, and runs the writer as a
 * child process that builds an output PST from a manifest and a seed. Each lookup takes a path
 * from an environment variable first, then the first existing candidate below the program's
 * folder. The Describe functions list those candidates for error texts. RunPstWriter normalises
 * the request's slashes, validates writer, seed, manifest and output, and creates the output's
 * folder. It then runs the writer, retrying with a growing delay while the writer's output carries
 * the transient marker. RunPstWriterChunk chains runs so that each later chunk extends the output
 * written so far.
 */
#include "archive/internal/pst_writer_launcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "enginecore/engine_utils.h"
#include "archive/internal/seh_guard.h"
#include "platform/file_io.h"
#include "platform/process.h"

namespace tovrin {
namespace {

// Candidates below the program's folder, in order of preference.
constexpr const wchar_t* kWriterCandidates[] = {
    L"/tools/pst_writer",
    L"/../../distrib/tools/pst_writer",
};
// Tried in this order, after the environment variable; the first that exists is used.
constexpr const wchar_t* kSeedCandidates[] = {
    L"/tools/seed_empty.pst",
    L"/tools/seed.pst",
    L"/tools/seed_fixture.pst",
};

// The texts name the program by its real file name.
constexpr char kWriterNotFoundSearch[] = "pst_writer not found. Looked in: ";
constexpr char kWriterNotFoundPath[] = "pst_writer not found: ";
// Appended only to the two writer-not-found texts; the seed texts end with a plain full stop
// instead.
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

// platform::RunProcess starts its start-error text with this when the pipe,
// not the program, was the problem.
constexpr char kPipeStartErrorPrefix[] = "cannot create a pipe";

// Converts to UTF-8 because the platform file and process calls used here take narrow strings.
std::string Narrow(const std::wstring& path) { return WideToUtf8(path); }

bool PathExists(const std::wstring& path) { return platform::PathExists(Narrow(path)); }

// Lists every candidate, whether it exists or not, joined by " | "; with folder "/opt/app" the
// writer list reads "/opt/app/tools/pst_writer | /opt/app/../../distrib/tools/pst_writer".
std::wstring JoinCandidates(const std::wstring& exeFolder, const wchar_t* const* begin,
                            const wchar_t* const* end) {
  std::wstring out;
  for (const wchar_t* const* c = begin; c != end; ++c) {
    if (!out.empty()) out += L" | ";
    out += exeFolder + *c;
  }
  return out;
}

// A set environment variable that resolves to an existing path wins outright; one that is unset,
// too long or names nothing existing falls back to the candidates. Empty when nothing exists.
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
  // A signal outranks the exit code; when no exception code is mapped, signal 15 reads as 143.
  if (result.signal != 0) {
    if (const uint32_t code = ExceptionCodeForSignal(result.signal); code != 0) return code;
    return 128u + static_cast<uint32_t>(result.signal);
  }
  // A negative exit code carries no usable status, so it reads as failure code 1.
  if (result.exitCode < 0) return 1;
  return static_cast<uint32_t>(result.exitCode);
}

// Only the end is trimmed, so "bad seed\r\n" becomes "bad seed" in the error text while inner line
// breaks stay.
void TrimTrailingLineEnds(std::string& text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
}

void RealSleep(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

}  // namespace

// Turns every backslash into a forward slash, so "out\a.pst" becomes "out/a.pst"; the argument is
// taken by value and returned changed.
std::wstring NormaliseSlashes(std::wstring path) {
  for (wchar_t& c : path) {
    if (c == L'\\') c = L'/';
  }
  return path;
}

// Relative paths are made absolute against the working directory before normalising, e.g.
// "tools/x" in "/home/u" becomes "/home/u/tools/x". Empty when the input is empty, the working
// directory cannot be read, the result reaches kPstWriterPathLimit or nothing exists there.
std::wstring ResolveExistingPath(const std::wstring& path) {
  if (path.empty()) return {};
  std::wstring full = path;
  if (full.front() != L'/') {
    // With a null buffer and size 0, getcwd allocates the buffer itself, which is why it is
    // released with free below.
    char* cwd = getcwd(nullptr, 0);
    if (cwd == nullptr) return {};
    full = Utf8ToWide(cwd) + L"/" + full;
    std::free(cwd);
  }
  full = NormalizePathText(full);
  if (full.size() >= kPstWriterPathLimit || !PathExists(full)) return {};
  return full;
}

// An unset variable gives empty; the length limit is checked on the raw value and again on the
// resolved path.
std::wstring GetEnvironmentPath(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return {};
  const std::wstring wide = Utf8ToWide(value);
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

// These forms search from the running program's folder.
std::wstring FindPstWriterExe() { return FindPstWriterExeFrom(GetExeFolder()); }
std::wstring FindSeedPst() { return FindSeedPstFrom(GetExeFolder()); }
std::wstring DescribePstWriterSearch() { return DescribePstWriterSearchFrom(GetExeFolder()); }
std::wstring DescribeSeedSearch() { return DescribeSeedSearchFrom(GetExeFolder()); }

// Checks the writer before the seed. An empty path means the search found nothing, so the text
// lists every place searched; a non-empty path that is missing is named itself.
bool CheckPstWriter(const std::wstring& writerPath, const std::wstring& seedPath, std::string& error) {
  const std::wstring writer = NormaliseSlashes(writerPath);
  const std::wstring seed = NormaliseSlashes(seedPath);
  if (writer.empty()) {
    error = kWriterNotFoundSearch + Narrow(DescribePstWriterSearch()) + kQuarantineHint;
    return false;
  }
  if (!PathExists(writer)) {
    error = kWriterNotFoundPath + Narrow(writer) + kQuarantineHint;
    return false;
  }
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

// Arguments go in the order writer, --manifest, --seed, --out; a relative writer gets "./", so
// "tools/pst_writer" becomes "./tools/pst_writer", while an absolute or empty one is left as is.
std::vector<std::string> BuildPstWriterArguments(const PstWriterRequest& request) {
  std::string writer = Narrow(request.writer);
  if (!writer.empty() && writer.front() != '/') writer = "./" + writer;
  return {writer, "--manifest", Narrow(request.manifest), "--seed", Narrow(request.seed),
          "--out", Narrow(request.output)};
}

// Waits between retries with a real thread sleep; the other overload lets the caller supply the
// wait.
bool RunPstWriter(const PstWriterRequest& request, std::string& output, std::string& error) {
  return RunPstWriter(request, output, error, RealSleep);
}

bool RunPstWriter(const PstWriterRequest& original, std::string& output, std::string& error,
                  const PstWriterSleep& sleep) {
  output.clear();
  error.clear();
  // Works on a copy with backslashes turned to slashes; the caller's request is left unchanged.
  PstWriterRequest request{NormaliseSlashes(original.manifest), NormaliseSlashes(original.seed),
                           NormaliseSlashes(original.output), NormaliseSlashes(original.writer)};
  if (!CheckPstWriter(request.writer, request.seed, error)) return false;
  if (!PathExists(request.manifest)) {
    error = kManifestMissing;
    return false;
  }
  if (request.output.empty()) {
    error = kOutputEmpty;
    return false;
  }
  // An output with no slash gets no folder created; otherwise "/data/x/out.pst" ensures "/data/x".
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
  // Retry waits run as the first delay, then the first plus one step, and so on; a failure is
  // retried only while the delay about to be used is below kPstWriterRetryDelayLimitMs.
  int delayMs = kPstWriterFirstRetryDelayMs;
  for (;;) {
    output.clear();
    // Removing the old output before each attempt lets the later existence check show that this
    // run wrote the file.
    std::remove(outputPath.c_str());  // a missing file is fine
    platform::ProcessResult run = platform::RunProcess(arguments, options);
    if (!run.started) {
      // A start error beginning with the pipe prefix (rfind at 0 is a starts-with test) reports
      // the pipe failure; any other start error reports the start failure.
      error = run.startError.rfind(kPipeStartErrorPrefix, 0) == 0 ? kPipeFailed : kStartFailed;
      return false;
    }
    output = std::move(run.output);
    TrimTrailingLineEnds(output);
    const uint32_t exitCode = ExitCodeOf(run);
    if (exitCode != 0) {
      if (output.find(kPstWriterTransientMarker) != std::string::npos &&
          delayMs < kPstWriterRetryDelayLimitMs) {
        // An empty sleep hook retries at once, but the delay still grows, so the number of retries
        // stays bounded.
        if (sleep) sleep(delayMs);
        delayMs += kPstWriterRetryDelayStepMs;
        continue;
      }
      // Not transient, or out of retries: the error gives the exit code and, when there is any,
      // the writer's trimmed output, e.g. "pst_writer exited with code 2: bad manifest".
      error = kExitedWithCode + std::to_string(exitCode);
      if (!output.empty()) error += ": " + output;
      return false;
    }
    // A zero exit alone is not enough; the output file must exist too.
    if (!PathExists(request.output)) {
      error = kNoOutputCreated;
      return false;
    }
    return true;
  }
}

// Renames first; only a cross-device failure (EXDEV) falls back to copying over the target and
// removing the source, and that removal's result is not checked. Any other rename error returns
// false.
bool MoveFileReplacing(const std::wstring& from, const std::wstring& to) {
  const std::string source = Narrow(from);
  const std::string target = Narrow(to);
  if (std::rename(source.c_str(), target.c_str()) == 0) return true;
  if (errno != EXDEV) return false;
  if (!CopyFileOverwrite(from, to)) return false;
  std::remove(source.c_str());
  return true;
}

bool RunPstWriterChunk(const std::wstring& manifest, bool laterChunk, const std::wstring& output,
                       const std::wstring& chunkOutput, const std::wstring& seed,
                       const std::wstring& writer, std::string& error) {
  // The first chunk reads the seed and writes straight to output; a later chunk reads the output
  // so far as its seed and writes to chunkOutput, which is then moved over output.
  const PstWriterRequest request{manifest, laterChunk ? output : seed, laterChunk ? chunkOutput : output,
                                 writer};
  // The writer's console output is not needed here; only error is passed back.
  std::string dropped;
  if (!RunPstWriter(request, dropped, error)) return false;
  if (laterChunk && !MoveFileReplacing(NormaliseSlashes(chunkOutput), NormaliseSlashes(output))) {
    error = kChunkFinalizeFailed;
    return false;
  }
  return true;
}

}  // namespace tovrin
