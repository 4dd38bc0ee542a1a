// A generated archive for the engine benchmarks, written by pst_writer
// (PST_WRITER_EXE, from the seed PST_SEED_FILE).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "pstformat/manifest_names.h"
#include "tools/pst_writer/gen/archive_gen.h"
#include "tools/pst_writer/manifest/json.h"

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

namespace detail {

// Adds the files `value` names to `files`: the "path" of each element of an
// "attachments" array and the "file" of each element of a "props" array, at
// any depth (attached messages, recipients, folders). `array` is the name of
// the array `value` is an element of, else empty.
inline void AddNamedFiles(const pstformat::JsonValue& value, std::string_view array, std::vector<std::string>& files) {
  using Kind = pstformat::JsonValue::Kind;
  if (value.kind == Kind::kArray) {
    for (const pstformat::JsonValue& item : value.items) AddNamedFiles(item, array, files);
    return;
  }
  if (value.kind != Kind::kObject) return;
  const char* named = array == tovrin::manifest::kAttachments ? tovrin::manifest::kPath
                      : array == tovrin::manifest::kProps    ? tovrin::manifest::kFile
                                                                : nullptr;
  if (named != nullptr) {
    if (const pstformat::JsonValue* file = value.Find(named); file != nullptr && file->kind == Kind::kString) {
      files.emplace_back(file->text);
    }
  }
  for (const auto& [name, member] : value.members) {
    AddNamedFiles(member, member.kind == Kind::kArray ? name : std::string_view(), files);
  }
}

}  // namespace detail

// The files the manifest `path` names, read from its structure: every
// attachment's file and every property value's file. Empty when it cannot
// be read or parsed.
inline std::vector<std::string> FilesOfManifest(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const pstformat::JsonParse parsed = pstformat::ParseJson(text);
  std::vector<std::string> files;
  if (parsed.error.empty()) detail::AddNamedFiles(parsed.value, {}, files);
  return files;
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
  auto freeTaken = [](const std::string& manifest) {
    for (const std::string& file : FilesOfManifest(manifest)) std::filesystem::remove(file);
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
