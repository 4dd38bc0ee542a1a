// libpff's opaque handle types, as its public types declare them, for the
// libpff binding that the tests' in-memory double still serves.
#pragma once

#include <cstdint>

namespace tovrin {

using libpff_file_t = intptr_t;
using libpff_item_t = intptr_t;
using libpff_error_t = intptr_t;

}  // namespace tovrin
