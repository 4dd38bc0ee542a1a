// Facts about the running program that logs and reports name.
#pragma once

#include <string>
#include <vector>

namespace app {

// The executable's file name without folder and extension ("tamberlyn").
std::wstring GetExeBaseName();

// The program's version text, as the build defines it (CMake's project
// VERSION, "1.4").
std::wstring GetAppVersionText();

// The crash dumps ("crash-*.dmp") in the log folder, full paths, newest first
// by last write time; empty when there are none.
std::vector<std::wstring> ListCrashDumps();

}  // namespace app
