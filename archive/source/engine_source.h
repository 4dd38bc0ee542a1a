// The one place the engine opens an archive source: the fallback source
// (our reader, Debian's libpff behind it) in the program; whatever a test
// put in its place otherwise.
#pragma once

#include <functional>
#include <string>

#include "archive/source/archive_source.h"
#include "platform/result.h"

namespace tovrin {

// The error of a file without a PST or OST signature.
inline constexpr char kNoArchiveSignature[] = "Not a valid PST/OST file (invalid format signature).";

// An opened source, or why the file does not open (never a null source).
using OpenedSource = platform::Result<ArchiveSourcePtr, std::string>;

// Opens `path` (UTF-8) for the engine; kNoArchiveSignature for a file that
// is no PST or OST.
OpenedSource OpenEngineSource(const std::string& path);

// What OpenEngineSource opens in the program: the fallback source, after a
// look at the file's signature.
OpenedSource OpenProgramSource(const std::string& path);

// What OpenEngineSource opens with instead, while set (tests: a fake
// source). An empty opener restores the fallback source.
using EngineSourceOpener = std::function<OpenedSource(const std::string& path)>;
void SetEngineSourceOpener(EngineSourceOpener opener);

}  // namespace tovrin
