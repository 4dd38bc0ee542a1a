// The most pixels a vector picture (a metafile) is drawn with in a
// conversion (picture/ximage.h), taken from the settings store so that a
// user who converts large drawings can raise it, and a server converting
// hostile uploads lower it.
#pragma once

#include <cstdint>
#include <string_view>

namespace picture {

// The settings value: the limit in megapixels (DWORD); absent or 0 means the
// kit's default.
inline constexpr std::wstring_view kPictureVectorLimitValue = L"PictureVectorLimitMP";

// The limit the settings store asks for, in pixels.
uint64_t ConfiguredVectorPixelLimit();
// Sets the kit's limit from the settings store.
void ApplyConfiguredVectorPixelLimit();

}  // namespace picture
