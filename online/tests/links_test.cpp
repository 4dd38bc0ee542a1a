// The maker's links: exact query strings and addresses, and the page opener.
#include <gtest/gtest.h>

#include <vector>

#include "app/settings.h"
#include "online/links.h"
#include "online/tests/online_test_support.h"
#include "online/web_page.h"

namespace online {
namespace {

// Every test starts from the record's defaults in English and a neutral
// product code, and leaves the global record as it found it.
class LinksTest : public ::testing::Test {
 protected:
  // SetUp copies the whole global record before Reset, and TearDown writes that copy back. The
  // site_ and reseller_ members are built with the fixture, before SetUp, so their addresses hold
  // for the whole test.
  void SetUp() override {
    saved_ = app::theSettings;
    Reset();
  }
  void TearDown() override { app::theSettings = saved_; }

  // Reset is static so that each table row below can start again from the same values. A row's
  // setUp only changes fields on top of whatever the record already holds.
  static void Reset() {
    app::theSettings.partnerCode.clear();
    app::theSettings.partnerCompaignInfo.clear();
    app::theSettings.partnerName.clear();
    app::theSettings.programShort = "XYZ";
    // PartnerGetters relies on these values: a partnerId of -1 or 0 is not a partner edition,
    // while 12 with a name is one.
    app::theSettings.partnerId = -1;
    app::theSettings.partnerOff = 0;
    app::theSettings.disableAI = 0;
    app::theSettings.themeName = L"BrindlewaxNew";
    app::theSettings.Locale = L"English";
  }

  app::Settings saved_;
  onlinetest::ScopedMakerValue site_{app::MakerValue::kSiteUrl, "https://site.example"};
  onlinetest::ScopedMakerValue reseller_{app::MakerValue::kResellerUrl, "https://shop.example"};
};

// This is the exact query that BuildLinkQuery gives for L"brindlewax_deals" after Reset. The
// action name shows up only inside utm_content, as action-brindlewax_deals.
const std::wstring kDefaultDeals =
    L"lang=english&pid=77&a_aid=brindlewax&noAI=no&theme=BrindlewaxNew&utm_nooverride=1&utm_source=unknown"
    L"&utm_medium=program&utm_campaign=none&utm_content=action-brindlewax_deals,v-1.4,lang-english"
    L"&utm_term=Tamberlyn";

TEST_F(LinksTest, QueryStringsAreExact) {
  struct Row {
    const char* label;
    void (*setUp)();
    std::wstring expected;
  };
  const std::vector<Row> rows = {
      {"defaults", [] {}, kDefaultDeals},
      {"partner code and campaign",
       [] {
         // A partner code of "abc" replaces both a_aid and utm_source. It also makes the campaign
         // "Build Tamberlyn - x - abc", with each blank encoded as %20.
         app::theSettings.partnerCode = "abc";
         app::theSettings.partnerCompaignInfo = "x";
       },
       L"lang=english&pid=77&a_aid=abc&noAI=no&theme=BrindlewaxNew&utm_nooverride=1&utm_source=abc"
       L"&utm_medium=program&utm_campaign=Build%20Tamberlyn%20-%20x%20-%20abc"
       L"&utm_content=action-brindlewax_deals,v-1.4,lang-english&utm_term=Tamberlyn"},
      {"our product, German, AI off, a theme with a blank",
       [] {
         app::theSettings.programShort = "JQD";
         app::theSettings.Locale = L"Deutsch";
         app::theSettings.disableAI = 1;
         app::theSettings.themeName = L"Dark Blue";
       },
       L"lang=german&pid=93&a_aid=brindlewax&noAI=yes&theme=Dark%20Blue&utm_nooverride=1&utm_source=unknown"
       L"&utm_medium=program&utm_campaign=none&utm_content=action-brindlewax_deals,v-1.4,lang-german"
       L"&utm_term=Tamberlyn"},
      {"values that would break the query",
       [] {
         // In both a_aid and utm_source, each of & = # + % ? becomes its %XX form. In the theme, ü
         // is encoded as its UTF-8 bytes %C3%BC, the line feed as %0A and DEL as %7F.
         app::theSettings.partnerCode = "a&b=c#d+e%f?g";
         app::theSettings.themeName = L"M\u00FCller\n\x7F";
       },
       L"lang=english&pid=77&a_aid=a%26b%3Dc%23d%2Be%25f%3Fg&noAI=no&theme=M%C3%BCller%0A%7F&utm_nooverride=1"
       L"&utm_source=a%26b%3Dc%23d%2Be%25f%3Fg&utm_medium=program&utm_campaign=none"
       L"&utm_content=action-brindlewax_deals,v-1.4,lang-english&utm_term=Tamberlyn"},
  };
  // The rows share the global record, so each one calls Reset before its own setUp.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Reset();
    row.setUp();
    EXPECT_EQ(BuildLinkQuery(L"brindlewax_deals"), row.expected);
  }
}

TEST_F(LinksTest, OrderLinksAreRebrandedForTheReseller) {
  // For the reseller, the order address sits on the reseller's host with id= in front. The
  // brindlewax affiliate, theme and action text come out rebranded.
  const std::wstring order = BuildOrderLink(L"brindlewax_order_online", nullptr);
  EXPECT_EQ(order,
            L"https://shop.example/order/?id=77&lang=english&pid=77&a_aid=BX&noAI=no&theme=quillaryNew"
            L"&utm_nooverride=1&utm_source=unknown&utm_medium=program&utm_campaign=none"
            L"&utm_content=action-quillary_order_online,v-1.4,lang-english&utm_term=Tamberlyn");
  EXPECT_EQ(OrderPageAddress(), order);
  EXPECT_EQ(BuildOrderLink(L"brindlewax_order_online", L""), order);
  EXPECT_EQ(BuildOrderLink(L"brindlewax_order_online", L"update"), order + L"&coupon=update");
  // A 1,500-character coupon adds "&coupon=" (8 characters) plus 999 characters, so the coupon is
  // cut to 999.
  EXPECT_EQ(BuildOrderLink(L"x", std::wstring(1500, L'c').c_str()).size(), BuildOrderLink(L"x", nullptr).size() + 8 + 999);

  // Only the exact forms Brindlewax, brindlewax and BRINDLEWAX are replaced; mixed case stays as
  // it is. In the form "a_aid=<name>&", the affiliate value becomes BX.
  const struct {
    std::wstring in, out;
  } rebrands[] = {
      {L"a_aid=Brindlewax&b", L"a_aid=BX&b"},
      {L"a_aid=brindlewax&", L"a_aid=BX&"},
      {L"a_aid=brindlewax", L"a_aid=quillary"},  // no '&': only the name changes
      {L"Brindlewax brindlewax BRINDLEWAX BrIndlewax", L"quillary quillary quillary BrIndlewax"},
  };
  for (const auto& r : rebrands) {
    std::wstring text = r.in;
    RebrandForReseller(text);
    EXPECT_EQ(text, r.out);
  }
}

TEST_F(LinksTest, PageAddresses) {
  // The promo link carries a_aid and off=15 ahead of the query. The other pages get only the site
  // address, a path and the query.
  app::theSettings.partnerOff = 15;
  EXPECT_EQ(BuildPromoPageLink(L"pdeal_promos"),
            L"https://site.example/actions/promo.html?a_aid=brindlewax&off=15&" + BuildLinkQuery(L"pdeal_promos"));
  EXPECT_EQ(DealsPageAddress(), L"https://site.example/actions/promo.html?" + BuildLinkQuery(L"brindlewax_deals"));
  EXPECT_EQ(TodayOfferPageAddress(),
            L"https://site.example/actions/todayoffer.html?" + BuildLinkQuery(L"brindlewax_today_offer"));
  EXPECT_EQ(NewsletterPageAddress(),
            L"https://site.example/subscribe.html?" + BuildLinkQuery(L"brindlewax_subscribe_newsletter"));
  // The products address has no slash before '?'.
  EXPECT_EQ(ProductsPageAddress(), L"https://site.example?" + BuildLinkQuery(L"brindlewax_products"));
  EXPECT_EQ(SupportPageAddress(), L"https://site.example/support.html?" + BuildLinkQuery(L"brindlewax_support"));
}

TEST_F(LinksTest, PartnerGetters) {
  EXPECT_EQ(GetAffiliateId(), L"brindlewax");
  EXPECT_EQ(GetUtmSource(), L"unknown");
  EXPECT_EQ(GetCampaignText(), L"none");
  EXPECT_FALSE(IsPartnerEdition());
  app::theSettings.partnerId = 0;
  EXPECT_FALSE(IsPartnerEdition());
  app::theSettings.partnerId = 12;
  app::theSettings.partnerName = "P\xC3\xA4rtner";
  EXPECT_TRUE(IsPartnerEdition());
  EXPECT_EQ(GetPartnerId(), 12);
  EXPECT_EQ(GetPartnerName(), L"P\u00E4rtner");
  EXPECT_EQ(GetReportBugMenuText(), L"Report a Bug...");
}

TEST(WebPage, OpensOnlyWebAndMailAddresses) {
  std::vector<std::wstring> opened;
  // A recording launcher stands in so that no real browser starts. The final check shows that
  // refused addresses never reach it and accepted ones reach it unchanged, in call order.
  SetPageLauncherForTesting([&opened](const std::wstring& url) {
    opened.push_back(url);
    return true;
  });
  const std::vector<std::wstring> refused = {L"", L"file:///etc/passwd", L"javascript:alert(1)", L"--help",
                                             L"/usr/bin/xterm", L"httpx://a", L"ftp://a.example/"};
  for (const std::wstring& url : refused) EXPECT_FALSE(OpenWebPage(url)) << platform::WideToUtf8(url);
  EXPECT_TRUE(OpenWebPage(L"https://a.example/x"));
  EXPECT_TRUE(OpenWebPage(L"HTTP://a.example/"));
  EXPECT_TRUE(OpenWebPage(L"mailto:someone@a.example"));
  // The launcher is cleared so that later tests on this process use the real opener.
  SetPageLauncherForTesting({});
  EXPECT_EQ(opened, (std::vector<std::wstring>{L"https://a.example/x", L"HTTP://a.example/", L"mailto:someone@a.example"}));
}

}  // namespace
}  // namespace online
