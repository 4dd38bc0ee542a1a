// The e-mail library on a 50 MiB message (an HTML body showing 200 inline
// pictures, 10 attachments): LoadEml and RenderMessagePage, one run, beside
// Python's email package parsing the message and writing the same parts and
// munpack extracting them; then both over the test corpus of real messages
// (emlconv/tests/corpus), each message into a folder of its own; then both
// on a message whose subject is one 10 MiB line (the conversion tests' most
// hostile header), where a reading that is not linear in the line's length
// shows as a ratio far above the others. Each side runs as a process of its
// own; wall time, CPU time and peak resident memory, and our figures as
// ratios of theirs. The messages are written once into the build folder.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/process_run.h"

namespace {

namespace fs = std::filesystem;

using bench::Stats;

std::string FreshFolder(const fs::path& path) {
  fs::remove_all(path);
  fs::create_directories(path);
  return path.string();
}

void Print(const char* name, const Stats& s) {
  std::printf("%-28s %s wall %7.3f s  cpu %7.3f s  peak %8.1f MiB\n", name, s.ok ? "ok    " : "FAILED", s.wall, s.cpu,
              s.peakMiB);
}

void Ratio(const char* name, const Stats& ours, const Stats& theirs) {
  std::printf("ours / %-21s wall %6.2f   cpu %6.2f   peak %6.2f\n", name, ours.wall / theirs.wall, ours.cpu / theirs.cpu,
              ours.peakMiB / theirs.peakMiB);
}

}  // namespace

int main() {
  const fs::path data = fs::path(TAMBERLYN_BINARY_DIR) / "bench-data";
  const fs::path source = fs::path(TAMBERLYN_SOURCE_DIR) / "bench" / "eml";
  fs::create_directories(data);
  const std::string message = (data / "big_message.eml").string();
  if (!fs::exists(message)) {
    const Stats made = bench::RunOnce({TAMBERLYN_PYTHON3, (source / "make_big_eml.py").string(), message});
    if (!made.ok) {
      std::fprintf(stderr, "cannot write the benchmark message\n");
      return 1;
    }
  }
  std::printf("message: %s, %.1f MiB\n", message.c_str(), static_cast<double>(fs::file_size(message)) / 1048576.0);

  const Stats ours = bench::RunOnce({EML_RENDER_TOOL, message, FreshFolder(data / "ours")});
  const Stats python = bench::RunOnce({TAMBERLYN_PYTHON3, (source / "python_extract.py").string(), message, FreshFolder(data / "python")});
  const Stats munpack = bench::RunOnce({"munpack", "-q", "-C", FreshFolder(data / "munpack"), message});
  Print("LoadEml + RenderMessagePage", ours);
  Print("python3 email package", python);
  Print("munpack", munpack);
  Ratio("python", ours, python);
  Ratio("munpack", ours, munpack);

  const std::string corpus = (fs::path(TAMBERLYN_SOURCE_DIR) / "emlconv" / "tests" / "corpus").string();
  const Stats oursCorpus = bench::RunOnce({EML_RENDER_TOOL, corpus, FreshFolder(data / "ours-corpus")});
  const Stats pythonCorpus =
      bench::RunOnce({TAMBERLYN_PYTHON3, (source / "python_extract.py").string(), corpus, FreshFolder(data / "python-corpus")});
  std::printf("corpus: %s\n", corpus.c_str());
  Print("corpus: ours", oursCorpus);
  Print("corpus: python3 email", pythonCorpus);
  Ratio("python (corpus)", oursCorpus, pythonCorpus);

  const std::string longHeader = (data / "long_header.eml").string();
  if (!fs::exists(longHeader)) {
    std::ofstream(longHeader, std::ios::binary) << "From: <a@x.org>\nSubject: " << std::string(10 << 20, 'h')
                                                << "\n\nbody";
  }
  const Stats oursLong = bench::RunOnce({EML_RENDER_TOOL, longHeader, FreshFolder(data / "ours-long-header")});
  const Stats pythonLong = bench::RunOnce(
      {TAMBERLYN_PYTHON3, (source / "python_extract.py").string(), longHeader, FreshFolder(data / "python-long-header")});
  std::printf("10 MiB header line: %s\n", longHeader.c_str());
  Print("long header: ours", oursLong);
  Print("long header: python3 email", pythonLong);
  Ratio("python (long header)", oursLong, pythonLong);
  return ours.ok && python.ok && munpack.ok && oursCorpus.ok && pythonCorpus.ok && oursLong.ok && pythonLong.ok ? 0
                                                                                                                 : 1;
}
