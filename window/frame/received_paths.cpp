#include "window/frame/received_paths.h"

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <system_error>

#include "platform/text.h"

namespace window {

std::wstring DecodeHandoverMessage(const std::string& bytes) {
  std::wstring text = platform::Utf16LeToWide(bytes);
  // A sender that added a terminator anyway must not leave it in the path.
  const size_t nul = text.find(L'\0');
  if (nul != std::wstring::npos) text.erase(nul);
  return text;
}

bool IsArchivePath(const std::wstring& path) {
  const size_t dot = path.rfind(L'.');
  if (dot == std::wstring::npos || path.find(L'/', dot) != std::wstring::npos) return false;
  std::wstring ext = path.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](wchar_t c) { return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))); });
  return ext == L".pst" || ext == L".ost";
}

std::vector<std::wstring> ArchivesForReceivedPath(const std::wstring& path) {
  namespace fs = std::filesystem;
  std::vector<std::wstring> found;
  if (path.empty()) return found;
  const fs::path p(platform::WideToUtf8(path));
  std::error_code ec;
  if (fs::is_directory(p, ec)) {
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
      const std::wstring name = platform::Utf8ToWide(it->path().string());
      if (IsArchivePath(name) && it->is_regular_file(ec)) found.push_back(name);
    }
    std::sort(found.begin(), found.end());
  } else if (IsArchivePath(path) && fs::is_regular_file(p, ec)) {
    found.push_back(path);
  }
  return found;
}

}  // namespace window
