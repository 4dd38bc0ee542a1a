// Refilling the message list from the rows already read, a bounded step at
// a time: on a folder of 100,000 messages one pass over every row holds the
// window for longer than a user accepts, so the first step shows the first
// rows at once and the rest follow while the window is idle. The rows that
// pass, and their order, are those one pass would give; rows the loader adds
// to the folder in the meantime are reached by later steps in folder order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/pst_archive.h"
#include "window/archive_panel/message_filter.h"

namespace window {

// The work of one step: rows tested (about a microsecond each for a text
// filter) and rows that pass and go to the list control (GTK takes some ten
// microseconds a row on a busy machine, with assistive tools listening).
inline constexpr size_t kRefillRowsPerStep = 4096;
inline constexpr size_t kRefillShownPerStep = 1024;

// Tests the folder's rows `indices[position, end)` (indices into
// `messages`) against `filter`, stopping early once `maxShown` have passed,
// and returns the indices of those that pass, in folder order; `position`
// is left after the last row tested. An index outside `messages` never
// passes. A refill's steps and the loader's new rows both go through here.
std::vector<int> FilterFolderRows(const PreparedFilter& filter, const std::vector<int32_t>& indices,
                                  const std::vector<tovrin::PstMessageInfo>& messages, size_t& position, size_t end,
                                  size_t maxShown);

class ListRefill {
 public:
  // Starts over for the folder with the filter as it is now; whatever an
  // earlier refill had left to do is dropped.
  void Start(int folder, const FilterSettings& filter);
  void Cancel();
  bool Active() const { return folder_ >= 0; }
  int Folder() const { return folder_; }

  // Tests the next `maxRows` (at least one) of the folder's messages
  // (`indices` into `messages`), stopping early once `maxShown` (at least
  // one) have passed, and returns the indices of those that pass, in folder
  // order. Reaching the end of `indices` ends the refill.
  std::vector<int> Step(const std::vector<int32_t>& indices, const std::vector<tovrin::PstMessageInfo>& messages,
                        size_t maxRows, size_t maxShown);

 private:
  int folder_ = -1;
  size_t position_ = 0;
  PreparedFilter filter_;
};

}  // namespace window
