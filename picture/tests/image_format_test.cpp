/*
 * Checks GetImageFormatFromExt against a table of paths and the format ids they must map to. The
 * table mixes upper and lower case, folders, missing extensions and a filter description string.
 */
#include <gtest/gtest.h>

#include "picture/image_format.h"

namespace picture {
namespace {

TEST(GetImageFormatFromExt, ExtensionTable) {
  // Names with no extension, or with a bare trailing dot, expect 19. The same name under a folder
  // whose name holds a dot expects 0, as do unknown extensions.
  const std::pair<const wchar_t*, int> cases[] = {
      {L"C:\\p\\photo.JPG", 3}, {L"photo.jpeg", 3}, {L"scan.TIFF", 6}, {L"anim.jng", 17},
      {L"pic.AVIF", 23}, {L"pic.avifs", 0}, {L"pic.avi", 0}, {L"pic.heic", 20}, {L"pic.heif", 20}, {L"pic.heics", 20},
      {L"pic.webp", 21}, {L"pic.webm", 21}, {L"pic.wbmp", 9}, {L"pic.wbm", 0},
      {L"img.nef", 19}, {L"img.DNG", 19}, {L"img.rw2", 19}, {L"img.ne", 19}, {L"img.r2", 19}, {L"img.sr", 19},
      {L"img.pbm", 0}, {L"img.txt", 0},
      {L"photo", 19}, {L"photo.", 19}, {L"C:\\my.pictures\\photo", 0}, {L"/home/a.b/photo", 0},
      {L"chart.emf", 10}, {L"chart.wmf", 10}, {L"pic.jp2", 11}, {L"pic.j2k", 11}, {L"pic.jpc", 12}, {L"pic.j2c", 12},
      {L"pic.pgx", 13}, {L"pic.ras", 15}, {L"pic.ppm", 14}, {L"pic.pgm", 14}, {L"pic.pnm", 14}, {L"pic.psd", 22},
      {L"pic.ico", 5}, {L"pic.pcx", 8}, {L"pic.tga", 7}, {L"pic.bmp", 1}, {L"pic.gif", 2}, {L"pic.png", 4},
      {L"pic.mng", 17}, {L"pic.jpe", 3},
      {L"JPG (*.jpg) JPEG Bitmap", 3},
  };
  // On failure the message shows the length of the path, not the path itself.
  for (const auto& [path, id] : cases) EXPECT_EQ(GetImageFormatFromExt(path), id) << static_cast<int>(std::wstring(path).size());
}

}  // namespace
}  // namespace picture
