// The duplicate run as the window drives it, beside the engine doing the
// same work by itself, in the same process, on the same generated archive
// of 20,000 messages with 20% duplicates: collect, group, write the cleaned
// archive and the archive of the removed duplicates.
//
// The window side is the window's own run controller: the Start checks,
// the file-exists protocol, the run state, the worker thread posting its
// stages and result through the window's message channel. This thread plays
// the user-interface thread: it handles every posted message as it comes,
// plus a tick that a timer thread posts every 10 ms as the window's timers
// do, and notes the longest gap between two handled events and the longest
// time spent inside one handler (the part of a gap that is the window's own;
// the rest is the scheduler on a busy machine).
//
// The two runs go back to back, engine then window, `BENCH_ROUNDS` times
// (default 2); printed: each run's wall time, the window's added time as a
// ratio of the summed times, and the longest gap. Goals: under 5% added,
// no gap above 100 ms. BENCH_MESSAGES sets another message count; the
// archive is kept in <build>/bench-data and made again only when missing.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/file_exist_prompt.h"
#include "app/locale_manager.h"
#include "archive/dedup_keys.h"
#include "archive/message_collection.h"
#include "archive/pst_export.h"
#include "archive/removed_messages.h"
#include "bench/generated_archive.h"
#include "platform/text.h"
#include "window/archive_panel/dedup_controller.h"
#include "window/archive_panel/destination_check.h"
#include "window/common/ids.h"
#include "window/common/text_lookup.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

constexpr uint32_t kTick = window::kWmApp + 0x7F;

tovrin::DedupOptions Options() {
  tovrin::DedupOptions options;
  options.subject = options.sender = options.body = options.stripPrefixes = true;
  return options;
}

double EngineRun(const std::wstring& source, const fs::path& out) {
  const auto start = Clock::now();
  tovrin::CollectedMessages messages;
  if (!tovrin::CollectPstMessages(source.c_str(), &messages)) {
    std::fprintf(stderr, "collect failed: %s\n", tovrin::GetLastEngineError());
    std::exit(1);
  }
  const tovrin::DedupResult result = tovrin::FindDuplicateGroups(messages, Options());
  const tovrin::RemovedMessageSet removed(result, messages);
  const tovrin::MessageSkipFilter skipRemoved = tovrin::SkipRemoved{removed};
  const tovrin::MessageSkipFilter onlyRemoved = tovrin::SkipUnlessRemoved{removed};
  const std::wstring cleaned = platform::Utf8ToWide((out / "e-dedup.pst").string());
  const std::wstring duplicates = platform::Utf8ToWide((out / "e-duplicates.pst").string());
  if (!tovrin::ConvertOstToPst(source.c_str(), cleaned.c_str(), nullptr, nullptr, 0, true, &skipRemoved) ||
      !tovrin::ConvertOstToPst(source.c_str(), duplicates.c_str(), nullptr, nullptr, 0, true, &onlyRemoved)) {
    std::fprintf(stderr, "write failed: %s\n", tovrin::GetLastEngineError());
    std::exit(1);
  }
  return Seconds(start);
}

struct WindowFigures {
  double seconds = 0;
  double longestGapMs = 0;   // between two handled events, the scheduler's delays included
  double longestHoldMs = 0;  // inside one handler: the window's own share of a gap
  int events = 0;
};

WindowFigures WindowRun(const std::wstring& source, const fs::path& out, int round) {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<std::unique_ptr<window::PostedMessage>> queue;
  window::MessageChannel channel([&](std::unique_ptr<window::PostedMessage> m) {
    std::lock_guard<std::mutex> lock(mutex);
    queue.push_back(std::move(m));
    arrived.notify_one();
  });
  std::atomic<bool> ticking{true};
  std::thread timer([&] {
    while (ticking.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      channel.Post(kTick, 0, 0);
    }
  });
  const window::TextLookup texts(*app::GetLocaleManager());

  WindowFigures figures;
  const auto start = Clock::now();
  // Start pressed: the checks, the outputs' names and the file-exists
  // protocol (nothing exists, so nothing is asked), the run state, the worker.
  const std::wstring folder = platform::Utf8ToWide(out.string()) + L"/";
  if (window::CheckStartRequest(folder, true, 1) != nullptr) std::exit(1);
  if (window::PrepareDestination(folder).problem != window::DestinationProblem::kNone) std::exit(1);
  window::DedupJob job;
  job.sourcePath = source;
  job.outputPath = window::CleanedArchivePath(folder, L"w" + std::to_wstring(round) + L".pst");
  job.backupPath = window::DuplicatesArchivePath(folder, L"w" + std::to_wstring(round) + L".pst");
  app::FileExistProtocol protocol(window::FileExistPrompt(nullptr));
  if (!window::ConfirmOverwrite(job.outputPath, protocol) || !window::ConfirmOverwrite(job.backupPath, protocol)) {
    std::exit(1);
  }
  job.options = Options();
  window::DedupRunState state;
  job.runId = state.Begin();
  window::DedupWorkerThread worker;
  if (!worker.Start(job, state.CancelFlag(), channel)) std::exit(1);

  auto lastHandled = Clock::now();
  bool done = false;
  while (!done) {
    std::unique_ptr<window::PostedMessage> m;
    {
      std::unique_lock<std::mutex> lock(mutex);
      arrived.wait(lock, [&] { return !queue.empty(); });
      m = std::move(queue.front());
      queue.pop_front();
    }
    const auto handling = Clock::now();
    if (m->message == window::kMsgDedupProgress) {
      (void)texts.Get(window::DedupStageTextKey(static_cast<int>(m->wParam)));
    } else if (m->message == window::kMsgDedupDone) {
      auto* record = dynamic_cast<window::DedupResultRecord*>(m->record.get());
      if (record == nullptr || !state.Finish(record->result.runId)) std::exit(1);
      worker.Join();
      if (!record->result.ok) {
        std::fprintf(stderr, "window run failed: %s\n", platform::WideToUtf8(record->result.error).c_str());
        std::exit(1);
      }
      (void)window::DescribeDedupResult(record->result, texts);
      done = true;
    }
    const auto now = Clock::now();
    figures.longestHoldMs =
        std::max(figures.longestHoldMs, std::chrono::duration<double, std::milli>(now - handling).count());
    figures.longestGapMs =
        std::max(figures.longestGapMs, std::chrono::duration<double, std::milli>(now - lastHandled).count());
    lastHandled = now;
    ++figures.events;
  }
  figures.seconds = Seconds(start);
  ticking = false;
  timer.join();
  channel.Close();
  return figures;
}

}  // namespace

int main() {
  const char* countText = std::getenv("BENCH_MESSAGES");
  const size_t count = countText != nullptr ? std::strtoul(countText, nullptr, 10) : 20000;
  const char* roundsText = std::getenv("BENCH_ROUNDS");
  const int rounds = roundsText != nullptr ? std::max(1, std::atoi(roundsText)) : 2;
  const fs::path data = fs::path(TAMBERLYN_BINARY_DIR) / "bench-data";
  const fs::path archive = data / ("window_run_" + std::to_string(count) + ".pst");
  const fs::path work = data / "window_run_work";
  fs::create_directories(data);
  fs::remove_all(work);
  fs::create_directories(work);
  setenv("TMPDIR", work.c_str(), 1);
  setenv(tovrin::kPstWriterExeEnv, PST_WRITER_EXE, 1);
  setenv(tovrin::kPstWriterSeedEnv, PST_SEED_FILE, 1);

  if (!fs::exists(archive)) {
    std::printf("generating %zu messages ...\n", count);
    const std::string error =
        bench::BuildGeneratedArchive(bench::WholeRunMix(20261215, count), work / "manifests", archive);
    if (!error.empty()) {
      std::fprintf(stderr, "building the archive failed: %s\n", error.c_str());
      return 1;
    }
  }
  const std::wstring source = platform::Utf8ToWide(archive.string());

  double engineTotal = 0, windowTotal = 0, longestGap = 0, longestHold = 0;
  for (int round = 0; round < rounds; ++round) {
    const fs::path out = work / ("round" + std::to_string(round));
    fs::create_directories(out);
    const double engine = EngineRun(source, out);
    const WindowFigures w = WindowRun(source, out, round);
    std::printf("round %d: engine %.2f s, window %.2f s (%d events handled, longest gap %.1f ms, longest handler "
                "%.2f ms)\n",
                round + 1, engine, w.seconds, w.events, w.longestGapMs, w.longestHoldMs);
    std::fflush(stdout);
    engineTotal += engine;
    windowTotal += w.seconds;
    longestGap = std::max(longestGap, w.longestGapMs);
    longestHold = std::max(longestHold, w.longestHoldMs);
    fs::remove_all(out);
  }
  std::printf("archive: %zu messages, %.0f MiB\n", count,
              static_cast<double>(fs::file_size(archive)) / 1048576.0);
  std::printf("window / engine = %.3f (added %.1f%%, goal under 5%%); longest gap %.1f ms (goal under 100 ms), "
              "longest handler %.2f ms\n",
              windowTotal / engineTotal, (windowTotal / engineTotal - 1.0) * 100.0, longestGap, longestHold);
  fs::remove_all(work);
  return 0;
}
