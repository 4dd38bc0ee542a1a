// BuildHelpMenu: the maker's items on the window's menu bar. It works on any
// menu through MenuAccess, so tests run it on a plain model and the window
// on its wx menu bar.
#pragma once

#include <string>

#include "window/common/text_lookup.h"

namespace window {

// The maker's name, which titles the maker's menu (the third) and which
// several menu texts carry; not localised.
inline constexpr wchar_t kMakerName[] = L"Brindlewax";

// One menu level: a menu bar (its items are the menus) or a menu.
class MenuAccess {
 public:
  virtual ~MenuAccess() = default;
  virtual int ItemCount() const = 0;
  // Sets the text of the item at `position`; a submenu stays attached.
  virtual void SetItemText(int position, const std::wstring& text) = 0;
  // The submenu the item at `position` opens; null when it opens none.
  virtual MenuAccess* Submenu(int position) = 0;
  // Inserts a command item before `position` (ItemCount appends).
  virtual void InsertItem(int position, int command, const std::wstring& text) = 0;
};

// With n items on `menu`: the item at n - 2 (the maker's menu) is titled
// "MENU_HELP_ORDER"; then "BXSUPPORT" with the maker's name (command 32822)
// and "CHECK_NEW_VER" (32791) go before the last item of the target menu:
// the submenu at n - 2 when `useSubmenu`, else `menu` itself. A menu of
// fewer than two items, or a missing submenu, is left as it is; an empty
// target menu gets the two items appended.
void BuildHelpMenu(MenuAccess& menu, bool useSubmenu, const TextLookup& texts);

}  // namespace window
