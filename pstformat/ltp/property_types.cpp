/*
 * Answers two questions about property type codes: whether a value's byte size suits its type, and
 * whether the format defines a code at all. Both rest on the PropType codes and FixedSize.
 */
#include "pstformat/ltp/property_types.h"

namespace pstformat {

SizeMisfit CheckValueSize(uint16_t type, uint64_t size) {
  const uint32_t fixed = FixedSize(type);
  if (fixed > 0) {
    // For Int16 (fixed 2), sizes 2 to 4 fit because a 4-byte slot may carry it. For Double (fixed
    // 8), only 8 fits.
    const bool fits = fixed <= 4 ? size >= fixed && size <= 4 : size == fixed;
    return fits ? SizeMisfit{} : SizeMisfit{SizeMisfit::Kind::kFixed, fixed};
  }
  if ((type & kPtMultiValued) != 0) {
    const auto single = static_cast<uint16_t>(type & ~kPtMultiValued);
    // GUID has FixedSize 0, so its 16-byte unit is given here. Multi-valued strings and binaries
    // get a unit of 0 and are accepted at any size.
    const uint32_t each = single == kPtGuid ? 16 : FixedSize(single);
    if (each > 0 && size % each != 0) return {SizeMisfit::Kind::kWholeValues, each};
  }
  return {};
}

// A multi-valued code is defined only where it is listed. Int32 | kPtMultiValued is defined;
// Boolean | kPtMultiValued falls to default and is not.
bool IsDefinedType(uint16_t type) {
  switch (type) {
    case kPtInt16:
    case kPtInt32:
    case kPtFloat:
    case kPtDouble:
    case kPtCurrency:
    case kPtAppTime:
    case kPtInt64:
    case kPtString8:
    case kPtUnicode:
    case kPtSysTime:
    case kPtGuid:
    case kPtBinary:
    case kPtInt16 | kPtMultiValued:
    case kPtInt32 | kPtMultiValued:
    case kPtFloat | kPtMultiValued:
    case kPtDouble | kPtMultiValued:
    case kPtCurrency | kPtMultiValued:
    case kPtAppTime | kPtMultiValued:
    case kPtInt64 | kPtMultiValued:
    case kPtString8 | kPtMultiValued:
    case kPtUnicode | kPtMultiValued:
    case kPtSysTime | kPtMultiValued:
    case kPtGuid | kPtMultiValued:
    case kPtBinary | kPtMultiValued:
    // These have no multi-valued form.
    case kPtError:
    case kPtBoolean:
    case kPtObject:
    case kPtServerId:
    case kPtRestriction:
    case kPtRuleAction:
      return true;
    default:
      return false;
  }
}

}  // namespace pstformat
