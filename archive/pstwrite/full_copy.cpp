/*
 * Reads the full-copy switch from the environment on each call.
 */
#include "archive/pstwrite/full_copy.h"

#include <cstdlib>
#include <cstring>

namespace tovrin {

bool FullCopyEnabled() {
  const char* value = std::getenv(kFullCopyEnv);
  if (value == nullptr) return kFullCopyByDefault;
  if (std::strcmp(value, "1") == 0) return true;
  if (std::strcmp(value, "0") == 0) return false;
  // Other text, e.g. "true", keeps the default.
  return kFullCopyByDefault;
}

}  // namespace tovrin
