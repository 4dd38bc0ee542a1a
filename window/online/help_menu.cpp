/*
 * Retitles the second-to-last menu and puts the support and update items before the last item of
 * the target menu.
 */
#include "window/online/help_menu.h"

#include "window/common/ids.h"

namespace window {

void BuildHelpMenu(MenuAccess& menu, bool useSubmenu, const TextLookup& texts) {
  const int n = menu.ItemCount();
  if (n < 2) return;
  MenuAccess* target = useSubmenu ? menu.Submenu(n - 2) : &menu;
  if (target == nullptr) return;
  menu.SetItemText(n - 2, texts.Get(L"MENU_HELP_ORDER"));
  // This is recomputed before each insert. With items A,B, support goes in at 1 (A,S,B), then
  // update goes in at 2 (A,S,U,B).
  auto beforeLast = [target] {
    const int count = target->ItemCount();
    return count > 0 ? count - 1 : 0;
  };
  target->InsertItem(beforeLast(), kCmdSupport, texts.FormatText(L"BXSUPPORT", kMakerName));
  target->InsertItem(beforeLast(), kCmdCheckUpdates, texts.Get(L"CHECK_NEW_VER"));
}

}  // namespace window
