/*
 * Turns what reaches the window from outside into paths. Hand-over messages from later starts
 * become wide text, and drag-and-drop URI lists become local file names. ArchivesForReceivedPath
 * expands a path to the archive files it names or directly holds. IsArchivePath judges only by the
 * extension; the file-system checks come after it. File-system errors give fewer entries, never an
 * exception.
 */
#include "window/frame/received_paths.h"

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <system_error>

#include "platform/path_text.h"
#include "platform/text.h"

namespace window {

std::wstring DecodeHandoverMessage(const std::string& bytes) {
  std::wstring text = platform::Utf16LeToPath(bytes);
  // A sender that added a terminator anyway must not leave it in the path.
  const size_t nul = text.find(L'\0');
  // "a.pst\0junk" becomes "a.pst"; a message that starts with a NUL becomes empty.
  if (nul != std::wstring::npos) text.erase(nul);
  return text;
}

bool IsArchivePath(const std::wstring& path) {
  const size_t dot = path.rfind(L'.');
  // A dot counts only with no "/" after it, so "/x.d/file" has no extension, while "/a/.pst" has
  // ".pst".
  if (dot == std::wstring::npos || path.find(L'/', dot) != std::wstring::npos) return false;
  std::wstring ext = path.substr(dot);
  // Lower-casing lets ".PST" and ".Ost" match.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](wchar_t c) { return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))); });
  return ext == L".pst" || ext == L".ost";
}

std::vector<std::wstring> ArchivesForReceivedPath(const std::wstring& path) {
  namespace fs = std::filesystem;
  std::vector<std::wstring> found;
  if (path.empty()) return found;
  const fs::path p = platform::ToFsPath(path);
  std::error_code ec;
  // The error_code overloads never throw; a missing path is neither a folder nor a regular file,
  // so nothing is returned.
  if (fs::is_directory(p, ec)) {
    // Only the folder's direct entries are read. An iteration error ends the loop and keeps what
    // was found so far.
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
      const std::wstring name = platform::FromFsPath(it->path());
      if (IsArchivePath(name) && it->is_regular_file(ec)) found.push_back(name);
    }
    // Sorting compares code units, so "B.pst" comes before "a.pst".
    std::sort(found.begin(), found.end());
  } else if (IsArchivePath(path) && fs::is_regular_file(p, ec)) {
    found.push_back(path);
  }
  return found;
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The file name a file: URI stands for; empty when it names none here.
std::string FileNameOfUri(std::string_view uri) {
  if (!StartsWithNoCase(uri, "file:")) return {};
  uri.remove_prefix(5);
  // "file:/x" without slashes is taken as it stands; with "//" the host runs up to the next "/".
  if (uri.substr(0, 2) == "//") {
    uri.remove_prefix(2);
    const size_t slash = uri.find('/');
    if (slash == std::string_view::npos) return {};
    const std::string_view host = uri.substr(0, slash);
    if (!host.empty() && !(host.size() == 9 && StartsWithNoCase(host, "localhost"))) return {};
    uri.remove_prefix(slash);
  }
  if (uri.empty() || uri[0] != '/') return {};
  std::string name;
  for (size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] != '%') {
      name += uri[i];
      continue;
    }
    // An escape needs two characters after "%": "%41" gives 'A', and a trailing "%4" fails.
    const int hi = i + 2 < uri.size() ? HexValue(uri[i + 1]) : -1;
    const int lo = hi >= 0 ? HexValue(uri[i + 2]) : -1;
    if (lo < 0 || (hi == 0 && lo == 0)) return {};  // broken escape, or a NUL no name holds
    // The bytes are kept as they are, with no UTF-8 check.
    name += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return name;
}

}  // namespace

std::vector<std::wstring> PathsFromUriList(std::string_view list) {
  std::vector<std::wstring> paths;
  while (!list.empty()) {
    const size_t end = list.find('\n');
    std::string_view line = list.substr(0, end);
    // Skips past the newline, or takes the rest when there is none.
    list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.remove_suffix(1);
    // Lines starting with "#" are comments in this format.
    if (line.empty() || line[0] == '#') continue;
    const std::string name = FileNameOfUri(line);
    if (!name.empty()) paths.push_back(platform::WidenPath(name));
  }
  return paths;
}

}  // namespace window
