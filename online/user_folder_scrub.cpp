#include "online/user_folder_scrub.h"

#include <string_view>

#include "platform/known_folders.h"
#include "platform/path_text.h"
#include "platform/text.h"

namespace online {

namespace {

constexpr std::string_view kUserMarker = "%USER%";
constexpr std::string_view kHomes = "/home/";

// $HOME without trailing '/'; empty when it is unset or the root.
std::string HomeWithoutSlash() {
  std::string home = platform::HomeFolder();
  while (!home.empty() && home.back() == '/') home.pop_back();
  return home;
}

// Characters that continue a folder name: where one follows, a match is only
// the start of a longer name.
bool ContinuesName(char c) {
  switch (c) {
    case '/': case ' ': case '\t': case '\r': case '\n': case '"': case '\'': case '|': case ',': case ';':
      return false;
    default:
      return true;
  }
}

// The home folder is matched only where a path begins: "/data/srv/ann" is
// not "/srv/ann". (Any "/home/NAME" goes, as ScrubUserFolder treats it.)
bool StartsName(const std::string& text, size_t at) {
  if (at == 0) return true;
  const unsigned char before = static_cast<unsigned char>(text[at - 1]);
  return !(before == '_' || before == '-' || before == '.' || before >= 0x80 || (before >= '0' && before <= '9') ||
           (before >= 'A' && before <= 'Z') || (before >= 'a' && before <= 'z'));
}

// The length of the home folder mention at `at`; 0 when there is none.
size_t MentionAt(const std::string& text, size_t at, const std::string& home) {
  if (home.size() > 1 && StartsName(text, at) && text.compare(at, home.size(), home) == 0 &&
      (at + home.size() == text.size() || !ContinuesName(text[at + home.size()]))) {
    return home.size();
  }
  if (text.compare(at, kHomes.size(), kHomes) != 0) return 0;
  size_t end = at + kHomes.size();
  while (end < text.size() && ContinuesName(text[end])) ++end;
  return end > at + kHomes.size() ? end - at : 0;
}

void MaskEncoded(std::vector<char>& bytes, const std::string& pattern, const std::string& mask, size_t& count) {
  if (pattern.empty() || bytes.size() < pattern.size()) return;
  const std::string_view data(bytes.data(), bytes.size());
  for (size_t at = data.find(pattern); at != std::string_view::npos; at = data.find(pattern, at + pattern.size())) {
    std::copy(mask.begin(), mask.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    ++count;
  }
}

std::string Utf16Le(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) {
    auto unit = [&out](uint32_t u) {
      out += static_cast<char>(u & 0xFF);
      out += static_cast<char>(u >> 8);
    };
    if (c < 0x10000) {
      unit(c);
    } else {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return out;
}

std::string Utf32Le(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((c >> shift) & 0xFF);
  }
  return out;
}

// "%USER%" padded with '*' to `units` characters; only '*' when shorter.
std::string MaskText(size_t units) {
  if (units < kUserMarker.size()) return std::string(units, '*');
  return std::string(kUserMarker) + std::string(units - kUserMarker.size(), '*');
}

}  // namespace

std::wstring ScrubUserFolder(const wchar_t* path) {
  if (path == nullptr || path[0] == L'\0') return {};
  const std::wstring text = path;
  std::wstring home = platform::WidenPath(platform::HomeFolder());
  while (home.size() > 1 && home.back() == L'/') home.pop_back();
  if (home.size() > 1 && text.compare(0, home.size(), home) == 0 &&
      (text.size() == home.size() || text[home.size()] == L'/')) {
    return L"%USER%" + text.substr(home.size());
  }
  constexpr std::wstring_view kHomes = L"/home/";
  const size_t at = text.find(kHomes);
  if (at == std::wstring::npos) return text;
  const size_t slash = text.find(L'/', at + kHomes.size());
  return slash == std::wstring::npos ? L"%USER%" : L"%USER%" + text.substr(slash);
}

std::string ScrubUserFolderInText(const std::string& text) {
  const std::string home = HomeWithoutSlash();
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '/') continue;
    const size_t length = MentionAt(text, at, home);
    if (length == 0) continue;
    out.append(text, copied, at - copied);
    // The folder itself, so that the one rule of ScrubUserFolder decides.
    out += platform::NarrowPath(ScrubUserFolder(platform::WidenPath(text.substr(at, length)).c_str()));
    copied = at + length;
    at = copied - 1;
  }
  out.append(text, copied, std::string::npos);
  return out;
}

size_t MaskUserFolderInBytes(std::vector<char>& bytes) {
  const std::string home = HomeWithoutSlash();
  if (home.size() < 2) return 0;
  const std::wstring wide = platform::Utf8ToWide(home);
  const std::u32string folder(wide.begin(), wide.end());
  const std::string utf16 = Utf16Le(folder);
  size_t count = 0;
  // Each mask has as many units as the folder has in that spelling.
  MaskEncoded(bytes, home, MaskText(home.size()), count);
  const std::string mask16 = MaskText(utf16.size() / 2);
  MaskEncoded(bytes, utf16, Utf16Le(std::u32string(mask16.begin(), mask16.end())), count);
  const std::string mask32 = MaskText(folder.size());
  MaskEncoded(bytes, Utf32Le(folder), Utf32Le(std::u32string(mask32.begin(), mask32.end())), count);
  return count;
}

}  // namespace online
