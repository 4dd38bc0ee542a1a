// Generated archives that several slow tests read. The shared_archives
// fixture makes them once per build into the build folder, beside one
// another on as many threads; the tests only read them, so no test spends
// its time writing thousands of messages a build already wrote.
#pragma once

#include <string>
#include <vector>

#include "tools/pst_writer/gen/archive_gen.h"

namespace pstformat::gen {

struct SharedArchive {
  const char* group;   // the fixture that makes it: "writer" or "engine"
  const char* name;    // its folder below the shared folder
  GenOptions options;  // chunk 0: the archive in one writer run
};

// Every shared archive, by name. Each group is a fixture of its own, so
// that tests needing a small archive do not wait for the large ones.
const std::vector<SharedArchive>& SharedArchiveList();

// Makes `dir`/NAME/ for `archive`: its manifests and attachment files, the
// PST built from them with `writer` over a copy-free run from `seedPst`
// ("archive.pst"), and "made.txt" (the GenResult, the seed's digest before
// the build and what the archive was made from). Nothing is done when
// made.txt says it was made from the same options, writer, seed and maker;
// otherwise the folder is made anew. The files are left read-only. Returns
// an empty string on success, else what failed.
std::string MakeSharedArchive(const SharedArchive& archive, const std::string& dir, const std::string& writer,
                              const std::string& seedPst, const std::string& maker);

// A made shared archive as a test reads it.
struct SharedArchiveFiles {
  std::string folder;
  std::string pst;
  GenResult result;          // manifests as full paths, in writer order
  std::string seedDigest;    // SeedDigest of the seed before the build
};

// Reads `dir`/`name`/made.txt. Throws std::runtime_error when the archive
// was not made (the fixture did not run or failed).
SharedArchiveFiles OpenSharedArchive(const std::string& dir, const std::string& name);

// A digest of a file's bytes (FNV-1a, 64 bits, as hex), "" when it cannot
// be read: enough to see that a build left its seed alone.
std::string FileDigest(const std::string& path);

}  // namespace pstformat::gen
