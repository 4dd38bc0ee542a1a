// Shared libraries opened the first time one of their functions is needed,
// so that a run which never needs them (a plain conversion needs no text
// drawing and no metafile player) does not pay for loading them at start.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>

namespace picture {

// Opens `sonames` in order and resolves each of `names` (count of them) into
// `slots` from whichever library holds it. False, with the reason in `why`,
// when a library or a function is missing; the libraries stay loaded.
bool OpenLazyLibraries(std::initializer_list<const char*> sonames, const char* const* names, void** slots,
                       size_t count, std::string& why);

}  // namespace picture
