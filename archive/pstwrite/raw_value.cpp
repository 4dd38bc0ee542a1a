#include "archive/pstwrite/raw_value.h"

#include "platform/format.h"
#include "pstformat/ltp/property_types.h"

namespace tovrin {

std::string RawValueProblem(uint16_t type, size_t size) {
  if (!pstformat::IsDefinedType(type)) {
    return platform::FormatText("a value of type 0x%04X, which the format does not define", type);
  }
  // A multi-valued value holds at least one value (a list of variable-size
  // values its count, too): one of no bytes is a record whose data did not
  // read (a heap or sub-node reference of 0), which readers refuse.
  if ((type & pstformat::kPtMultiValued) != 0 && size == 0) {
    return platform::FormatText("a multi-valued value of type 0x%04X with no data", type);
  }
  const pstformat::SizeMisfit misfit = pstformat::CheckValueSize(type, size);
  switch (misfit.kind) {
    case pstformat::SizeMisfit::Kind::kNone:
      return {};
    case pstformat::SizeMisfit::Kind::kFixed:
      return platform::FormatText("a value of type 0x%04X takes %u bytes, not %zu", type, misfit.unit, size);
    case pstformat::SizeMisfit::Kind::kWholeValues:
      return platform::FormatText(
          "a multi-valued value of type 0x%04X is a whole number of %u-byte values, not %zu bytes", type, misfit.unit,
          size);
  }
  return {};
}

}  // namespace tovrin
