// Facts about the running program that logs and reports name.
#pragma once

#include <string>

namespace app {

// The executable's file name without folder and extension ("tamberlyn").
std::wstring GetExeBaseName();

// The program's version text, as the build defines it (CMake's project
// VERSION, "1.4").
std::wstring GetAppVersionText();

}  // namespace app
