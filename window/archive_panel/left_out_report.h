// What a run's result says of the parts of a damaged source that an archive
// it wrote left out (the engine's GetLastLeftOut): a few lines for the
// result box, each naming the folder, the message (its subject when the
// collection read one) and what was left out and why; the engine log holds
// them all.
#pragma once

#include <cstddef>
#include <string>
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

// Empty when `items` is. `messages`: the run's collected messages, whose
// subjects name the items; `rootFolderName`: the name shown for the mail
// root, whose path is empty.
std::wstring DescribeLeftOut(const std::wstring& archivePath, const std::vector<tovrin::LeftOutItem>& items,
                             const tovrin::CollectedMessages& messages,
                             const std::wstring& rootFolderName);

// How many of `kept` (per collected message: true when it was to be
// written) were left out whole.
size_t CountLeftOutWhole(const std::vector<tovrin::LeftOutItem>& items,
                         const tovrin::CollectedMessages& messages, const std::vector<bool>& kept);

}  // namespace window
