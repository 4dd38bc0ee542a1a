// Plain stand-ins for the few Windows types that the settings record keeps, so
// the record has the same fields on Linux. Only the types themselves: no
// Windows functions, constants or other typedefs live here.
#pragma once

#include <cstdint>

// A colour as 0x00BBGGRR (red in the low byte), as Windows packs it.
using COLORREF = uint32_t;

// A font description with the Windows field names and sizes (LONG fields are
// 32-bit, BYTE fields 8-bit). The face name holds at most 31 characters and a
// terminating NUL.
struct LOGFONTW {
  int32_t lfHeight;
  int32_t lfWidth;
  int32_t lfEscapement;
  int32_t lfOrientation;
  int32_t lfWeight;
  uint8_t lfItalic;
  uint8_t lfUnderline;
  uint8_t lfStrikeOut;
  uint8_t lfCharSet;
  uint8_t lfOutPrecision;
  uint8_t lfClipPrecision;
  uint8_t lfQuality;
  uint8_t lfPitchAndFamily;
  wchar_t lfFaceName[32];
};
