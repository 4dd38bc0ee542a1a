#include "window/preview/message_preview.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/tests/test_support.h"
#include "platform/text.h"
#include "window/common/ids.h"

namespace window {
namespace {

namespace fs = std::filesystem;

// How long a worker's result may take to arrive before the test fails: far
// above what it takes, so that a busy machine never reaches it.
constexpr std::chrono::seconds kArrivalWait{120};

class FakeHost : public PreviewHost {
 public:
  bool EnsureCreated() override { return created; }
  void Navigate(const std::wstring& htmlPath) override { shown.push_back(platform::WideToUtf8(htmlPath)); }
  void NavigateBlank() override { shown.push_back("about:blank"); }
  bool created = true;
  std::vector<std::string> shown;
};

// Renders a row by its subject into a folder of its own. A load can be held
// until the test lets it go, to choose what arrives when.
class Renderer {
 public:
  explicit Renderer(const std::string& base) : base_(base) {}
  bool operator()(const tovrin::PstMessageInfo& row, std::wstring& html, std::wstring& folder) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++started_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !hold_ || released_ > 0; });
    if (hold_) --released_;
    const fs::path dir = fs::path(base_) / (row.subject + "-" + std::to_string(started_));
    fs::create_directories(dir);
    std::ofstream(dir / "preview.html") << "<p>" << row.subject << "</p>";
    folder = platform::Utf8ToWide(dir.string());
    html = platform::Utf8ToWide((dir / "preview.html").string());
    return row.subject != "broken";
  }
  void Hold() { hold_ = true; }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++released_;
    changed_.notify_all();
  }
  void WaitStarted(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return started_ >= n; });
  }

 private:
  std::string base_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool hold_ = false;
  int released_ = 0;
  int started_ = 0;
};

class MessagePreviewTest : public ::testing::Test {
 protected:
  MessagePreviewTest()
      : channel_([this](std::unique_ptr<PostedMessage> m) {
          std::lock_guard<std::mutex> lock(mutex_);
          queue_.push_back(std::move(m));
          arrived_.notify_all();
        }),
        renderer_(temp_.path()),
        loader_(host_, channel_, [this](const tovrin::PstMessageInfo& r, std::wstring& h, std::wstring& f) {
          return renderer_(r, h, f);
        }) {}

  static tovrin::PstMessageInfo Row(const std::string& subject) {
    tovrin::PstMessageInfo row;
    row.subject = subject;
    return row;
  }
  // Hands the next posted result to the loader, as the window's queue does.
  void DeliverOne() {
    std::unique_ptr<PostedMessage> m;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ASSERT_TRUE(arrived_.wait_for(lock, kArrivalWait, [&] { return !queue_.empty(); }));
      m = std::move(queue_.front());
      queue_.erase(queue_.begin());
    }
    ASSERT_EQ(m->message, static_cast<uint32_t>(kMsgPreviewLoaded));
    loader_.OnLoaded(std::unique_ptr<PreviewResult>(static_cast<PreviewResult*>(m->record.release())));
  }
  // The folders left under the temporary base.
  std::vector<std::string> Folders() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(temp_.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Shown(const std::string& folder) const { return temp_ / folder + "/preview.html"; }

  testsupport::TempFolder temp_{"preview"};
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::unique_ptr<PostedMessage>> queue_;
  MessageChannel channel_;
  FakeHost host_;
  Renderer renderer_;
  MessagePreviewLoader loader_;
};

// Quick selections: one load at a time, one waiting slot that the newest
// request takes, and only the newest page ends on screen with its folder.
TEST_F(MessagePreviewTest, OnlyTheNewestOfQuickSelectionsIsShown) {
  renderer_.Hold();
  loader_.Request(nullptr);  // no row: blank
  const tovrin::PstMessageInfo a = Row("a"), b = Row("b"), c = Row("c");
  loader_.Request(&a);
  renderer_.WaitStarted(1);
  loader_.Request(&b);
  loader_.Request(&c);
  EXPECT_TRUE(loader_.Loading());
  EXPECT_TRUE(loader_.Pending());
  renderer_.Release();
  DeliverOne();  // a: overtaken, its folder goes; c starts (b never loads)
  EXPECT_EQ(host_.shown, std::vector<std::string>{"about:blank"});
  renderer_.Release();
  DeliverOne();
  EXPECT_FALSE(loader_.Loading());
  EXPECT_FALSE(loader_.Pending());
  EXPECT_EQ(host_.shown, (std::vector<std::string>{"about:blank", Shown("c-2")}));
  EXPECT_EQ(Folders(), std::vector<std::string>{"c-2"});
  // The next page replaces it, and its folder goes.
  renderer_.Release();
  loader_.Request(&a);
  DeliverOne();
  EXPECT_EQ(Folders(), std::vector<std::string>{"a-3"});
  EXPECT_EQ(platform::WideToUtf8(loader_.ShownFolder()), temp_ / "a-3");
}

TEST_F(MessagePreviewTest, StopMakesTheLateResultStaleAndNoRowBlanks) {
  const tovrin::PstMessageInfo a = Row("a"), broken = Row("broken");
  loader_.Request(&a);
  DeliverOne();
  ASSERT_EQ(host_.shown.size(), 1u);
  // A failed page leaves the last one on screen and takes its folder along.
  loader_.Request(&broken);
  DeliverOne();
  EXPECT_EQ(host_.shown.size(), 1u);
  EXPECT_EQ(Folders(), std::vector<std::string>{"a-1"});

  renderer_.Hold();
  loader_.Request(&a);
  renderer_.WaitStarted(3);
  renderer_.Release();
  loader_.Stop();  // joins the loader; what it posted is stale
  EXPECT_FALSE(loader_.Loading());
  DeliverOne();
  EXPECT_EQ(host_.shown.size(), 1u);
  EXPECT_EQ(Folders(), std::vector<std::string>{"a-1"});

  loader_.Request(nullptr);
  EXPECT_EQ(host_.shown.back(), "about:blank");
  loader_.ClearShown();
  EXPECT_TRUE(Folders().empty());
}

TEST_F(MessagePreviewTest, NoBrowserNoLoadAndWithoutAThreadTheLoadRunsHere) {
  const tovrin::PstMessageInfo a = Row("a");
  host_.created = false;
  loader_.Request(&a);
  EXPECT_FALSE(loader_.Loading());
  EXPECT_TRUE(Folders().empty());

  host_.created = true;
  loader_.ForceSynchronous(true);
  loader_.Request(&a);
  EXPECT_FALSE(loader_.Loading());
  EXPECT_EQ(host_.shown, std::vector<std::string>{Shown("a-1")});
  const tovrin::PstMessageInfo broken = Row("broken");
  loader_.Request(&broken);
  EXPECT_EQ(Folders(), std::vector<std::string>{"a-1"}) << "a failed load on this thread leaves no folder";
}

// A result that never reached its handler (the window went first) still
// deletes its folder.
TEST_F(MessagePreviewTest, DroppedResultsDeleteTheirFolders) {
  const tovrin::PstMessageInfo a = Row("a");
  loader_.Request(&a);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    ASSERT_TRUE(arrived_.wait_for(lock, kArrivalWait, [&] { return !queue_.empty(); }));
    queue_.clear();
  }
  loader_.Stop();
  EXPECT_TRUE(Folders().empty());
}

TEST(PreviewPolicy, GoesFirstAfterTheByteOrderMarkAndDoctype) {
  const std::string meta = kPreviewContentPolicy;
  struct Case {
    std::string page, expected;
  } cases[] = {
      {"<p>x</p>", meta + "<p>x</p>"},
      {"\xEF\xBB\xBF<html><img src=\"http://x/\"></html>", "\xEF\xBB\xBF" + meta + "<html><img src=\"http://x/\"></html>"},
      {"\xEF\xBB\xBF  <!DOCTYPE html><html>", "\xEF\xBB\xBF  <!DOCTYPE html>" + meta + "<html>"},
      {"<!doctype html>", "<!doctype html>" + meta},
      {"", meta},
  };
  for (const Case& c : cases) EXPECT_EQ(InsertPreviewPolicy(c.page), c.expected) << c.page;
  EXPECT_NE(meta.find("default-src 'none'"), std::string::npos);

  testsupport::TempFolder dir("policy");
  const std::string page = dir / "preview.html";
  std::ofstream(page) << "<p>mail</p>";
  ASSERT_TRUE(ProtectPreviewPage(platform::Utf8ToWide(page)));
  std::ifstream in(page);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), meta + "<p>mail</p>");
  EXPECT_FALSE(ProtectPreviewPage(platform::Utf8ToWide(dir / "absent.html")));
}

}  // namespace
}  // namespace window
