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
#include <string>

#include "archive/source/archive_source.h"

namespace tovrin {

// The system library's file name.
inline constexpr char kSystemLibpffName[] = "libpff.so.1";

// Why the library cannot be loaded: not found, found but not loadable, or
// without one of the entry points every read needs. A library that loads is
// kept for the rest of the process; one that does not is tried again on the
// next open.
inline constexpr char kLibpffNotFound[] = "libpff.so not found.";
inline constexpr char kLibpffLoadFailed[] = "LoadLibrary(libpff.so) failed.";
inline constexpr char kLibpffMissingExports[] = "libpff.so missing exports.";

// Whether `error` says the library could not be loaded.
bool IsLibpffLoadError(const std::string& error);

// Opens `path` with the libpff of `library` (a file name the dynamic loader
// searches for, or a path); null with `error` set when the library cannot
// be loaded (the texts above) or refuses the file.
ArchiveSourcePtr OpenLibpffSource(const std::string& path, std::string& error,
                                  const std::string& library = kSystemLibpffName);

// How many files libpff sources opened in this process, for tests.
int LibpffSourceOpens();

}  // namespace tovrin
