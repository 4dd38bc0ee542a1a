// Small helpers for the wide text of the engine's calls: the C strings its
// entry points take, and one argument of a command text as logs show it.
// Conversions between wide text, UTF-8 and a path's bytes are platform/'s
// (text.h, path_text.h).
#pragma once

#include <string>

namespace tovrin {

// A copy; null gives an empty string.
std::wstring ToWString(const wchar_t* text);

// True when a character above 127 occurs before the terminator; null gives false.
bool HasNonAscii(const wchar_t* text);

// Quotes one argument for the command text that logs show: unchanged when
// empty or free of blank, tab and double quote; otherwise in double quotes,
// inner quotes as \" and backslashes copied as they are.
std::wstring QuoteCommandArg(const std::wstring& argument);

}  // namespace tovrin
