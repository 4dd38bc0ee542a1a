// The text normalisation and 64-bit hash that the duplicate search builds its
// keys and body hashes from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovrin {

// The published 64-bit FNV-1a hash of the bytes of `text` (offset basis
// 0xCBF29CE484222325, prime 0x100000001B3). The empty text hashes to the basis.
uint64_t Fnv1a64(std::string_view text);

// Drops white space (0x09-0x0D, 0x20) at both ends, folds every inner run of it
// into one blank and lower-cases A-Z; bytes above 0x7F stay as they are.
std::string NormaliseText(std::string_view text);

// NormaliseText of `text`, appended to `out` (no temporary string).
void AppendNormalisedText(std::string& out, std::string_view text);

// The body hash: the plain-text body when it is not empty, else the HTML body
// with its tags removed (each '>' becomes a blank), normalised and hashed.
uint64_t HashBodyText(std::string_view htmlBody, std::string_view plainBody);

}  // namespace tovrin
