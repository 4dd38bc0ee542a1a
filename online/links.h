// The maker's links: the query string that every page the program opens and
// every promotion request carries (product, version, language, partner and
// where the link comes from), the order and promotion-page addresses built on
// it, the partner values of the settings, and the addresses of the window's
// six link commands.
//
// Everything here only reads `app::theSettings` and texts, so it may run on
// any thread (the update thread builds the promotion request).
#pragma once

#include <string>
#include <string_view>

namespace online {

// The query, without a leading "?": "lang=...&pid=...&a_aid=...&noAI=...&
// theme=...&utm_nooverride=1&utm_source=...&utm_medium=program&
// utm_campaign=...&utm_content=action-<linkId>,v-<version>,lang-<language>&
// utm_term=<APP_NAME text>", each value passed through EncodeQueryValue.
std::wstring BuildLinkQuery(const std::wstring& linkId);

// One query value made safe for the query: a blank becomes %20, and "%",
// "&", "#", "+", "=", "?", control bytes and every byte of a non-ASCII
// character (as UTF-8) are percent-encoded; everything else stays as it is.
std::wstring EncodeQueryValue(std::wstring_view value);

// The reseller's order page: "<reseller>/order/?id=<product number>&" and
// the query of `linkId` rebranded for the reseller.
std::wstring BuildResellerOrderUrl(const std::wstring& linkId);

// Replaces, in this order and every occurrence (case-sensitive),
// "a_aid=Brindlewax&" and "a_aid=brindlewax&" by "a_aid=BX&", then
// "Brindlewax", "brindlewax" and "BRINDLEWAX" by "quillary".
void RebrandForReseller(std::wstring& text);

// BuildResellerOrderUrl, with "&coupon=" and `coupon` (at most 999
// characters are taken) when the coupon is neither null nor empty.
std::wstring BuildOrderLink(const std::wstring& linkId, const wchar_t* coupon);

// "<site>/actions/promo.html?a_aid=<affiliate>&off=<partnerOff>&" and the query.
std::wstring BuildPromoPageLink(const std::wstring& linkId);

// `partnerCode`, or "brindlewax" when it is empty.
std::wstring GetAffiliateId();
// `partnerCode`, or "unknown" when it is empty.
std::wstring GetUtmSource();
// "Build <APP_NAME> - <partnerCompaignInfo> - <utm source>", or "none" when
// there is no campaign text.
std::wstring GetCampaignText();
// The product number of `programShort`; 77 for a code this program does not know.
int GetProductNumber();
int GetPartnerId();
int GetPartnerOff();
std::wstring GetPartnerName();
std::wstring GetProgramShort();
// True when `partnerId` is greater than 0.
bool IsPartnerEdition();
// The text of "MENU_HELP_REPORTBUG", or "Report a Bug..." when no language
// file or table has one.
std::wstring GetReportBugMenuText();

// The addresses the window's link commands open.
std::wstring OrderPageAddress();       // order online
std::wstring DealsPageAddress();       // the maker's deals
std::wstring TodayOfferPageAddress();  // today's offer
std::wstring NewsletterPageAddress();  // the newsletter
std::wstring ProductsPageAddress();    // the maker's products, in the window's language
std::wstring SupportPageAddress();     // support, in the window's language

// The maker's site, the reseller's order server and the promotion server
// (scheme and host, from the maker's values).
std::wstring MakerSiteUrl();
std::wstring ResellerUrl();
std::wstring PromoServerUrl();

}  // namespace online
