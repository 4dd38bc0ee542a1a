/*
 * Returns a text saying why a raw value's byte size does not suit its property type, or an empty
 * string when it fits or when the type's element size is unknown.
 */
#include "archive/internal/raw_value.h"

#include "platform/format.h"
#include "pstformat/ltp/property.h"

namespace tovrin {

std::string RawValueProblem(uint16_t type, size_t size) {
  const uint32_t fixed = pstw::FixedSize(type);
  if (fixed > 0) {
    // Fixed sizes up to 4 accept any size from the fixed size to 4, e.g. fixed size 2 takes 2, 3
    // or 4 bytes; larger fixed sizes must match exactly.
    const bool fits = fixed <= 4 ? size >= fixed && size <= 4 : size == fixed;
    if (fits) return {};
    return platform::FormatText("a value of type 0x%04X takes %u bytes, not %zu", type, fixed, size);
  }
  if ((type & pstw::kPtMultiValued) != 0) {
    const auto single = static_cast<uint16_t>(type & ~pstw::kPtMultiValued);
    // GUID elements count as 16 bytes; an element size of zero skips the check.
    const uint32_t each = single == pstw::kPtGuid ? 16 : pstw::FixedSize(single);
    if (each > 0 && size % each != 0) {
      return platform::FormatText(
          "a multi-valued value of type 0x%04X is a whole number of %u-byte values, not %zu bytes", type, each, size);
    }
  }
  return {};
}

}  // namespace tovrin
