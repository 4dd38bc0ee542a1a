#include "app/application.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "platform/handover.h"
#include "platform/instance_lock.h"
#include "platform/tests/test_support.h"

namespace app {

namespace {

// Each test gets its own runtime and configuration folders, so the lock and
// the socket of one test never meet another's.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTempFolder("startup");
    runtime_.emplace("XDG_RUNTIME_DIR", dir_);
    config_.emplace("XDG_CONFIG_HOME", dir_);
    theSettings.disableUpdates = 0;
  }
  void TearDown() override {
    runtime_.reset();
    config_.reset();
    std::filesystem::remove_all(dir_);
  }

  struct Record {
    std::vector<std::wstring> messages;
    int converter = 0;
    int window = 0;
    int updateThreads = 0;
  };

  // Runs start-up with recorders in place of the window, converter and update
  // thread.
  Record Run(const std::wstring& text, CTamberlynApp* appOut = nullptr) {
    Record rec;
    AppServices s;
    s.showMessage = [&](const std::wstring& t, const std::wstring&) { rec.messages.push_back(t); };
    s.convertPicture = [&](CTamberlynApp&) {
      ++rec.converter;
      return 0;
    };
    s.runMainDialog = [&] { ++rec.window; };
    s.startUpdateThread = [&](CTamberlynApp&) -> uint32_t {
      ++rec.updateThreads;
      return 42;
    };
    CTamberlynApp app(s);
    app.SetHandoverTiming({0, 3, 10});
    app.SetCommandLineText(text);
    EXPECT_FALSE(app.InitInstance());
    if (appOut != nullptr) appOut->updateThreadId = app.updateThreadId;
    return rec;
  }

  std::string dir_;
  std::optional<testsupport::ScopedEnv> runtime_;
  std::optional<testsupport::ScopedEnv> config_;
};

// A running instance: the lock held and the hand-over socket listening.
class RunningInstance {
 public:
  RunningInstance() {
    EXPECT_EQ(lock_.Acquire(kSingleInstanceName), platform::InstanceLock::Result::Acquired);
    EXPECT_TRUE(server_.Start(kHandoverSocketName, [this](const std::string& m) {
      std::lock_guard<std::mutex> g(mu_);
      received_.push_back(m);
    }));
  }
  std::vector<std::string> Received() {
    // The client closes before the server has read; give the server its turn.
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard<std::mutex> g(mu_);
        if (!received_.empty()) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard<std::mutex> g(mu_);
    return received_;
  }

 private:
  platform::InstanceLock lock_;
  platform::HandoverServer server_;
  std::mutex mu_;
  std::vector<std::string> received_;
};

TEST_F(StartupTest, DecisionTableWithoutRunningInstance) {
  struct Case {
    std::wstring text;
    int usage, converter, window;
  } cases[] = {
      {L"", 0, 0, 1},                             // no tokens: the window
      {L"-help", 0, 0, 1},                        // no blank, no tokens: the window
      {L"-help x", 1, 0, 1},                      // usage text, then the window
      {L"-in a.jpg", 1, 0, 1},                    // -out missing
      {L"-in a.jpg -out d:\\out", 0, 1, 0},       // the converter, then the end
      {L"-in a.jpg -out d:\\out -help", 1, 0, 1}, // -help wins over the converter
      {L"\"C:\\mail\\box.pst\"", 0, 0, 1},        // a path for the window's own start
      {L"\"C:\\my mail\\a b.pst\"", 0, 0, 1},     // one quoted path with blanks: no usage text
      {L"\"a b\" -in x", 1, 0, 1},                   // more than one quoted path: usage
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    Record r = Run(c.text);
    EXPECT_EQ(static_cast<int>(r.messages.size()), c.usage);
    EXPECT_EQ(r.converter, c.converter);
    EXPECT_EQ(r.window, c.window);
    // The window path holds the lock only while the app object lives; the
    // converter path never takes it.
    platform::InstanceLock probe;
    EXPECT_EQ(probe.Acquire(kSingleInstanceName), platform::InstanceLock::Result::Acquired);
  }
}

TEST_F(StartupTest, ConverterLeavesRunningWindowAlone) {
  RunningInstance running;
  Record r = Run(L"-in a.jpg -out d:\\out");
  EXPECT_EQ(r.converter, 1);
  EXPECT_EQ(r.window, 0);
  EXPECT_TRUE(running.Received().empty());
}

TEST_F(StartupTest, QuotedPathIsHandedOverWithoutQuotes) {
  RunningInstance running;
  Record r = Run(L"\"C:\\mail\\box.pst\"");
  EXPECT_EQ(r.window, 0);
  EXPECT_EQ(r.updateThreads, 0);
  const auto got = running.Received();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].size(), 30u);
  EXPECT_EQ(got[0], std::string("C\0:\0\\\0m\0a\0i\0l\0\\\0b\0o\0x\0.\0p\0s\0t\0", 30));
}

TEST_F(StartupTest, QuotedPathWithBlankIsHandedOverWithoutUsage) {
  RunningInstance running;
  Record r = Run(L"\"C:\\my mail\\a.pst\"");
  EXPECT_TRUE(r.messages.empty());
  EXPECT_EQ(r.window, 0);
  const auto got = running.Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size(), 32u);
}

TEST_F(StartupTest, LongPathIsCutTo1023Characters) {
  RunningInstance running;
  Record r = Run(L"\"" + std::wstring(1998, L'x') + L"\"");
  EXPECT_EQ(r.window, 0);
  const auto got = running.Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size(), 1023u * 2);
}

TEST_F(StartupTest, UnquotedSecondStartEndsWithoutContact) {
  RunningInstance running;
  Record r = Run(L"");
  EXPECT_EQ(r.window, 0);
  Record r2 = Run(L"-help x");  // usage first, then the end
  EXPECT_EQ(r2.messages.size(), 1u);
  EXPECT_EQ(r2.window, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(running.Received().empty());
}

TEST_F(StartupTest, UpdateThreadFollowsDisableUpdates) {
  CTamberlynApp probe;
  theSettings.disableUpdates = 0;
  Record r = Run(L"", &probe);
  EXPECT_EQ(r.updateThreads, 1);
  EXPECT_EQ(probe.updateThreadId, 42u);

  // The setting comes from the store, which start-up loads.
  theSettings.disableUpdates = 1;
  theSettings.Save();
  CTamberlynApp probe2;
  Record r2 = Run(L"", &probe2);
  EXPECT_EQ(r2.updateThreads, 0);
  EXPECT_EQ(probe2.updateThreadId, 0u);
}

TEST(UsageText, HasTwentyFourLinesAndTheNameFourTimes) {
  const std::wstring text = CTamberlynApp::FormatUsageText(L"tamberlyn");
  size_t lines = 1;
  for (size_t p = 0; (p = text.find(L"\r\n", p)) != std::wstring::npos; p += 2) ++lines;
  EXPECT_EQ(lines, 24u);
  EXPECT_EQ(text.find(L'\n'), text.find(L"\r\n") + 1);  // every break is CR LF
  EXPECT_NE(text.back(), L'\n');
  size_t names = 0;
  for (size_t p = 0; (p = text.find(L"tamberlyn", p)) != std::wstring::npos; ++p) ++names;
  EXPECT_EQ(names, 4u);
  EXPECT_EQ(text.substr(0, 34), L"Usage of command line converter:\r\n");
  EXPECT_NE(text.find(L"-w Width:\twidth of the resulting image in pixels\r\n"), std::wstring::npos);
  EXPECT_NE(text.find(L"3) tamberlyn -in \"/home/user/in/file.jpg\" -out \"/home/user/results\" -aspect -w 800 -h 600 "
                      L"-cw 800 -ch 600 -cc #FFFFFF"),
            std::wstring::npos);
}

}  // namespace

}  // namespace app
