// The message side of PstArchive (its members are declared in pst_archive.h
// and defined in message_rows.cpp): rows read in batches, whole-folder loads,
// progress and abort. Here: the identifier readers the rows use.
#pragma once

#include <cstdint>

#include "archive/libpff_api.h"
#include "archive/pst_archive.h"

namespace tovrin {

// libpff's identifier of an item; 0 when the entry point is missing or the
// call fails.
uint32_t ReadItemIdentifier(libpff_item_t* item);

// libpff's identifier of the item's parent; 0 likewise.
uint32_t ReadParentIdentifier(libpff_item_t* item);

// The fault-guard places of the row readers.
inline constexpr char kPlaceMessageRow[] = "message_row";

}  // namespace tovrin
