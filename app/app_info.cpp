#include "app/app_info.h"

#include "platform/known_folders.h"
#include "platform/text.h"

namespace app {

namespace {
// The build's version (CMake's project VERSION).
constexpr const wchar_t* kVersionText = L"" TAMBERLYN_VERSION_TEXT;
}

std::wstring GetExeBaseName() { return platform::Utf8ToWide(platform::ExecutableBaseName()); }

std::wstring GetAppVersionText() { return kVersionText; }

}  // namespace app
