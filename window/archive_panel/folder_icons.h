// The icon of a folder in the folder tree, chosen by its name: Outlook's
// well-known folders in the languages Outlook ships, root folders and
// anything else get the plain folder.
#pragma once

#include <string>

namespace window {

enum FolderIcon : int {
  kIconPlain = 0,
  kIconInbox = 1,
  kIconSent = 2,
  kIconDeleted = 3,
  kIconDrafts = 4,
  kIconJunk = 5,
  kFolderIconCount = 6,
};

// The icon index of a folder named `name`: the name trimmed of white space
// and lower-cased is compared with the root names (plain icon), then with the
// well-known names group by group; the first group holding it wins.
int FolderIconIndex(const std::wstring& name);

// The comparison form of a name: trimmed, lower-cased.
std::wstring FolderNameKey(const std::wstring& name);

}  // namespace window
