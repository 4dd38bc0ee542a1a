// The bounds of one picture conversion, taken from the settings store: the
// kit's budget for pixel and work buffers, so that a machine with little
// memory (or a server converting hostile uploads) can lower it, the most
// pixels a decoded picture may declare and the most pixels a vector picture
// (a metafile) is drawn with, so that a user who converts very large
// pictures or drawings can raise them (picture/ximage.h).
#pragma once

#include <cstddef>
#include <string_view>

namespace picture {

// The settings value of the memory budget in MiB (DWORD); absent or 0 means
// the kit's default (half the machine's memory, at most 4 GiB).
inline constexpr std::wstring_view kPictureMemoryLimitValue = L"PictureMemoryLimitMB";
// Below this a normal photograph could no longer be converted.
inline constexpr size_t kMinPictureMemoryLimitMB = 64;

// The settings value of the vector limit in megapixels (DWORD); absent or 0
// means the kit's default.
inline constexpr std::wstring_view kPictureVectorLimitValue = L"PictureVectorLimitMP";

// The settings value of the pixel limit in megapixels (DWORD); absent or 0
// means the kit's default (256 megapixels).
inline constexpr std::wstring_view kPicturePixelLimitValue = L"PicturePixelLimitMP";

// Sets the kit's memory budget, pixel limit and vector limit from the settings store,
// read once.
void ApplyConfiguredPictureLimits();

}  // namespace picture
