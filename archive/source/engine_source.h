// The one place the engine opens an archive source: the fallback source
// (our reader, Debian's libpff behind it) in the program; whatever a test
// put in its place otherwise.
#pragma once

#include <functional>
#include <string>

#include "archive/source/archive_source.h"

namespace tovrin {

// The error of a file without a PST or OST signature.
inline constexpr char kNoArchiveSignature[] = "Not a valid PST/OST file (invalid format signature).";

// Opens `path` (UTF-8) for the engine; null with `error` set when it does
// not open (kNoArchiveSignature for a file that is no PST or OST).
ArchiveSourcePtr OpenEngineSource(const std::string& path, std::string& error);

// What OpenEngineSource opens in the program: the fallback source, after a
// look at the file's signature.
ArchiveSourcePtr OpenProgramSource(const std::string& path, std::string& error);

// What OpenEngineSource opens with instead, while set (tests: a fake
// source). An empty opener restores the fallback source.
using EngineSourceOpener = std::function<ArchiveSourcePtr(const std::string& path, std::string& error)>;
void SetEngineSourceOpener(EngineSourceOpener opener);

}  // namespace tovrin
