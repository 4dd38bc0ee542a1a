// The state of one combo box as the window's logic sees it: its entries, the
// selected entry and, for a combo with an edit field, the edit text. The wx
// view copies it to the control and reads the user's changes back.
#pragma once

#include <string>
#include <vector>

namespace window {

struct ComboModel {
  std::vector<std::wstring> entries;
  int selection = -1;  // -1: none
  std::wstring text;   // the edit field (a drop-down list shows the selected entry)

  void Clear() {
    entries.clear();
    selection = -1;
    text.clear();
  }
  // Appends an entry; returns its index.
  int Add(const std::wstring& entry) {
    entries.push_back(entry);
    return static_cast<int>(entries.size()) - 1;
  }
  // Selects entry `index`; an index outside the entries leaves no selection.
  // Selecting an entry puts its text in the edit field, as a combo box does.
  void Select(int index) {
    if (index < 0 || index >= static_cast<int>(entries.size())) {
      selection = -1;
      return;
    }
    selection = index;
    text = entries[static_cast<size_t>(index)];
  }
  // The index of the entry equal to `value` (exact comparison), or -1.
  int FindExact(const std::wstring& value) const {
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i] == value) return static_cast<int>(i);
    }
    return -1;
  }
  int Count() const { return static_cast<int>(entries.size()); }
};

}  // namespace window
