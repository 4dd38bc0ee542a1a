// A generated archive for the engine benchmarks, written by pst_writer
// (PST_WRITER_EXE, from the seed PST_SEED_FILE).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/pst_writer/gen/archive_gen.h"

namespace bench {

// The mix the whole-run benchmarks share: a fifth of the messages exact
// duplicates, none near ones, three in ten with attachments of about 16 KB,
// spread over 12 folders.
inline pstformat::gen::GenOptions WholeRunMix(uint64_t seed, size_t messages) {
  pstformat::gen::GenOptions options;
  options.seed = seed;
  options.messages = messages;
  options.exactDuplicates = 0.2;
  options.nearDuplicates = 0.0;
  options.attachmentShare = 0.3;
  options.attachmentSize = 16000;
  options.folders = 12;
  return options;
}

// Generates the messages `options` describes into `archive`; the manifests
// are written into `manifests` (emptied first) and removed afterwards, each
// with its attachment files as soon as the writer has taken it, so that a
// large archive needs little more room than itself while it is built.
// Empty, or why the archive could not be built.
inline std::string BuildGeneratedArchive(const pstformat::gen::GenOptions& options, const std::filesystem::path& manifests,
                                         const std::filesystem::path& archive) {
  std::filesystem::remove_all(manifests);
  std::filesystem::create_directories(manifests);
  const pstformat::gen::GenResult generated = pstformat::gen::GenerateArchive(options, manifests.string());
  auto freeTaken = [&generated](const std::string& manifest) {
    const auto& all = generated.manifests;
    const size_t k = static_cast<size_t>(std::find(all.begin(), all.end(), manifest) - all.begin());
    if (k < generated.files.size()) {
      for (const std::string& file : generated.files[k]) std::filesystem::remove(file);
    }
    std::filesystem::remove(manifest);
  };
  // BENCH_GEN_WRITER names a copy of the writer to build with, so that a
  // long build goes on while the tree is built again.
  const char* writer = std::getenv("BENCH_GEN_WRITER");
  const std::string error = pstformat::gen::BuildWithWriter(writer != nullptr && *writer != '\0' ? writer : PST_WRITER_EXE,
                                                       PST_SEED_FILE, generated.manifests, archive.string(), freeTaken);
  std::filesystem::remove_all(manifests);
  return error;
}

// The whole-run archive of `messages` messages that engine_run_bench,
// damaged_collect_bench and pff_reader_bench share, kept in `data` as
// engine_run_<messages>.pst and built there when missing: under another name
// first, so that a build cut short is never taken for it. Sets `archive`;
// empty, or why it could not be built.
inline std::string EnsureWholeRunArchive(const std::filesystem::path& data, size_t messages,
                                         std::filesystem::path& archive) {
  const std::string size = std::to_string(messages);
  archive = data / ("engine_run_" + size + ".pst");
  if (std::filesystem::exists(archive)) return "";
  std::printf("generating %zu messages ...\n", messages);
  std::filesystem::create_directories(data);
  const std::filesystem::path building = data / ("building_" + size + ".pst");
  std::filesystem::remove(building);
  const std::string error =
      BuildGeneratedArchive(WholeRunMix(20261214, messages), data / ("building_" + size + "_manifests"), building);
  if (!error.empty()) return error;
  std::filesystem::rename(building, archive);
  return "";
}

}  // namespace bench
