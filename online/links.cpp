/*
 * Builds the addresses the program opens on the maker's site, the reseller's order server and the
 * promotion server. BuildLinkQuery is the shared core: it reads the language, version, partner
 * values and theme from app::theSettings and the locale texts, and encodes each value with
 * EncodeQueryValue. Order links pass that query through RebrandForReseller before putting the
 * reseller's address in front of it, while the page addresses append it unchanged. Nothing is kept
 * between calls, so each call reads the settings and maker values afresh.
 */
#include "online/links.h"

#include <algorithm>

#include "app/app_info.h"
#include "app/locale_manager.h"
#include "app/maker_config.h"
#include "app/settings.h"
#include "platform/text.h"

namespace online {

namespace {

// Product numbers of the maker's short program codes. The maker's other
// products do not matter to this program: only its own row is kept, and every
// other code counts as unknown.
struct ProductRow {
  const char* shortCode;
  int number;
};
// One row, so every programShort except this code gets kUnknownProduct from GetProductNumber.
constexpr ProductRow kProducts[] = {
    {"JQD", 93},
};
constexpr int kUnknownProduct = 77;

// The longest coupon code taken.
constexpr size_t kMaxCouponChars = 999;

std::wstring Text(const wchar_t* key) { return app::GetLocaleManager()->GetString(key); }

std::wstring Wide(const std::string& utf8) { return platform::Utf8ToWide(utf8); }

void ReplaceAll(std::wstring& text, std::wstring_view from, std::wstring_view to) {
  // The next search starts after the inserted text, so a replacement that contains `from` is not
  // matched again: replacing "ab" by "xab" in "ab" gives "xab" and stops.
  for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::wstring EncodeQueryValue(std::wstring_view value) {
  static const char digits[] = "0123456789ABCDEF";
  std::wstring out;
  for (unsigned char c : platform::WideToUtf8(value)) {
    // Tests UTF-8 bytes, so one non-ASCII character becomes several escapes: "é" (C3 A9) gives
    // "%C3%A9". Characters such as "/", "," and "-" pass through unchanged.
    const bool encode = c == ' ' || c == '%' || c == '&' || c == '#' || c == '+' || c == '=' || c == '?' ||
                        c < 0x20 || c >= 0x7F;
    if (encode) {
      out += L'%';
      // The high nibble comes first, then the low one: a blank (0x20) gives digits[2] and
      // digits[0], so "%20".
      out += static_cast<wchar_t>(digits[c >> 4]);
      out += static_cast<wchar_t>(digits[c & 15]);
    } else {
      out += static_cast<wchar_t>(c);
    }
  }
  return out;
}

std::wstring BuildLinkQuery(const std::wstring& linkId) {
  const std::wstring language = app::theSettings.GetInstallerLanguageCode();
  // This whole text is encoded as one value: linkId "x", version "2.1" and language "en" give
  // "action-x,v-2.1,lang-en", which passes through unchanged.
  const std::wstring content = L"action-" + linkId + L",v-" + app::GetAppVersionText() + L",lang-" + language;
  std::wstring query;
  query += L"lang=" + EncodeQueryValue(language);
  query += L"&pid=" + std::to_wstring(GetProductNumber());
  query += L"&a_aid=" + EncodeQueryValue(GetAffiliateId());
  query += L"&noAI=" + std::wstring(app::theSettings.disableAI != 0 ? L"yes" : L"no");
  query += L"&theme=" + EncodeQueryValue(app::theSettings.themeName);
  query += L"&utm_nooverride=1";
  query += L"&utm_source=" + EncodeQueryValue(GetUtmSource());
  query += L"&utm_medium=program";
  query += L"&utm_campaign=" + EncodeQueryValue(GetCampaignText());
  query += L"&utm_content=" + EncodeQueryValue(content);
  query += L"&utm_term=" + EncodeQueryValue(Text(L"APP_NAME"));
  return query;
}

void RebrandForReseller(std::wstring& text) {
  // The affiliate pairs must be replaced first. With an empty partnerCode, the query's a_aid holds
  // GetAffiliateId's default, and the general replacements below would otherwise give it the long
  // replacement text instead of the short code. The trailing "&" is always present because noAI
  // always follows a_aid.
  ReplaceAll(text, L"a_aid=Brindlewax&", L"a_aid=BX&");
  ReplaceAll(text, L"a_aid=brindlewax&", L"a_aid=BX&");
  ReplaceAll(text, L"Brindlewax", L"quillary");
  ReplaceAll(text, L"brindlewax", L"quillary");
  ReplaceAll(text, L"BRINDLEWAX", L"quillary");
}

std::wstring BuildResellerOrderUrl(const std::wstring& linkId) {
  std::wstring query = BuildLinkQuery(linkId);
  RebrandForReseller(query);
  return ResellerUrl() + L"/order/?id=" + std::to_wstring(GetProductNumber()) + L"&" + query;
}

std::wstring BuildOrderLink(const std::wstring& linkId, const wchar_t* coupon) {
  std::wstring link = BuildResellerOrderUrl(linkId);
  // A null or empty coupon adds nothing; a longer one is cut to kMaxCouponChars characters and
  // appended as it is.
  if (coupon != nullptr && coupon[0] != L'\0') {
    link += L"&coupon=";
    link += std::wstring_view(coupon).substr(0, kMaxCouponChars);
  }
  return link;
}

std::wstring BuildPromoPageLink(const std::wstring& linkId) {
  return MakerSiteUrl() + L"/actions/promo.html?a_aid=" + EncodeQueryValue(GetAffiliateId()) +
         L"&off=" + std::to_wstring(GetPartnerOff()) + L"&" + BuildLinkQuery(linkId);
}

std::wstring GetAffiliateId() {
  return app::theSettings.partnerCode.empty() ? L"brindlewax" : Wide(app::theSettings.partnerCode);
}

std::wstring GetUtmSource() {
  return app::theSettings.partnerCode.empty() ? L"unknown" : Wide(app::theSettings.partnerCode);
}

std::wstring GetCampaignText() {
  // Without campaign text the value is "none", even when a partner code is set.
  if (app::theSettings.partnerCompaignInfo.empty()) return L"none";
  return L"Build " + Text(L"APP_NAME") + L" - " + Wide(app::theSettings.partnerCompaignInfo) + L" - " +
         GetUtmSource();
}

int GetProductNumber() {
  const std::string& code = app::theSettings.programShort;
  const auto row = std::find_if(std::begin(kProducts), std::end(kProducts),
                                [&code](const ProductRow& r) { return code == r.shortCode; });
  // The std::string is compared exactly and case-sensitively with the C string; an empty
  // programShort matches no row.
  return row != std::end(kProducts) ? row->number : kUnknownProduct;
}

int GetPartnerId() { return app::theSettings.partnerId; }
int GetPartnerOff() { return app::theSettings.partnerOff; }
std::wstring GetPartnerName() { return Wide(app::theSettings.partnerName); }
std::wstring GetProgramShort() { return Wide(app::theSettings.programShort); }
bool IsPartnerEdition() { return app::theSettings.partnerId > 0; }

std::wstring GetReportBugMenuText() {
  constexpr const wchar_t* kKey = L"MENU_HELP_REPORTBUG";
  const std::wstring text = Text(kKey);
  // An answer that is empty or equal to the key itself is taken as no translation.
  return text.empty() || text == kKey ? L"Report a Bug..." : text;
}

std::wstring OrderPageAddress() { return BuildOrderLink(L"brindlewax_order_online", nullptr); }

std::wstring DealsPageAddress() {
  return MakerSiteUrl() + Text(L"BRINDLEWAX_DEALS_URL") + L"?" + BuildLinkQuery(L"brindlewax_deals");
}

std::wstring TodayOfferPageAddress() {
  return MakerSiteUrl() + Text(L"BRINDLEWAX_TODAY_OFFER_URL") + L"?" + BuildLinkQuery(L"brindlewax_today_offer");
}

std::wstring NewsletterPageAddress() {
  return MakerSiteUrl() + Text(L"BRINDLEWAX_NEWSLETTER_URL") + L"?" +
         BuildLinkQuery(L"brindlewax_subscribe_newsletter");
}

std::wstring ProductsPageAddress() {
  // Only the site root is localised here, for the APP_LANGUAGE text; SupportPageAddress instead
  // localises the site plus SUPPORT_URL through the current-language variant.
  return app::GetLocaleManager()->LocaliseLink(MakerSiteUrl(), Text(L"APP_LANGUAGE")) + L"?" +
         BuildLinkQuery(L"brindlewax_products");
}

std::wstring SupportPageAddress() {
  return app::GetLocaleManager()->LocaliseLinkForCurrentLanguage(MakerSiteUrl() + Text(L"SUPPORT_URL"),
                                                                 Text(L"APP_LANGUAGE")) +
         L"?" + BuildLinkQuery(L"brindlewax_support");
}

std::wstring MakerSiteUrl() { return app::GetMakerConfig().Get(app::MakerValue::kSiteUrl); }
std::wstring ResellerUrl() { return app::GetMakerConfig().Get(app::MakerValue::kResellerUrl); }
std::wstring PromoServerUrl() { return app::GetMakerConfig().Get(app::MakerValue::kPromoUrl); }

}  // namespace online
