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

// Opens `path` with the libpff of `library` (kEngineLibpff, a file name
// the dynamic loader searches for, or a path); null with `error` set when
// the library cannot be loaded (the texts above) or refuses the file.
ArchiveSourcePtr OpenLibpffSource(const std::string& path, std::string& error,
                                  const std::string& library = kEngineLibpff);

// How many files libpff sources opened in this process, for tests.
int LibpffSourceOpens();

}  // namespace tovrin
