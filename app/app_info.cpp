#include "app/app_info.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/crash_dump_name.h"
#include "app/diag_log.h"
#include "platform/known_folders.h"
#include "platform/path_text.h"
#include "platform/text.h"

namespace app {

namespace {
// The build's version (CMake's project VERSION).
constexpr const wchar_t* kVersionText = L"" TAMBERLYN_VERSION_TEXT;
}

std::wstring GetExeBaseName() { return platform::Utf8ToWide(platform::ExecutableBaseName()); }

std::wstring GetAppVersionText() { return kVersionText; }

std::vector<std::wstring> ListCrashDumps() {
  namespace fs = std::filesystem;
  const std::wstring folder = GetLogFolder();
  std::vector<std::pair<fs::file_time_type, std::wstring>> found;
  if (folder.empty()) return {};
  std::error_code ec;
  for (fs::directory_iterator it(platform::ToFsPath(folder), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!IsCrashDumpName(name)) continue;
    std::error_code fileEc;
    if (!it->is_regular_file(fileEc)) continue;
    found.emplace_back(it->last_write_time(fileEc), platform::FromFsPath(it->path()));
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::wstring> paths;
  for (auto& f : found) paths.push_back(std::move(f.second));
  return paths;
}

}  // namespace app
