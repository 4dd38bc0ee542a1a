/*
 * Builds the set of removed message identities from a duplicate search's actions and answers
 * membership. Positions beyond the shorter of the actions and the messages are never looked at.
 * Each folder's indices are sorted and deduplicated so Contains can binary-search, and Size counts
 * each identity once.
 */
#include "archive/removed_messages.h"

#include <algorithm>

namespace tovrin {

RemovedMessageSet::RemovedMessageSet(const DedupResult& result, const CollectedMessages& messages) {
  auto byFolder = std::make_shared<std::unordered_map<std::wstring, std::vector<int32_t>>>();
  const size_t count = std::min(result.actions.size(), messages.size());
  for (size_t i = 0; i < count; ++i) {
    if (result.actions[i] != kDedupRemoved) continue;
    (*byFolder)[messages.FolderPath(i)].push_back(messages.IndexInFolder(i));
  }
  for (auto& [path, indices] : *byFolder) {
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    size_ += indices.size();
  }
  byFolder_ = std::move(byFolder);
}

bool RemovedMessageSet::Contains(const std::wstring& folderPath, int32_t indexInFolder) const {
  // A default-built set holds no map and contains nothing.
  if (!byFolder_) return false;
  const auto found = byFolder_->find(folderPath);
  return found != byFolder_->end() &&
         std::binary_search(found->second.begin(), found->second.end(), indexInFolder);
}

}  // namespace tovrin
