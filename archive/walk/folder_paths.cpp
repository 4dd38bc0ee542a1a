#include "archive/walk/folder_paths.h"

#include "platform/text.h"

namespace tovrin {

namespace {

// The k-th sibling named `base`. Not "N (2)": the window shows a folder's
// message count that way, and the report's folder column would read as one.
std::wstring Numbered(const std::wstring& base, int k) { return base + L" #" + std::to_wstring(k); }

}  // namespace

std::wstring ChildFolderPaths::Next(const std::string& utf8Name) {
  const std::wstring base = utf8Name.empty() ? std::wstring(L"Folder") : platform::Utf8ToWide(utf8Name);
  int k = ++asked_[base];
  std::wstring name = k == 1 ? base : Numbered(base, k);
  while (taken_.contains(name)) {
    k = k < 2 ? 2 : k + 1;
    name = Numbered(base, k);
  }
  taken_.insert(name);
  return parent_.empty() ? name : parent_ + L"\\" + name;
}

std::wstring MakeChildFolderPath(const std::wstring& parentPath, const std::string& utf8Name) {
  return ChildFolderPaths(parentPath).Next(utf8Name);
}

}  // namespace tovrin
