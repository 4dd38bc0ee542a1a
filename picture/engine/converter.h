// The command-line picture converter: "-in FILE -out DIR [options]" loads one
// picture, applies the edit pipeline, sizes it by the switches, crops it or
// puts it on a canvas, and saves it in the output folder under the input's
// base name. A picture that cannot be read or written leaves no output and
// one line on standard error saying why.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/command_line.h"

namespace picture {

// Runs the conversion the application's command line asks for and returns
// the process exit code: 0 when the picture was written, else 1 after one
// line on standard error (no input or output given, an input missing or no
// picture, an output folder that cannot be made, a picture that cannot be
// written). Never throws.
int ConvertFromCommandLine(app::CTamberlynApp& application);

// The output file path: the "-out" folder, the input's base name, " " and the
// "-suffix" text when given, and the extension of "-outformat" (a dot and its
// first three letters) when it names a known format, else the input's own.
std::wstring BuildOutputPath(const app::CommandLine& commandLine, const std::wstring& inputPath);

// One leading and one trailing double quote removed, then white space at
// both ends.
std::wstring StripQuotes(const std::wstring& text);

// Pairs of hexadecimal digits as bytes (half the length, rounded down). A
// character that is no hexadecimal digit keeps that half-byte's previous value.
std::vector<uint8_t> HexToBytes(const std::wstring& text);

}  // namespace picture
