// The maker's entries of the window's menus.
#pragma once

#include <string>

namespace online {

// The text of the Report-a-Bug menu item: the text of "MENU_HELP_REPORTBUG",
// or "Report a Bug..." when no language file or table has one.
std::wstring GetReportBugMenuText();

}  // namespace online
