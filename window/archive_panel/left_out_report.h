// What a run's result says of the parts of a damaged source that an archive
// it wrote left out (the engine's GetLastLeftOut): a few lines for the
// result box, each naming the folder, the message (its subject when the
// collection read one) and what was left out and why; the engine log holds
// them all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/collected_messages.h"
#include "archive/pst_export.h"

namespace window {

// Lines listed before the rest are only counted.
inline constexpr size_t kLeftOutListed = 10;

inline constexpr char kLeftOutHead[] = "Left out of %s, where the source archive is damaged:\n";
inline constexpr char kLeftOutItem[] = "  %s, item %d%s: %s\n";
inline constexpr char kLeftOutFolder[] = "  %s: %s\n";
inline constexpr char kLeftOutStore[] = "  the archive's own properties: %s\n";
inline constexpr char kLeftOutUnplaced[] = "  %s\n";
inline constexpr char kLeftOutMore[] = "  ... and %zu more (the engine log lists them all)\n";

// Where each collected message of a run stands, by folder and index in its
// folder. The map is made on first use, so a run that left nothing out never
// makes it, and one that did makes it once for every report of the run.
class CollectedIndex {
 public:
  explicit CollectedIndex(const tovrin::CollectedMessages& messages) : messages_(messages) {}

  const tovrin::CollectedMessages& Messages() const { return messages_; }
  // The position among the messages of the one at `index` of `folderPath`.
  std::optional<size_t> Find(const std::wstring& folderPath, int32_t index) const;

 private:
  const tovrin::CollectedMessages& messages_;
  mutable std::optional<std::map<std::pair<std::wstring, int32_t>, size_t>> at_;
};

// Empty when `items` is. `messages`: the run's collected messages, whose
// subjects name the items; `rootFolderName`: the name shown for the mail
// root, whose path is empty.
std::wstring DescribeLeftOut(const std::wstring& archivePath, const std::vector<tovrin::LeftOutItem>& items,
                             const CollectedIndex& messages, const std::wstring& rootFolderName);

}  // namespace window
