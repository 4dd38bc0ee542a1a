// Debian's libpff as an archive source, loaded at run time (never linked).
//
// Every call into the library runs under the engine's fault guard
// (seh_guard.h) inside the scope of one process-wide lock: the lock is
// taken before the guarded step and released after it, so a fault, which
// ends only the step, comes back inside the lock's scope and the lock is
// released as on any return; the step itself takes no lock and makes no
// C++ object. A fault fails that read; it is counted and logged as "seh".
//
// Texts are not libpff's UTF-8 (Debian's build decodes surrogate pairs
// 0x3FF too low, treats lone surrogates its own way and converts 8-bit text
// by the file's code page alone): they are read as the value's stored bytes
// and converted as our reader converts its own. A named property's name,
// which libpff gives only as UTF-8, has its astral characters put right.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "archive/source/archive_source.h"

namespace tovrin {

// The library's file name beside the program and in its tools/ folder, and
// the system's, which the dynamic loader searches for.
inline constexpr char kLibpffFileName[] = "libpff.so";
inline constexpr char kLibpffToolsFolder[] = "tools";
inline constexpr char kSystemLibpffName[] = "libpff.so.1";
// As `library` below: the engine's libpff, the one LibpffBinding::Engine
// loads.
inline constexpr char kEngineLibpff[] = "";

// Why the library cannot be loaded: not found, found but not loadable, or
// without one of the entry points every read needs. A library that loads is
// kept for the rest of the process; one that does not is tried again on the
// next open.
inline constexpr char kLibpffNotFound[] = "libpff.so not found.";
inline constexpr char kLibpffLoadFailed[] = "LoadLibrary(libpff.so) failed.";
inline constexpr char kLibpffMissingExports[] = "libpff.so missing exports.";

// Whether `error` says the library could not be loaded.
bool IsLibpffLoadError(const std::string& error);

// The files tried for the engine's libpff, in order: "libpff.so" in
// `programFolder`, then in its tools/ folder, then, with `withSystem`, the
// system's "libpff.so.1".
std::vector<std::string> LibpffCandidates(const std::string& programFolder, bool withSystem = true);

// Chooses and loads a libpff from its candidates: the first that exists is
// loaded (a path exists when its file does; a bare name, searched for by the
// dynamic loader, when it loads) and no later one is tried when it cannot
// be. A success is kept: later calls load nothing and give the same path.
// A failure is not: the next call tries again.
class LibpffBinding {
 public:
  explicit LibpffBinding(std::vector<std::string> candidates) : candidates_(std::move(candidates)) {}

  // The engine's: over LibpffCandidates of the program's folder.
  static LibpffBinding& Engine();

  // True with the loaded library's full path, or false with one of the
  // texts above.
  bool Load(std::string& loadedPath, std::string& error);

 private:
  const std::vector<std::string> candidates_;
  std::mutex lock_;
  std::string loaded_;
};

// libpff's open of a damaged file, and its reads, can loop or take memory
// without end (Debian's builds its item tree and reads the name-to-id map
// at the open, and follows whatever the file's trees name). So each open
// is first tried in a child process of its own, bounded in memory and
// time, which also reads what the program may read of the file (every
// value, recipient, attachment and sub-item of the one item asked for, or
// of the whole folder tree and the message store, or what look-ups walk,
// each item looked up then tried on its own); the file is opened in this
// process only when the trial did all that within its bounds, so that the
// reads made here are ones a trial made within them.
struct LibpffOpenBounds {
  size_t memoryBytes = 0;  // what the trial may take beyond this process's size
  unsigned cpuSeconds = 0;  // the processor time it may use
  int waitMs = 0;           // how long it is waited for at most
};

// The bounds for a file of `fileSize` bytes, small whatever the size:
// 128 MiB and a sixteenth of the file's size, at most 384 MiB (Debian's
// libpff keeps far less than the file's size of any sound archive); ten
// seconds of processor time and one more per 100 MiB of the file, at most
// a minute (its open takes time that grows with the square of the items,
// so a sound archive of some 100,000 messages that our reader refuses is
// refused by it too); the wait is four times the processor time and five
// seconds more, for a busy machine.
LibpffOpenBounds LibpffOpenBoundsFor(uint64_t fileSize);

// What a trial reads of a file once it is open, beside the item asked for
// (which, when given, is all it reads).
enum class LibpffTrialReads : uint32_t {
  // The message store and the whole folder tree, every item in it: what
  // the program reads of a file handed over whole.
  kFolderTree = 0,
  // The message store, the root folder, and the walk of the item tree that
  // a source's look-ups by identifier make (the identifiers of the items
  // under the root folder, not their values): what the program reads of
  // libpff's open of a file before it looks up the items it was handed,
  // each of which is then tried on its own.
  kLookups = 1,
};

// How many trial processes a source of a file of `fileSize` bytes runs at
// once for its readers: as many as fit within 512 MiB at that file's
// memory bound each, one to three (three for files up to some 680 MiB, one
// above 2 GiB), so that all of them together stay small too.
int LibpffTrialProcessesFor(uint64_t fileSize);

// How a trial open ended.
enum class LibpffTrial {
  kOpened,   // the file opened
  kRefused,  // libpff refused it, with its own text
  kMemory,   // stopped when it took more memory than its bound
  kTime,     // stopped when it took more time than its bound
  kFault,    // libpff faulted, or the trial ended without an answer
  kNotRun,   // the child process could not be started
};

struct LibpffTrialResult {
  LibpffTrial outcome = LibpffTrial::kNotRun;
  std::string text;       // why it did not open, in English
  size_t grownBytes = 0;  // the most the child grew beyond this process's size
};

// The texts of a trial that did not open the file, beside libpff's own.
inline constexpr char kLibpffTrialMemory[] =
    "the system's libpff was stopped: reading the file took more than %zu MB of memory";
inline constexpr char kLibpffTrialTime[] =
    "the system's libpff was stopped: reading the file took more than %u seconds";
inline constexpr char kLibpffTrialFault[] = "the system's libpff failed on the file's damaged data";
inline constexpr char kLibpffTrialNotRun[] = "the system's libpff could not be started in a process of its own";

// Tries libpff's open of `path` with the libpff of `library` (as below),
// and its reads of the whole folder tree, under `bounds`, in a child
// process; the outcome and, unless it opened, why not. A library that
// cannot be loaded is refused with its text.
LibpffTrialResult TryLibpffOpen(const std::string& path, const std::string& library, const LibpffOpenBounds& bounds);

// A child process of its own that makes trial opens one after another, so
// that the many small files of one archive (its items' extracts) cost one
// process and no wait beyond each answer, not a process each. It keeps
// libpff's open of the last file it opened (same path, size and
// modification time) for the trials of that file after it, so that the
// items of a large file are tried one by one without an open each; the
// open closes when another file is asked, or with the process. Each trial
// is bounded as a single one (its processor time counted from its start,
// its memory from the process's start, its wait); a process stopped by a
// bound, or about to try another file after it grew past half that trial's
// memory bound, or after it worked for minutes, is ended and the trial
// starts another. Trials of several threads take turns. Ended with the
// object.
class LibpffTrialProcess {
 public:
  explicit LibpffTrialProcess(std::string library = kEngineLibpff);
  ~LibpffTrialProcess();
  LibpffTrialProcess(const LibpffTrialProcess&) = delete;
  LibpffTrialProcess& operator=(const LibpffTrialProcess&) = delete;

  // As TryLibpffOpen, in the process; `item`, when not 0, the item of the
  // node B-tree whose reads are tried instead of what `reads` names. With
  // `snapshot` and `item`, the trial reads the item whole with this
  // source's item code and answers with its snapshot (item_snapshot.h,
  // within 32 MiB), which `snapshot` gets when the trial opened the file;
  // it stays empty where the snapshot was refused (a folder, too large),
  // and the item was then read as without.
  LibpffTrialResult Try(const std::string& path, const LibpffOpenBounds& bounds, uint32_t item = 0,
                        LibpffTrialReads reads = LibpffTrialReads::kFolderTree, std::string* snapshot = nullptr);

 private:
  struct Process;
  const std::string library_;
  std::mutex lock_;
  std::unique_ptr<Process> process_;
};

// Opens `path` with the libpff of `library` (kEngineLibpff, a file name
// the dynamic loader searches for, or a path); null with `error` set when
// the library cannot be loaded (the texts above), refuses the file, or its
// trial open (TryLibpffOpen with LibpffOpenBoundsFor the file's size, in
// `trials` when given) did not open it. `item`, when not 0: the file is
// read for that item of the node B-tree alone (an extract of it), which is
// what its trial reads; else its trial reads what `reads` names. With
// `snapshot`, `trials` and `item`, the trial answers with the item's
// snapshot (LibpffTrialProcess::Try) where it can: `snapshot` gets it and
// the file is not opened here (null, `error` empty).
ArchiveSourcePtr OpenLibpffSource(const std::string& path, std::string& error,
                                  const std::string& library = kEngineLibpff, LibpffTrialProcess* trials = nullptr,
                                  uint32_t item = 0, LibpffTrialReads reads = LibpffTrialReads::kFolderTree,
                                  std::string* snapshot = nullptr);

// How many files libpff sources opened in this process, how many trial
// opens they made, how many trials were made on an open a trial process
// kept, how many trial processes were started for them
// (LibpffTrialProcess's), and how many items (messages, folders, and their
// recipients, attachments and attached messages) trials read, for tests.
int LibpffSourceOpens();
int LibpffTrials();
int LibpffKeptTrials();
int LibpffTrialProcesses();
long long LibpffTrialItemsRead();

}  // namespace tovrin
