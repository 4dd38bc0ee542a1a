#include "window/archive_panel/list_columns.h"

#include <algorithm>

namespace window {

ColumnWidths FitMessageColumns(int clientWidth) {
  ColumnWidths widths = kColumnPreferred;
  int total = 0;
  for (int w : widths) total += w;
  if (clientWidth >= total) {
    // Room to spare: the subject, the longest text, takes it.
    widths[kColSubject] += clientWidth - total;
    return widths;
  }
  // Too little: each column gives up its share of the shortfall in
  // proportion to what it can give, down to its least width.
  int spare = 0;
  for (int i = 0; i < kColumnCount; ++i) spare += kColumnPreferred[i] - kColumnLeast[i];
  const int shortfall = std::min(total - std::max(clientWidth, 0), spare);
  int given = 0;
  for (int i = 0; i < kColumnCount; ++i) {
    const int room = kColumnPreferred[i] - kColumnLeast[i];
    const int share = static_cast<int>(static_cast<long long>(shortfall) * room / spare);
    widths[i] -= share;
    given += share;
  }
  // What rounding left over comes off the subject, as far as it can give.
  widths[kColSubject] -= std::min(shortfall - given, widths[kColSubject] - kColumnLeast[kColSubject]);
  return widths;
}

}  // namespace window
