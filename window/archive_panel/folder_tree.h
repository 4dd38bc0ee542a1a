// The folder tree as the panel shows it: one node per folder of the archive,
// in the archive's index order, with its label, icon and check box.
#pragma once

#include <string>
#include <vector>

#include "archive/pst_archive.h"

namespace window {

struct FolderNode {
  int folder = -1;            // index in the archive's folder list
  int parent = -1;            // the node it hangs under, -1 at the root
  std::vector<int> children;  // in index order
  std::wstring label;
  int icon = 0;
  bool checked = false;
};

// The label of a folder: its name, and " (n)" once its messages are counted.
std::wstring FolderLabel(const tovrin::PstFolderInfo& folder);

class FolderTreeModel {
 public:
  // One node per folder. A folder hangs under its parent when the parent's
  // index lies below its own (the parent's node exists by then); any other
  // folder is shown at the root. Check boxes start as the engine's export
  // flags.
  void Build(const std::vector<tovrin::PstFolderInfo>& folders);
  void Clear();

  size_t Size() const { return nodes_.size(); }
  bool Empty() const { return nodes_.empty(); }
  const FolderNode& Node(int folder) const { return nodes_[static_cast<size_t>(folder)]; }
  bool Has(int folder) const { return folder >= 0 && folder < static_cast<int>(nodes_.size()); }
  const std::vector<int>& Roots() const { return roots_; }

  // Labels with the counts the folders hold now.
  void RefreshLabels(const std::vector<tovrin::PstFolderInfo>& folders);

  void SetChecked(int folder, bool checked);

  // The messages of the checked folders whose count is known and above 0.
  int CheckedMessageCount(const std::vector<tovrin::PstFolderInfo>& folders) const;

 private:
  std::vector<FolderNode> nodes_;
  std::vector<int> roots_;
};

// The folder the panel selects by itself: the first folder holding messages;
// with the final count, when none does, the first folder that has a parent,
// else folder 0. -1 when there is nothing to select.
int ChooseAutoSelectFolder(const std::vector<tovrin::PstFolderInfo>& folders, bool final);

}  // namespace window
