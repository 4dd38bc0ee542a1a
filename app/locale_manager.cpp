#include "app/locale_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cwchar>
#include <optional>
#include <span>

#include "app/builtin_texts.h"
#include "app/format_check.h"
#include "app/maker_config.h"
#include "platform/known_folders.h"
#include "platform/path_text.h"
#include "platform/text.h"
#include "platform/utf16_units.h"

namespace app {

namespace {

// A result buffer holds 4,096 characters with the terminator; longer texts
// are cut. Callers size their own copies after this.
constexpr size_t kResultBufferChars = 4096;
constexpr size_t kMaxTextChars = kResultBufferChars - 1;
// The current code is kept in 256 characters with the terminator.
constexpr size_t kMaxCodeChars = 255;
// A language file's path must fit the 260-character path buffer of the
// program's Windows origin; a longer one counts as a file that cannot be opened.
constexpr size_t kMaxPathUnits = 259;
// Language files are a few hundred lines; the cap keeps a huge or binary file
// named "*.lan" from exhausting memory. Reading stops there as at a read error.
constexpr size_t kMaxFileBytes = 16u << 20;

constexpr wchar_t kLanguageNameKey[] = L"APP_LANGUAGE";
constexpr wchar_t kDefaultCode[] = L"en";
constexpr wchar_t kDefaultName[] = L"English";

// The two result buffers of the calling thread and which one is next. They are
// shared by every manager, as a result is a property of the thread's lookups.
thread_local wchar_t t_results[2][kResultBufferChars];
thread_local unsigned t_nextResult = 0;

// Copies `text` (cut to kMaxTextChars) into the thread's next result buffer.
// `text` may lie in a result buffer itself.
const wchar_t* ToResultBuffer(const wchar_t* text) {
  wchar_t* buffer = t_results[t_nextResult];
  t_nextResult ^= 1u;
  const size_t length = wcsnlen(text, kMaxTextChars);
  wmemmove(buffer, text, length);
  std::fill(buffer + length, buffer + kResultBufferChars, L'\0');
  return buffer;
}

size_t Utf16Units(std::wstring_view text) {
  size_t units = text.size();
  for (wchar_t c : text) {
    if (static_cast<uint32_t>(c) > 0xFFFF) ++units;
  }
  return units;
}

std::u16string ToUtf16Units(std::wstring_view text) {
  std::u16string units;
  units.reserve(text.size());
  for (wchar_t wc : text) platform::AppendUtf16(units, static_cast<char32_t>(wc));
  return units;
}

// Unicode White_Space: what trimming a key removes.
bool IsWhiteSpace(wchar_t c) {
  switch (c) {
    case L'\t': case L'\n': case L'\v': case L'\f': case L'\r': case L' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::wstring_view Trim(std::wstring_view text) {
  while (!text.empty() && IsWhiteSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsWhiteSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Replaces every occurrence of `from`, left to right, never rescanning what was
// put in.
std::wstring ReplaceAll(std::wstring_view text, std::wstring_view from, std::wstring_view to) {
  std::wstring out;
  size_t pos = 0;
  for (size_t hit = text.find(from); hit != std::wstring_view::npos; hit = text.find(from, pos)) {
    out.append(text.substr(pos, hit - pos)).append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

// The bytes of a language file, at most kMaxFileBytes. nullopt when it cannot
// be opened or is not a regular file (a folder or a pipe named "*.lan" must
// neither be read nor block us). `complete` is false when reading stopped
// before the end (the cap or a read error).
std::optional<std::string> ReadLanguageFileBytes(const std::string& path, bool* complete) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  std::string bytes;
  *complete = false;
  char chunk[65536];
  for (;;) {
    const size_t room = kMaxFileBytes - bytes.size();
    const ssize_t n = read(fd, chunk, std::min(sizeof chunk, room == 0 ? size_t{1} : room));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (n == 0) {
      *complete = true;
      break;
    }
    if (room == 0) break;  // there is more than the cap allows
    bytes.append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  return bytes;
}

// The encoding follows the byte-order mark: EF BB BF UTF-8, FE FF UTF-16
// big-endian, anything else UTF-16 little-endian (with or without FF FE). The
// mark is not part of the text; invalid input becomes U+FFFD.
std::wstring DecodeLanguageFile(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return platform::Utf8ToWide(bytes.substr(3));
  if (bytes.starts_with("\xFE\xFF")) return platform::Utf16BeToWide(bytes.substr(2));
  if (bytes.starts_with("\xFF\xFE")) bytes.remove_prefix(2);
  return platform::Utf16LeToWide(bytes);
}

// Hands each "key=text" line of `text` to `store(key, text)`. Lines end at LF;
// a CR right before the LF belongs to the line end (as Windows' text mode
// reads CR LF), a lone CR stays. A line ends at a NUL as a C string would.
// When the text is not complete its last, possibly partial line is dropped.
template <class Store>
void ForEachDefinition(std::wstring_view text, bool complete, Store store) {
  if (!complete) {
    const size_t lastEnd = text.rfind(L'\n');
    text = (lastEnd == std::wstring_view::npos) ? std::wstring_view() : text.substr(0, lastEnd + 1);
  }
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t lf = text.find(L'\n', pos);
    const size_t end = (lf == std::wstring_view::npos) ? text.size() : lf;
    std::wstring_view line = text.substr(pos, end - pos);
    pos = (lf == std::wstring_view::npos) ? text.size() : lf + 1;
    if (lf != std::wstring_view::npos && !line.empty() && line.back() == L'\r') line.remove_suffix(1);
    line = line.substr(0, line.find(L'\0'));
    const size_t equals = line.find(L'=');
    if (equals == std::wstring_view::npos || equals == 0) continue;
    // "\r" first, then "\n": so "\\n" becomes a backslash and a line feed.
    std::wstring value = ReplaceAll(ReplaceAll(line.substr(equals + 1), L"\\r", L"\r"), L"\\n", L"\n");
    store(std::wstring(Trim(line.substr(0, equals))), std::move(value));
  }
}

bool EndsWithLanIgnoringCase(std::wstring_view name) {
  if (name.size() < 4) return false;
  const std::wstring_view ext = name.substr(name.size() - 4);
  return ext[0] == L'.' && (ext[1] | 0x20) == L'l' && (ext[2] | 0x20) == L'a' &&
         (ext[3] | 0x20) == L'n';
}

wchar_t FoldAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

std::wstring FoldAscii(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return FoldAscii(c); });
  return text;
}

// The names in `folder` that are UTF-8 (any other could not be opened again
// from its code) and belong to regular files or links to them, sorted as
// Windows lists a folder: without case, then by the exact name. readdir has no
// order of its own; the order decides which file's texts stay loaded when
// there is no "en.lan".
std::vector<std::wstring> RegularFileNames(const std::string& folder) {
  std::vector<std::wstring> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    const std::wstring wide = platform::Utf8ToWide(name);
    if (platform::WideToUtf8(wide) != name) continue;
    struct stat st {};
    if (stat((folder + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    names.push_back(wide);
  }
  closedir(dir);
  std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
    const std::wstring foldedA = FoldAscii(a);
    const std::wstring foldedB = FoldAscii(b);
    return foldedA != foldedB ? foldedA < foldedB : a < b;
  });
  return names;
}

// The language files of `folder`: names of at least five characters ending in
// ".lan" in any case.
std::vector<std::wstring> ListLanguageFiles(const std::string& folder) {
  std::vector<std::wstring> names = RegularFileNames(folder);
  std::erase_if(names, [](const std::wstring& name) {
    return name.size() < 5 || !EndsWithLanIgnoringCase(name);
  });
  return names;
}

// The file to open for `name` in `folder`. Windows file names ignore case, so
// the code "FR" of "FR.LAN" opens it as "FR.lan", and "en" opens "EN.LAN":
// the exact name when it exists, else the first name that differs from it
// only in the case of ASCII letters, else the exact name (which then fails).
std::string ResolveFileName(const std::string& folder, const std::wstring& name) {
  const std::string exact = folder + platform::NarrowPath(name);
  struct stat st {};
  if (lstat(exact.c_str(), &st) == 0 || errno != ENOENT) return exact;
  const std::wstring folded = FoldAscii(name);
  for (const std::wstring& candidate : RegularFileNames(folder)) {
    if (FoldAscii(candidate) == folded) return folder + platform::NarrowPath(candidate);
  }
  return exact;
}

// The text of `key` in `table`; nullptr when the table does not hold it.
const wchar_t* FindBuiltinText(std::span<const BuiltinText> table, const wchar_t* key) {
  for (const BuiltinText& row : table) {
    if (std::wcscmp(row.key, key) == 0) return row.text != nullptr ? row.text : GetMakerText(row.maker);
  }
  return nullptr;
}

// The language parts of LocaliseLink, by display name, for the sites in the
// columns: main site, second site, third or fourth site, fifth site. A null
// part leaves that column untested.
struct LinkRow {
  const wchar_t* name;
  const wchar_t* parts[4];
};

constexpr LinkRow kLinkRows[] = {
    {L"Español", {L".com/es", L".com/es", nullptr, nullptr}},
    {L"Deutsch", {L".de", L".com/de", nullptr, nullptr}},
    {L"Français", {L".fr", L".com/fr", nullptr, nullptr}},
    {L"Русский", {L".ru", L".ru", L".org/ru", L".com/ru"}},
    {L"日本語", {L".com/ja", nullptr, nullptr, nullptr}},
    {L"العربية", {L".com/ar", nullptr, nullptr, nullptr}},
    {L"简体中文", {L".com/zh", nullptr, nullptr, nullptr}},
    {L"Italiano", {L".com/it", nullptr, nullptr, nullptr}},
    {L"Português", {L".com/pt", nullptr, nullptr, nullptr}},
};

constexpr const wchar_t* kLinkLanguages[] = {
    L"English", L"Español", L"Deutsch", L"Français", L"Русский",
    L"日本語", L"العربية", L"简体中文", L"Italiano", L"Português",
};

}  // namespace

bool LocaleManagerBase::Utf16Less::operator()(const std::wstring& a, const std::wstring& b) const {
  return ToUtf16Units(a) < ToUtf16Units(b);
}

LocaleManagerBase::LocaleManagerBase() : LocaleManagerBase([] {
  // Without a known folder there are no language files; an empty folder must
  // not turn into the current directory.
  const std::string exe = platform::ExecutableFolder();
  if (exe.empty()) return std::string();
  return exe.back() == '/' ? exe : exe + '/';
}()) {}

// The scan runs during this constructor, where virtual calls reach this
// class's GetDefaultText: a file without APP_LANGUAGE is listed as "English",
// the base table's text, which is also the product table's.
LocaleManagerBase::LocaleManagerBase(std::string folder) : folder_(std::move(folder)) {
  if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
  ScanLanguages();
}

LocaleManagerBase::~LocaleManagerBase() = default;

const wchar_t* LocaleManagerBase::LookupLocked(const wchar_t* key) const {
  const auto it = texts_.find(std::wstring_view(key));
  if (it != texts_.end() && !it->second.empty()) return it->second.c_str();
  return GetDefaultText(key);
}

const wchar_t* LocaleManagerBase::GetString(const wchar_t* key) {
  std::lock_guard lock(mutex_);
  return ToResultBuffer(LookupLocked(key != nullptr ? key : L""));
}

const wchar_t* LocaleManagerBase::GetFormatString(const wchar_t* key) {
  if (key == nullptr) key = L"";
  std::lock_guard lock(mutex_);
  const wchar_t* english = GetDefaultText(key);
  const wchar_t* text = LookupLocked(key);
  // Checked as cut, since the cut text is what the caller formats.
  const std::wstring_view used = std::wstring_view(text).substr(0, kMaxTextChars);
  return ToResultBuffer(FormatPlaceholdersMatch(english, used) ? text : english);
}

const wchar_t* LocaleManagerBase::GetDefaultText(const wchar_t* key) const {
  if (key == nullptr) return L"";
  const wchar_t* text = FindBuiltinText(BaseTexts(), key);
  return text != nullptr ? text : key;
}

void LocaleManagerBase::SetLanguage(const std::wstring& code) {
  std::lock_guard lock(mutex_);
  code_ = code.substr(0, kMaxCodeChars);
  LoadLanguageFile();
}

void LocaleManagerBase::LoadLanguageFile() {
  std::lock_guard lock(mutex_);
  // English without a file of its own is the built-in texts.
  if (builtinEnglish_ && code_ == kDefaultCode) {
    texts_.clear();
    return;
  }
  if (folder_.empty() || Utf16Units(GetLanguageFilePath()) > kMaxPathUnits) return;
  bool complete = false;
  const std::optional<std::string> bytes =
      ReadLanguageFileBytes(ResolveFileName(folder_, code_ + L".lan"), &complete);
  if (!bytes) return;
  texts_.clear();
  ForEachDefinition(DecodeLanguageFile(*bytes), complete, [this](std::wstring key, std::wstring text) {
    texts_.insert_or_assign(std::move(key), std::move(text));
  });
}

std::wstring LocaleManagerBase::GetLanguageFilePath() const {
  std::lock_guard lock(mutex_);
  return platform::WidenPath(folder_) + code_ + L".lan";
}

std::wstring LocaleManagerBase::GetCurrentLanguageCode() const {
  std::lock_guard lock(mutex_);
  return code_;
}

// Display names are read through LookupLocked rather than GetString so that
// selecting a language leaves the caller's result buffers alone.
bool LocaleManagerBase::SelectLanguageByName(const std::wstring& name) {
  std::lock_guard lock(mutex_);
  const std::wstring saved = code_;
  for (const auto& [code, displayName] : languages_) {
    SetLanguage(code);
    if (std::wstring_view(LookupLocked(kLanguageNameKey)).substr(0, kMaxTextChars) == name) return true;
  }
  SetLanguage(saved);
  return false;
}

bool LocaleManagerBase::SelectLanguageByIndex(size_t index) {
  std::lock_guard lock(mutex_);
  if (index >= languages_.size()) return false;
  SetLanguage(std::next(languages_.begin(), static_cast<std::ptrdiff_t>(index))->first);
  return true;
}

void LocaleManagerBase::ScanLanguages() {
  std::lock_guard lock(mutex_);
  ScanLanguagesLocked();
}

void LocaleManagerBase::ScanLanguagesLocked() {
  languages_.clear();
  builtinEnglish_ = false;
  if (!folder_.empty()) {
    for (const std::wstring& file : ListLanguageFiles(folder_)) {
      const std::wstring code = file.substr(0, file.size() - 4);
      SetLanguage(code);
      languages_[code] = std::wstring(std::wstring_view(LookupLocked(kLanguageNameKey)).substr(0, kMaxTextChars));
    }
  }
  // English is always on the list, so that a language file beside the
  // program never leaves the user without a way back to it.
  builtinEnglish_ = std::none_of(languages_.begin(), languages_.end(),
                                 [](const auto& entry) { return FoldAscii(entry.first) == kDefaultCode; });
  if (builtinEnglish_) languages_[kDefaultCode] = kDefaultName;
  SetLanguage(kDefaultCode);
}

std::vector<std::pair<std::wstring, std::wstring>> LocaleManagerBase::GetLanguages() const {
  std::lock_guard lock(mutex_);
  return {languages_.begin(), languages_.end()};
}

// Touches no state of the manager (the site words are constant), so it needs
// no lock.
std::wstring LocaleManagerBase::LocaliseLink(const std::wstring& address,
                                             const std::wstring& displayName) const {
  const MakerConfig& maker = GetMakerConfig();
  const std::vector<std::wstring> columns[4] = {
      {maker.Get(MakerValue::kSiteMain)},
      {maker.Get(MakerValue::kSite2)},
      {maker.Get(MakerValue::kSite3), maker.Get(MakerValue::kSite4)},
      {maker.Get(MakerValue::kSite5)},
  };
  std::wstring_view part;
  for (const LinkRow& row : kLinkRows) {
    if (displayName != row.name) continue;
    for (size_t column = 0; column < 4; ++column) {
      if (row.parts[column] == nullptr) continue;
      for (const std::wstring& site : columns[column]) {
        if (address.find(site) != std::wstring::npos) part = row.parts[column];
      }
    }
  }
  if (part.empty()) return address;
  if (address.find(L".org") != std::wstring::npos) return ReplaceAll(address, L".org", part);
  if (address.find(L".com") != std::wstring::npos) return ReplaceAll(address, L".com", part);
  return address;
}

std::wstring LocaleManagerBase::LocaliseLinkForCurrentLanguage(const std::wstring& address,
                                                               const std::wstring& displayName) const {
  if (displayName == kDefaultName) return address;
  const bool linkLanguage = std::any_of(std::begin(kLinkLanguages), std::end(kLinkLanguages),
                                        [&](const wchar_t* name) { return displayName == name; });
  return linkLanguage ? LocaliseLink(address, displayName) : address;
}

LocaleManager::~LocaleManager() = default;

const wchar_t* LocaleManager::GetDefaultText(const wchar_t* key) const {
  if (key == nullptr) return L"";
  const wchar_t* text = FindBuiltinText(ProductTexts(), key);
  return text != nullptr ? text : LocaleManagerBase::GetDefaultText(key);
}

std::wstring TextOr(LocaleManagerBase& manager, const wchar_t* key, const wchar_t* english) {
  const wchar_t* text = manager.GetString(key);
  // A key that no table knows comes back as itself.
  if (text == nullptr || text[0] == L'\0' || (key != nullptr && std::wcscmp(text, key) == 0)) {
    return english != nullptr ? english : L"";
  }
  return text;
}

std::wstring FormatOr(LocaleManagerBase& manager, const wchar_t* key, const wchar_t* english) {
  std::wstring text = TextOr(manager, key, english);
  if (english != nullptr && !FormatPlaceholdersMatch(english, text)) return english;
  return text;
}

LocaleManager* GetLocaleManager() {
  // Never destroyed: threads and exit-time code may still look texts up.
  static LocaleManager* const manager = new LocaleManager();
  return manager;
}

}  // namespace app
