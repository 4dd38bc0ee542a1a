/*
 * Gives each child folder a path under `parent_`, unique among the names this instance has handed
 * out: an empty name becomes "Folder", and a repeat gets " (2)", " (3)" and so on.
 */
#include "archive/internal/folder_paths.h"

#include "platform/text.h"

namespace tovrin {

std::wstring ChildFolderPaths::Next(const std::string& utf8Name) {
  const std::wstring base = utf8Name.empty() ? std::wstring(L"Folder") : platform::Utf8ToWide(utf8Name);
  int k = ++asked_[base];
  std::wstring name = k == 1 ? base : base + L" (" + std::to_wstring(k) + L")";
  // A literal name taken earlier, such as "A (2)", pushes a second "A" on to "A (3)".
  while (taken_.contains(name)) {
    k = k < 2 ? 2 : k + 1;
    name = base + L" (" + std::to_wstring(k) + L")";
  }
  taken_.insert(name);
  return parent_.empty() ? name : parent_ + L"\\" + name;
}

std::wstring MakeChildFolderPath(const std::wstring& parentPath, const std::string& utf8Name) {
  return ChildFolderPaths(parentPath).Next(utf8Name);
}

}  // namespace tovrin
