#include "window/archive_panel/open_failure.h"
#include "window/archive_panel/pst_panel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <deque>
#include <thread>

#include "app/locale_manager.h"
#include "platform/tests/test_support.h"
#include "platform/text.h"
#include "tools/pst_writer/gen/archive_gen.h"
#include "window/archive_panel/archive_opener.h"
#include "window/archive_panel/dedup_options.h"
#include "window/archive_panel/thumbs_list.h"
#include "window/common/ids.h"

namespace window {
namespace {

const std::string kFixtures = WINDOW_FIXTURE_DIR;

std::wstring Fixture(const char* name) { return platform::Utf8ToWide(kFixtures + "/" + name); }

// An archive whose one mail folder holds 250 messages, written once per
// process into a folder removed at exit.
std::wstring LargeFolderArchive() {
  static const testsupport::TempFolder folder("panel_gen");
  static const std::wstring path = [] {
    namespace fs = std::filesystem;
    const fs::path dir = folder.path();
    fs::create_directories(dir / "manifests");
    pstformat::gen::GenOptions options;
    options.seed = 250;
    options.messages = 250;
    options.attachmentShare = 0;
    options.folders = 0;
    const pstformat::gen::GenResult generated = pstformat::gen::GenerateArchive(options, (dir / "manifests").string());
    const fs::path out = dir / "large.pst";
    const std::string error = pstformat::gen::BuildWithWriter(PST_WRITER_EXE, PST_SEED_FILE, generated.manifests, out.string());
    return error.empty() ? platform::Utf8ToWide(out.string()) : std::wstring();
  }();
  return path;
}

class FakeView : public PstPanelView {
 public:
  void ShowFolderTree(const FolderTreeModel& model) override {
    labels.clear();
    for (size_t i = 0; i < model.Size(); ++i) labels.push_back(model.Node(static_cast<int>(i)).label);
    ++fills;
  }
  void ClearFolderTree() override { labels.clear(); }
  void RefreshFolderLabels(const FolderTreeModel& model) override { ShowFolderTree(model), --fills; }
  void ShowCheckBoxes(bool shown) override { checkBoxes = shown; }
  void SelectFolderItem(int folder) override { caret = folder; }
  void SetExportCountText(const std::wstring& text) override { exportCount = text; }
  std::vector<int> SelectedRowData() const override { return rows; }
  void ClearMessageList() override {
    ++listClears;
    list.clear();
  }
  void AppendMessageRows(const std::vector<int>& messages) override {
    list.insert(list.end(), messages.begin(), messages.end());
  }
  ListViewport GetListViewport() const override { return {static_cast<int>(list.size()), top, page}; }
  void AutoSizeColumns() override { ++sizings; }
  FilterSettings ReadFilter() const override { return filter; }
  int DatePresetSelection() const override { return preset; }
  void SetDatePresetSelection(int p) override { preset = p; }
  void SetDatePickers(const std::optional<CalendarDate>& from, const std::optional<CalendarDate>& to) override {
    filter.from = from;
    filter.to = to;
  }
  void ShowBusyProgress(bool on, const std::wstring&) override { busy = on; }
  void StartLoadTimer() override { timer = true; }
  void StopLoadTimer() override { timer = false; }
  PanelLayoutInput LayoutInput() const override {
    PanelLayoutInput in;
    in.client = {1400, 700};
    in.listTop = 12;
    in.listBottom = 200;
    in.addButton = Rect{10, 216, 170, 40};
    return in;
  }
  void ApplyLayout(const PanelLayout& layout) override { applied.push_back(layout); }
  void RefreshControlTexts() override {}
  bool TreeVisible() const override { return true; }
  int DedupCheckState(int id) const override {
    auto it = dedupStates.find(id);
    return it == dedupStates.end() ? -1 : it->second;
  }
  void EnableDedupOptions(bool enable) override { dedupEnabled = enable; }
  void ShowListNotice(const std::wstring& text) override { notice = text; }
  std::wstring notice;
  std::map<int, int> dedupStates;
  bool dedupEnabled = true;

  std::vector<std::wstring> labels;
  int fills = 0;
  bool checkBoxes = false;
  int caret = -1;
  std::wstring exportCount;
  std::vector<int> rows;
  int listClears = 0;
  std::vector<int> list;  // the message indices of the list's rows
  int top = 0;
  int page = 20;
  int sizings = 0;
  FilterSettings filter;
  int preset = 0;
  bool busy = false;
  bool timer = false;
  std::vector<PanelLayout> applied;
};

// The panel with its view, its message queue (this thread plays the
// user-interface thread) and English texts.
class PanelTest : public ::testing::Test {
 protected:
  PanelTest()
      : channel_([this](std::unique_ptr<PostedMessage> m) {
          std::lock_guard<std::mutex> lock(mutex_);
          queue_.push_back(std::move(m));
        }),
        panel_(view_, channel_, boxes_, texts_, settings_) {
    router_.On(kMsgFolderCounts, [this](PostedMessage& m) -> int64_t {
      panel_.OnFolderCounts(m.wParam != 0);
      if (m.wParam != 0) finalSeen_ = true;
      return 0;
    });
    router_.On(kMsgArchiveOpened, [this](PostedMessage& m) -> int64_t {
      opened_ = static_cast<int>(m.wParam);
      return 0;
    });
    router_.On(kMsgMessageChunk, [this](PostedMessage& m) -> int64_t {
      if (auto* chunk = dynamic_cast<MessageChunk*>(m.record.get())) panel_.OnMessageChunk(*chunk);
      return 0;
    });
    router_.On(kMsgMessageLoadDone, [this](PostedMessage& m) -> int64_t {
      panel_.OnMessageLoadDone(static_cast<int>(m.wParam));
      return 0;
    });
    router_.On(kMsgDedupDone, [this](PostedMessage& m) -> int64_t {
      ++dedupResults_;
      DedupResultBox box;
      auto* rec = dynamic_cast<DedupResultRecord*>(m.record.get());
      if (rec != nullptr && panel_.OnDedupFinished(rec->result, box)) dedupBoxes_.push_back(box);
      return 0;
    });
  }

  // Opens the archive, shows it and waits for the counts; returns the
  // folder the panel selected.
  int OpenAndShow(const std::wstring& path) {
    finalSeen_ = false;
    EXPECT_TRUE(panel_.OpenArchiveNow(path));
    EXPECT_TRUE(PumpUntil([&] { return finalSeen_; }));
    return panel_.SelectedFolder();
  }
  bool PumpUntilLoaded() {
    return PumpUntil([&] {
      std::lock_guard<std::mutex> lock(mutex_);
      return !panel_.Loading() && queue_.empty() && !panel_.Refilling();
    });
  }

  // Handles queued messages until `done` holds (at most two minutes, far
  // above what it takes, so that a busy machine never reaches it).
  template <typename Pred>
  bool PumpUntil(Pred done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::unique_ptr<PostedMessage> m;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!queue_.empty()) {
          m = std::move(queue_.front());
          queue_.pop_front();
        }
      }
      if (m) {
        router_.Dispatch(std::move(m));
      } else if (!panel_.ContinueRefill()) {  // a refill's steps run when the window is idle
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    return true;
  }

  FakeView view_;
  RecordingMessageBoxes boxes_;
  TextLookup texts_{*app::GetLocaleManager()};
  app::Settings settings_;
  std::mutex mutex_;
  std::deque<std::unique_ptr<PostedMessage>> queue_;
  MessageChannel channel_;
  MessageRouter router_;
  CPstPanel panel_;
  bool finalSeen_ = false;
  int opened_ = -1;
  int dedupResults_ = 0;
  std::vector<DedupResultBox> dedupBoxes_;
};

TEST_F(PanelTest, ShowsARealArchiveCountsItsFoldersAndSelectsOne) {
  ArchiveOpener opener;
  ASSERT_TRUE(opener.Start(Fixture("tika__testPST_2014.pst"),
                           [this](const std::wstring& p, std::string& e) { return panel_.OpenArchive(p, e); }, channel_));
  EXPECT_TRUE(opener.Opening());
  ASSERT_TRUE(PumpUntil([&] { return opened_ >= 0; }));
  opener.Finished();
  ASSERT_EQ(opened_, 1) << opener.Error();

  panel_.ShowArchive();
  EXPECT_TRUE(view_.timer);
  EXPECT_TRUE(view_.checkBoxes);
  ASSERT_EQ(view_.labels.size(), panel_.Archive().folders.size());
  ASSERT_TRUE(PumpUntil([&] { return finalSeen_; }));

  // Every label carries its count, the export count adds up the checked
  // folders, and the first folder holding messages is selected.
  const auto& folders = panel_.Archive().folders;
  int total = 0;
  int first = -1;
  for (size_t i = 0; i < folders.size(); ++i) {
    EXPECT_EQ(view_.labels[i], folders[i].name + L" (" + std::to_wstring(folders[i].messageCount) + L")");
    total += folders[i].messageCount;
    if (first < 0 && folders[i].messageCount > 0) first = static_cast<int>(i);
  }
  EXPECT_EQ(total, 6);
  EXPECT_EQ(view_.exportCount, L"Will be exported: 6");
  EXPECT_EQ(panel_.SelectedFolder(), first);
  EXPECT_EQ(view_.caret, first);

  panel_.OnTreeItemChanged(first, false);
  EXPECT_EQ(view_.exportCount, L"Will be exported: 0");

  // The user's choice is never overridden by a later count.
  panel_.OnTreeSelChanged(true, 0);
  panel_.AutoSelectFolder(true);
  EXPECT_EQ(panel_.SelectedFolder(), 0);

  // Message export mode: no check boxes; the count follows the list.
  settings_.pst_export_mode = 1;
  panel_.ApplyExportMode();
  view_.rows = {4};  // a focused row only
  panel_.UpdateExportCount();
  EXPECT_FALSE(view_.checkBoxes);
  EXPECT_EQ(view_.exportCount, L"Will be exported: 1");

  panel_.CloseArchive();
  EXPECT_FALSE(view_.timer);
  EXPECT_TRUE(view_.labels.empty());
  EXPECT_EQ(panel_.SelectedFolder(), -1);
  EXPECT_FALSE(panel_.Archive().isOpen);
}

TEST_F(PanelTest, OpenErrorsAreShownAndClosingStopsARunningCount) {
  ArchiveOpener opener;
  ASSERT_TRUE(opener.Start(Fixture("pstreader__truncated-in-header.bin"),
                           [this](const std::wstring& p, std::string& e) { return panel_.OpenArchive(p, e); }, channel_));
  ASSERT_TRUE(PumpUntil([&] { return opened_ >= 0; }));
  opener.Finished();
  EXPECT_EQ(opened_, 0);
  EXPECT_FALSE(opener.Error().empty());
  panel_.ShowOpenError(opener.Path(), opener.Error());
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].title, L"Waring");
  EXPECT_EQ(boxes_.shown[0].text, DescribeOpenFailure(opener.Path(), opener.Error()));
  EXPECT_EQ(boxes_.shown[0].icon, MessageIcon::kExclamation);

  // Closing right after the pass started joins it before the archive goes;
  // the messages it managed to post are handled on an empty panel.
  ASSERT_TRUE(panel_.OpenArchiveNow(Fixture("aspose__SampleOstFile.ost")));
  panel_.CloseArchive();
  EXPECT_TRUE(PumpUntil([&] {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.empty();
  }));
  EXPECT_EQ(panel_.SelectedFolder(), -1);
  EXPECT_EQ(view_.exportCount, L"Will be exported: 0");
}

// A folder of items that are no e-mail (an appointment) shows its count in
// the tree and no row: the list says why once the folder is read; a folder
// with e-mails, or with nothing at all, says nothing.
TEST_F(PanelTest, AFolderWithoutEmailsSaysThatOnlyEmailsAreListed) {
  OpenAndShow(Fixture("aspose__SampleOstFile.ost"));
  ASSERT_TRUE(PumpUntilLoaded());
  const auto& folders = panel_.Archive().folders;
  auto folderNamed = [&](const std::wstring& name) {
    for (size_t i = 0; i < folders.size(); ++i) {
      if (folders[i].name == name) return static_cast<int>(i);
    }
    return -1;
  };
  struct Case {
    std::wstring folder;
    std::wstring notice;
  } cases[] = {
      {L"Calendar",
       L"Only e-mails are listed here. This folder holds 1 item(s) of other kinds, such as contacts or "
       L"appointments."},
      {L"Inbox", L""},
      {L"Contacts", L""},  // empty
  };
  for (const Case& c : cases) {
    const int folder = folderNamed(c.folder);
    ASSERT_GE(folder, 0) << platform::WideToUtf8(c.folder);
    view_.notice = L"(not told)";
    panel_.OnTreeSelChanged(true, folder);
    ASSERT_TRUE(PumpUntilLoaded());
    ASSERT_TRUE(panel_.Archive().IsFolderComplete(folder)) << platform::WideToUtf8(c.folder);
    EXPECT_EQ(view_.notice, c.notice) << platform::WideToUtf8(c.folder);
  }
  // Shown again from what was read, and gone with the archive.
  panel_.OnTreeSelChanged(true, folderNamed(L"Calendar"));
  EXPECT_NE(view_.notice, L"");
  panel_.CloseArchive();
  EXPECT_EQ(view_.notice, L"");
}

TEST_F(PanelTest, MessagesLoadInPassesAsTheListIsScrolled) {
  const std::wstring archive = LargeFolderArchive();
  ASSERT_FALSE(archive.empty());
  const int folder = OpenAndShow(archive);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(panel_.Archive().folders[static_cast<size_t>(folder)].messageCount, 250);
  ASSERT_TRUE(PumpUntilLoaded());

  // The first pass: at least 100 rows, fewer than two calls' worth.
  EXPECT_GE(view_.list.size(), 100u);
  EXPECT_LT(view_.list.size(), 200u);
  EXPECT_FALSE(panel_.Archive().IsFolderComplete(folder));
  EXPECT_FALSE(view_.busy);
  EXPECT_EQ(view_.list, panel_.Archive().GetFolderMessageIndices(folder));

  // Far from the end nothing more is read; near it the next pass starts.
  view_.top = 0;
  view_.page = 20;
  panel_.OnLoadTimer();
  EXPECT_FALSE(panel_.Loading());
  while (!panel_.Archive().IsFolderComplete(folder)) {
    view_.top = static_cast<int>(view_.list.size()) - 2 * view_.page;
    const size_t before = view_.list.size();
    panel_.OnLoadTimer();
    EXPECT_TRUE(panel_.Loading());
    ASSERT_TRUE(PumpUntilLoaded());
    ASSERT_GT(view_.list.size(), before);
  }
  EXPECT_EQ(view_.list.size(), 250u);
  EXPECT_EQ(view_.list, panel_.Archive().GetFolderMessageIndices(folder));
  panel_.OnLoadTimer();  // a complete folder starts no pass
  EXPECT_FALSE(panel_.Loading());

  // Shown again, the rows read once appear at once, without a pass.
  panel_.OnTreeSelChanged(true, 0 == folder ? 1 : 0);
  ASSERT_TRUE(PumpUntilLoaded());
  panel_.OnTreeSelChanged(true, folder);
  EXPECT_FALSE(panel_.Loading());
  EXPECT_EQ(view_.list.size(), 250u);
  EXPECT_EQ(panel_.Archive().messages.size(), 250u);
}

TEST_F(PanelTest, StaleAndForeignChunksAreDropped) {
  const std::wstring archive = LargeFolderArchive();
  ASSERT_FALSE(archive.empty());
  const int folder = OpenAndShow(archive);
  ASSERT_GE(folder, 0);
  const int other = folder == 0 ? 1 : 0;
  // Switching folders while the first pass runs: the pass is stopped and
  // joined, and whatever it already posted is dropped when it arrives.
  const size_t taken = panel_.Archive().messages.size();
  panel_.OnTreeSelChanged(true, other);
  ASSERT_TRUE(PumpUntilLoaded());
  EXPECT_EQ(panel_.Archive().messages.size(), taken);  // the other folder holds no message
  EXPECT_EQ(panel_.Archive().GetFolderLoadedCount(folder), static_cast<int>(taken));

  panel_.OnTreeSelChanged(true, folder);
  const int generation = panel_.LoadGeneration();
  ASSERT_TRUE(PumpUntilLoaded());
  const size_t shown = view_.list.size();
  const size_t rows = panel_.Archive().messages.size();
  tovrin::PstMessageInfo row;
  row.subject = "late";
  auto chunkOf = [&](int gen, int f) {
    MessageChunk chunk;
    chunk.generation = gen;
    chunk.folder = f;
    chunk.next = 250;
    chunk.rows = {row};
    return chunk;
  };
  // An earlier generation, a later one arriving first, another folder.
  for (MessageChunk chunk : {chunkOf(generation - 1, folder), chunkOf(generation + 1, folder), chunkOf(generation, other)}) {
    panel_.OnMessageChunk(chunk);
  }
  panel_.OnMessageLoadDone(generation - 1);
  EXPECT_EQ(view_.list.size(), shown);
  EXPECT_EQ(panel_.Archive().messages.size(), rows);
  EXPECT_FALSE(panel_.Archive().IsFolderComplete(folder));
  // The current generation's chunk is taken.
  MessageChunk current = chunkOf(generation, folder);
  panel_.OnMessageChunk(current);
  EXPECT_EQ(view_.list.size(), shown + 1);
  EXPECT_TRUE(panel_.Archive().IsFolderComplete(folder));
}

TEST_F(PanelTest, FiltersNarrowTheListAndDatesSwitchToCustom) {
  const int folder = OpenAndShow(LargeFolderArchive());
  ASSERT_GE(folder, 0);
  ASSERT_TRUE(PumpUntilLoaded());
  const auto& messages = panel_.Archive().messages;
  ASSERT_FALSE(messages.empty());
  const std::string subject = messages[0].subject;
  ASSERT_FALSE(subject.empty());
  size_t expected = 0;
  for (const auto& m : messages) expected += m.subject == subject ? 1 : 0;

  view_.filter.text = platform::Utf8ToWide(subject);
  panel_.ApplyFilter();
  EXPECT_GE(view_.list.size(), expected);
  EXPECT_LT(view_.list.size(), messages.size());
  for (int index : view_.list) {
    EXPECT_NE(messages[static_cast<size_t>(index)].subject.find(subject), std::string::npos);
  }

  // Custom leaves the pickers alone; a preset writes them without being
  // taken for a manual change; a manual change switches to Custom.
  view_.filter.text.clear();
  view_.preset = kPresetCustom;
  const int clears = view_.listClears;
  panel_.ApplyDatePreset(std::time(nullptr));
  EXPECT_EQ(view_.listClears, clears);
  view_.preset = kPreset30Days;
  panel_.ApplyDatePreset(std::time(nullptr));
  EXPECT_TRUE(view_.filter.from.has_value());
  EXPECT_EQ(view_.preset, kPreset30Days);
  view_.filter.from = CalendarDate{1990, 1, 1};
  view_.filter.to.reset();
  panel_.OnDateChanged();
  EXPECT_EQ(view_.preset, kPresetCustom);
  EXPECT_EQ(view_.list.size(), messages.size());
}

// The rows one pass over the folder's rows read so far gives.
std::vector<int> OnePass(const tovrin::PstArchive& archive, int folder, const FilterSettings& filter) {
  std::vector<int> shown;
  for (int index : archive.GetFolderMessageIndices(folder)) {
    if (MatchesFilters(filter, archive.messages[static_cast<size_t>(index)])) shown.push_back(index);
  }
  return shown;
}

TEST_F(PanelTest, ARefillRunsInStepsAndARestartListsOnlyTheNewFilter) {
  const int folder = OpenAndShow(LargeFolderArchive());
  ASSERT_GE(folder, 0);
  ASSERT_TRUE(PumpUntilLoaded());
  std::string error;
  ASSERT_TRUE(panel_.Archive().LoadAllFolderMessages(folder, error)) << error;
  ASSERT_EQ(panel_.Archive().GetFolderMessageIndices(folder).size(), 250u);
  panel_.SetRefillStep(16, 16);
  settings_.pst_export_mode = 1;  // the count follows the list

  // The first step comes with the click: the first rows at once, the rest
  // later; the load timer waits for the list to be whole.
  view_.filter.text = L"#1";
  panel_.ApplyFilter();
  EXPECT_TRUE(panel_.Refilling());
  const size_t firstStep = view_.list.size();
  EXPECT_LE(firstStep, 16u);
  const int sizings = view_.sizings;
  ASSERT_TRUE(panel_.ContinueRefill());
  ASSERT_TRUE(panel_.ContinueRefill());
  EXPECT_GT(view_.list.size(), firstStep);
  EXPECT_EQ(view_.sizings, sizings);

  // Another filter part-way: the list starts over and never shows a row of
  // the old one again.
  view_.filter.field = kFilterFrom;
  view_.filter.text = L"example.de";
  panel_.ApplyFilter();
  const std::vector<int> expected = OnePass(panel_.Archive(), folder, view_.filter);
  ASSERT_FALSE(expected.empty());
  // The user selects a row meanwhile; the count is told at the end.
  view_.rows = {expected[0]};
  view_.exportCount.clear();
  int steps = 1;  // the click's own
  do {
    ++steps;
  } while (panel_.ContinueRefill());
  EXPECT_EQ(steps, 250 / 16 + 1);
  EXPECT_EQ(view_.list, expected);
  EXPECT_EQ(view_.sizings, sizings + 1);
  EXPECT_EQ(view_.exportCount, L"Will be exported: 1");
  EXPECT_FALSE(panel_.ContinueRefill());

  // Another folder, or the archive closed, part-way: nothing more comes.
  const int other = folder == 0 ? 1 : 0;
  view_.filter = {};
  panel_.ApplyFilter();
  ASSERT_TRUE(panel_.Refilling());
  panel_.OnTreeSelChanged(true, other);
  EXPECT_FALSE(panel_.ContinueRefill());
  EXPECT_TRUE(view_.list.empty());
  panel_.OnTreeSelChanged(true, folder);
  ASSERT_TRUE(panel_.Refilling());
  panel_.CloseArchive();
  EXPECT_FALSE(panel_.Refilling());
  EXPECT_FALSE(panel_.ContinueRefill());
  EXPECT_TRUE(view_.list.empty());
}

TEST_F(PanelTest, RowsReadDuringARefillAreListedInFolderOrder) {
  const int folder = OpenAndShow(LargeFolderArchive());
  ASSERT_GE(folder, 0);
  ASSERT_TRUE(PumpUntilLoaded());
  ASSERT_FALSE(panel_.Archive().IsFolderComplete(folder));
  panel_.SetRefillStep(8, 3);
  const FilterSettings filters[] = {FilterSettings{}, FilterSettings{kFilterBody, L"a", std::nullopt, std::nullopt}};
  for (const FilterSettings& filter : filters) {
    // A refill of the rows read so far, with the next pass's chunks coming
    // in between its steps.
    view_.filter = filter;
    panel_.ApplyFilter();
    ASSERT_TRUE(panel_.Refilling());
    panel_.StartMessageLoad(folder);
    ASSERT_TRUE(PumpUntilLoaded());
    EXPECT_FALSE(panel_.Refilling());
    EXPECT_EQ(view_.list, OnePass(panel_.Archive(), folder, filter));
  }
  EXPECT_GT(panel_.Archive().GetFolderMessageIndices(folder).size(), 200u);
}

// A refill lists every row it reaches, those read while it runs included,
// with the filter row as it was when it started; rows read after it ended
// are tested against the filter row as it is when they arrive, Apply or not.
TEST_F(PanelTest, RowsFollowTheRefillsFilterWhileItRunsAndTheRowsFilterAfter) {
  const int folder = OpenAndShow(LargeFolderArchive());
  ASSERT_GE(folder, 0);
  ASSERT_TRUE(PumpUntilLoaded());
  ASSERT_FALSE(panel_.Archive().IsFolderComplete(folder));
  panel_.SetRefillStep(8, 3);
  const int generation = panel_.LoadGeneration();
  auto chunkOf = [&](std::initializer_list<const char*> subjects) {
    MessageChunk chunk;
    chunk.generation = generation;
    chunk.folder = folder;
    chunk.next = panel_.Archive().GetFolderLoadedCount(folder);
    for (const char* subject : subjects) {
      tovrin::PstMessageInfo row;
      row.subject = subject;
      chunk.rows.push_back(row);
    }
    return chunk;
  };
  const FilterSettings applied{kFilterSubject, L"  QALPHA ", std::nullopt, std::nullopt};
  const FilterSettings edited{kFilterSubject, L"qbeta", std::nullopt, std::nullopt};
  view_.filter = applied;
  panel_.ApplyFilter();
  ASSERT_TRUE(panel_.Refilling());
  view_.filter = edited;  // typed, not applied
  const int during = static_cast<int>(panel_.Archive().messages.size());
  MessageChunk first = chunkOf({"qalpha 1", "qbeta 1", "qalpha qbeta 1"});
  panel_.OnMessageChunk(first);
  while (panel_.ContinueRefill()) {
  }
  std::vector<int> expected = OnePass(panel_.Archive(), folder, applied);
  EXPECT_EQ(view_.list, expected);
  EXPECT_EQ(std::count(view_.list.begin(), view_.list.end(), during + 1), 0);

  const int after = static_cast<int>(panel_.Archive().messages.size());
  MessageChunk second = chunkOf({"qalpha 2", "qbeta 2", "qalpha qbeta 2"});
  panel_.OnMessageChunk(second);
  expected.insert(expected.end(), {after + 1, after + 2});
  EXPECT_EQ(view_.list, expected);
  // The first chunk's rows that the applied filter passes are listed.
  EXPECT_NE(std::find(view_.list.begin(), view_.list.end(), during), view_.list.end());
  EXPECT_NE(std::find(view_.list.begin(), view_.list.end(), during + 2), view_.list.end());
}

TEST_F(PanelTest, FoundFileRowsAreNoMessagesForPreviewOrExport) {
  settings_.pst_export_mode = 1;
  view_.rows = {kNoMessage, 5, kNoMessage};
  EXPECT_EQ(panel_.GetSelectedRowData(), std::vector<int>{5});
  panel_.UpdateExportCount();
  EXPECT_EQ(view_.exportCount, L"Will be exported: 1");
  view_.rows = {kNoMessage};
  EXPECT_TRUE(panel_.GetSelectedRowData().empty());
}

TEST_F(PanelTest, SplitterDragKeepsTheTreeBetweenItsLimits) {
  panel_.Layout();
  const Rect bar = panel_.CurrentLayout().splitter;
  EXPECT_TRUE(panel_.HitTestSplitter(bar.x - 2, bar.y + 1));
  EXPECT_TRUE(panel_.HitTestSplitter(bar.Right() + 1, bar.y + 1));
  EXPECT_FALSE(panel_.HitTestSplitter(bar.x - 3, bar.y + 1));

  panel_.BeginSplitterDrag(bar.x);
  const size_t layouts = view_.applied.size();
  panel_.DragSplitter(bar.x - 1000);
  EXPECT_EQ(panel_.TreeWidth(), kMinTreeWidth);
  panel_.DragSplitter(bar.x - 1001);  // no change, no new layout
  EXPECT_EQ(view_.applied.size(), layouts + 1);
  panel_.DragSplitter(bar.x + 5000);
  EXPECT_EQ(panel_.TreeWidth(), kMaxTreeWidth);
  EXPECT_GE(view_.applied.back().list.width, 120);
  panel_.EndSplitterDrag();
  panel_.DragSplitter(bar.x);
  EXPECT_EQ(panel_.TreeWidth(), kMaxTreeWidth);
}

// The run from the panel: its refusals, the overwrite question, a run to its
// result box, and a stopped run whose result is only dropped.
TEST_F(PanelTest, DuplicateRunStartsAsksAndReportsOnce) {
  namespace fs = std::filesystem;
  const testsupport::ScopedEnv writer("BX_PST_WRITER_EXE", PST_WRITER_EXE);
  const testsupport::ScopedEnv seed("BX_PST_WRITER_SEED", PST_SEED_FILE);
  const testsupport::TempFolder outFolder("panel_dedup");
  const fs::path out = outFolder.path();
  const std::wstring folder = platform::Utf8ToWide(out.string() + "/");
  int asked = 0;
  auto answer = [&asked](int choice) {
    return [&asked, choice](const std::wstring&) {
      ++asked;
      return choice;
    };
  };

  EXPECT_FALSE(panel_.RunDedup(folder, answer(0)));
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text, L"Please Add File(s) before start!");
  EXPECT_EQ(boxes_.shown[0].title, L"Waring");

  const std::wstring source = LargeFolderArchive();
  ASSERT_FALSE(source.empty());
  OpenAndShow(source);
  view_.dedupStates = {{kIdCritSubject, 1}, {kIdCritFrom, 1},       {kIdCritBody, 1},
                       {kIdIgnorePrefixes, 1}, {kIdDuplicatesArchive, 1}, {kIdWriteReport, 1}};
  std::ofstream(out / "large-dedup.pst") << "keep me";
  EXPECT_FALSE(panel_.RunDedup(folder, answer(4)));  // skip: nothing starts, nothing shown
  EXPECT_FALSE(panel_.DedupRunning());
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(boxes_.shown.size(), 1u);

  // A destination that cannot take the outputs is refused in words before
  // anything is asked or scanned.
  std::ofstream(out / "not a folder") << "x";
  EXPECT_FALSE(panel_.StartDedup(platform::Utf8ToWide((out / "not a folder").string() + "/"), answer(2)));
  EXPECT_FALSE(panel_.DedupRunning());
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(boxes_.shown.size(), 2u);
  EXPECT_NE(boxes_.shown[1].text.find(L"A file of that name is there, not a folder."), std::wstring::npos);
  EXPECT_EQ(boxes_.shown[1].title, L"Waring");
  fs::remove(out / "not a folder");

  ASSERT_TRUE(panel_.StartDedup(folder, answer(2)));  // rename
  EXPECT_TRUE(panel_.DedupRunning());
  EXPECT_FALSE(view_.dedupEnabled);
  EXPECT_FALSE(panel_.RunDedup(folder, answer(2)));  // one run at a time
  ASSERT_TRUE(PumpUntil([&] { return dedupResults_ == 1; }));
  ASSERT_EQ(dedupBoxes_.size(), 1u);
  EXPECT_EQ(dedupBoxes_[0].text.rfind(L"Deduplication complete.\r\n", 0), 0u) << platform::WideToUtf8(dedupBoxes_[0].text);
  EXPECT_NE(dedupBoxes_[0].text.find(folder + L"large-dedup_new(1).pst"), std::wstring::npos);
  // The box names every output the run wrote.
  EXPECT_NE(dedupBoxes_[0].text.find(L"The removed duplicates were written to:\r\n" + folder + L"large-duplicates.pst"),
            std::wstring::npos);
  EXPECT_NE(dedupBoxes_[0].text.find(L"The report was written to:\r\n" + folder + L"large-dedup-report.csv"),
            std::wstring::npos);
  EXPECT_FALSE(panel_.DedupRunning());
  EXPECT_TRUE(view_.dedupEnabled);
  EXPECT_TRUE(fs::exists(out / "large-duplicates.pst"));
  EXPECT_TRUE(fs::exists(out / "large-dedup-report.csv"));
  // The messages lie in the mail root itself; the report names it as the
  // tree does, not after the archive's nameless top folder.
  const std::wstring& holder = panel_.Archive().folders[static_cast<size_t>(panel_.SelectedFolder())].name;
  std::ifstream report(out / "large-dedup-report.csv");
  std::string line;
  std::getline(report, line);
  ASSERT_TRUE(std::getline(report, line));
  EXPECT_EQ(line.substr(0, line.find(',')), platform::WideToUtf8(holder));
  EXPECT_NE(holder, panel_.Archive().folders[0].name);
  std::ifstream kept(out / "large-dedup.pst");
  std::string keptText;
  std::getline(kept, keptText);
  EXPECT_EQ(keptText, "keep me");

  // Stopped (as closing the archive does): joined at once, its result stale.
  // Each of the three outputs exists now, the report too, and each is asked
  // about.
  asked = 0;
  ASSERT_TRUE(panel_.RunDedup(folder, answer(2)));
  EXPECT_EQ(asked, 3);
  panel_.StopDedup();
  EXPECT_FALSE(panel_.DedupRunning());
  ASSERT_TRUE(PumpUntil([&] { return dedupResults_ == 2; }));
  EXPECT_EQ(dedupBoxes_.size(), 1u);
}

}  // namespace
}  // namespace window
