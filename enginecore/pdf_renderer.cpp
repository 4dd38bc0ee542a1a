/*
 * Locates the PDF renderer. A path from the environment wins and is used as given. Otherwise fixed
 * candidates are joined to the executable's folder, normalized by NormalizePathText and tested for
 * existence in order.
 */
#include "enginecore/pdf_renderer.h"

#include <cstdlib>
#include <vector>

#include "enginecore/engine_folders.h"
#include "platform/file_io.h"
#include "platform/path_text.h"

namespace tovrin {

std::wstring NormalizePathText(const std::wstring& path) {
  std::vector<std::wstring> parts;
  size_t i = 0;
  // Using <= lets the segment after the last slash be visited. An empty path leaves no parts and
  // yields "/".
  while (i <= path.size()) {
    const size_t slash = path.find(L'/', i);
    const size_t end = slash == std::wstring::npos ? path.size() : slash;
    const std::wstring part = path.substr(i, end - i);
    // For example, "/opt/app/bin/../../x" collects opt, app and bin, pops twice and gives
    // "/opt/x". A ".." at the root is dropped.
    if (part == L"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != L".") {
      parts.push_back(part);
    }
    if (slash == std::wstring::npos) break;
    i = slash + 1;
  }
  std::wstring out;
  for (const std::wstring& part : parts) out += L"/" + part;
  return out.empty() ? std::wstring(L"/") : out;
}

std::wstring FindWkhtmltopdf() {
  // The environment's path is returned without normalization.
  if (const char* env = std::getenv(kWkhtmltopdfEnv); env != nullptr && platform::PathExists(env)) {
    return platform::WidenPath(env);
  }
  const std::wstring exe = GetExeFolder();
  if (exe.empty()) return {};
  static const wchar_t* const kCandidates[] = {
      L"/tools/wkhtmltopdf",
      L"/third_party/wkhtmltopdf/wkhtmltopdf",
      L"/../../../../distrib/third_party/wkhtmltopdf/wkhtmltopdf",
      L"/../../distrib/third_party/wkhtmltopdf/wkhtmltopdf",
  };
  for (const wchar_t* candidate : kCandidates) {
    const std::wstring full = NormalizePathText(exe + candidate);
    if (platform::PathExists(platform::NarrowPath(full))) return full;
  }
  return {};
}

}  // namespace tovrin
