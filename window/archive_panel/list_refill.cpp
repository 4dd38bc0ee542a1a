#include "window/archive_panel/list_refill.h"

#include <algorithm>

namespace window {

void ListRefill::Start(int folder, const FilterSettings& filter) {
  folder_ = folder;
  position_ = 0;
  filter_ = PreparedFilter(filter);
}

void ListRefill::Cancel() {
  folder_ = -1;
  position_ = 0;
}

std::vector<int> ListRefill::Step(const std::vector<int32_t>& indices,
                                  const std::vector<tovrin::PstMessageInfo>& messages, size_t maxRows,
                                  size_t maxShown) {
  std::vector<int> shown;
  if (!Active()) return shown;
  const size_t end = std::min(indices.size(), position_ + std::max<size_t>(maxRows, 1));
  maxShown = std::max<size_t>(maxShown, 1);
  for (; position_ < end && shown.size() < maxShown; ++position_) {
    const int32_t index = indices[position_];
    if (index >= 0 && static_cast<size_t>(index) < messages.size() &&
        filter_.Matches(messages[static_cast<size_t>(index)])) {
      shown.push_back(index);
    }
  }
  if (position_ >= indices.size()) Cancel();
  return shown;
}

}  // namespace window
