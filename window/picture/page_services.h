// What the main dialog answers the picture pages: the size of the picture on
// show and the target size in pixels, and the small checks of the picture
// batch (which no command of this window starts).
#pragma once

#include <string>

#include "window/picture/picture_pages.h"

namespace window {

// The width and height of the picture the preview shows (0 when none): the
// picture's own, or 1280 x 1024 when there is none.
int GetPreviewPictureWidth(int shownWidth);
int GetPreviewPictureHeight(int shownHeight);

// The resize page's width or height in pixels: the value itself for the
// pixel and KB units, a percentage of the preview picture's size for "%"
// (unit 0), in unsigned arithmetic as the page computes it.
int GetTargetWidthPixels(ResizePageApi& page, int shownWidth);
int GetTargetHeightPixels(ResizePageApi& page, int shownHeight);

// True for the image formats the batch can write: BMP, GIF, JPEG, PNG,
// TIFF, TGA, PCX and WebP (ids 1 to 4, 6 to 8 and 21).
bool IsWritableFormat(int formatId);

// ".html" for export type 1, ".txt" for 2, ".pdf" for any other.
std::wstring GetExportExtension(int type);
// Types 1 and 2 as they are, any other as 0.
int NormalizeExportType(int type);

// True when anything is at the path, even a file that cannot be read, so
// an existing output is never taken for a free name (app::PathExists).
bool FileExists(const std::wstring& path);

}  // namespace window
