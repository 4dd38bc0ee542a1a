// The partner deals dialog's page apart from wx: the HTML it shows, in its
// 24 pieces, with the partner's values filled in.
#pragma once

#include <string>
#include <vector>

#include "window/common/text_lookup.h"

namespace window {

// Resources and ids of the dialog.
inline constexpr int kPdealBoxesBitmap = 22224;  // "boxes.bmp" of the page, 227 x 96
inline constexpr int kPdealOrderIcon = 6199;
inline constexpr int kPdealPromoIcon = 2106;
inline constexpr int kPdealButtonId = 10012;     // both buttons carry it
inline constexpr wchar_t kPdealOrderButton[] = L"push_button";
inline constexpr wchar_t kPdealPromoButton[] = L"push_button2";
inline constexpr wchar_t kPdealBoxesName[] = L"boxes.bmp";

// The partner's values the page shows.
struct PartnerValues {
  std::wstring name;     // partnerName
  int off = 0;           // partnerOff, the discount in per cent
  std::wstring coupon;   // the affiliate id (partnerCode, else "brindlewax")
};

// The settings' partner values.
PartnerValues CurrentPartnerValues();

// Escapes "&", "<", ">", '"' and "'" for HTML text and attribute values.
std::wstring EscapeHtmlText(const std::wstring& text);

// The page's pieces in order. The partner's name and the coupon code (in
// upper case) are escaped, since they come from outside the program's own
// texts; the localised texts are markup of the language file and stay as
// they are.
std::vector<std::wstring> BuildPartnerDealsPieces(const PartnerValues& partner, const TextLookup& texts);

// The pieces joined.
std::wstring BuildPartnerDealsPage(const PartnerValues& partner, const TextLookup& texts);

}  // namespace window
