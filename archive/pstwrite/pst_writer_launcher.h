// Finding and running our PST writer, `pst_writer`: the engine never writes
// the PST format itself; it hands the writer a manifest and a seed PST, and the
// writer builds the output. This file finds the program and the seed, checks
// that both are there, runs the program once per manifest (an argument
// vector, never a shell), retries runs that failed on input/output, and turns
// every outcome into a result and an English error text.
//
// Nothing here logs and nothing keeps state between calls; everything runs on
// the calling thread, which is blocked while the writer runs (no time limit).
// Paths are wide strings with '/' separators; error texts are UTF-8.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/pstwrite/conversion_types.h"

namespace tovrin {

// The engine log event of a conversion that found no writer or seed.
inline constexpr wchar_t kWriterMissingLogEvent[] = L"pst_writer_missing";

// The writer prints this word for failures worth repeating (a file that
// could not be opened, read, written or locked).
inline constexpr char kPstWriterTransientMarker[] = "IOException";

// The pause before the first repeat, its growth per repeat, and the pause at
// which repeating stops: a writer that keeps failing runs four times, with
// pauses of 200, 400 and 600 ms.
inline constexpr int kPstWriterFirstRetryDelayMs = 200;
inline constexpr int kPstWriterRetryDelayStepMs = 200;
inline constexpr int kPstWriterRetryDelayLimitMs = 800;

// Environment values and resolved paths longer than this (the buffers the
// program has always used) count as absent.
inline constexpr size_t kPstWriterPathLimit = 260;

// The paths of one writer run.
struct PstWriterRequest {
  std::wstring manifest;  // the manifest the writer reads
  std::wstring seed;      // the PST it starts from; never changed by the writer
  std::wstring output;    // the PST it creates; deleted before every start
  std::wstring writer;    // the writer program
  // The seed is the caller's previous output, which the output replaces: the
  // writer may extend it in place (the output is then a link to it) instead
  // of copying it. A run that fails leaves the seed as it was before.
  bool takeOverSeed = false;
  // A run started ahead, while the run before it may still write its seed or
  // output: the descriptor (the reading end of a pipe or socket whose other
  // end the caller keeps, opened close-on-exec) becomes the writer's
  // standard input, and the writer, told to wait, loads its manifest and
  // then waits there for the caller's go before it touches the seed or the
  // output (pstformat/manifest_names.h, kWaitGoEnv). -1: no gate. Only the
  // first start is gated; a repeat follows a run that had its go.
  int goFd = -1;
};

// The error text of a gated run whose caller gave it up instead of giving
// it its go: nothing failed, and callers never show it.
inline constexpr char kPstWriterGivenUp[] = "pst_writer was given up before its go.";

// The start of the error text of a run that failed because a drive (or the
// user's quota on it) is full; the writer's message, which names the file,
// follows. Such a run is not repeated.
inline constexpr char kPstWriterNoSpace[] = "pst_writer: no space left on the drive: ";

// Whether `error` (a run's, or the engine's last error) says that a file
// could not be written because its drive is full, and that file lies in
// `folder` itself (the file system's bytes).
bool NoSpaceIn(std::string_view error, std::string_view folder);

// Pauses the calling thread for the given milliseconds between repeats.
using PstWriterSleep = std::function<void(int milliseconds)>;

// The full path of an existing file or folder ("." and ".." resolved by text,
// a relative path taken from the current folder); empty for an empty path,
// a full path of kPstWriterPathLimit characters or more, or nothing there.
std::wstring ResolveExistingPath(const std::wstring& path);

// ResolveExistingPath of an environment variable's value; empty when the
// variable is unset, empty, too long for the limit, or names nothing.
std::wstring GetEnvironmentPath(const char* name);

// Every '\' of a path replaced by '/'.
std::wstring NormaliseSlashes(std::wstring path);

// FindPstWriterExe (conversion_types.h) with an explicit program folder (without
// trailing '/').
std::wstring FindPstWriterExeFrom(const std::wstring& exeFolder);

// FindSeedPst (conversion_types.h) with an explicit program folder.
std::wstring FindSeedPstFrom(const std::wstring& exeFolder);

// The candidate paths (not resolved, not tested) joined with " | ", for texts
// that say where the search looked.
std::wstring DescribePstWriterSearch();
std::wstring DescribePstWriterSearchFrom(const std::wstring& exeFolder);
std::wstring DescribeSeedSearch();
std::wstring DescribeSeedSearchFrom(const std::wstring& exeFolder);


// The argument vector of one run: writer, --manifest, --seed, --out and their
// paths, as UTF-8. A relative writer path gets a "./" in front, so that the
// start never searches PATH for a program of the same name.
std::vector<std::string> BuildPstWriterArguments(const PstWriterRequest& request);

// Runs the writer for one request. True: it ended with exit code 0 and the
// output exists; `error` is then empty. False: `error` holds the English
// reason (a missing writer, seed or manifest, an output folder that cannot be
// made, a start that failed, or the exit code with the captured output after
// the repeats; kPstWriterGivenUp for a gated run given up). `output` always holds the last run's standard output and
// standard error, without trailing line ends. `sleep` replaces the real pause
// between repeats (tests pass one that only records the delays).
bool RunPstWriter(const PstWriterRequest& request, std::string& output, std::string& error);
bool RunPstWriter(const PstWriterRequest& request, std::string& output, std::string& error,
                  const PstWriterSleep& sleep);

// After a failed run that was allowed to extend `seed` in place: returns the
// seed to its state before the run from the writer's undo journal beside
// `output` (a writer that was killed could not do it itself) and removes the
// journal. True when there was nothing to roll back or the roll-back
// succeeded.
bool RollBackTakenOverSeed(const std::wstring& seed, const std::wstring& output);

// One chunk of a chunked write as a single step: the first chunk writes the
// output from the seed; a later one writes `chunkOutput` from the output and
// then moves it over the output (copying when a rename cannot). True when the
// run and the move succeeded; false with the launcher's text, or "Cannot
// finalize output PST chunk." when the move failed. The run's output text is
// dropped.
bool RunPstWriterChunk(const std::wstring& manifest, bool laterChunk, const std::wstring& output,
                       const std::wstring& chunkOutput, const std::wstring& seed,
                       const std::wstring& writer, std::string& error);

// Moves `from` over `to`, replacing it; across file systems by copying and
// removing the source. When `from` already leads to `to` (the link a writer
// that extended `to` in place leaves), only `from` is removed. True on
// success.
bool MoveFileReplacing(const std::wstring& from, const std::wstring& to);

}  // namespace tovrin
