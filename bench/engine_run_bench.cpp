// The engine's whole duplicate run (collect, group, write the cleaned archive
// and the archive of the removed duplicates) on a generated archive of
// 100,000 messages (about 1 GB) with 20% duplicates, side by side with
// readpst -o of the same archive (the reader users would otherwise pick) and
// a plain cp of it. Prints wall times, messages per second, peak memory and
// the ratios. BENCH_MESSAGES sets another message count; the generated
// archive is kept in <build>/bench-data and made again only when missing.
//
// The engine's peak is its own high-water mark from the start of the run
// (generating the archive does not count). The writer's peak is measured by
// this program standing in as the writer: started with the writer's
// arguments it runs the real one and notes its peak, since a child started
// from the large engine process would otherwise report the engine's size.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "archive/dedup_keys.h"
#include "archive/internal/libpff_api.h"
#include "archive/message_collection.h"
#include "archive/pst_export.h"
#include "archive/removed_messages.h"
#include "platform/process.h"
#include "platform/text.h"
#include "tools/pst_writer/gen/archive_gen.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

constexpr char kWriterPeakFileEnv[] = "BENCH_WRITER_PEAK_FILE";

// The process's resident high-water mark in KiB, from /proc/self/status.
double HighWaterKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr);
  }
  return 0;
}

// Starts the high-water mark again from the present size.
void ResetHighWater() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// Standing in as the writer: runs the real one with the same arguments,
// appends its peak resident memory (KiB) to the file the environment names
// and ends with its exit code. Output passes straight through.
int RunAsWriter(char** argv) {
  argv[0] = const_cast<char*>(PST_WRITER_EXE);
  pid_t pid = 0;
  if (posix_spawn(&pid, PST_WRITER_EXE, nullptr, nullptr, argv, environ) != 0) return 127;
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return 127;
  if (const char* file = std::getenv(kWriterPeakFileEnv); file != nullptr) {
    std::ofstream(file, std::ios::app) << usage.ru_maxrss << "\n";
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// The largest figure in the file RunAsWriter appends to, in KiB.
double WriterPeakKiB(const fs::path& file) {
  std::ifstream in(file);
  double peak = 0;
  for (double kib = 0; in >> kib;) peak = std::max(peak, kib);
  return peak;
}

// Wall seconds of libpff opening the archive and nothing else: the part of
// every pass over the source that the engine cannot change (Debian's libpff
// builds its item tree with a search from the root for each item).
double TimeLibpffOpen(const std::string& path) {
  std::wstring loaded;
  std::string error;
  if (!tovrin::LoadLibpff(loaded, error)) return -1;
  const tovrin::LibpffApi& api = tovrin::GetLibpffApi();
  tovrin::libpff_file_t* file = nullptr;
  tovrin::libpff_error_t* fault = nullptr;
  const auto start = Clock::now();
  if (api.libpff_file_initialize(&file, &fault) != 1) return -1;
  const bool opened = api.libpff_file_open_wide(file, platform::Utf8ToWide(path).c_str(),
                                                api.libpff_get_access_flags_read(), &fault) == 1;
  if (opened) api.libpff_file_close(file, &fault);
  api.libpff_file_free(&file, &fault);
  tovrin::ReleaseLibpffError(&fault);
  return opened ? Seconds(start) : -1;
}

// Wall seconds of one external program run; exits the bench when it fails.
double TimeProgram(const std::vector<std::string>& argv) {
  const auto start = Clock::now();
  const platform::ProcessResult r = platform::RunProcess(argv);
  if (!r.started || r.exitCode != 0) {
    std::fprintf(stderr, "%s failed (exit %d): %s\n", argv[0].c_str(), r.exitCode, r.output.c_str());
    std::exit(1);
  }
  return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--manifest") == 0) return RunAsWriter(argv);
  const char* countText = std::getenv("BENCH_MESSAGES");
  const size_t count = countText != nullptr ? std::strtoul(countText, nullptr, 10) : 100000;
  const fs::path data = fs::path(TAMBERLYN_BINARY_DIR) / "bench-data";
  const fs::path archive = data / ("engine_run_" + std::to_string(count) + ".pst");
  const fs::path work = data / "engine_run_work";
  fs::create_directories(data);
  fs::remove_all(work);
  fs::create_directories(work);
  setenv("TMPDIR", work.c_str(), 1);  // the engine's temporary files go beside the bench data

  if (!fs::exists(archive)) {
    std::printf("generating %zu messages ...\n", count);
    pstw::gen::GenOptions options;
    options.seed = 20261214;
    options.messages = count;
    options.exactDuplicates = 0.2;
    options.nearDuplicates = 0.0;
    options.attachmentShare = 0.3;
    options.attachmentSize = 16000;
    options.folders = 12;
    const fs::path manifests = work / "manifests";
    fs::create_directories(manifests);
    const pstw::gen::GenResult generated = pstw::gen::GenerateArchive(options, manifests.string());
    const std::string error =
        pstw::gen::BuildWithWriter(PST_WRITER_EXE, PST_SEED_FILE, generated.manifests, archive.string());
    if (!error.empty()) {
      std::fprintf(stderr, "building the archive failed: %s\n", error.c_str());
      return 1;
    }
    fs::remove_all(manifests);
  }
  const double archiveMiB = static_cast<double>(fs::file_size(archive)) / 1048576.0;
  const std::wstring source = platform::Utf8ToWide(archive.string());

  // The engine run, as the window's worker does it.
  const fs::path writerPeaks = data / "writer_peaks.txt";
  fs::remove(writerPeaks);
  setenv(kWriterPeakFileEnv, writerPeaks.c_str(), 1);
  ResetHighWater();
  const auto start = Clock::now();
  std::vector<tovrin::CollectedMessage> messages;
  if (!tovrin::CollectPstMessages(source.c_str(), &messages)) {
    std::fprintf(stderr, "collect failed: %s\n", tovrin::GetLastEngineError());
    return 1;
  }
  const double collectSeconds = Seconds(start);
  tovrin::DedupOptions options;
  options.subject = options.sender = options.body = true;
  options.keepRule = 1;
  const tovrin::DedupResult result = tovrin::FindDuplicateGroups(messages, options);
  const tovrin::RemovedMessageSet removed(result, messages);
  const double groupSeconds = Seconds(start) - collectSeconds;
  const tovrin::MessageSkipFilter skipRemoved = tovrin::SkipRemoved{removed};
  const tovrin::MessageSkipFilter onlyRemoved = tovrin::SkipUnlessRemoved{removed};
  const std::wstring writer = platform::Utf8ToWide(fs::read_symlink("/proc/self/exe").string());
  const std::wstring seed = platform::Utf8ToWide(PST_SEED_FILE);
  const std::wstring cleaned = platform::Utf8ToWide((work / "cleaned.pst").string());
  const std::wstring duplicates = platform::Utf8ToWide((work / "duplicates.pst").string());
  if (!tovrin::ConvertOstToPst(source.c_str(), cleaned.c_str(), writer.c_str(), seed.c_str(), 0, true, &skipRemoved) ||
      !tovrin::ConvertOstToPst(source.c_str(), duplicates.c_str(), writer.c_str(), seed.c_str(), 0, true,
                               &onlyRemoved)) {
    std::fprintf(stderr, "write failed: %s\n", tovrin::GetLastEngineError());
    return 1;
  }
  const double engineSeconds = Seconds(start);
  const double enginePeak = HighWaterKiB();
  const double writerPeak = WriterPeakKiB(writerPeaks);

  const double openSeconds = TimeLibpffOpen(archive.string());
  const fs::path readpstOut = work / "readpst";
  fs::create_directories(readpstOut);
  const double readpstSeconds = TimeProgram({"readpst", "-j", "0", "-q", "-o", readpstOut.string(), archive.string()});
  const double cpSeconds = TimeProgram({"cp", archive.string(), (work / "copy.pst").string()});

  std::printf("archive: %zu messages, %.0f MiB, %d groups, %d removed\n", messages.size(), archiveMiB,
              result.groupCount, result.removedCount);
  std::printf("engine run: %.1f s (collect %.1f s, group %.2f s, write both %.1f s), %.0f messages/s\n",
              engineSeconds, collectSeconds, groupSeconds, engineSeconds - collectSeconds - groupSeconds,
              static_cast<double>(messages.size()) / engineSeconds);
  std::printf("peak memory: engine %.0f MiB (%.0f bytes/message), pst_writer %.0f MiB\n", enginePeak / 1024.0,
              enginePeak * 1024.0 / static_cast<double>(messages.size()), writerPeak / 1024.0);
  std::printf("libpff open alone: %.1f s (each of collect and the two writes opens the archive once)\n",
              openSeconds);
  std::printf("readpst -o: %.1f s (engine run / readpst = %.2f)\n", readpstSeconds, engineSeconds / readpstSeconds);
  std::printf("cp: %.2f s (engine run / cp = %.1f)\n", cpSeconds, engineSeconds / cpSeconds);
  fs::remove_all(work);
  return 0;
}
