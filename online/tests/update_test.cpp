// The version number, the update thread's passes (with an injected clock and
// a loopback version page), stopping the real thread, and the check command.
#include <gtest/gtest.h>
#include <locale.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>

#include "app/application.h"
#include "app/maker_config.h"
#include "app/settings.h"
#include "online/http_client.h"
#include "online/links.h"
#include "online/tests/loopback_server.h"
#include "online/tests/online_test_support.h"
#include "online/update_check.h"
#include "online/update_thread.h"
#include "online/version_check.h"
#include "online/web_page.h"

namespace online {
namespace {

namespace fs = std::filesystem;
using Ms = std::chrono::milliseconds;

// Numbers are read with "." as decimal point, also under a German locale.
class GermanLocale {
 public:
  GermanLocale() : old_(setlocale(LC_ALL, nullptr)) { EXPECT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr); }
  ~GermanLocale() { setlocale(LC_ALL, old_.c_str()); }

 private:
  std::string old_;
};

TEST(VersionNumber, ReadsAsWtofWithAPointInEveryLocale) {
  const GermanLocale german;
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const wchar_t* text;
    double number;
  } rows[] = {
      {L"1.10", 1.1}, {L"2.0", 2.0},   {L"1.5", 1.5},     {L"1,5", 1.0},      {L" \t+2.5e1x", 25.0},
      {L"1e300", 1e300}, {L"1e999", inf}, {L"-3", -3.0}, {L"abc", 0.0},     {L".5", 0.5},
      {L".", 0.0},      {L"1.4.12345", 1.4}, {L"e5", 0.0}, {L"5e", 5.0},     {L"5e+", 5.0},
      {L"0x1A", 0.0},   {L"inf", 0.0},   {L"nan", 0.0},   {L"<!DOCTYPE", 0.0}, {L"", 0.0},
  };
  for (const auto& row : rows) EXPECT_EQ(ReadVersionNumber(row.text), row.number) << platform::WideToUtf8(row.text);

  EXPECT_FALSE(IsNewerVersion(ReadVersionNumber(L"1.10")));
  EXPECT_FALSE(IsNewerVersion(1.4));
  EXPECT_TRUE(IsNewerVersion(1.5));
  EXPECT_FALSE(IsMajorVersion(1.5));
  EXPECT_FALSE(IsMajorVersion(1.99));
  EXPECT_TRUE(IsMajorVersion(2.0));
  EXPECT_TRUE(IsMajorVersion(1e300));
  EXPECT_TRUE(IsMajorVersion(inf));
}

class RecordingSink : public UpdateNoticeSink {
 public:
  void NewerVersionFound(bool major, const std::wstring& version) override {
    notices.push_back((major ? "major " : "minor ") + platform::WideToUtf8(version));
  }
  void PromotionAvailable() override { notices.push_back("promotion"); }
  std::vector<std::string> notices;
};

// The update loop on the test's thread, with a clock that the loop's sleeps
// move on, a settings record with a store of its own, and the maker's
// version page and promotion server on a loopback server.
class UpdateLoopTest : public ::testing::Test {
 protected:
  static constexpr int64_t kStart = 1700000000;

  void SetUp() override { ResetUpdateThreadForTesting(); }
  void TearDown() override { ResetUpdateThreadForTesting(); }

  void Serve(const std::string& version, const std::string& promo = R"([{"body":"|||"}])") {
    server_.SetRoutes(R"({"/ver":)" + version + R"(, "/actions/promos.php":)" + promo + "}");
  }

  // Runs the loop until it ends or has slept `maxSleeps` times.
  void Run(int maxSleeps) {
    UpdateLoopHooks hooks;
    hooks.now = [this] { return clock_; };
    hooks.sleep = [this, maxSleeps](Ms duration) {
      sleeps_.push_back(duration);
      clock_ += duration.count() / 1000;
      return static_cast<int>(sleeps_.size()) < maxSleeps;
    };
    hooks.notices = sink_;
    hooks.settings = &settings_;
    hooks.stop = &stop_;
    UpdateThreadLoop(hooks);
  }

  size_t RequestsTo(const std::string& path) const {
    size_t n = 0;
    for (const auto& r : server_.Requests()) n += r.path.rfind(path, 0) == 0 ? 1 : 0;
    return n;
  }

  int64_t StoredLastUpdate() const {
    app::Settings stored;
    stored.Load();
    return stored.lastUpdate;
  }

  testsupport::TempFolder config_{"config"};
  testsupport::ScopedEnv configEnv_{"XDG_CONFIG_HOME", config_.path()};
  onlinetest::LoopbackServer server_;
  onlinetest::ScopedMakerValue versionPage_{app::MakerValue::kUpdateUrl, server_.Url("/ver")};
  onlinetest::ScopedMakerValue promoServer_{app::MakerValue::kPromoUrl, server_.Origin()};
  app::Settings settings_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::atomic<bool> stop_{false};
  int64_t clock_ = kStart;
  std::vector<Ms> sleeps_;
};

TEST_F(UpdateLoopTest, HigherVersionsAreNoticedOnceChecked) {
  const GermanLocale german;
  const struct {
    const char* served;
    std::vector<std::string> notices;
  } rows[] = {
      {"1.10", {}},
      {"2.0", {"major 2.0"}},
      {"1.5", {"minor 1.5"}},
      {"1.4", {}},
      {"1e300", {"major 1e300"}},
      {"1.4.1234567", {}},
      {"<!DOCTYPE html>", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.served);
    Serve(R"([{"body":")" + std::string(row.served) + "\\n\"}]");
    settings_.lastUpdate = 0;
    sink_->notices.clear();
    sleeps_.clear();
    clock_ = kStart;
    Run(1);
    EXPECT_EQ(sink_->notices, row.notices);
    EXPECT_EQ(settings_.lastUpdate, kStart);
    EXPECT_EQ(StoredLastUpdate(), kStart);
    EXPECT_EQ(sleeps_, std::vector<Ms>{kUpdatePassInterval});
  }
}

TEST_F(UpdateLoopTest, ChecksOnceADayFromTheLastCheck) {
  Serve(R"([{"body":"1.5"}])");
  settings_.lastUpdate = kStart - 3600;  // an hour ago: wait for the rest of the day
  Run(277);
  EXPECT_EQ(RequestsTo("/ver"), 1u);
  EXPECT_EQ(settings_.lastUpdate, kStart + 276 * 300);
  EXPECT_EQ(sink_->notices, std::vector<std::string>{"minor 1.5"});

  settings_.lastUpdate = std::numeric_limits<int64_t>::max() - 10;  // no overflow into "due"
  sleeps_.clear();
  Run(3);
  EXPECT_EQ(RequestsTo("/ver"), 1u);
}

TEST_F(UpdateLoopTest, FailedFetchesAreRetriedEveryPass) {
  Serve(R"([{"status":500,"body":"2.0"}])");
  Run(2);
  EXPECT_EQ(RequestsTo("/ver"), 6u);  // two passes of three attempts
  EXPECT_EQ(settings_.lastUpdate, 0);
  EXPECT_TRUE(sink_->notices.empty());
  EXPECT_FALSE(fs::exists(platform::RegistryFilePath(app::kSettingsKeyPath)));
}

TEST_F(UpdateLoopTest, DisabledUpdatesEndTheThreadAfterACheck) {
  Serve(R"([{"body":"2.0"}])");
  settings_.disableUpdates = 1;
  settings_.onceMajorUpdate = 1;
  Run(100);
  EXPECT_TRUE(sink_->notices.empty());
  EXPECT_TRUE(sleeps_.empty());
  EXPECT_EQ(settings_.lastUpdate, kStart);

  settings_.onceMajorUpdate = 0;
  settings_.lastUpdate = 0;
  Run(100);
  EXPECT_EQ(sink_->notices, std::vector<std::string>{"major 2.0"});
  EXPECT_TRUE(sleeps_.empty());

  Serve(R"([{"status":404}])");  // a failed check ends it too
  settings_.lastUpdate = 0;
  Run(100);
  EXPECT_TRUE(sleeps_.empty());
}

TEST_F(UpdateLoopTest, PromotionProbeRunsOnTheFirstPassOnly) {
  Serve(R"([{"body":"1.0"}])", R"([{"body":"5|a|b|c.png|d"}])");
  settings_.lastUpdate = kStart;  // no check due
  Run(3);
  EXPECT_EQ(sink_->notices, std::vector<std::string>{"promotion"});
  EXPECT_EQ(RequestsTo("/actions/promos.php"), 2u);  // IsAvailable reads the reply twice
  EXPECT_EQ(RequestsTo("/ver"), 0u);

  ResetUpdateThreadForTesting();
  sink_->notices.clear();
  settings_.blockedPromos[0] = 5;
  Run(1);
  EXPECT_TRUE(sink_->notices.empty());
}

TEST_F(UpdateLoopTest, AnErrorEndsOnlyItsPass) {
  Serve(R"([{"body":"1.5"}])");
  int calls = 0;
  UpdateLoopHooks hooks;
  hooks.now = [&calls]() -> int64_t {
    if (++calls == 1) throw std::runtime_error("clock broke");
    return kStart;
  };
  hooks.sleep = [this](Ms duration) {
    sleeps_.push_back(duration);
    return sleeps_.size() < 2;
  };
  hooks.notices = sink_;
  hooks.settings = &settings_;
  hooks.stop = &stop_;
  UpdateThreadLoop(hooks);
  EXPECT_EQ(sleeps_, (std::vector<Ms>{kUpdatePassInterval, kUpdatePassInterval}));
  EXPECT_EQ(sink_->notices, std::vector<std::string>{"minor 1.5"});
}

// The real thread on the process's settings and stop signal.
TEST_F(UpdateLoopTest, StopWakesTheThreadAndAbortsItsTransfer) {
  const app::Settings saved = app::theSettings;
  auto sink = std::make_shared<RecordingSink>();
  SetUpdateNoticeSink(sink);

  // Asleep between passes.
  Serve(R"([{"body":"2.0"}])");
  app::theSettings.lastUpdate = static_cast<int64_t>(std::time(nullptr));
  app::theSettings.disableUpdates = 0;
  ASSERT_NE(StartUpdateThread(app::theApp), 0u);
  const auto waitFor = [this](const std::string& path) {
    for (int i = 0; i < 6000 && RequestsTo(path) == 0; ++i) std::this_thread::sleep_for(Ms(10));
    return RequestsTo(path) > 0;
  };
  ASSERT_TRUE(waitFor("/actions/promos.php"));
  // The thread would sleep five minutes: that it ended within the minute
  // the stop waits says the stop woke it (the minute leaves room for a busy
  // machine).
  EXPECT_TRUE(StopUpdateThread(std::chrono::minutes(1)));

  // In the middle of a version fetch: aborted, and nothing saved. The answer
  // would come after ten minutes and the fetch's own limit end the attempt
  // after 10 s; the count of cancelled transfers says it was the stop that
  // ended it.
  ResetUpdateThreadForTesting();
  Serve(R"([{"delay":600,"body":"2.0"}])");
  app::theSettings.lastUpdate = 0;
  ASSERT_NE(StartUpdateThread(app::theApp), 0u);
  ASSERT_TRUE(waitFor("/ver"));
  const unsigned long cancelledBefore = TransfersCancelledSoFar();
  EXPECT_TRUE(StopUpdateThread(std::chrono::minutes(1)));
  EXPECT_EQ(TransfersCancelledSoFar(), cancelledBefore + 1);
  EXPECT_EQ(app::theSettings.lastUpdate, 0);
  EXPECT_EQ(StoredLastUpdate(), 0);
  EXPECT_TRUE(sink->notices.empty());

  SetUpdateNoticeSink(nullptr);
  app::theSettings = saved;
}

// The thread starts before the window is built: a notice found before the
// window listens waits for it (it went nowhere, and the day's check was
// saved as done, so no offer came for a day). A stop ends the wait unsent.
TEST_F(UpdateLoopTest, ANoticeFoundBeforeTheWindowListensWaitsForIt) {
  Serve(R"([{"body":"2.0"}])");
  UpdateLoopHooks hooks;
  hooks.now = [] { return kStart; };
  hooks.sleep = [](Ms) { return false; };
  hooks.settings = &settings_;
  hooks.stop = &stop_;
  // The check is saved before the notice is sent: once it is, the notice is
  // under way (and the window has not listened yet).
  auto waitForTheCheck = [this] {
    for (int i = 0; i < 60000; ++i) {
      {
        std::lock_guard<std::recursive_mutex> lock(app::SettingsBase::Mutex());
        if (settings_.lastUpdate == kStart) return true;
      }
      std::this_thread::sleep_for(Ms(10));
    }
    return false;
  };
  std::thread loop([&hooks] { UpdateThreadLoop(hooks); });
  ASSERT_TRUE(waitForTheCheck());
  EXPECT_EQ(StoredLastUpdate(), kStart);
  SetUpdateNoticeSink(sink_);
  loop.join();
  EXPECT_EQ(sink_->notices, std::vector<std::string>{"major 2.0"});

  // Never registered, then stopped: the thread ends and sends nothing.
  ResetUpdateThreadForTesting();
  sink_->notices.clear();
  settings_.lastUpdate = 0;
  std::thread stopped([&hooks] { UpdateThreadLoop(hooks); });
  ASSERT_TRUE(waitForTheCheck());
  stop_ = true;
  stopped.join();
  EXPECT_TRUE(sink_->notices.empty());

  // A window that has come and gone: notices go nowhere, at once.
  ResetUpdateThreadForTesting();
  stop_ = false;
  settings_.lastUpdate = 0;
  SetUpdateNoticeSink(sink_);
  SetUpdateNoticeSink(nullptr);
  UpdateThreadLoop(hooks);
  EXPECT_EQ(settings_.lastUpdate, kStart);
  EXPECT_TRUE(sink_->notices.empty());
}

class FakeCheckUi : public UpdateCheckUi {
 public:
  void ShowMessage(const std::wstring& text) override { steps.push_back("box " + platform::WideToUtf8(text)); }
  bool RunUpdateDialog(const std::wstring& version) override {
    steps.push_back("dialog " + platform::WideToUtf8(version));
    return answerOk;
  }
  void OpenPage(const std::wstring& url) override { steps.push_back("open " + platform::WideToUtf8(url)); }
  bool answerOk = true;
  std::vector<std::string> steps;
};

TEST_F(UpdateLoopTest, CheckCommandSaysWhatToShowAndOpen) {
  const std::string download = platform::WideToUtf8(app::GetMakerConfig().Get(app::MakerValue::kDownloadUrl));
  const std::string order = platform::WideToUtf8(BuildOrderLink(L"update_ok", L"&COUPON=update"));
  const std::string failed = platform::WideToUtf8(kUpdateCheckFailed);
  const struct {
    const char* label;
    std::string route;
    bool secondForm;  // CheckForUpdates rather than the command
    bool ok;
    std::vector<std::string> steps;
    bool checked;  // lastUpdate moved
  } rows[] = {
      {"no reply", R"([{"status":500}])", false, true, {"box " + failed}, false},
      {"error page", R"([{"status":404,"body":"<!DOCTYPE html>"}])", false, true, {"box " + failed}, false},
      {"our version", R"([{"body":"1.4"}])", false, true, {"box No Updates Found"}, true},
      {"lower version", R"([{"body":"1.3"}])", false, true, {"dialog 1.3", "open " + download}, true},
      {"long version text", R"([{"body":" 1.4.1234567\r\n"}])", false, false, {"dialog 1.4.12345"}, true},
      {"higher, dialog cancelled", R"([{"body":"2.0"}])", false, false, {"dialog 2.0"}, true},
      {"second form, major", R"([{"body":"2.0"}])", true, true, {"dialog 2.0", "open " + order}, true},
      {"second form, minor", R"([{"body":"1.5"}])", true, true, {"dialog 1.5", "open " + download}, true},
      {"second form, ours", R"([{"body":"1.4"}])", true, true, {"box No Updates Found"}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    Serve(row.route);
    settings_.lastUpdate = 7;
    FakeCheckUi ui;
    ui.answerOk = row.ok;
    UpdateCheck check(ui, {nullptr, [] { return kStart; }, &settings_});
    row.secondForm ? check.CheckForUpdates() : check.RunCommand();
    EXPECT_EQ(ui.steps, row.steps);
    EXPECT_EQ(settings_.lastUpdate, row.checked ? kStart : 7);
  }
}

}  // namespace
}  // namespace online
