/*
 * Builds the partner deals page as HTML from the settings' partner values and the localised texts.
 * CurrentPartnerValues gathers the partner's name, discount and affiliate id.
 * BuildPartnerDealsPieces interleaves fixed markup with those values and texts, and
 * BuildPartnerDealsPage joins the pieces in order. The two inline_control elements, push_button
 * and push_button2, are where the dialog places its two buttons.
 */
#include "window/online/partner_deals_page.h"

#include <cwctype>

#include "online/links.h"

namespace window {

PartnerValues CurrentPartnerValues() {
  return PartnerValues{online::GetPartnerName(), online::GetPartnerOff(), online::GetAffiliateId()};
}

std::wstring EscapeHtmlText(const std::wstring& text) {
  std::wstring out;
  // The output is at least as long as the input; each escaped character makes it longer.
  out.reserve(text.size());
  for (wchar_t c : text) {
    switch (c) {
      case L'&': out += L"&amp;"; break;
      case L'<': out += L"&lt;"; break;
      case L'>': out += L"&gt;"; break;
      case L'"': out += L"&quot;"; break;
      // The numeric reference is used because HTML 4 has no named entity for the apostrophe.
      case L'\'': out += L"&#39;"; break;
      default: out += c; break;
    }
  }
  return out;
}

namespace {

// Works one wide character at a time with towupper under the current C locale, so a letter whose
// upper case needs more than one character is left unchanged.
std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return text;
}

}  // namespace

std::vector<std::wstring> BuildPartnerDealsPieces(const PartnerValues& partner, const TextLookup& texts) {
  // Looked up once, since both deal headings use it.
  const std::wstring deal = texts.Get(L"TDEAL");
  // There are 24 pieces; the partner's discount fills all three numeric texts.
  return {
      L"<html><head><style>html { margin: 10pt; } inline_control {float:right; display:inline-block;width:10em; "
      L"height:2.5em;} p { margin-bottom: 3pt; } p { width:100%; } .gtext{font-family:Arial; font-size:14pt; "
      L"color:#2d538c; font-weight:bold;}</style></head><body><div><div class='gtext' style='font-family:Segoe UI "
      L"Light;font-size:28pt;text-align:center;'>",
      texts.FormatText(L"ONLYFORUSERS", EscapeHtmlText(partner.name)),
      L"</div><br>&nbsp;<br></p>",
      L"<p> <span class='gtext'><font size=10 color=#7ab500>",
      deal,
      L"&nbsp;#1: </font>",
      texts.FormatInt(L"PROMODEAL", partner.off),
      L"</span></p><p><span class='gtext'>",
      L"<inline_control id=\"push_button\" ></inline_control></span></p><br/><br/><br/>",
      L"<p> <span class='gtext'><font size=10 color=#7ab500>",
      deal,
      L"&nbsp;#2: </font>",
      texts.FormatInt(L"OFFFORSOFTWARE", partner.off),
      L"</span></p><p><img src='boxes.bmp' style='float:left;margin-right:10px;'><span class='gtext'><br>&nbsp;<br>",
      texts.Get(L"TCOUPON"),
      L": ",
      EscapeHtmlText(Upper(partner.coupon)),
      L"<br><font color=#7ab500>",
      texts.FormatInt(L"SAVEPERC", partner.off),
      L"</font>&nbsp;",
      Upper(texts.Get(L"TTODAY")),
      L"!</span>",
      L"<p><inline_control id=\"push_button2\"></inline_control></p> ",
      L"</div></body></html>",
  };
}

std::wstring BuildPartnerDealsPage(const PartnerValues& partner, const TextLookup& texts) {
  std::wstring page;
  // The pieces are appended in vector order, so the page is exactly their concatenation.
  for (const std::wstring& piece : BuildPartnerDealsPieces(partner, texts)) page += piece;
  return page;
}

}  // namespace window
