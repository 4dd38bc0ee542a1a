#include "window/pst_panel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <thread>

#include "app/locale_manager.h"
#include "platform/text.h"
#include "window/archive_opener.h"
#include "window/ids.h"

namespace window {
namespace {

const std::string kFixtures = WINDOW_FIXTURE_DIR;

std::wstring Fixture(const char* name) { return platform::Utf8ToWide(kFixtures + "/" + name); }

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
  void ClearMessageList() override { ++listClears; }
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

  std::vector<std::wstring> labels;
  int fills = 0;
  bool checkBoxes = false;
  int caret = -1;
  std::wstring exportCount;
  std::vector<int> rows;
  int listClears = 0;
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
  }

  // Handles queued messages until `done` holds (at most 20 s).
  template <typename Pred>
  bool PumpUntil(Pred done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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
      } else {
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
  panel_.ShowOpenError(opener.Error());
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].title, L"Waring");
  EXPECT_EQ(boxes_.shown[0].text, platform::Utf8ToWide(opener.Error()));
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

}  // namespace
}  // namespace window
