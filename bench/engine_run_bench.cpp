// The engine's whole duplicate run (collect, group, write the cleaned archive
// and the archive of the removed duplicates) on a generated archive of
// 100,000 messages (about 1 GB) with 20% duplicates, side by side with
// readpst -o of the same archive (the reader users would otherwise pick), as
// it comes (folders in parallel) and with -j 0 (one job), and a plain cp of
// it. Prints wall times, messages per second, peak memory
// (the engine's, what of it the collected records are and what libpff keeps
// for an open archive, the writer's, readpst's and cp's) and the ratios, and
// the time the window's archive object takes to open the archive and list
// its folder tree. BENCH_MESSAGES sets another message count; the generated
// archive is kept in <build>/bench-data and made again only when missing.
//
// BENCH_BUSY=1 measures on a busy machine: cp of the archive is timed first
// on the machine as it is, then the bench starts its background load (a
// CPU-bound process on every processor, one process appending to a large
// file and syncing it without pause), and the engine run, readpst and cp all
// run under it; the load stops before the figures are printed. Both ratios
// are printed: the run against readpst under the same load, and against cp
// with and without it.
//
// Two figures say what the writing design costs: the writer's fixed cost
// per run (its start, the seed's open, the commit and the syncs), taken as
// the median of runs that each add one small message in place to a copy of
// the cleaned archive, times the run's writer runs; and the interface's
// share, the cleaned archive written again with a stand-in writer that only
// reads its input (the engine reads the source, makes every manifest and
// attachment file and deletes them, the stand-in reads them), against the
// real write.
//
// BENCH_TIMELINE=1 adds each writer run's start, go, end and processor time
// to the lines that say where each write's time went; BENCH_KEEP_OUTPUTS names
// a folder that gets the two outputs at the end.
//
// Once the figures are taken, both outputs go through pst_check, and the
// messages of the cleaned archive and of the duplicates archive, collected
// again, must be those of the source, each once: the bench fails otherwise.
//
// The engine's peak is its own high-water mark from the start of the run
// (generating the archive does not count). The writer's peak is measured by
// the small child_probe standing in as the writer: started with the
// writer's arguments it runs the real one and notes its peak, since a child
// started from the large engine process would otherwise report the
// engine's size; readpst and cp are measured through it as well.
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "archive/walk/text_hash.h"
#include "archive/dedup_keys.h"
#include "archive/message_collection.h"
#include "archive/pst_archive.h"
#include "archive/pst_export.h"
#include "archive/removed_messages.h"
#include "archive/source/engine_source.h"
#include "bench/background_load.h"
#include "bench/generated_archive.h"
#include "bench/process_run.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "pstformat/manifest_names.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Where the stand-in writer (child_probe) appends each writer run's peak
// and seconds.
constexpr char kWriterPeakFileEnv[] = "BENCH_WRITER_PEAK_FILE";

// One writer run as the stand-in writer noted it: peak (KiB), start and
// end on the steady clock, processor seconds, when its manifest was last
// written (its input ready; 0 when not known), and when it had its go (a
// run started ahead waits for it; the start for one that was not). A run's
// time counts from its go.
struct WriterRun {
  double peakKiB = 0;
  double start = 0;
  double end = 0;
  double processor = 0;
  double ready = 0;
  double go = 0;
};

// What the stand-in writer appended tells: the largest peak (KiB), the
// runs and their seconds in all, and each run.
struct WriterRuns {
  double peakKiB = 0;
  int runs = 0;
  double seconds = 0;
  double processor = 0;
  std::vector<WriterRun> each;
};
WriterRuns ReadWriterRuns(const fs::path& file) {
  std::ifstream in(file);
  WriterRuns r;
  for (std::string line; std::getline(in, line);) {
    WriterRun run;
    if (std::sscanf(line.c_str(), "%lf %lf %lf %lf %lf %lf", &run.peakKiB, &run.start, &run.end, &run.processor,
                    &run.ready, &run.go) < 4) {
      continue;
    }
    run.go = std::max(run.go, run.start);
    r.peakKiB = std::max(r.peakKiB, run.peakKiB);
    ++r.runs;
    r.seconds += run.end - run.go;
    r.processor += run.processor;
    r.each.push_back(run);
  }
  return r;
}

// Seconds of `t` on the steady clock, as the stand-in writer notes them.
double SteadySeconds(Clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

// Where one write's time went: before its first writer run had its go (the
// source's scan and the first chunk's manifest), between its runs, in its
// runs (each from its go), and after its last run ended. The time before a
// run splits at the moment its manifest was ready: what came before is the
// run waiting for its input (after the run before it had ended), what came
// after is the hand-over (the run before waited for; and for a run not
// started ahead, the chunk's files moved into place and the writer
// started). A run started ahead, while the one before still ran, spent the
// time from its start to its go loading its manifest and waiting: shown
// apart, as "started ahead". With `each`, every run on a line of its own,
// its times from `origin`. Returns the wait for the first run's manifest.
double PrintWriteTimeline(const char* name, double begin, double end, const WriterRuns& all, double origin,
                        bool each) {
  std::vector<WriterRun> runs;
  for (const WriterRun& run : all.each) {
    if (run.start >= begin && run.end <= end) runs.push_back(run);
  }
  std::sort(runs.begin(), runs.end(), [](const WriterRun& a, const WriterRun& b) { return a.start < b.start; });
  if (runs.empty()) {
    std::printf("  %s: %.2f s, no writer run\n", name, end - begin);
    return 0;
  }
  // The part of the wait before run `i` that was for its manifest, and the
  // hand-over after it, up to its go.
  auto waitFor = [&](size_t i, double& manifest, double& handOver) {
    const double from = i == 0 ? begin : std::min(runs[i - 1].end, runs[i].go);
    const double ready = runs[i].ready > 0 ? std::min(std::max(runs[i].ready, from), runs[i].go) : from;
    manifest = ready - from;
    handOver = runs[i].go - ready;
  };
  double inRuns = 0, processor = 0, between = 0, largestGap = 0, manifestWaits = 0, handOvers = 0, ahead = 0;
  double firstManifest = 0, firstHandOver = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    inRuns += runs[i].end - runs[i].go;
    ahead += runs[i].go - runs[i].start;
    processor += runs[i].processor;
    double manifest = 0, handOver = 0;
    waitFor(i, manifest, handOver);
    if (i == 0) {
      firstManifest = manifest;
      firstHandOver = handOver;
      continue;
    }
    const double gap = runs[i].go - runs[i - 1].end;
    between += gap;
    largestGap = std::max(largestGap, gap);
    manifestWaits += manifest;
    handOvers += handOver;
  }
  std::printf("  %s: %.2f s: before the first writer run %.2f s (to its manifest %.2f s, hand-over %.3f s), "
              "%zu runs %.2f s from their go (processor %.2f s; started ahead %.2f s in all), between runs %.2f s "
              "(largest %.3f s; waiting for a manifest %.2f s, hand-overs %.2f s), after the last %.2f s\n",
              name, end - begin, runs.front().go - begin, firstManifest, firstHandOver, runs.size(), inRuns,
              processor, ahead, between, largestGap, manifestWaits, handOvers, end - runs.back().end);
  if (!each) return firstManifest;
  for (size_t i = 0; i < runs.size(); ++i) {
    double manifest = 0, handOver = 0;
    waitFor(i, manifest, handOver);
    std::printf("    run %2zu: manifest ready %7.3f s, started %7.3f s (%.3f s ahead), run %7.3f .. %7.3f s (%.3f s, "
                "processor %.3f s); before its go: waiting for the manifest %.3f s, hand-over %.3f s\n",
                i + 1, runs[i].ready > 0 ? runs[i].ready - origin : 0.0, runs[i].start - origin,
                runs[i].go - runs[i].start, runs[i].go - origin, runs[i].end - origin, runs[i].end - runs[i].go,
                runs[i].processor, manifest, handOver);
  }
  return firstManifest;
}

// This process's processor seconds so far (all its threads, user and
// system), apart.
struct Processor {
  double user = 0;
  double system = 0;
};
Processor ProcessorNow() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

// The process's resident size now, in KiB.
double ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr);
  }
  return 0;
}

// One external program's wall seconds and peak resident memory (KiB);
// exits the bench when it fails.
struct Measured {
  double seconds = 0;
  double peakKiB = 0;
};
Measured RunMeasured(const fs::path& peakFile, const std::vector<std::string>& argv) {
  std::vector<std::string> all{CHILD_PROBE_EXE, "--measure", peakFile.string()};
  all.insert(all.end(), argv.begin(), argv.end());
  const auto start = Clock::now();
  const platform::ProcessResult r = platform::RunProcess(all);
  if (!r.started || r.exitCode != 0) {
    std::fprintf(stderr, "%s failed (exit %d)\n", argv[0].c_str(), r.exitCode);
    std::exit(1);
  }
  double peakKiB = 0;
  std::ifstream(peakFile) >> peakKiB;
  return {Seconds(start), peakKiB};
}

// The window's archive object opening the archive as the archive panel does
// (lazy: the folder tree, no message counted), and what it then holds.
struct TreeOpen {
  double seconds = 0;
  size_t folders = 0;
  double heldKiB = 0;
};
TreeOpen TimeTreeOpen(const std::string& path) {
  TreeOpen result;
  const double before = ResidentKiB();
  const auto start = Clock::now();
  tovrin::PstArchive archive;
  std::string error;
  if (!archive.Open(platform::Utf8ToWide(path).c_str(), error, true)) {
    std::fprintf(stderr, "archive open failed: %s\n", error.c_str());
    std::exit(1);
  }
  result.seconds = Seconds(start);
  result.folders = archive.folders.size();
  result.heldKiB = ResidentKiB() - before;
  return result;
}

// Wall seconds of the engine's source opening the archive and nothing else:
// the part of every pass over the source that does not depend on what the
// pass does. `heldKiB` gets what the open source holds.
double TimeSourceOpen(const std::string& path, double& heldKiB) {
  const double before = ResidentKiB();
  const auto start = Clock::now();
  tovrin::OpenedSource source = tovrin::OpenEngineSource(path);
  const double seconds = Seconds(start);
  heldKiB = ResidentKiB() - before;
  return source ? seconds : -1;
}

// The middle value (the upper of the two middle ones for an even count).
double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// The median wall seconds of starting the stand-in writer that ends at once
// and waiting for its end: what it adds to each hand-over beside the
// engine's own part.
double StandInStartAndEnd(int runs) {
  std::vector<double> seconds;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    const platform::ProcessResult r = platform::RunProcess({CHILD_PROBE_EXE, "--start-only"});
    if (!r.started || r.exitCode != 0) return -1;
    seconds.push_back(Seconds(start));
  }
  return Median(std::move(seconds));
}

// What tells a collected message apart, as one value: its folder and every
// value the duplicate keys are built from.
uint64_t MessageKey(const tovrin::CollectedMessage& m) {
  std::string key;
  auto add = [&key](const void* data, size_t size) {
    key.append(static_cast<const char*>(data), size);
    key.push_back('\xFF');  // keeps ("ab", "c") apart from ("a", "bc")
  };
  add(m.folderPath.data(), m.folderPath.size() * sizeof(wchar_t));
  add(m.subject.data(), m.subject.size());
  add(m.senderAddress.data(), m.senderAddress.size());
  add(m.recipientsText.data(), m.recipientsText.size());
  add(m.attachmentNames.data(), m.attachmentNames.size());
  add(&m.bodyHash, sizeof m.bodyHash);
  add(&m.date, sizeof m.date);
  return tovrin::Fnv1a64(key);
}

// The keys of every message of `path`, sorted; exits the bench when it
// cannot be collected.
std::vector<uint64_t> CollectKeys(const fs::path& path) {
  tovrin::CollectedMessages messages;
  if (!tovrin::CollectPstMessages(platform::Utf8ToWide(path.string()).c_str(), &messages)) {
    std::fprintf(stderr, "collecting %s failed: %s\n", path.c_str(), tovrin::GetLastEngineError());
    std::exit(1);
  }
  std::vector<uint64_t> keys;
  keys.reserve(messages.size());
  for (const tovrin::CollectedMessage& m : messages) keys.push_back(MessageKey(m));
  std::sort(keys.begin(), keys.end());
  return keys;
}

// pst_check on both outputs, and the cleaned archive's messages with the
// duplicates archive's equal to the source's (`sourceKeys`, sorted). Prints
// what it found; false when anything is wrong.
bool CheckOutputs(const fs::path& cleaned, const fs::path& duplicates, const std::vector<uint64_t>& sourceKeys) {
  bool ok = true;
  for (const fs::path& output : {cleaned, duplicates}) {
    const platform::ProcessResult r = platform::RunProcess({PST_CHECK_EXE, output.string()});
    std::string firstLine = r.output.substr(0, r.output.find('\n'));
    std::printf("pst_check %s: %s\n", output.filename().c_str(), firstLine.c_str());
    ok = ok && r.started && r.exitCode == 0;
  }
  const std::vector<uint64_t> kept = CollectKeys(cleaned);
  const std::vector<uint64_t> removed = CollectKeys(duplicates);
  std::vector<uint64_t> both;
  both.reserve(kept.size() + removed.size());
  std::merge(kept.begin(), kept.end(), removed.begin(), removed.end(), std::back_inserter(both));
  const bool same = both == sourceKeys;
  std::printf("cleaned (%zu) + duplicates (%zu) %s the source's %zu messages\n", kept.size(), removed.size(),
              same ? "equal" : "DO NOT equal", sourceKeys.size());
  return ok && same;
}

// The writer's cost per run apart from its messages: `runs` runs through
// the stand-in writer, each adding one small message in place to a copy of
// `output`; the medians of their wall and processor seconds.
struct FixedCost {
  double seconds = 0;
  double processor = 0;
};
FixedCost WriterFixedCost(const fs::path& work, const fs::path& output, int runs) {
  const fs::path seed = work / "fixed_cost.pst", out = work / "fixed_cost_out.pst";
  const fs::path manifest = work / "fixed_cost.json", peaks = work / "fixed_cost_runs.txt";
  fs::copy_file(output, seed, fs::copy_options::overwrite_existing);
  std::ofstream(manifest) << R"({"compatibilityMode":"Outlook2010RTM","root":{"messages":[{"subject":"Fixed cost",)"
                             R"("bodyPlain":"One small message.","from":{"name":"Bench","email":"bench@example.com"},)"
                             R"("date":"2024-03-05T14:07:09Z","read":true,"attachments":[]}],"folders":[]}})";
  fs::remove(peaks);
  platform::ProcessOptions options;
  options.extraEnvironment = {std::string(tovrin::manifest::kTakeOverSeedEnv) + "=1",
                              std::string(kWriterPeakFileEnv) + "=" + peaks.string()};
  for (int i = 0; i < runs; ++i) {
    fs::remove(out);
    const platform::ProcessResult r = platform::RunProcess(
        {CHILD_PROBE_EXE, "--manifest", manifest.string(), "--seed", seed.string(), "--out", out.string()}, options);
    if (!r.started || r.exitCode != 0) {
      std::fprintf(stderr, "the fixed-cost writer run failed (exit %d): %s\n", r.exitCode, r.output.c_str());
      std::exit(1);
    }
  }
  const WriterRuns measured = ReadWriterRuns(peaks);
  std::vector<double> seconds, processor;
  for (const WriterRun& run : measured.each) {
    seconds.push_back(run.end - run.start);
    processor.push_back(run.processor);
  }
  for (const fs::path& p : {seed, out, manifest, peaks}) fs::remove(p);
  return {Median(seconds), Median(processor)};
}

// The storage's share of a durable chunked write: `bytes` written in
// `steps` equal steps, each made durable before the next, as each writer
// run commits the chunk it added. readpst syncs nothing.
double DurableWriteSeconds(const fs::path& work, uint64_t bytes, int steps) {
  const fs::path file = work / "durable_write.bin";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || steps < 1) return 0;
  std::vector<char> block(1 << 20);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
  const uint64_t step = bytes / static_cast<uint64_t>(steps) + 1;
  const auto start = Clock::now();
  for (uint64_t done = 0; done < bytes;) {
    const uint64_t end = std::min(bytes, done + step);
    while (done < end) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), end - done));
      if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) break;
      done += n;
    }
    ::fdatasync(fd);
    if (done < end) break;
  }
  const double seconds = Seconds(start);
  ::close(fd);
  fs::remove(file);
  return seconds;
}

// What this process has read so far: the bytes its read calls returned
// (rchar) and the bytes the system fetched from storage for it (read_bytes).
struct IoCount {
  uint64_t asked = 0;
  uint64_t fromDisk = 0;
};
IoCount IoNow() {
  std::ifstream io("/proc/self/io");
  IoCount c;
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") c.asked = value;
    if (key == "read_bytes:") c.fromDisk = value;
  }
  return c;
}

double MiB(uint64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

// Asks the system to forget its cached pages of `path` (this file's alone),
// so that what follows reads it cold.
void DropFromCache(const fs::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
}

// The whole file read once in 1 MiB reads: what a cold open that reads
// every byte cannot beat, and what a warm one is set against.
double TimeReadThrough(const fs::path& path) {
  const auto start = Clock::now();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::vector<char> buffer(size_t{1} << 20);
  while (read(fd, buffer.data(), buffer.size()) > 0) {
  }
  close(fd);
  return Seconds(start);
}

// One open of the archive with its folder tree as the window makes it, and
// what it read and held.
struct OpenFigure {
  TreeOpen tree;
  IoCount io;
  double peakGrowthKiB = 0;
  std::string phases;  // the open's own timings line
};

// The last line of the archive object's open timings.
std::string LastOpenTimings() {
  std::ifstream in(platform::PrivateTempFolder() + "/" + tovrin::kOpenTimingsFileName);
  std::string line, last;
  while (std::getline(in, line)) last = line;
  return last;
}
OpenFigure MeasureTreeOpen(const fs::path& archive) {
  malloc_trim(0);
  bench::ResetHighWater();
  const double base = ResidentKiB();
  const IoCount before = IoNow();
  OpenFigure f;
  f.tree = TimeTreeOpen(archive.string());
  const IoCount after = IoNow();
  f.io = {after.asked - before.asked, after.fromDisk - before.fromDisk};
  f.peakGrowthKiB = bench::HighWaterKiB() - base;
  f.phases = LastOpenTimings();
  return f;
}

void RunOpenOnly(const fs::path& archive, const fs::path& work, size_t count) {
  const uint64_t bytes = fs::file_size(archive);
  std::printf("archive: %zu messages, %.0f MiB; load average %s\n", count, MiB(bytes), bench::LoadAverage().c_str());
  auto print = [&](const char* name, const OpenFigure& f, double readThrough) {
    std::printf("%s open and folder tree (lazy): %.2f s, %zu folders; read from disk %.1f MiB, read calls %.1f MiB; "
                "held %.1f MiB, peak growth %.1f MiB (%.0f bytes a message); read of the file %.2f s "
                "(open / read = %.2f); load average %s\n  %s\n",
                name, f.tree.seconds, f.tree.folders, MiB(f.io.fromDisk), MiB(f.io.asked), f.tree.heldKiB / 1024.0,
                f.peakGrowthKiB / 1024.0, f.peakGrowthKiB * 1024.0 / static_cast<double>(count), readThrough,
                f.tree.seconds / readThrough, bench::LoadAverage().c_str(), f.phases.c_str());
  };
  // Cold: the file's pages dropped before each of the pair.
  DropFromCache(archive);
  const OpenFigure cold = MeasureTreeOpen(archive);
  DropFromCache(archive);
  const double coldRead = TimeReadThrough(archive);
  print("cold", cold, coldRead);
  // Warm: the file read once more, then opens and reads alternated.
  TimeReadThrough(archive);
  for (int i = 0; i < 3; ++i) {
    const OpenFigure warm = MeasureTreeOpen(archive);
    const double warmRead = TimeReadThrough(archive);
    print("warm", warm, warmRead);
  }
  if (const char* r = std::getenv("BENCH_OPEN_READPST"); r != nullptr && std::string(r) == "1") {
    const fs::path readpstOut = work / "readpst";
    fs::create_directories(readpstOut);
    const Measured readpst =
        RunMeasured(work / "readpst_peak.txt", {"readpst", "-q", "-o", readpstOut.string(), archive.string()});
    std::printf("readpst -o: %.1f s, peak %.0f MiB\n", readpst.seconds, readpst.peakKiB / 1024.0);
  }
}

// The bench's work folder, removed once more at exit: the engine's own exit
// handlers (registered after this one, so run before it) ask for the
// private temporary folder below it on their way to removing their folder,
// which makes it again.
fs::path gWork;
void RemoveWork() {
  std::error_code ignored;
  if (!gWork.empty()) fs::remove_all(gWork, ignored);
}

}  // namespace

int main() {
  const char* countText = std::getenv("BENCH_MESSAGES");
  const size_t count = countText != nullptr ? std::strtoul(countText, nullptr, 10) : 100000;
  const fs::path data = fs::path(TAMBERLYN_BINARY_DIR) / "bench-data";
  fs::path archive;
  // Per size, so that runs of two sizes can go on at once.
  const std::string size = std::to_string(count);
  const fs::path work = data / ("engine_run_work_" + size);
  fs::create_directories(data);
  fs::remove_all(work);
  fs::create_directories(work);
  gWork = work;
  std::atexit(RemoveWork);
  setenv("TMPDIR", work.c_str(), 1);  // the engine's temporary files go beside the bench data

  if (const std::string error = bench::EnsureWholeRunArchive(data, count, archive); !error.empty()) {
    std::fprintf(stderr, "building the archive failed: %s\n", error.c_str());
    return 1;
  }
  const double archiveMiB = static_cast<double>(fs::file_size(archive)) / 1048576.0;
  const std::wstring source = platform::Utf8ToWide(archive.string());

  // BENCH_OPEN_ONLY: only what a user waits for on opening the archive in the
  // window (its folder tree), cold and warm, against a read of the whole file
  // in the same run; readpst -o beside it with BENCH_OPEN_READPST=1 (its
  // output is about as large as the archive).
  if (std::getenv("BENCH_OPEN_ONLY") != nullptr) {
    RunOpenOnly(archive, work, count);
    fs::remove_all(work);
    return 0;
  }

  const bool busy = std::getenv("BENCH_BUSY") != nullptr && std::string(std::getenv("BENCH_BUSY")) == "1";
  Measured quietCp;
  bench::BackgroundLoad load;
  double loadBefore = bench::BackgroundLoad::LoadAverage(), loadHighest = loadBefore;
  if (busy) {
    quietCp = RunMeasured(work / "cp_peak.txt", {"cp", archive.string(), (work / "copy.pst").string()});
    fs::remove(work / "copy.pst");
    load.Start((data / ("background_load_" + size + ".bin")).string());
    // Time for the load to reach the disk's queue.
    ::sleep(3);
  }
  auto noteLoad = [&] { loadHighest = std::max(loadHighest, bench::BackgroundLoad::LoadAverage()); };

  // The engine run, as the window's worker does it.
  const fs::path writerPeaks = work / "writer_peaks.txt";
  fs::remove(writerPeaks);
  setenv(kWriterPeakFileEnv, writerPeaks.c_str(), 1);
  bench::ResetHighWater();
  const Processor processorBefore = ProcessorNow();
  const auto start = Clock::now();
  tovrin::CollectedMessages messages;
  if (!tovrin::CollectPstMessages(source.c_str(), &messages)) {
    std::fprintf(stderr, "collect failed: %s\n", tovrin::GetLastEngineError());
    return 1;
  }
  const double collectSeconds = Seconds(start);
  const Processor processorCollected = ProcessorNow();
  const double collectPeak = bench::HighWaterKiB();
  const double collectedKiB = static_cast<double>(messages.HeldBytes()) / 1024.0;
  // Everything the heap holds now is the records' or the open archive's
  // (libpff keeps what it read of the archive until the file is closed).
  const double inUseKiB = static_cast<double>(mallinfo2().uordblks) / 1024.0;
  tovrin::DedupOptions options;
  options.subject = options.sender = options.body = true;
  options.keepRule = 1;
  const tovrin::DedupResult result = tovrin::FindDuplicateGroups(messages, options);
  const tovrin::RemovedMessageSet removed(result, messages);
  const double groupSeconds = Seconds(start) - collectSeconds;
  const tovrin::MessageSkipFilter skipRemoved = tovrin::SkipRemoved{removed};
  const tovrin::MessageSkipFilter onlyRemoved = tovrin::SkipUnlessRemoved{removed};
  const std::wstring writer = platform::Utf8ToWide(CHILD_PROBE_EXE);
  const std::wstring seed = platform::Utf8ToWide(PST_SEED_FILE);
  const std::wstring cleaned = platform::Utf8ToWide((work / "cleaned.pst").string());
  const std::wstring duplicates = platform::Utf8ToWide((work / "duplicates.pst").string());
  const auto cleanedStart = Clock::now();
  const bool cleanedWritten =
      tovrin::ConvertOstToPst(source.c_str(), cleaned.c_str(), writer.c_str(), seed.c_str(), 0, true, &skipRemoved);
  const auto duplicatesStart = Clock::now();
  if (!cleanedWritten || !tovrin::ConvertOstToPst(source.c_str(), duplicates.c_str(), writer.c_str(), seed.c_str(),
                                                  0, true, &onlyRemoved)) {
    std::fprintf(stderr, "write failed: %s\n", tovrin::GetLastEngineError());
    return 1;
  }
  const auto duplicatesEnd = Clock::now();
  const double engineSeconds = Seconds(start);
  const Processor processorAfter = ProcessorNow();
  const double enginePeak = bench::HighWaterKiB();
  noteLoad();
  const WriterRuns writerRuns = ReadWriterRuns(writerPeaks);
  const double writerPeak = writerRuns.peakKiB;

  // Taken once the run's peak is: the outputs are checked against them last.
  std::vector<uint64_t> sourceKeys;
  sourceKeys.reserve(messages.size());
  for (const tovrin::CollectedMessage& m : messages) sourceKeys.push_back(MessageKey(m));
  messages.clear();
  malloc_trim(0);
  double libpffHeldKiB = 0;
  const double openSeconds = TimeSourceOpen(archive.string(), libpffHeldKiB);
  malloc_trim(0);
  const TreeOpen tree = TimeTreeOpen(archive.string());
  const double standIn = StandInStartAndEnd(15);
  // The engine's side of a write: the cleaned archive again, with a
  // stand-in writer that only reads what it is given.
  setenv("BENCH_READ_ONLY_WRITER", "1", 1);
  const std::wstring dry = platform::Utf8ToWide((work / "dry.pst").string());
  const Processor dryBefore = ProcessorNow();
  const auto dryStart = Clock::now();
  if (!tovrin::ConvertOstToPst(source.c_str(), dry.c_str(), writer.c_str(), seed.c_str(), 0, true, &skipRemoved)) {
    std::fprintf(stderr, "the write with a reading stand-in failed: %s\n", tovrin::GetLastEngineError());
    return 1;
  }
  const double drySeconds = Seconds(dryStart);
  const Processor dryAfter = ProcessorNow();
  unsetenv("BENCH_READ_ONLY_WRITER");
  fs::remove(work / "dry.pst");
  noteLoad();
  const FixedCost fixedCost = WriterFixedCost(work, work / "cleaned.pst", 7);
  noteLoad();
  const double outputBytes =
      static_cast<double>(fs::file_size(work / "cleaned.pst") + fs::file_size(work / "duplicates.pst"));
  const double durableWrite =
      DurableWriteSeconds(work, static_cast<uint64_t>(outputBytes), std::max(writerRuns.runs, 1));
  noteLoad();
  // readpst as it comes runs folders in parallel; -j 0 runs one job.
  const fs::path readpstOut = work / "readpst";
  fs::create_directories(readpstOut);
  const Measured readpst =
      RunMeasured(work / "readpst_peak.txt", {"readpst", "-q", "-o", readpstOut.string(), archive.string()});
  fs::remove_all(readpstOut);
  fs::create_directories(readpstOut);
  noteLoad();
  const Measured readpstSerial =
      RunMeasured(work / "readpst_peak.txt", {"readpst", "-j", "0", "-q", "-o", readpstOut.string(), archive.string()});
  fs::remove_all(readpstOut);
  const Measured cp = RunMeasured(work / "cp_peak.txt", {"cp", archive.string(), (work / "copy.pst").string()});
  noteLoad();
  load.Stop();
  const double readpstSeconds = readpst.seconds;
  const double cpSeconds = cp.seconds;
  const double runCount = static_cast<double>(result.messageCount);

  std::printf("archive: %d messages, %.0f MiB, %d groups, %d removed\n", result.messageCount, archiveMiB,
              result.groupCount, result.removedCount);
  std::printf("engine run: %.1f s (collect %.1f s, group %.2f s, write both %.1f s), %.0f messages/s\n",
              engineSeconds, collectSeconds, groupSeconds, engineSeconds - collectSeconds - groupSeconds,
              runCount / engineSeconds);
  std::printf("  engine processor: collect %.1f s user, %.1f s system; group and write %.1f s user, %.1f s system\n",
              processorCollected.user - processorBefore.user, processorCollected.system - processorBefore.system,
              processorAfter.user - processorCollected.user, processorAfter.system - processorCollected.system);
  std::printf("  writer runs: %d, %.1f s in all (processor %.1f s)\n", writerRuns.runs, writerRuns.seconds,
              writerRuns.processor);
  const bool eachRun = std::getenv("BENCH_TIMELINE") != nullptr;
  const double origin = SteadySeconds(start);
  std::printf("  timeline from the start: collection (the source's open %.2f s of it, measured apart) ends %.2f s, "
              "duplicate finding %.2f s, cleaned archive %.2f .. %.2f s, duplicates archive %.2f .. %.2f s\n",
              openSeconds, collectSeconds, collectSeconds + groupSeconds, SteadySeconds(cleanedStart) - origin,
              SteadySeconds(duplicatesStart) - origin, SteadySeconds(duplicatesStart) - origin,
              SteadySeconds(duplicatesEnd) - origin);
  std::printf("  the stand-in writer's own start and end (a run started ahead starts before its go), %.1f ms a "
              "run (median of 15, measured apart): %.2f s of the %d runs'\n",
              standIn * 1000.0, standIn * writerRuns.runs, writerRuns.runs);
  const double firstManifests =
      PrintWriteTimeline("cleaned archive", SteadySeconds(cleanedStart), SteadySeconds(duplicatesStart), writerRuns,
                         origin, eachRun) +
      PrintWriteTimeline("duplicates archive", SteadySeconds(duplicatesStart), SteadySeconds(duplicatesEnd),
                         writerRuns, origin, eachRun);
  std::printf("peak memory: engine %.0f MiB (%.0f bytes/message; %.0f MiB by the end of collection), "
              "pst_writer %.0f MiB, readpst %.0f MiB, cp %.0f MiB\n",
              enginePeak / 1024.0, enginePeak * 1024.0 / runCount, collectPeak / 1024.0, writerPeak / 1024.0,
              readpst.peakKiB / 1024.0, cp.peakKiB / 1024.0);
  std::printf("  in use after collection %.0f MiB: collected records %.0f MiB (%.0f bytes/message, ours), "
              "libpff's open archive the rest, %.0f MiB (%.0f bytes/message; %.0f MiB right after its open)\n",
              inUseKiB / 1024.0, collectedKiB / 1024.0, collectedKiB * 1024.0 / runCount,
              (inUseKiB - collectedKiB) / 1024.0, (inUseKiB - collectedKiB) * 1024.0 / runCount,
              libpffHeldKiB / 1024.0);
  std::printf("source open alone: %.1f s (once per run: collection and both writes share it)\n", openSeconds);
  std::printf("archive open and folder tree (lazy): %.1f s, %zu folders, %.0f MiB held\n", tree.seconds,
              tree.folders, tree.heldKiB / 1024.0);
  const double cleanedSeconds = SteadySeconds(duplicatesStart) - SteadySeconds(cleanedStart);
  std::printf("writer's fixed cost per run (one small message added in place to the cleaned archive, median of 7): "
              "%.3f s (processor %.3f s); times %d runs %.1f s, %.0f%% of the run\n",
              fixedCost.seconds, fixedCost.processor, writerRuns.runs, fixedCost.seconds * writerRuns.runs,
              100.0 * fixedCost.seconds * writerRuns.runs / engineSeconds);
  std::printf("interface: the cleaned archive written with a stand-in writer that only reads its manifests and "
              "attachment files: %.1f s (engine processor %.1f s user, %.1f s system), %.0f%% of the real write "
              "(%.1f s)\n",
              drySeconds, dryAfter.user - dryBefore.user, dryAfter.system - dryBefore.system,
              100.0 * drySeconds / cleanedSeconds, cleanedSeconds);
  std::printf("readpst -o (as it comes, folders in parallel): %.1f s (engine run / readpst = %.2f; peak engine / "
              "readpst = %.1f)\n",
              readpstSeconds, engineSeconds / readpstSeconds, enginePeak / readpst.peakKiB);
  std::printf("readpst -j 0 -o (one job): %.1f s (engine run / readpst -j 0 = %.2f)\n", readpstSerial.seconds,
              engineSeconds / readpstSerial.seconds);
  std::printf("cp: %.2f s (engine run / cp = %.1f)\n", cpSeconds, engineSeconds / cpSeconds);
  // What the run cannot go below while it writes in chunks, one writer run
  // after the other, each committing durably: every message collected and
  // grouped, each archive's first manifest made, each run's own start,
  // fixed work and end, and the outputs' bytes reaching the disk a chunk at
  // a time.
  const double chain = writerRuns.runs * (fixedCost.seconds + standIn);
  const double floor = collectSeconds + groupSeconds + firstManifests + chain + durableWrite;
  std::printf("floor of the chunked write at this size: %.2f s (collection and grouping %.2f s, the two first "
              "manifests %.2f s, %d runs' fixed cost and start and end %.2f s, the outputs' %.0f MiB written and "
              "synced in %d steps %.2f s); floor / readpst -o = %.2f; the rest, %.2f s, is the messages' own work "
              "in the writer runs\n",
              floor, collectSeconds + groupSeconds, firstManifests, writerRuns.runs, chain, outputBytes / 1048576.0,
              writerRuns.runs, durableWrite, floor / readpstSeconds, engineSeconds - floor);
  if (busy) {
    std::printf("busy: load average %.1f before the bench's load, up to %.1f under it\n", loadBefore, loadHighest);
    std::printf("busy: engine run / readpst (same load) = %.2f, / readpst -j 0 = %.2f; engine run / cp (same load) "
                "= %.1f; engine run / cp before the load (%.2f s) = %.1f\n",
                engineSeconds / readpstSeconds, engineSeconds / readpstSerial.seconds, engineSeconds / cpSeconds,
                quietCp.seconds, engineSeconds / quietCp.seconds);
  }
  std::sort(sourceKeys.begin(), sourceKeys.end());
  const bool outputsOk = CheckOutputs(work / "cleaned.pst", work / "duplicates.pst", sourceKeys);
  // Kept for a byte-for-byte comparison of two builds' outputs.
  if (const char* keep = std::getenv("BENCH_KEEP_OUTPUTS"); keep != nullptr && *keep != '\0') {
    fs::create_directories(keep);
    for (const char* name : {"cleaned.pst", "duplicates.pst"}) fs::rename(work / name, fs::path(keep) / name);
  }
  fs::remove_all(work);
  return outputsOk ? 0 : 1;
}
