// The engine's whole duplicate run (collect, group, write the cleaned archive
// and the archive of the removed duplicates) on a generated archive of
// 100,000 messages (about 1 GB) with 20% duplicates, side by side with
// readpst -o of the same archive (the reader users would otherwise pick) and
// a plain cp of it. Prints wall times, messages per second, peak memory and
// the ratios. BENCH_MESSAGES sets another message count; the generated
// archive is kept in <build>/bench-data and made again only when missing.
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "archive/dedup_keys.h"
#include "archive/message_collection.h"
#include "archive/pst_export.h"
#include "platform/process.h"
#include "platform/text.h"
#include "tools/pst_writer/gen/archive_gen.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double PeakKiB(int who) {
  struct rusage usage {};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_maxrss);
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

int main() {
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
  std::set<std::pair<std::wstring, int32_t>> removed;
  for (size_t i = 0; i < messages.size(); ++i) {
    if (result.actions[i] == tovrin::kDedupRemoved) removed.insert({messages[i].folderPath, messages[i].indexInFolder});
  }
  const double groupSeconds = Seconds(start) - collectSeconds;
  const tovrin::MessageSkipFilter skipRemoved = [&](const std::wstring& f, int32_t i) {
    return removed.count({f, i}) != 0;
  };
  const tovrin::MessageSkipFilter onlyRemoved = [&](const std::wstring& f, int32_t i) {
    return removed.count({f, i}) == 0;
  };
  const std::wstring writer = platform::Utf8ToWide(PST_WRITER_EXE);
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
  const double enginePeak = PeakKiB(RUSAGE_SELF);
  const double writerPeak = PeakKiB(RUSAGE_CHILDREN);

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
  std::printf("readpst -o: %.1f s (engine run / readpst = %.2f)\n", readpstSeconds, engineSeconds / readpstSeconds);
  std::printf("cp: %.2f s (engine run / cp = %.1f)\n", cpSeconds, engineSeconds / cpSeconds);
  fs::remove_all(work);
  return 0;
}
