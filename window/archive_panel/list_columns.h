// The widths of the message list's five columns (subject, from, to, date,
// size) for a list of a given width: every column fits, the subject taking
// what the others leave; on a list too narrow for even the smallest widths
// the columns keep those and the list scrolls sideways.
#pragma once

#include <array>

#include "window/common/message_rows.h"

namespace window {

using ColumnWidths = std::array<int, kColumnCount>;

// The widths the columns start from and the least each may shrink to.
inline constexpr ColumnWidths kColumnPreferred = {360, 220, 220, 130, 80};
inline constexpr ColumnWidths kColumnLeast = {110, 70, 70, 100, 50};

// The widths for a list whose client area is `clientWidth` pixels wide.
ColumnWidths FitMessageColumns(int clientWidth);

}  // namespace window
