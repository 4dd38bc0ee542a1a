/*
 * Maps a file name's extension to a format id by comparing its lowercased text with checks in a
 * fixed order. The whole-extension tests for "avif" and "wbmp" come before and between two tables
 * of three-letter pieces, and the camera RAW list is searched last.
 */
#include "picture/image_format.h"

#include <cwctype>
#include <string>

namespace picture {
namespace {

std::wstring Lower(std::wstring_view text) {
  std::wstring out(text);
  for (auto& c : out) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return out;
}

struct ExtRow {
  const wchar_t* piece;
  int id;
};

// Compared with the three-letter piece, in this order; the first equal row wins.
constexpr ExtRow kShortRowsFirst[] = {
    {L"hei", IMAGE_FORMAT_HEIC}, {L"web", IMAGE_FORMAT_WEBP}, {L"psd", IMAGE_FORMAT_PSD},
    {L"bmp", IMAGE_FORMAT_BMP},  {L"jpg", IMAGE_FORMAT_JPG},  {L"jpe", IMAGE_FORMAT_JPG},
    {L"gif", IMAGE_FORMAT_GIF},  {L"png", IMAGE_FORMAT_PNG},  {L"mng", IMAGE_FORMAT_MNG},
    {L"jng", IMAGE_FORMAT_MNG},  {L"ico", IMAGE_FORMAT_ICO},  {L"tif", IMAGE_FORMAT_TIF},
    {L"tga", IMAGE_FORMAT_TGA},  {L"pcx", IMAGE_FORMAT_PCX},
};
// Compared after the whole extension "wbmp".
constexpr ExtRow kShortRowsLater[] = {
    {L"wmf", IMAGE_FORMAT_WMF}, {L"emf", IMAGE_FORMAT_WMF}, {L"jp2", IMAGE_FORMAT_JP2},
    {L"j2k", IMAGE_FORMAT_JP2}, {L"jpc", IMAGE_FORMAT_JPC}, {L"j2c", IMAGE_FORMAT_JPC},
    {L"pgx", IMAGE_FORMAT_PGX}, {L"ras", IMAGE_FORMAT_RAS}, {L"pnm", IMAGE_FORMAT_PNM},
    {L"pgm", IMAGE_FORMAT_PNM}, {L"ppm", IMAGE_FORMAT_PNM},
};

}  // namespace

int GetImageFormatFromExt(std::wstring_view path) {
  std::wstring whole;
  const size_t dot = path.rfind(L'.');
  if (dot != std::wstring_view::npos) whole = Lower(path.substr(dot + 1));
  // substr stops at the end of the text, so a shorter extension stays whole; "jpeg" gives "jpg"
  // and "tiff" gives "tif".
  const std::wstring piece = whole.substr(0, 3);

  if (whole == L"avif") return IMAGE_FORMAT_AVIF;
  for (const auto& row : kShortRowsFirst)
    if (piece == row.piece) return row.id;
  if (whole == L"wbmp") return IMAGE_FORMAT_WBMP;
  for (const auto& row : kShortRowsLater)
    if (piece == row.piece) return row.id;
  // A piece matches anywhere in the list text: "photo.ar" gives "ar", which is found inside
  // "*.arw", so the result is RAW.
  if (kRawExtensionList.find(piece) != std::wstring_view::npos) return IMAGE_FORMAT_RAW;
  return IMAGE_FORMAT_UNKNOWN;
}

}  // namespace picture
