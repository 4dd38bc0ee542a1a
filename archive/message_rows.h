// The message side of PstArchive (its members are declared in pst_archive.h
// and defined in message_rows.cpp): rows read in batches, whole-folder loads,
// progress and abort.
#pragma once

#include "archive/pst_archive.h"

namespace tovrin {

// The fault-guard places of the row readers.
inline constexpr char kPlaceMessageRow[] = "message_row";

}  // namespace tovrin
