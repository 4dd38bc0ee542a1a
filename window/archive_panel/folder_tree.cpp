/*
 * Turns the archive's folder list into the panel's tree model, in which node i is folder i. Labels
 * are rebuilt as message counts arrive, and the folder to select by itself is picked from those
 * counts.
 */
#include "window/archive_panel/folder_tree.h"

#include "window/archive_panel/folder_icons.h"

namespace window {

std::wstring FolderLabel(const tovrin::PstFolderInfo& folder) {
  const int count = folder.messageCount;
  // A negative count means not counted yet, so only the name shows; a count of 12 gives "Inbox
  // (12)", and 0 gives "Inbox (0)".
  if (count < 0) return folder.name;
  return folder.name + L" (" + std::to_wstring(count) + L")";
}

void FolderTreeModel::Build(const std::vector<tovrin::PstFolderInfo>& folders) {
  Clear();
  nodes_.resize(folders.size());
  for (size_t i = 0; i < folders.size(); ++i) {
    const tovrin::PstFolderInfo& info = folders[i];
    FolderNode& node = nodes_[i];
    node.folder = static_cast<int>(i);
    const int parent = info.parentIndex;
    // The parent must come earlier in the list; a folder naming itself, a later folder or an index
    // out of range goes to the root, so no cycle can form.
    node.parent = (parent >= 0 && parent < static_cast<int>(i)) ? parent : -1;
    if (node.parent >= 0) {
      // Because i rises, each child list ends up in index order.
      nodes_[static_cast<size_t>(node.parent)].children.push_back(node.folder);
    } else {
      roots_.push_back(node.folder);
    }
    node.label = FolderLabel(info);
    node.icon = FolderIconIndex(info.name);
    node.checked = info.checked;
  }
}

void FolderTreeModel::Clear() {
  nodes_.clear();
  roots_.clear();
}

void FolderTreeModel::RefreshLabels(const std::vector<tovrin::PstFolderInfo>& folders) {
  // Bounded by the shorter list, so a folder list of a different length touches only the nodes
  // both lists share.
  for (size_t i = 0; i < nodes_.size() && i < folders.size(); ++i) nodes_[i].label = FolderLabel(folders[i]);
}

void FolderTreeModel::SetChecked(int folder, bool checked) {
  if (Has(folder)) nodes_[static_cast<size_t>(folder)].checked = checked;
}

int FolderTreeModel::CheckedMessageCount(const std::vector<tovrin::PstFolderInfo>& folders) const {
  int total = 0;
  for (size_t i = 0; i < nodes_.size() && i < folders.size(); ++i) {
    const int count = folders[i].messageCount;
    // Unknown (negative) counts and empty folders add nothing.
    if (nodes_[i].checked && count > 0) total += count;
  }
  return total;
}

int ChooseAutoSelectFolder(const std::vector<tovrin::PstFolderInfo>& folders, bool final) {
  for (size_t i = 0; i < folders.size(); ++i) {
    // A folder holding messages wins even before counting is final.
    if (folders[i].messageCount > 0) return static_cast<int>(i);
  }
  // Before the final count, -1 lets the caller wait for later counts instead of settling on an
  // empty folder.
  if (!final || folders.empty()) return -1;
  for (size_t i = 0; i < folders.size(); ++i) {
    if (folders[i].parentIndex >= 0) return static_cast<int>(i);
  }
  // Reached only when every folder hangs at the root.
  return 0;
}

}  // namespace window
