// The command-line picture converter: "-in FILE -out DIR [options]" loads one
// picture, applies the edit pipeline, sizes it by the switches, crops it or
// puts it on a canvas, and saves it in the output folder under the input's
// base name. It shows nothing: a picture that cannot be loaded or saved
// leaves no output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/command_line.h"

namespace picture {

// Runs the conversion the application's command line asks for. Never throws.
void ConvertFromCommandLine(app::CTamberlynApp& application);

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
