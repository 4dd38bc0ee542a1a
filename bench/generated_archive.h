// A generated archive for the engine benchmarks, written by pst_writer
// (PST_WRITER_EXE, from the seed PST_SEED_FILE).
#pragma once

#include <filesystem>
#include <string>

#include "tools/pst_writer/gen/archive_gen.h"

namespace bench {

// Generates the messages `options` describes into `archive`; the manifests
// are written into `manifests` (emptied first) and removed afterwards.
// Empty, or why the archive could not be built.
inline std::string BuildGeneratedArchive(const pstw::gen::GenOptions& options, const std::filesystem::path& manifests,
                                         const std::filesystem::path& archive) {
  std::filesystem::remove_all(manifests);
  std::filesystem::create_directories(manifests);
  const pstw::gen::GenResult generated = pstw::gen::GenerateArchive(options, manifests.string());
  const std::string error =
      pstw::gen::BuildWithWriter(PST_WRITER_EXE, PST_SEED_FILE, generated.manifests, archive.string());
  std::filesystem::remove_all(manifests);
  return error;
}

}  // namespace bench
