// Message identity paths of folders: the names from below the mail root down,
// joined by '\' (kept as data on every platform, since the identity is a key,
// not a file path).
#pragma once

#include <map>
#include <set>
#include <string>

namespace tovrin {

// Builds the paths of the sub-folders of one parent, in walk order. Sibling
// folders may share a name (or both be nameless); so that every message keeps a
// distinct identity, the second sibling named N gets "N #2", the third
// "N #3", skipping any text a sibling already uses. Collection and PST
// writing both build child paths through this one class over the same walk
// order, so their identities always agree.
class ChildFolderPaths {
 public:
  explicit ChildFolderPaths(std::wstring parentPath) : parent_(std::move(parentPath)) {}

  // The path of the next sub-folder, whose libpff name is `utf8Name` (empty:
  // "Folder"): the name alone below the mail root, else the parent's path, a
  // backslash and the name.
  std::wstring Next(const std::string& utf8Name);

 private:
  std::wstring parent_;
  std::map<std::wstring, int> asked_;  // how often each libpff name was asked for
  std::set<std::wstring> taken_;       // the names given out so far
};

// The path of a sub-folder named `utf8Name` under `parentPath` when it is the
// only sibling of that name: ChildFolderPaths(parentPath).Next(utf8Name).
std::wstring MakeChildFolderPath(const std::wstring& parentPath, const std::string& utf8Name);

}  // namespace tovrin
