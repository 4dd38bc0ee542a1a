// The window's online side without a display: the update dialog's model,
// the promotion's picture rule and layout, the partner page, the maker's
// menu items, the report dialog's items, the job runner and the update
// thread's notices.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/settings.h"
#include "online/server_text.h"
#include "platform/tests/test_support.h"
#include "window/common/ids.h"
#include "window/online/help_menu.h"
#include "window/online/online_jobs.h"
#include "window/online/online_notices.h"
#include "window/online/partner_deals_page.h"
#include "window/online/promo_layout.h"
#include "window/online/report_bug_dialog_model.h"
#include "window/online/update_dialog_model.h"

namespace window {
namespace {

using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// Update dialog

TEST(UpdateDialogModel, MinorAndMajorVersions) {
  const TextLookup texts;
  struct Case {
    const wchar_t* version;
    bool onceMajor;
    bool major;
    const wchar_t* action;
    int icon, size, actionIcon;
    bool checkVisible;
  };
  const Case cases[] = {
      {L"1.5", false, false, L"Update", kIconMinorUpdate, 256, 0, true},
      {L"2.0", false, true, L"Buy Now!", kIconMajorUpdate, 128, kIconBuyNow, false},
      {L"2.0", true, true, L"Buy Now!", kIconMajorUpdate, 128, kIconBuyNow, true},
      // Texts that are no number read as 0: a minor update.
      {L"", false, false, L"Update", kIconMinorUpdate, 256, 0, true},
      {L"abc", false, false, L"Update", kIconMinorUpdate, 256, 0, true},
      {L"99999999", false, true, L"Buy Now!", kIconMajorUpdate, 128, kIconBuyNow, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << testing::PrintToString(std::wstring(c.version)));
    const UpdateDialogModel m = BuildUpdateDialogModel(c.version, texts, c.onceMajor);
    EXPECT_EQ(m.major, c.major);
    EXPECT_EQ(m.caption, L"Update");
    EXPECT_EQ(m.heading, L"\u200EUpdate - v" + online::IsolateServerText(c.version));
    EXPECT_EQ(m.direction, L'\u200E');
    EXPECT_EQ(m.actionText, c.action);
    EXPECT_EQ(m.cancelText, L"Cancel");
    EXPECT_EQ(m.checkText, L"Do not check for updates.");
    EXPECT_EQ(m.pictureIcon, c.icon);
    EXPECT_EQ(m.pictureSize, c.size);
    EXPECT_EQ(m.actionIcon, c.actionIcon);
    EXPECT_EQ(m.checkVisible, c.checkVisible);
  }
}

TEST(UpdateDialogModel, MessagesFillTheirPlaceholdersInOnePass) {
  const TextLookup texts;
  const UpdateDialogModel minor = BuildUpdateDialogModel(L"1.5", texts, false);
  EXPECT_EQ(minor.message,
            L"A new version (\u20681.5\u2069) of the program is now available. Would you like to update?");
  const UpdateDialogModel major = BuildUpdateDialogModel(L"2.0", texts, false);
  EXPECT_EQ(major.message,
            L"A new version (\u20682.0\u2069) of the program is now available. Would you like to update?\r\n\r\n"
            L"As a registered user you are eligible to upgrade to \u20682.0\u2069 at 50% off new license prices.");
  // Placeholders inside the version are shown as they are.
  const UpdateDialogModel odd = BuildUpdateDialogModel(L"1.5%s%d", texts, false);
  EXPECT_NE(odd.message.find(L"(\u20681.5%s%d\u2069)"), std::wstring::npos);
  EXPECT_EQ(FillUpdateText(L"%s at %d%% off, 100%", L"3.0%d%%", L"50"), L"3.0%d%% at 50% off, 100%");
}

// A server's version text with a right-to-left override (and an isolate
// left open) would turn the rest of the dialog's sentence around: it is
// shown between an isolate and its end, its own controls dropped.
TEST(UpdateDialogModel, TheServersTextCannotTurnTheDialogsSentencesAround) {
  const TextLookup texts;
  const UpdateDialogModel m = BuildUpdateDialogModel(L"2.0\u202Egpj.\u2067x", texts, false);
  EXPECT_TRUE(m.major);
  EXPECT_EQ(m.heading, L"\u200EUpdate - v\u20682.0gpj.x\u2069");
  EXPECT_EQ(m.message.rfind(L"A new version (\u20682.0gpj.x\u2069) of ", 0), 0u);
  EXPECT_NE(m.message.find(L"upgrade to \u20682.0gpj.x\u2069 at 50%"), std::wstring::npos);

  // Right-to-left letters and breaks in it: the sentences keep the
  // direction of their own words, the breaks are spaces.
  const UpdateDialogModel rtl = BuildUpdateDialogModel(L"2.0\u2029\u05D0\u05D1\u0085x", texts, false);
  EXPECT_EQ(rtl.direction, L'\u200E');
  EXPECT_EQ(rtl.heading, L"\u200EUpdate - v\u20682.0 \u05D0\u05D1 x\u2069");
  EXPECT_NE(rtl.message.find(L"upgrade to \u20682.0 \u05D0\u05D1 x\u2069 at 50%"), std::wstring::npos);
}

TEST(UpdateDialogModel, BlueTextOnDarkSkinsOnly) {
  EXPECT_TRUE(UpdateTextIsBlue(0x00));
  EXPECT_TRUE(UpdateTextIsBlue(0x7F));
  EXPECT_FALSE(UpdateTextIsBlue(0x80));
  EXPECT_FALSE(UpdateTextIsBlue(0xFF));
}

TEST(UpdateDialogModel, TheBoxSavesDisableUpdatesOnEitherButton) {
  testsupport::TempFolder config("config");
  testsupport::ScopedEnv env("XDG_CONFIG_HOME", config.path());
  {
    app::Settings settings;
    FinishUpdateDialog(/*checkBoxSet=*/false, settings);  // OK with the box clear
    EXPECT_EQ(settings.disableUpdates, 0);
    app::Settings stored;
    stored.Load();
    EXPECT_EQ(stored.disableUpdates, 0);
  }
  {
    app::Settings settings;
    FinishUpdateDialog(/*checkBoxSet=*/true, settings);  // Cancel with the box set
    app::Settings stored;
    stored.Load();
    EXPECT_EQ(stored.disableUpdates, 1);
  }
}

// ---------------------------------------------------------------------------
// Promotion picture and layout

TEST(PromoPicture, LayoutSizeFollowsThePictureRule) {
  EXPECT_EQ(PromoPictureLayoutSize(1200, 600), (Size{1200, 600}));
  EXPECT_EQ(PromoPictureLayoutSize(430, 100), (Size{860, 200}));
  EXPECT_EQ(PromoPictureLayoutSize(860, 264), (Size{860, 264}));
  EXPECT_EQ(PromoPictureLayoutSize(4096, 4096), (Size{4096, 4096}));
  // Unreadable: nothing to lay out, or too large to decode or to show.
  EXPECT_FALSE(PromoPictureLayoutSize(0, 0));
  EXPECT_FALSE(PromoPictureLayoutSize(100, 0));
  EXPECT_FALSE(PromoPictureLayoutSize(100000, 100000));
  EXPECT_FALSE(PromoPictureLayoutSize(4097, 10));
  EXPECT_FALSE(PromoPictureLayoutSize(10, 4000));  // laid out 860 wide it would be 344,000 high
}

std::vector<unsigned char> Bytes(std::initializer_list<int> values) {
  std::vector<unsigned char> out;
  for (int v : values) out.push_back(static_cast<unsigned char>(v));
  return out;
}

TEST(PromoPicture, HeaderSizesAreReadWithoutDecoding) {
  std::vector<unsigned char> png = Bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                          0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0});  // 100,000 x 100,000
  EXPECT_EQ(ReadPictureHeaderSize(png), (Size{100000, 100000}));
  // A GIF is walked to its frames (promo_gif_test.cpp): a screen and one frame of 430 x 100.
  EXPECT_EQ(ReadPictureHeaderSize(Bytes({'G', 'I', 'F', '8', '9', 'a', 0xAE, 0x01, 0x64, 0x00, 0, 0, 0, 0x2C, 0, 0, 0, 0,
                                         0xAE, 0x01, 0x64, 0x00, 0, 2, 1, 0x44, 0, 0x3B})),
            (Size{430, 100}));
  std::vector<unsigned char> bmp(26, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  bmp[18] = 0xB0;  // 1,200
  bmp[19] = 0x04;
  bmp[22] = 0xA8;  // -600: stored top-down
  bmp[23] = 0xFD;
  bmp[24] = 0xFF;
  bmp[25] = 0xFF;
  EXPECT_EQ(ReadPictureHeaderSize(bmp), (Size{1200, 600}));
  // A JPEG with an APP0 segment before its frame header.
  const auto jpeg = Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0, 0xFF, 0xC0, 0, 11, 8, 0x01, 0x2C, 0x03, 0x20, 3});
  EXPECT_EQ(ReadPictureHeaderSize(jpeg), (Size{800, 300}));
  // Not a picture, or a header cut short.
  const std::string text = "this is a text file named .png";
  EXPECT_FALSE(ReadPictureHeaderSize(std::vector<unsigned char>(text.begin(), text.end())));
  EXPECT_FALSE(ReadPictureHeaderSize(std::vector<unsigned char>(png.begin(), png.begin() + 20)));
  EXPECT_FALSE(ReadPictureHeaderSize(Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 40})));
  EXPECT_FALSE(ReadPictureHeaderSize({}));
}

TEST(PromoLayout, PlacesEveryControlFromThePicture) {
  PromoLayoutInput in;
  in.picture = {1200, 600};
  in.pictureLoaded = true;
  in.html = {0, 530, 750, 160};
  in.download = {9, 590, 150, 44};
  in.close = {726, 590, 150, 44};
  in.option = {9, 569, 450, 32};
  PromoLayout out = LayOutPromoDialog(in);
  EXPECT_EQ(out.picture, (Rect{0, 0, 1200, 600}));
  EXPECT_EQ(out.html, (Rect{10, 600, 1160, 160}));
  EXPECT_EQ(out.download, (Rect{20, 780, 150, 44}));
  EXPECT_TRUE(out.remindLaterShown);
  EXPECT_EQ(out.remindLater.x, 190);
  EXPECT_EQ(out.noThanks.x, 360);
  EXPECT_EQ(out.close, (Rect{1030, 780, 150, 44}));
  EXPECT_FALSE(out.optionShown);
  EXPECT_EQ(out.client, (Size{1200, 2 * 824 - 780}));

  // The fallback picture of a promotion without a picture file: the text is
  // as high as the picture, and there is no remind-later.
  in.picture = {kPromoMinWidth, kPromoFallbackHeight};
  in.pictureLoaded = false;
  in.imagePathEmpty = true;
  out = LayOutPromoDialog(in);
  EXPECT_EQ(out.html, (Rect{10, 264, 820, 264}));
  EXPECT_FALSE(out.remindLaterShown);
  EXPECT_EQ(out.noThanks.x, 190);
  EXPECT_EQ(out.download.y, 264 + 264 + 20);

  // The option box, which nothing in the program asks for, goes below the text.
  in.showOptionBox = true;
  out = LayOutPromoDialog(in);
  EXPECT_TRUE(out.optionShown);
  EXPECT_EQ(out.option, (Rect{20, 528, 450, 32}));
  EXPECT_EQ(out.download.y, 528 + 32 + 20);
}

TEST(PromoLayout, HtmlIsWrappedAndTheOptionTurnsSixesToThrees) {
  EXPECT_EQ(PromoHtml(L"<b>x6</b>"), L"<div style='padding: 5pt;'><b>x6</b></div>");
  EXPECT_EQ(PromoHtml(L"66", true, false), L"<div style='padding: 5pt;'>33</div>");
  EXPECT_EQ(PromoHtml(L"66", true, true), L"<div style='padding: 5pt;'>66</div>");
}

// ---------------------------------------------------------------------------
// Partner deals page

TEST(PartnerDealsPage, FillsThePartnersValues) {
  const TextLookup texts;
  const std::vector<std::wstring> pieces = BuildPartnerDealsPieces({L"Acme", 30, L"xy12"}, texts);
  ASSERT_EQ(pieces.size(), 24u);
  EXPECT_EQ(pieces[1], L"Only for Acme users");
  EXPECT_TRUE(pieces[6].ends_with(L"at 30% discount!")) << testing::PrintToString(pieces[6]);
  EXPECT_EQ(pieces[12], L"30% OFF for any software");
  EXPECT_EQ(pieces[14], L"Coupon");
  EXPECT_EQ(pieces[16], L"XY12");
  EXPECT_EQ(pieces[18], L"Save 30%");
  EXPECT_EQ(pieces[20], L"TODAY");
  EXPECT_EQ(pieces[8], L"<inline_control id=\"push_button\" ></inline_control></span></p><br/><br/><br/>");
  EXPECT_EQ(pieces[22], L"<p><inline_control id=\"push_button2\"></inline_control></p> ");
  std::wstring joined;
  for (const std::wstring& p : pieces) joined += p;
  EXPECT_EQ(BuildPartnerDealsPage({L"Acme", 30, L"xy12"}, texts), joined);
}

TEST(PartnerDealsPage, PartnerValuesCannotAddMarkup) {
  const TextLookup texts;
  const auto pieces = BuildPartnerDealsPieces({L"<img src=x onerror=1>&co", 10, L"a\"'<b>"}, texts);
  EXPECT_EQ(pieces[1], L"Only for &lt;img src=x onerror=1&gt;&amp;co users");
  EXPECT_EQ(pieces[16], L"A&quot;&#39;&lt;B&gt;");
}

TEST(PartnerDealsPage, EmptyCodeGivesTheMakersCoupon) {
  const auto savedCode = app::theSettings.partnerCode;
  app::theSettings.partnerCode.clear();
  EXPECT_EQ(BuildPartnerDealsPieces(CurrentPartnerValues(), TextLookup())[16], L"BRINDLEWAX");
  app::theSettings.partnerCode = savedCode;
}

// ---------------------------------------------------------------------------
// Maker's menu items

class MenuModel : public MenuAccess {
 public:
  struct Item {
    std::wstring text;
    int command = 0;
    std::unique_ptr<MenuModel> sub;
  };
  int ItemCount() const override { return static_cast<int>(items.size()); }
  void SetItemText(int position, const std::wstring& text) override { items[static_cast<size_t>(position)].text = text; }
  MenuAccess* Submenu(int position) override { return items[static_cast<size_t>(position)].sub.get(); }
  void InsertItem(int position, int command, const std::wstring& text) override {
    items.insert(items.begin() + position, Item{text, command, nullptr});
  }
  MenuModel& AddMenu(const std::wstring& title) {
    items.push_back(Item{title, 0, std::make_unique<MenuModel>()});
    return *items.back().sub;
  }
  std::vector<Item> items;
};

TEST(HelpMenu, TheMakersMenuGetsItsTitleAndItems) {
  MenuModel bar;
  bar.AddMenu(L"&File").InsertItem(0, kCmdExit, L"&Exit");
  bar.AddMenu(L"&View");
  bar.AddMenu(L"Brindlewax").InsertItem(0, 0, L"-");
  MenuModel& help = bar.AddMenu(L"&Help");
  help.InsertItem(0, kCmdAbout, L"&About");
  BuildHelpMenu(bar, /*useSubmenu=*/true, TextLookup());
  ASSERT_EQ(bar.items.size(), 4u);
  EXPECT_EQ(bar.items[2].text, L"&Order online");
  const auto& maker = bar.items[2].sub->items;
  ASSERT_EQ(maker.size(), 3u);
  EXPECT_EQ(maker[0].text, L"Brindlewax Support");
  EXPECT_EQ(maker[0].command, kCmdSupport);
  EXPECT_EQ(maker[1].text, L"Check new version");
  EXPECT_EQ(maker[1].command, kCmdCheckUpdates);
  EXPECT_EQ(maker[2].text, L"-");
  EXPECT_EQ(help.items.size(), 1u);  // Help itself is left alone

  // Without the flag the items go on the bar's level itself, before its last.
  MenuModel flat;
  flat.InsertItem(0, 1, L"a");
  flat.InsertItem(1, 2, L"b");
  flat.InsertItem(2, 3, L"c");
  BuildHelpMenu(flat, /*useSubmenu=*/false, TextLookup());
  ASSERT_EQ(flat.items.size(), 5u);
  EXPECT_EQ(flat.items[1].text, L"&Order online");
  EXPECT_EQ(flat.items[2].command, kCmdSupport);
  EXPECT_EQ(flat.items[3].command, kCmdCheckUpdates);
  EXPECT_EQ(flat.items[4].text, L"c");

  // Too small a bar is left as it is.
  MenuModel one;
  one.AddMenu(L"&File");
  BuildHelpMenu(one, true, TextLookup());
  EXPECT_EQ(one.items[0].text, L"&File");
  EXPECT_TRUE(one.items[0].sub->items.empty());
}

// ---------------------------------------------------------------------------
// Report dialog

TEST(ReportDialogModel, ItemsForTheCrashOfferAndTheMenu) {
  const ReportDialogModel menu = BuildReportDialogModel(/*crash=*/false, /*hasDumps=*/false);
  EXPECT_EQ(menu.title, L"Report a Bug");
  ASSERT_EQ(menu.items.size(), 8u);
  const int ids[] = {-1, -1, 201, -1, 202, 203, 1, 2};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(menu.items[i].id, ids[i]) << i;
  EXPECT_EQ(menu.items[0].text, L"Describe the problem below and we will look into it.");
  EXPECT_EQ(menu.items[5].text, L"Send diagnostic log (recommended)");
  EXPECT_EQ(menu.items[2].kind, ReportItemKind::kMultilineEdit);
  EXPECT_EQ(menu.items[4].rect, (Rect{72, 100, 221, 13}));
  EXPECT_EQ(menu.items[6].kind, ReportItemKind::kDefaultButton);
  EXPECT_EQ(menu.items[6].rect, (Rect{182, 194, 52, 14}));  // below the list of what will be sent
  EXPECT_EQ(menu.items[7].text, L"Cancel");

  const ReportDialogModel crash = BuildReportDialogModel(/*crash=*/true, /*hasDumps=*/true);
  EXPECT_EQ(crash.items[0].text,
            L"The program closed unexpectedly last time. Tell us what you were doing - it helps us fix it.");
  EXPECT_EQ(crash.items[5].text, L"Send diagnostic log and crash report (recommended)");
}

// ---------------------------------------------------------------------------
// Jobs and notices: a plain queue stands for the window's event queue.

class MessageQueue {
 public:
  MessageDelivery Delivery() {
    return [this](std::unique_ptr<PostedMessage> m) {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(m));
      arrived_.notify_all();
    };
  }
  // By default far above what a worker's fetch takes, so that a busy
  // machine never reaches it.
  std::unique_ptr<PostedMessage> Next(std::chrono::milliseconds wait = 120s) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!arrived_.wait_for(lock, wait, [this] { return !queue_.empty(); })) return nullptr;
    auto m = std::move(queue_.front());
    queue_.pop_front();
    return m;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::unique_ptr<PostedMessage>> queue_;
};

struct Answer : MessageRecord {
  explicit Answer(int v) : value(v) {}
  int value;
};

TEST(OnlineJobs, OneJobPerKindAndItsResultAsAMessage) {
  MessageQueue queue;
  MessageChannel channel(queue.Delivery());
  std::vector<bool> cursor;
  OnlineJobs jobs(channel, 0x8052, [&](bool busy) { cursor.push_back(busy); });
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(jobs.Start(OnlineJobKind::kUpdateCheck, true, [released] {
    released.wait();
    return std::make_unique<Answer>(7);
  }));
  // A second press of the same command while it runs does nothing; another
  // kind runs beside it.
  EXPECT_FALSE(jobs.Start(OnlineJobKind::kUpdateCheck, true, [] { return std::make_unique<Answer>(8); }));
  EXPECT_TRUE(jobs.Running(OnlineJobKind::kUpdateCheck));
  ASSERT_TRUE(jobs.Start(OnlineJobKind::kPromoProbe, false, []() -> std::unique_ptr<MessageRecord> {
    throw std::runtime_error("no network");
  }));
  EXPECT_EQ(cursor, std::vector<bool>{true});

  auto probe = queue.Next();
  ASSERT_TRUE(probe);
  OnlineJobKind kind = OnlineJobKind::kCount;
  EXPECT_EQ(jobs.Finish(*probe, kind), nullptr);  // an error is no result
  EXPECT_EQ(kind, OnlineJobKind::kPromoProbe);
  EXPECT_EQ(cursor, std::vector<bool>{true});     // that one showed no wait cursor

  release.set_value();
  auto check = queue.Next();
  ASSERT_TRUE(check);
  EXPECT_EQ(check->message, 0x8052u);
  std::unique_ptr<MessageRecord> result = jobs.Finish(*check, kind);
  EXPECT_EQ(kind, OnlineJobKind::kUpdateCheck);
  ASSERT_TRUE(dynamic_cast<Answer*>(result.get()));
  EXPECT_EQ(dynamic_cast<Answer*>(result.get())->value, 7);
  EXPECT_EQ(cursor, (std::vector<bool>{true, false}));
  EXPECT_FALSE(jobs.Running(OnlineJobKind::kUpdateCheck));
  EXPECT_TRUE(jobs.Start(OnlineJobKind::kUpdateCheck, true, [] { return std::make_unique<Answer>(9); }));
  jobs.StopAll();
  EXPECT_FALSE(jobs.Start(OnlineJobKind::kUpdateCheck, true, [] { return std::make_unique<Answer>(10); }));
}

TEST(UpdateNoticeBridge, NoticesWaitForTheWindowUntilItDetaches) {
  MessageQueue queue;
  auto bridge = std::make_shared<UpdateNoticeBridge>(queue.Delivery());
  MessageRouter router;
  std::wstring seen;
  router.On(online::kNewerVersionMessage, [&](PostedMessage& m) -> int64_t {
    seen = dynamic_cast<NewerVersionRecord*>(m.record.get())->version + (m.wParam != 0 ? L" major" : L"");
    return 0;
  });
  auto sent = std::async(std::launch::async, [&] {
    const std::wstring version = L"2.0";
    bridge->NewerVersionFound(true, version);
  });
  // The update thread waits until the window has handled its notice.
  EXPECT_EQ(sent.wait_for(200ms), std::future_status::timeout);
  router.Dispatch(queue.Next());
  sent.get();
  EXPECT_EQ(seen, L"2.0 major");

  // One waiting while the window goes is released; later ones return at once.
  auto waiting = std::async(std::launch::async, [&] { bridge->PromotionAvailable(); });
  auto pending = queue.Next();  // queued, never handled
  ASSERT_TRUE(pending);
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  bridge->Detach();
  EXPECT_EQ(waiting.wait_for(5s), std::future_status::ready);
  auto late = std::async(std::launch::async, [&] { bridge->NewerVersionFound(false, L"1.5"); });
  EXPECT_EQ(late.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(queue.Next(100ms));
}

}  // namespace
}  // namespace window
