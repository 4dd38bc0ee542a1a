// pst_writer throughput: one run over a large manifest (by default 100,000
// messages with about 1 GB of attachments), then ten chunked appends of
// 2,000 messages onto the result extending it in place (as the engine's later
// chunks do), then the same ten appends each onto a copy of the file so far
// beside a plain `cp` of the same number of bytes, with each run's peak
// resident memory. A smaller run shows whether
// peak memory follows the number of messages.
//
// pst_writer_bench [--messages N] [--attachment-size BYTES] [--appends K] [--dir DIR]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pstformat/manifest_names.h"
#include "bench/process_run.h"
#include "tools/pst_writer/gen/archive_gen.h"

namespace {

namespace fs = std::filesystem;

// A program run as the bench measures it: wall seconds and peak memory.
using RunStats = bench::Stats;

RunStats Run(const std::vector<std::string>& argv) { return bench::RunOnce(argv); }

uint64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

void Line(const char* what, size_t messages, uint64_t bytes, const RunStats& writer, const RunStats& copy) {
  const double mb = static_cast<double>(bytes) / 1e6;
  std::printf("%-28s %8zu msgs %9.1f MB | writer %7.2f s %8.1f MB/s %9.0f msgs/s peak %7.1f MiB", what, messages, mb,
              writer.wall, mb / writer.wall, static_cast<double>(messages) / writer.wall,
              writer.peakMiB);
  if (copy.wall > 0) {
    std::printf(" | cp %6.2f s %8.1f MB/s\n", copy.wall, mb / copy.wall);
  } else {
    std::printf(" | nothing copied\n");
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  size_t messages = 100000, attachmentSize = 5000, appends = 10;
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/pst_writer_bench";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--messages") messages = std::strtoull(argv[i + 1], nullptr, 10);
    if (a == "--attachment-size") attachmentSize = std::strtoull(argv[i + 1], nullptr, 10);
    if (a == "--appends") appends = std::strtoull(argv[i + 1], nullptr, 10);
    if (a == "--dir") dir = argv[i + 1];
  }
  const std::string writer = PST_WRITER_EXE, seed = PST_SEED_FILE;
  fs::remove_all(dir);
  fs::create_directories(dir);

  auto generate = [&](const std::string& sub, size_t n, size_t chunk) {
    pstformat::gen::GenOptions o;
    o.seed = 42;
    o.messages = n;
    o.attachmentShare = 1.0;  // every message has 1 to 3 attachments
    o.attachmentSize = attachmentSize;
    o.folders = 20;
    o.chunk = chunk;
    fs::create_directories(dir + "/" + sub);
    return pstformat::gen::GenerateArchive(o, dir + "/" + sub);
  };

  std::printf("pst_writer_bench: %zu messages, mean attachment %zu bytes, %zu appends of 2000, in %s\n", messages,
              attachmentSize, appends, dir.c_str());
  // The same archive at a tenth of the size first: peak memory should not
  // follow the number of messages.
  for (size_t n : {messages / 10, messages}) {
    const auto g = generate("m" + std::to_string(n), n, 0);
    std::printf("  manifest of %zu messages: %.1f MB of JSON, %zu attachments, %.1f MB of attachment files\n", n,
                static_cast<double>(g.manifestBytes) / 1e6, g.attachments,
                static_cast<double>(g.attachmentBytes) / 1e6);
    const std::string out = dir + "/big" + std::to_string(n) + ".pst";
    const RunStats w = Run({writer, "--manifest", g.manifests[0], "--seed", seed, "--out", out});
    if (!w.ok) {
      std::printf("writer failed on %s\n", g.manifests[0].c_str());
      return 1;
    }
    const RunStats c = Run({"cp", out, out + ".copy"});
    fs::remove(out + ".copy");
    Line(("one run, " + std::to_string(n) + " msgs").c_str(), n, FileSize(out), w, c);
    if (n != messages) {
      fs::remove(out);
      fs::remove_all(dir + "/m" + std::to_string(n));
    }
  }

  const auto chunks = generate("appends", appends * 2000, 2000);
  const std::string base = dir + "/big" + std::to_string(messages) + ".pst";
  // The same appends as the engine makes them: each extends the output in
  // place (the writer takes its seed over) instead of copying it.
  {
    const std::string grown = dir + "/in_place.pst";
    const std::string link = dir + "/in_place_out.pst";
    fs::copy_file(base, grown);
    setenv(tovrin::manifest::kTakeOverSeedEnv, "1", 1);
    RunStats total;
    for (size_t k = 0; k < chunks.manifests.size(); ++k) {
      fs::remove(link);
      const uint64_t before = FileSize(grown);
      const RunStats w = Run({writer, "--manifest", chunks.manifests[k], "--seed", grown, "--out", link});
      if (!w.ok) {
        std::printf("writer failed in place on %s\n", chunks.manifests[k].c_str());
        return 1;
      }
      const RunStats none;  // nothing is copied
      Line(("in-place append " + std::to_string(k + 1)).c_str(), 2000, FileSize(grown) - before, w, none);
      total.wall += w.wall;
      total.peakMiB = std::max(total.peakMiB, w.peakMiB);
    }
    unsetenv(tovrin::manifest::kTakeOverSeedEnv);
    Line("in-place appends together", chunks.manifests.size() * 2000, FileSize(grown), total, RunStats{});
    fs::remove(link);
    fs::remove(grown);
  }
  std::string current = base;
  RunStats total, totalCopy;
  uint64_t totalBytes = 0;
  for (size_t k = 0; k < chunks.manifests.size(); ++k) {
    const std::string next = dir + "/append" + std::to_string(k) + ".pst";
    const RunStats w = Run({writer, "--manifest", chunks.manifests[k], "--seed", current, "--out", next});
    if (!w.ok) {
      std::printf("writer failed on %s\n", chunks.manifests[k].c_str());
      return 1;
    }
    const RunStats c = Run({"cp", next, next + ".copy"});
    fs::remove(next + ".copy");
    const uint64_t bytes = FileSize(next);
    Line(("append " + std::to_string(k + 1)).c_str(), 2000, bytes, w, c);
    total.wall += w.wall;
    total.peakMiB = std::max(total.peakMiB, w.peakMiB);
    totalCopy.wall += c.wall;
    totalBytes += bytes;
    fs::remove(current);
    current = next;
  }
  Line("ten appends together", chunks.manifests.size() * 2000, totalBytes, total, totalCopy);
  fs::remove_all(dir);
  return 0;
}
