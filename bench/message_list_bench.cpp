// The message list on a folder of 100,000 messages: the window's own panel
// and loader over the real engine, with a list that keeps the rows as the
// window's list control does and makes the texts of the rows on screen. The
// user-interface thread is played by this thread: it handles the panel's
// messages as they come and scrolls to the end whenever a pass ended. The
// clock starts when the folder tree is shown; the window's count pass then
// counts the folders and the folder is selected for the user, as in the
// window.
//
// Printed: the time from the tree to the folder's selection, to the first
// page and to the last row, the longest time the user-interface thread was
// held by one handler (the gap between handled events) with what it handled,
// the rows listed then and its processor time, and the peak memory, each
// beside the engine reading the same rows by itself in the same run.
//
// Then filters are applied to the whole folder as the user applies them
// (Search, a date range, and cleared again): for each, the time to the first
// page of filtered rows and to the last, and the longest handler, beside the
// same filter tested over every row by itself.
//
// Goals: first page under 100 ms after the tree; no gap above 100 ms; the
// same for each filter applied.
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "app/locale_manager.h"
#include "app/settings.h"
#include "bench/generated_archive.h"
#include "bench/process_run.h"
#include "platform/text.h"
#include "window/archive_panel/message_loader.h"
#include "window/archive_panel/pst_panel.h"
#include "window/archive_panel/thumbs_list.h"
#include "window/common/ids.h"
#include "window/common/message_box.h"
#include "window/common/message_rows.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using window::FilterSettings;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// This thread's processor time.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

const char* KindOf(uint32_t message) {
  if (message == window::kMsgMessageChunk) return "a message chunk";
  if (message == window::kMsgFolderCounts) return "the folder counts";
  if (message == window::kMsgMessageLoadDone) return "a pass's end";
  return "another message";
}

using bench::HighWaterKiB;
using bench::ResetHighWater;

// The list as the window keeps it: one small record per row; the texts of
// the rows on screen are made as a page is drawn.
class ListView : public window::PstPanelView {
 public:
  void ShowFolderTree(const window::FolderTreeModel&) override {}
  void ClearFolderTree() override {}
  void RefreshFolderLabels(const window::FolderTreeModel&) override {}
  void ShowCheckBoxes(bool) override {}
  void SelectFolderItem(int) override { selectedAt = Clock::now(); }
  void SetExportCountText(const std::wstring&) override {}
  std::vector<int> SelectedRowData() const override { return {}; }
  void ClearMessageList() override { rows.ClearAll(); }
  void StartLoadTimer() override {}
  void StopLoadTimer() override {}
  void AppendMessageRows(const std::vector<int>& messages) override {
    rows.AppendMessageRows(messages);
    DrawPage();
  }
  ListViewport GetListViewport() const override { return {rows.Count(), top, kPage}; }
  void AutoSizeColumns() override {}
  FilterSettings ReadFilter() const override { return filter; }
  int DatePresetSelection() const override { return 0; }
  void SetDatePresetSelection(int) override {}
  void SetDatePickers(const std::optional<window::CalendarDate>&, const std::optional<window::CalendarDate>&) override {}
  void ShowBusyProgress(bool, const std::wstring&) override {}
  window::PanelLayoutInput LayoutInput() const override { return {}; }
  void ApplyLayout(const window::PanelLayout&) override {}
  void RefreshControlTexts() override {}
  bool TreeVisible() const override { return true; }

  // The texts of the rows from the top, as the list draws them.
  void DrawPage() {
    for (int i = top; i < std::min(rows.Count(), top + kPage); ++i) {
      const int m = rows.Row(i).message;
      for (int c = 0; c < window::kColumnCount; ++c) {
        drawn += window::MessageColumnText(archive->messages[static_cast<size_t>(m)], c).size();
      }
    }
  }

  static constexpr int kPage = 30;
  window::ThumbsListModel rows;
  int top = 0;
  size_t drawn = 0;
  const tovrin::PstArchive* archive = nullptr;
  Clock::time_point selectedAt{};
  FilterSettings filter;
};

}  // namespace

int main() {
  const char* countText = std::getenv("BENCH_MESSAGES");
  const size_t count = countText != nullptr ? std::strtoul(countText, nullptr, 10) : 100000;
  const fs::path data = fs::path(TAMBERLYN_BINARY_DIR) / "bench-data";
  const fs::path archivePath = data / ("message_list_" + std::to_string(count) + ".pst");
  fs::create_directories(data);
  if (!fs::exists(archivePath)) {
    std::printf("generating %zu messages in one folder ...\n", count);
    pstformat::gen::GenOptions options;
    options.seed = 100000;
    options.messages = count;
    options.attachmentShare = 0;
    options.folders = 0;
    const std::string error =
        bench::BuildGeneratedArchive(options, data / "message_list_manifests", archivePath);
    if (!error.empty()) {
      std::fprintf(stderr, "building the archive failed: %s\n", error.c_str());
      return 1;
    }
  }
  const std::wstring path = platform::Utf8ToWide(archivePath.string());

  // Reference: the engine reads every row of the folder by itself.
  int folder = -1;
  double referenceMs = 0;
  double referenceFirstMs = 0;
  double referenceKiB = 0;
  {
    tovrin::PstArchive archive;
    std::string error;
    if (!archive.Open(path.c_str(), error, true)) {
      std::fprintf(stderr, "open failed: %s\n", error.c_str());
      return 1;
    }
    for (size_t i = 0; i < archive.folders.size(); ++i) {
      if (archive.GetFolderMessageCount(static_cast<int>(i)) == static_cast<int>(count)) folder = static_cast<int>(i);
    }
    if (folder < 0) {
      std::fprintf(stderr, "no folder of %zu messages\n", count);
      return 1;
    }
    ResetHighWater();
    const double before = HighWaterKiB();
    const auto start = Clock::now();
    // The engine's first 100 rows, then the rest.
    std::vector<tovrin::PstMessageInfo> first;
    int next = 0;
    archive.ListFolderMessages(folder, 0, window::kItemsPerCall, next, first, error, true);
    archive.AppendFolderMessages(folder, first, next);
    referenceFirstMs = Ms(Clock::now() - start);
    archive.LoadAllFolderMessages(folder, error);
    referenceMs = Ms(Clock::now() - start);
    referenceKiB = HighWaterKiB() - before;
  }

  // The window's panel and loader.
  std::mutex mutex;
  std::deque<std::unique_ptr<window::PostedMessage>> queue;
  window::MessageChannel channel([&](std::unique_ptr<window::PostedMessage> m) {
    std::lock_guard<std::mutex> lock(mutex);
    queue.push_back(std::move(m));
  });
  window::RecordingMessageBoxes boxes;
  window::TextLookup texts(*app::GetLocaleManager());
  app::Settings settings;
  ListView view;
  window::CPstPanel panel(view, channel, boxes, texts, settings);
  view.archive = &panel.Archive();
  window::MessageRouter router;
  router.On(window::kMsgMessageChunk, [&](window::PostedMessage& m) -> int64_t {
    if (auto* chunk = dynamic_cast<window::MessageChunk*>(m.record.get())) panel.OnMessageChunk(*chunk);
    return 0;
  });
  router.On(window::kMsgFolderCounts, [&](window::PostedMessage& m) -> int64_t {
    panel.OnFolderCounts(m.wParam == 1);
    return 0;
  });
  router.On(window::kMsgMessageLoadDone, [&](window::PostedMessage& m) -> int64_t {
    panel.OnMessageLoadDone(static_cast<int>(m.wParam));
    return 0;
  });

  std::string error;
  if (!panel.OpenArchive(path, error)) {
    std::fprintf(stderr, "open failed: %s\n", error.c_str());
    return 1;
  }
  // From the tree on, as the window goes: the count pass counts the folders
  // and the first folder with messages is selected for the user.
  ResetHighWater();
  const double before = HighWaterKiB();
  const auto start = Clock::now();
  // The longest handler, what it handled, the rows listed when it ended
  // and the processor time it took: a gap far above its processor time is
  // the scheduler's on a busy machine, not the window's.
  Clock::duration longest{};
  const char* longestWhat = "";
  int longestRows = 0;
  double longestCpuMs = 0;
  auto timed = [&](const char* what, auto&& work) {
    const double cpu = ThreadCpuMs();
    const auto t = Clock::now();
    work();
    const auto took = Clock::now() - t;
    if (took > longest) {
      longest = took;
      longestWhat = what;
      longestRows = view.rows.Count();
      longestCpuMs = ThreadCpuMs() - cpu;
    }
  };
  timed("the tree shown", [&] { panel.ShowArchive(); });
  double firstPageMs = -1;
  auto last = Clock::now();
  while (!panel.Archive().IsFolderComplete(folder) || panel.Loading() || view.selectedAt == Clock::time_point{}) {
    std::unique_ptr<window::PostedMessage> m;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!queue.empty()) {
        m = std::move(queue.front());
        queue.pop_front();
      }
    }
    if (m) {
      timed(KindOf(m->message), [&] { router.Dispatch(std::move(m)); });
      if (firstPageMs < 0 && view.rows.Count() >= ListView::kPage) firstPageMs = Ms(Clock::now() - start);
    } else if (panel.Refilling()) {
      timed("a refill step", [&] { panel.ContinueRefill(); });
    } else if (!panel.Loading()) {
      // The user keeps the list at its end; the load timer's turn.
      view.top = std::max(0, view.rows.Count() - ListView::kPage);
      timed("the load timer", [&] { panel.OnLoadTimer(); });
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (Clock::now() - last > std::chrono::minutes(10)) {
      std::fprintf(stderr, "loading did not finish\n");
      return 1;
    }
  }
  const double lastRowMs = Ms(Clock::now() - start);
  const double peakKiB = HighWaterKiB() - before;

  std::printf("rows: %d of %zu (texts drawn: %zu characters)\n", view.rows.Count(), count, view.drawn);
  std::printf("folder selected after the tree: %.1f ms\n", Ms(view.selectedAt - start));
  std::printf("first page: %.1f ms (goal: under 100 ms); the engine's first 100 rows by itself: %.1f ms; ratio %.2f\n",
              firstPageMs, referenceFirstMs, referenceFirstMs > 0 ? firstPageMs / referenceFirstMs : 0.0);
  std::printf("last row: %.0f ms; the engine reading the same rows by itself: %.0f ms; ratio %.2f\n", lastRowMs,
              referenceMs, referenceMs > 0 ? lastRowMs / referenceMs : 0.0);
  std::printf("longest gap between handled events: %.2f ms (goal: at most 100 ms): %s at %d rows, %.2f ms of "
              "processor time\n",
              Ms(longest), longestWhat, longestRows, longestCpuMs);
  std::printf("peak memory added: %.0f MiB (%.0f bytes/row); the engine alone: %.0f MiB; ratio %.2f\n",
              peakKiB / 1024.0, peakKiB * 1024.0 / static_cast<double>(count), referenceKiB / 1024.0,
              referenceKiB > 0 ? peakKiB / referenceKiB : 0.0);

  // The filters, applied to the whole folder.
  struct FilterCase {
    const char* name;
    FilterSettings filter;
  };
  FilterSettings subject;
  subject.text = L"Budget";
  FilterSettings nothing;
  nothing.field = window::kFilterBody;
  nothing.text = L"zzz";
  FilterSettings year;
  year.from = window::CalendarDate{2020, 1, 1};
  year.to = window::CalendarDate{2020, 12, 31};
  const FilterCase cases[] = {{"subject \"Budget\"", subject},
                              {"body \"zzz\" (no row)", nothing},
                              {"dates of 2020", year},
                              {"cleared", FilterSettings{}}};
  for (const FilterCase& c : cases) {
    // Reference: the same test over every row of the folder, by itself,
    // with the filter prepared once as the panel prepares it.
    const std::vector<int32_t> indices = panel.Archive().GetFolderMessageIndices(folder);
    const auto refStart = Clock::now();
    const window::PreparedFilter prepared(c.filter);
    size_t passing = 0;
    for (int32_t index : indices) {
      passing += prepared.Matches(panel.Archive().messages[static_cast<size_t>(index)]) ? 1 : 0;
    }
    const double refMs = Ms(Clock::now() - refStart);

    view.filter = c.filter;
    view.top = 0;
    longest = {};
    longestWhat = "";
    const auto applied = Clock::now();
    double firstMs = -1;
    const int firstPage = std::min<int>(ListView::kPage, static_cast<int>(passing));
    int steps = 0;
    // The steps come while the window is idle; this thread is idle between
    // them, as the window is when the user does nothing.
    timed("the filter applied", [&] { panel.ApplyFilter(); });
    for (;;) {
      if (firstMs < 0 && view.rows.Count() >= firstPage) firstMs = Ms(Clock::now() - applied);
      if (!panel.Refilling()) break;
      ++steps;
      timed("a refill step", [&] { panel.ContinueRefill(); });
    }
    const double lastMs = Ms(Clock::now() - applied);
    if (static_cast<size_t>(view.rows.Count()) != passing) {
      std::fprintf(stderr, "%s: %d rows listed, %zu pass\n", c.name, view.rows.Count(), passing);
      return 1;
    }
    std::printf("filter %s: %zu rows in %d more steps; first page %.1f ms, last row %.1f ms (the test alone over "
                "every row: %.1f ms; ratio %.2f); longest handler %.2f ms (goal: at most 100 ms): %s, %.2f ms of "
                "processor time\n",
                c.name, passing, steps, firstMs, lastMs, refMs, refMs > 0 ? lastMs / refMs : 0.0, Ms(longest),
                longestWhat, longestCpuMs);
  }
  panel.CloseArchive();
  return 0;
}
