// The messages a duplicate search removed, by identity, and the two skip
// filters a duplicate run writes its archives with: the cleaned archive
// leaves the removed messages out (SkipRemoved), the archive of removed
// duplicates keeps only them (SkipUnlessRemoved).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/collected_messages.h"
#include "archive/dedup_keys.h"

namespace tovrin {

// Immutable once built; copies share the identities.
class RemovedMessageSet {
 public:
  RemovedMessageSet() = default;
  // The identities (folder path, index in folder) of every message whose
  // action in `result` is kDedupRemoved; `result` must be the grouping of
  // `messages` (actions beyond the messages are ignored).
  RemovedMessageSet(const DedupResult& result, const CollectedMessages& messages);

  bool Contains(const std::wstring& folderPath, int32_t indexInFolder) const;
  size_t Size() const { return size_; }

 private:
  // Sorted indices per folder path: a filter is asked about every message
  // of the archive in every writing pass.
  std::shared_ptr<const std::unordered_map<std::wstring, std::vector<int32_t>>> byFolder_;
  size_t size_ = 0;
};

// Both filters take an optional stop flag, read on every call: once it is
// set every message still to come is left out, so a write that is under way
// ends with what it has. It belongs to the caller and must outlive the
// write.

// The cleaned archive's filter: true (leave out) for a removed message.
struct SkipRemoved {
  RemovedMessageSet removed;
  const std::atomic<bool>* stop = nullptr;
  bool operator()(const std::wstring& folderPath, int32_t indexInFolder) const {
    return (stop != nullptr && stop->load()) || removed.Contains(folderPath, indexInFolder);
  }
};

// The duplicates archive's filter: true (leave out) for every message that
// was not removed. ConvertOstToPst recognises it and writes e-mail only, so
// it must be handed over as it is (not wrapped) to keep that; its stop flag
// is how a caller stops that write.
struct SkipUnlessRemoved {
  RemovedMessageSet removed;
  const std::atomic<bool>* stop = nullptr;
  // Told every answer, for a caller that follows the write's progress
  // (which wrapping the filter would lose); from the engine's threads too.
  std::function<void(const std::wstring& folderPath, int32_t indexInFolder, bool skip)> observe{};
  bool operator()(const std::wstring& folderPath, int32_t indexInFolder) const {
    const bool skip = (stop != nullptr && stop->load()) || !removed.Contains(folderPath, indexInFolder);
    if (observe) observe(folderPath, indexInFolder, skip);
    return skip;
  }
};

}  // namespace tovrin
