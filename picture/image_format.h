// Image format ids: one small integer names a file format everywhere in the
// picture engine. Ids 1 to 19 are the image kit's own numbers and go to its
// load and save operations unchanged; 20 to 23 are served by decoders of the
// engine itself.
#pragma once

#include <string_view>

namespace picture {

inline constexpr int IMAGE_FORMAT_UNKNOWN = 0;
inline constexpr int IMAGE_FORMAT_BMP = 1;
inline constexpr int IMAGE_FORMAT_GIF = 2;
inline constexpr int IMAGE_FORMAT_JPG = 3;
inline constexpr int IMAGE_FORMAT_PNG = 4;
inline constexpr int IMAGE_FORMAT_ICO = 5;
inline constexpr int IMAGE_FORMAT_TIF = 6;
inline constexpr int IMAGE_FORMAT_TGA = 7;
inline constexpr int IMAGE_FORMAT_PCX = 8;
inline constexpr int IMAGE_FORMAT_WBMP = 9;
inline constexpr int IMAGE_FORMAT_WMF = 10;
inline constexpr int IMAGE_FORMAT_JP2 = 11;
inline constexpr int IMAGE_FORMAT_JPC = 12;
inline constexpr int IMAGE_FORMAT_PGX = 13;
inline constexpr int IMAGE_FORMAT_PNM = 14;
inline constexpr int IMAGE_FORMAT_RAS = 15;
// 16 is a kit number this program never chooses.
inline constexpr int IMAGE_FORMAT_MNG = 17;
// 18 (a kit format with no codec here) is never chosen either.
inline constexpr int IMAGE_FORMAT_SKA = 18;
inline constexpr int IMAGE_FORMAT_RAW = 19;
inline constexpr int IMAGE_FORMAT_HEIC = 20;
inline constexpr int IMAGE_FORMAT_WEBP = 21;
inline constexpr int IMAGE_FORMAT_PSD = 22;
inline constexpr int IMAGE_FORMAT_AVIF = 23;

// The camera RAW extensions, one fixed text searched as a plain substring (so
// any piece of a listed extension matches, and so does an empty one). The
// blank before "*.srf" belongs to the text.
inline constexpr std::wstring_view kRawExtensionList =
    L"*.nef;*.crw;*.cr2;*.mrw;*.raf;*.erf;*.3fr;*.dcr;*.raw;*.dng;*.pef;*.x3f;"
    L"*.arw;*.sr2;*.mef;*.orf;*.ari;*.dpx; *.srf;*.bay;*.kdc;*.nrw;*.ptx;*.rwl;"
    L"*.rw2;*.srw";

// The format id for a path or file name, from the text after its last '.'
// (folder names included). Only the first three letters count, except for
// "avif" and "wbmp", which are matched whole. Never fails: an unknown
// extension gives IMAGE_FORMAT_UNKNOWN, and a missing one counts as camera RAW.
int GetImageFormatFromExt(std::wstring_view path);

}  // namespace picture
