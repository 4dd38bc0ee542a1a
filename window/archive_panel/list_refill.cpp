/*
 * FilterFolderRows does all the filtering. ListRefill keeps the folder, the next position and the
 * filter prepared once, so each Step resumes at the first untested row.
 */
#include "window/archive_panel/list_refill.h"

#include <algorithm>

namespace window {

std::vector<int> FilterFolderRows(const PreparedFilter& filter, const std::vector<int32_t>& indices,
                                  const std::vector<tovrin::PstMessageInfo>& messages, size_t& position, size_t end,
                                  size_t maxShown) {
  std::vector<int> shown;
  // Clamped because callers pass position plus a step size, which may run past the end.
  end = std::min(end, indices.size());
  // Stopping on maxShown leaves position at the next untested row, so no row is skipped or tested
  // twice.
  for (; position < end && shown.size() < maxShown; ++position) {
    const int32_t index = indices[position];
    if (index >= 0 && static_cast<size_t>(index) < messages.size() &&
        filter.Matches(messages[static_cast<size_t>(index)])) {
      shown.push_back(index);
    }
  }
  return shown;
}

void ListRefill::Start(int folder, const FilterSettings& filter) {
  folder_ = folder;
  position_ = 0;
  // Prepared once per refill, so no step lowers the filter text again.
  filter_ = PreparedFilter(filter);
}

void ListRefill::Cancel() {
  folder_ = -1;
  position_ = 0;
}

std::vector<int> ListRefill::Step(const std::vector<int32_t>& indices,
                                  const std::vector<tovrin::PstMessageInfo>& messages, size_t maxRows,
                                  size_t maxShown) {
  if (!Active()) return {};
  // The max with 1 ensures every step moves on. With 10,000 rows and maxRows 4096 the steps cover
  // 0–4096, 4096–8192 and 8192–10,000, and the refill then ends.
  std::vector<int> shown = FilterFolderRows(filter_, indices, messages, position_,
                                            position_ + std::max<size_t>(maxRows, 1), std::max<size_t>(maxShown, 1));
  // Ends once the position reaches the size of indices as passed to this step.
  if (position_ >= indices.size()) Cancel();
  return shown;
}

}  // namespace window
