/*
 * Answers the picture pages' size questions and forwards the batch checks to the picture engine
 * and the path test to app::PathExists. Every function here is free and keeps no state.
 */
#include "window/picture/page_services.h"

#include <cstdint>

#include "app/file_exist_prompt.h"
#include "picture/engine/picture_batch.h"
#include "platform/path_text.h"
#include "platform/text.h"

namespace window {

int GetPreviewPictureWidth(int shownWidth) { return shownWidth != 0 ? shownWidth : 1280; }
int GetPreviewPictureHeight(int shownHeight) { return shownHeight != 0 ? shownHeight : 1024; }

namespace {

// Unit 0 is a percentage of the picture size: for example, 50 of a 1280-pixel-wide preview gives
// 50 * 1280 / 100 = 640. Any other unit returns the value unchanged.
int TargetPixels(int value, int unit, int pictureSize) {
  if (unit != 0) return value;
  return static_cast<int>(static_cast<uint32_t>(value) * static_cast<uint32_t>(pictureSize) / 100u);
}

}  // namespace

int GetTargetWidthPixels(ResizePageApi& page, int shownWidth) {
  return TargetPixels(page.Width(), page.WidthUnits().selection, GetPreviewPictureWidth(shownWidth));
}

int GetTargetHeightPixels(ResizePageApi& page, int shownHeight) {
  return TargetPixels(page.Height(), page.HeightUnits().selection, GetPreviewPictureHeight(shownHeight));
}

bool IsWritableFormat(int formatId) { return picture::IsWritableFormat(formatId); }

std::wstring GetExportExtension(int type) { return picture::GetExportExtension(type); }

int NormalizeExportType(int type) { return type == 1 || type == 2 ? type : 0; }

bool FileExists(const std::wstring& path) { return app::PathExists(platform::ToFsPath(path)); }

}  // namespace window
