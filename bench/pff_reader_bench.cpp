// Opening and walking a generated archive with our reader (the libpff.so
// beside the program) against the system's libpff, in the same run: wall
// time of the open and of the walk (every folder, every message's type,
// record sets and subject), and each one's peak resident memory. Each reader
// runs in a child process of its own, so its memory is its own.
//
//   pff_reader_bench [messages (default 100000)]
//
// The archive is the one engine_run_bench uses (same options), kept in
// <build>/bench-data and made again only when missing.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "archive/reader/tests/pff_api.h"
#include "bench/generated_archive.h"

namespace fs = std::filesystem;
using pfftest::H;
using pfftest::PffApi;

namespace {

struct Result {
  double open = 0;
  double walk = 0;
  long messages = 0;
  long folders = 0;
  double peakMiB = 0;
  bool ok = false;
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void Walk(const PffApi& api, H* folder, Result& r) {
  H* error = nullptr;
  ++r.folders;
  int messages = 0;
  if (api.libpff_folder_get_number_of_sub_messages(folder, &messages, &error) == 1) {
    for (int i = 0; i < messages; ++i) {
      H* m = nullptr;
      if (api.libpff_folder_get_sub_message(folder, i, &m, &error) != 1) {
        pfftest::TakeError(api, error);
        continue;
      }
      uint8_t type = 0;
      int sets = 0;
      size_t size = 0;
      api.libpff_item_get_type(m, &type, &error);
      pfftest::TakeError(api, error);
      api.libpff_item_get_number_of_record_sets(m, &sets, &error);
      pfftest::TakeError(api, error);
      api.libpff_message_get_entry_value_utf8_string_size(m, 0x0037, &size, &error);
      pfftest::TakeError(api, error);
      api.libpff_item_free(&m, &error);
      pfftest::TakeError(api, error);
      ++r.messages;
    }
  }
  pfftest::TakeError(api, error);
  int subs = 0;
  if (api.libpff_folder_get_number_of_sub_folders(folder, &subs, &error) == 1) {
    for (int i = 0; i < subs; ++i) {
      H* sub = nullptr;
      if (api.libpff_folder_get_sub_folder(folder, i, &sub, &error) == 1) {
        Walk(api, sub, r);
        api.libpff_item_free(&sub, &error);
      }
      pfftest::TakeError(api, error);
    }
  }
  pfftest::TakeError(api, error);
}

// Runs one reader in a child and reports through a pipe.
Result Measure(const std::string& library, const std::string& archive) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    Result r;
    PffApi api;
    if (api.Load(library)) {
      H* file = nullptr;
      H* error = nullptr;
      auto start = std::chrono::steady_clock::now();
      api.libpff_file_initialize(&file, &error);
      const bool opened = api.libpff_file_open(file, archive.c_str(), api.libpff_get_access_flags_read(), &error) == 1;
      pfftest::TakeError(api, error);
      H* root = nullptr;
      if (opened && api.libpff_file_get_root_folder(file, &root, &error) == 1) {
        r.open = Seconds(start);
        start = std::chrono::steady_clock::now();
        Walk(api, root, r);
        r.walk = Seconds(start);
        api.libpff_item_free(&root, &error);
        r.ok = true;
      }
      pfftest::TakeError(api, error);
    }
    if (write(fds[1], &r, sizeof r) != sizeof r) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  Result r;
  if (read(fds[0], &r, sizeof r) != sizeof r) r.ok = false;
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  r.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  const fs::path data = fs::path(TAMBERLYN_BINARY_DIR) / "bench-data";
  const fs::path archive = data / ("engine_run_" + std::to_string(count) + ".pst");
  fs::create_directories(data);
  if (!fs::exists(archive)) {
    std::printf("generating %zu messages ...\n", count);
    const std::string error =
        bench::BuildGeneratedArchive(bench::WholeRunMix(20261214, count), data / "pff_reader_manifests", archive);
    if (!error.empty()) {
      std::fprintf(stderr, "building the archive failed: %s\n", error.c_str());
      return 1;
    }
  }
  std::printf("archive: %zu messages, %.0f MiB\n", count, static_cast<double>(fs::file_size(archive)) / 1048576.0);
  const Result ours = Measure(PFF_READER_LIB, archive.string());
  const Result theirs = Measure("libpff.so.1", archive.string());
  std::printf("%-16s %10s %10s %10s %10s %10s\n", "reader", "open s", "walk s", "peak MiB", "messages", "folders");
  for (const auto& [name, r] : {std::pair{"ours", ours}, std::pair{"system libpff", theirs}}) {
    std::printf("%-16s %10.2f %10.2f %10.1f %10ld %10ld%s\n", name, r.open, r.walk, r.peakMiB, r.messages, r.folders,
                r.ok ? "" : "  (failed)");
  }
  if (ours.ok && theirs.ok && ours.open + ours.walk > 0 && ours.peakMiB > 0) {
    std::printf("ratio libpff/ours: open %.1fx, open+walk %.1fx, peak memory %.2fx\n", theirs.open / ours.open,
                (theirs.open + theirs.walk) / (ours.open + ours.walk), theirs.peakMiB / ours.peakMiB);
  }
  return ours.ok && theirs.ok && ours.messages == theirs.messages ? 0 : 1;
}
