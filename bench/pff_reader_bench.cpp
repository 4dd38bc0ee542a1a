// Opening and walking a generated archive with our reader's source against
// the libpff source (Debian's libpff), in the same run: wall time of the
// open and of the walk (every folder, every message's type, record sets and
// subject), and each one's peak resident memory. Each source runs in a
// child process of its own, so its memory is its own.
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

#include "archive/source/libpff_source.h"
#include "archive/source/native_source.h"
#include "bench/generated_archive.h"

namespace fs = std::filesystem;
using tovrin::ArchiveSourcePtr;
using tovrin::Got;
using tovrin::SourceItem;
using tovrin::SourceItemPtr;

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

void Walk(SourceItem& folder, Result& r) {
  ++r.folders;
  int messages = 0;
  if (folder.Count(SourceItem::List::kMessages, messages) == Got::kValue) {
    for (int i = 0; i < messages; ++i) {
      SourceItemPtr m;
      if (folder.Child(SourceItem::List::kMessages, i, m) != Got::kValue) continue;
      uint8_t type = 0;
      int sets = 0;
      std::string subject;
      m->Type(type);
      m->RecordSetCount(sets);
      m->MessageString(0x0037, subject);
      ++r.messages;
    }
  }
  int subs = 0;
  if (folder.Count(SourceItem::List::kSubFolders, subs) == Got::kValue) {
    for (int i = 0; i < subs; ++i) {
      SourceItemPtr sub;
      if (folder.Child(SourceItem::List::kSubFolders, i, sub) == Got::kValue) Walk(*sub, r);
    }
  }
}

using Opener = ArchiveSourcePtr (*)(const std::string& path, std::string& error);

ArchiveSourcePtr OpenNative(const std::string& path, std::string& error) {
  return tovrin::OpenNativeSource(path, error);
}
ArchiveSourcePtr OpenLibpff(const std::string& path, std::string& error) {
  return tovrin::OpenLibpffSource(path, error);
}

// Runs one source in a child and reports through a pipe.
Result Measure(Opener open, const std::string& archive) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    Result r;
    std::string error;
    auto start = std::chrono::steady_clock::now();
    ArchiveSourcePtr source = open(archive, error);
    SourceItemPtr root;
    if (source != nullptr && source->RootFolder(root) == Got::kValue) {
      r.open = Seconds(start);
      start = std::chrono::steady_clock::now();
      Walk(*root, r);
      r.walk = Seconds(start);
      r.ok = true;
    } else {
      std::fprintf(stderr, "opening failed: %s\n", source == nullptr ? error.c_str() : source->error().c_str());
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
  fs::path archive;
  if (const std::string error = bench::EnsureWholeRunArchive(data, count, archive); !error.empty()) {
    std::fprintf(stderr, "building the archive failed: %s\n", error.c_str());
    return 1;
  }
  std::printf("archive: %zu messages, %.0f MiB\n", count, static_cast<double>(fs::file_size(archive)) / 1048576.0);
  const Result ours = Measure(OpenNative, archive.string());
  const Result theirs = Measure(OpenLibpff, archive.string());
  std::printf("%-16s %10s %10s %10s %10s %10s\n", "reader", "open s", "walk s", "peak MiB", "messages", "folders");
  for (const auto& [name, r] : {std::pair{"ours", ours}, std::pair{"libpff", theirs}}) {
    std::printf("%-16s %10.2f %10.2f %10.1f %10ld %10ld%s\n", name, r.open, r.walk, r.peakMiB, r.messages, r.folders,
                r.ok ? "" : "  (failed)");
  }
  if (ours.ok && theirs.ok && ours.open + ours.walk > 0 && ours.peakMiB > 0) {
    std::printf("ratio libpff/ours: open %.1fx, open+walk %.1fx, peak memory %.2fx\n", theirs.open / ours.open,
                (theirs.open + theirs.walk) / (ours.open + ours.walk), theirs.peakMiB / ours.peakMiB);
  }
  return ours.ok && theirs.ok && ours.messages == theirs.messages ? 0 : 1;
}
