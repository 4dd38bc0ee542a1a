// Base64 as the manifest carries raw values: the standard alphabet with its
// padding, nothing else (no line breaks, no blanks).
#pragma once

#include <string_view>

#include "pstformat/ndb/bytes.h"

namespace pstformat {

// Decodes `text` into `out`; false on any character outside the alphabet,
// padding anywhere but at the end, or a length that is no multiple of four
// (`out` is then unspecified).
bool DecodeBase64(std::string_view text, Bytes& out);

}  // namespace pstformat
