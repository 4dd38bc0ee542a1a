/*
 * Returns the localized Report-a-Bug menu text, or an English fallback when the lookup gives
 * nothing or echoes the key.
 */
#include "online/help_menu.h"

#include "app/locale_manager.h"

namespace online {

std::wstring GetReportBugMenuText() {
  constexpr wchar_t kKey[] = L"MENU_HELP_REPORTBUG";
  const std::wstring text = app::GetLocaleManager()->GetString(kKey);
  return text.empty() || text == kKey ? std::wstring(L"Report a Bug...") : text;
}

}  // namespace online
