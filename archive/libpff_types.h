// libpff's opaque handle types, as its public types declare them. The
// archive object's interface hands libpff items across; everything else of
// the binding stays inside the engine.
#pragma once

#include <cstdint>

namespace tovrin {

using libpff_file_t = intptr_t;
using libpff_item_t = intptr_t;
using libpff_error_t = intptr_t;

}  // namespace tovrin
