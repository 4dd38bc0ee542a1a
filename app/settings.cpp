#include "app/settings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <utility>

#include "platform/known_folders.h"
#include "platform/path_text.h"
#include "platform/text.h"

namespace app {

using platform::RegistryKey;
using platform::RegStatus;
using platform::RegType;
using platform::RegValue;

Settings theSettings;

namespace {

// Value names under the settings key.
constexpr wchar_t kLocaleValue[] = L"Locale";
constexpr wchar_t kPartnerCodeValue[] = L"partnerCode";
constexpr wchar_t kPartnerCompaignInfoValue[] = L"partnerCompaignInfo";
constexpr wchar_t kPartnerNameValue[] = L"partnerName";
constexpr wchar_t kProgramShortValue[] = L"programShort";
constexpr wchar_t kInnolanValue[] = L"innolan";
constexpr wchar_t kPartnerIdValue[] = L"partnerId";
constexpr wchar_t kPartnerOffValue[] = L"partnerOff";
constexpr wchar_t kDisableUpdatesValue[] = L"disableUpdates";
constexpr wchar_t kOnceMajorUpdateValue[] = L"onceMajorUpdate";
constexpr wchar_t kLastUpdateValue[] = L"lastUpdate";
constexpr wchar_t kLastPdealValue[] = L"lastPDEAL";
constexpr wchar_t kBlockedPromosValue[] = L"blockedPromos";
constexpr wchar_t kColorThemeValue[] = L"colorTheme";
constexpr wchar_t kDarkThemeValue[] = L"darkTheme";
constexpr wchar_t kDarkToobarValue[] = L"darkToobar";
constexpr wchar_t kDisableAiValue[] = L"disableAI";
constexpr wchar_t kThemeNameValue[] = L"themeName";
constexpr wchar_t kPathValue[] = L"path";
constexpr wchar_t kPstFormatValue[] = L"pst_format";
constexpr wchar_t kPstExportModeValue[] = L"pst_export_mode";
constexpr wchar_t kPstIncludeImagesValue[] = L"pst_include_images";
constexpr wchar_t kPstMergeSingleValue[] = L"pst_merge_single";

// Read buffers in bytes (UTF-16 text with its terminator). Stored values that
// do not fit are not read at all, as the Windows program's fixed buffers did.
constexpr size_t kShortTextBytes = 100;               // 49 characters
constexpr size_t kCampaignTextBytes = 1280;           // 639 characters
constexpr size_t kInnolanDetectBytes = 80 * sizeof(char16_t);  // 79 characters
constexpr size_t kTimeBytes = 8;
constexpr size_t kThemeFlagBytes = 4;
constexpr size_t kBlockedPromosBytes = std::tuple_size_v<decltype(SettingsBase::blockedPromos)> * 4;
static_assert(kBlockedPromosBytes == 2000);

// The values each record's Save writes, for remembering what the store holds.
constexpr const wchar_t* kBaseSavedValues[] = {
    kLocaleValue,      kDisableUpdatesValue, kOnceMajorUpdateValue, kLastUpdateValue,
    kLastPdealValue,   kBlockedPromosValue,  kColorThemeValue,      kDarkThemeValue,
    kDarkToobarValue,  kDisableAiValue,      kThemeNameValue,
};
constexpr const wchar_t* kOwnSavedValues[] = {
    kPathValue, kPstFormatValue, kPstExportModeValue, kPstIncludeImagesValue, kPstMergeSingleValue,
};

struct LanguageRow {
  const wchar_t* installerName;
  const wchar_t* displayName;
  uint16_t langId;  // Windows primary language id; 0: the row is chosen only by country
  const wchar_t* country;
};

// Tried in this order, so an earlier row matching by country wins over a later
// one matching by language. The codes "EN", "SP", "SV" and "KO" are not the
// countries' ISO codes; they only ever match by accident ("SV" is El Salvador).
constexpr LanguageRow kLanguages[] = {
    {L"english", L"English", 0x09, L"EN"},
    {L"spanish", L"Español", 0x0A, L"SP"},
    {L"german", L"Deutsch", 0x07, L"DE"},
    {L"french", L"Français", 0x0C, L"FR"},
    {L"russian", L"Русский", 0x19, L"RU"},
    {L"japanese", L"日本語", 0x11, L"JP"},
    {L"arabic", L"العربية", 0x01, L"SA"},
    {L"chinesesimplified", L"简体中文", 0x04, L"CN"},
    {L"czech", L"Čeština", 0x05, L"CZ"},
    {L"danish", L"Dansk", 0x06, L"DK"},
    {L"dutch", L"Nederlands", 0x13, L"NL"},
    {L"finnish", L"Suomi", 0x0B, L"FI"},
    {L"greek", L"Ελληνικά", 0x08, L"GR"},
    {L"hungarian", L"Magyar", 0x0E, L"HU"},
    {L"italian", L"Italiano", 0x10, L"IT"},
    {L"polish", L"Polski", 0x15, L"PL"},
    {L"portuguese", L"Português", 0x16, L"PT"},
    {L"slovenian", L"Slovenski", 0x24, L"SI"},
    {L"turkish", L"Türkçe", 0x1F, L"TR"},
    {L"traditionalchinese", L"繁體中文", 0, L"TW"},
    {L"swedish", L"Svenska", 0, L"SV"},
    {L"korean", L"한국어", 0, L"KO"},
    {L"vietnamese", L"Việt", 0, L"VN"},
    {L"norwegian", L"Norsk", 0, L"NO"},
    {L"indonesian", L"Bahasa Indonesia", 0, L"ID"},
};

// ISO 639-1 language codes of POSIX locales to Windows primary language ids.
// Languages that the table above lists without an id keep their real Windows
// ids here, so that they never match another row by accident.
struct LanguageCode {
  const char* iso;
  uint16_t langId;
};
constexpr LanguageCode kLanguageCodes[] = {
    {"en", 0x09}, {"es", 0x0A}, {"de", 0x07}, {"fr", 0x0C}, {"ru", 0x19}, {"ja", 0x11},
    {"ar", 0x01}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06}, {"nl", 0x13}, {"fi", 0x0B},
    {"el", 0x08}, {"hu", 0x0E}, {"it", 0x10}, {"pl", 0x15}, {"pt", 0x16}, {"sl", 0x24},
    {"tr", 0x1F}, {"ko", 0x12}, {"sv", 0x1D}, {"vi", 0x2A}, {"nb", 0x14}, {"nn", 0x14},
    {"no", 0x14}, {"id", 0x21},
};

// Locale variables in the order that decides the language of messages.
constexpr const char* kLocaleVariables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};

std::string LittleEndian(uint64_t v, size_t count) {
  std::string out(count, '\0');
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

uint64_t FromLittleEndian(std::string_view bytes) {
  uint64_t v = 0;
  for (size_t i = bytes.size(); i-- > 0;) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
  return v;
}

std::string DwordBytes(uint32_t v) { return LittleEndian(v, 4); }

// REG_SZ data: the text up to its first NUL (as wcslen sees it), UTF-16LE,
// then the terminator.
std::string SzBytes(const std::wstring& text) {
  return platform::WideToUtf16Le(std::wstring_view(text.c_str())) + std::string(2, '\0');
}

// A REG_BINARY value of exactly `size` bytes; nullopt for anything else.
std::optional<std::string> ReadBinary(const RegistryKey& key, std::wstring_view name, size_t size) {
  RegValue v;
  if (key.Query(name, size, &v) != RegStatus::Ok || v.type != RegType::Binary || v.data.size() != size) {
    return std::nullopt;
  }
  return std::move(v.data);
}

// A theme flag: byte 0 of a REG_SZ value of at most 4 bytes.
std::optional<uint8_t> ReadThemeFlag(const RegistryKey& key, std::wstring_view name) {
  RegValue v;
  if (key.Query(name, kThemeFlagBytes, &v) != RegStatus::Ok || v.type != RegType::Sz || v.data.empty()) {
    return std::nullopt;
  }
  return static_cast<uint8_t>(v.data[0]);
}

std::string ThemeFlagBytes(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return std::string{static_cast<char>(b0), static_cast<char>(b1), static_cast<char>(b2),
                     static_cast<char>(b3)};
}

// The first UTF-16 code unit of `text` (0 for an empty text: its terminator).
uint16_t FirstUtf16Unit(const std::wstring& text) {
  if (text.empty()) return 0;
  const std::string bytes = platform::WideToUtf16Le(text.substr(0, 1));
  return static_cast<uint16_t>(FromLittleEndian(std::string_view(bytes).substr(0, 2)));
}

struct PosixLocale {
  std::string language;  // lower case, "" for none
  std::string territory; // upper-case two letters, "" for none
};

// Splits "de_DE.UTF-8", "pt_BR", "sr_RS@latin" or "fr"; "C" and "POSIX" (with
// any codeset) name no language.
PosixLocale ParseLocaleName(std::string_view name) {
  PosixLocale out;
  const size_t langEnd = name.find_first_of("_.@");
  std::string_view language = name.substr(0, langEnd);
  if (language == "C" || language == "POSIX") return out;
  for (char c : language) out.language += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (langEnd != std::string_view::npos && name[langEnd] == '_') {
    std::string_view territory = name.substr(langEnd + 1);
    territory = territory.substr(0, territory.find_first_of(".@"));
    if (territory.size() == 2 && std::isalpha(static_cast<unsigned char>(territory[0])) &&
        std::isalpha(static_cast<unsigned char>(territory[1]))) {
      for (char c : territory) out.territory += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  return out;
}

uint16_t LanguageIdOf(const std::string& iso) {
  for (const LanguageCode& code : kLanguageCodes) {
    if (iso == code.iso) return code.langId;
  }
  return 0;
}

std::string_view Trim(std::string_view s) {
  const size_t begin = s.find_first_not_of(" \t\r");
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(" \t\r") - begin + 1);
}

// The locale a login session gets from a file of VAR=value lines such as
// /etc/default/locale (shell syntax: comments, "export", quoted values); ""
// when the file is missing or names none.
std::string SystemLocaleName(const char* path) {
  std::ifstream in(path);
  std::string found[std::size(kLocaleVariables)];
  std::string line;
  // The file is a few lines; the bound keeps a wrong path from reading forever.
  for (int lines = 0; lines < 1000 && std::getline(in, line); ++lines) {
    std::string_view text = Trim(line);
    if (text.empty() || text.front() == '#') continue;
    if (text.substr(0, 7) == "export ") text = Trim(text.substr(7));
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = text.substr(0, eq);
    std::string_view value = Trim(text.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    for (size_t i = 0; i < std::size(kLocaleVariables); ++i) {
      if (name == kLocaleVariables[i]) found[i] = std::string(value);
    }
  }
  for (const std::string& value : found) {
    if (!value.empty()) return value;
  }
  return {};
}

std::string UserLocaleName() {
  for (const char* variable : kLocaleVariables) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

}  // namespace

// ---- SettingsBase -----------------------------------------------------------

SettingsBase::SettingsBase() {
  partnerCode.clear();
  partnerName.clear();
  programShort.clear();
  partnerCompaignInfo.clear();
  Locale = L"English";
  // Before `innolan` is cleared below: the choice reads the stored installer
  // name into it, and the record then starts without one until Load.
  DetectLanguage();
  darkToobar = 1;
  colorTheme = 0;
  darkTheme = 0;
  themeName = L"BrindlewaxNew";
  static std::once_flag seeded;
  std::call_once(seeded, [] { std::srand(static_cast<unsigned>(std::time(nullptr))); });
  disableAI = 0;
  disableUpdates = 0;
  onceMajorUpdate = 0;
  lastUpdate = 0;
  lastPDEAL = 0;
  partnerId = -1;
  partnerOff = 0;
  innolan.clear();
  blockedPromos.fill(0);
}

std::recursive_mutex& SettingsBase::Mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

std::optional<std::wstring> SettingsBase::ReadText(const RegistryKey& key, std::wstring_view name,
                                                   size_t bufferBytes) {
  RegValue v;
  if (key.Query(name, bufferBytes, &v) != RegStatus::Ok || v.type != RegType::Sz) return std::nullopt;
  std::wstring text = platform::Utf16LeToWide(v.data);
  text.resize(std::wstring_view(text.c_str()).size());
  return text;
}

void SettingsBase::NoteStored(const RegistryKey& key, std::wstring_view name) {
  RegValue v;
  if (key.Query(name, std::numeric_limits<size_t>::max(), &v) == RegStatus::Ok) {
    stored_.insert_or_assign(std::wstring(name), std::move(v));
  } else if (auto it = stored_.find(name); it != stored_.end()) {
    stored_.erase(it);
  }
}

bool SettingsBase::WriteIfChanged(RegistryKey& key, std::wstring_view name, RegType type,
                                  const std::string& data) {
  RegValue now;
  const bool present = key.Query(name, std::numeric_limits<size_t>::max(), &now) == RegStatus::Ok;
  if (present && now.type == type && now.data == data) {
    stored_.insert_or_assign(std::wstring(name), std::move(now));
    return true;
  }
  // Unchanged here since we last read or wrote it, but another instance has
  // stored something newer: keep theirs.
  const auto known = stored_.find(name);
  if (present && known != stored_.end() && known->second.type == type && known->second.data == data) {
    return true;
  }
  if (!key.Set(name, type, data)) return false;
  stored_.insert_or_assign(std::wstring(name), RegValue{type, data});
  return true;
}

const wchar_t* SettingsBase::ChooseLanguage(std::wstring_view innolanName, uint16_t systemLangId,
                                            uint16_t userLangId, std::wstring_view country) {
  if (!innolanName.empty()) {
    for (const LanguageRow& row : kLanguages) {
      if (innolanName == row.installerName) return row.displayName;
    }
  }
  for (const LanguageRow& row : kLanguages) {
    const bool byLanguage = row.langId != 0 && (row.langId == systemLangId || row.langId == userLangId);
    const bool byCountry = !country.empty() && country == row.country;
    if (byLanguage || byCountry) return row.displayName;
  }
  return nullptr;
}

SettingsBase::SystemLanguage SettingsBase::QuerySystemLanguage(const char* localeFile) {
  SystemLanguage out;
  out.systemLangId = LanguageIdOf(ParseLocaleName(SystemLocaleName(localeFile)).language);
  const PosixLocale user = ParseLocaleName(UserLocaleName());
  out.userLangId = LanguageIdOf(user.language);
  out.country = platform::Utf8ToWide(user.territory);
  return out;
}

void SettingsBase::DetectLanguage() {
  // The Windows program opens the key creating it; here creating would only
  // make the store's folder, and this runs in the constructor, which must not
  // touch the disk. A missing store simply has no installer name.
  bool haveInnolan = false;
  if (const auto key = RegistryKey::Open(kSettingsKeyPath, false)) {
    if (std::optional<std::wstring> text = ReadText(*key, kInnolanValue, kInnolanDetectBytes)) {
      innolan = std::move(*text);
      haveInnolan = true;
    }
  }
  const SystemLanguage system = QuerySystemLanguage(systemLocaleFile);
  if (const wchar_t* name = ChooseLanguage(haveInnolan ? std::wstring_view(innolan) : std::wstring_view(),
                                           system.systemLangId, system.userLangId, system.country)) {
    Locale = name;
  }
}

std::wstring SettingsBase::GetInstallerLanguageCode() const {
  for (const LanguageRow& row : kLanguages) {
    if (Locale == row.displayName) return row.installerName;
  }
  return innolan;
}

void SettingsBase::Load() {
  std::lock_guard lock(Mutex());
  // "Created" is the Windows key's creation; here the folder may exist while
  // the store file appears only with the first write, so it means that there
  // was no store file. That is the first run, and the language is chosen again
  // (the installer may have stored "innolan" meanwhile).
  bool created = false;
  std::unique_ptr<RegistryKey> key = RegistryKey::Open(kSettingsKeyPath, true, &created);
  if (!key) return;

  if (auto text = ReadText(*key, kLocaleValue, kShortTextBytes)) Locale = std::move(*text);
  // The partner strings take whatever their reads give, empty included.
  auto partnerText = [&](std::wstring_view name, size_t bytes) {
    return platform::WideToUtf8(ReadText(*key, name, bytes).value_or(std::wstring()));
  };
  partnerCode = partnerText(kPartnerCodeValue, kShortTextBytes);
  partnerCompaignInfo = partnerText(kPartnerCompaignInfoValue, kCampaignTextBytes);
  partnerName = partnerText(kPartnerNameValue, kShortTextBytes);
  programShort = partnerText(kProgramShortValue, kShortTextBytes);
  if (auto text = ReadText(*key, kInnolanValue, kShortTextBytes)) innolan = std::move(*text);
  if (auto v = key->QueryDword(kPartnerIdValue)) partnerId = static_cast<int32_t>(*v);
  if (auto v = key->QueryDword(kPartnerOffValue)) partnerOff = static_cast<int32_t>(*v);
  if (auto v = key->QueryDword(kDisableUpdatesValue)) disableUpdates = *v == 1 ? 1 : 0;
  if (auto v = key->QueryDword(kOnceMajorUpdateValue)) onceMajorUpdate = *v == 1 ? 1 : 0;
  if (auto bytes = ReadBinary(*key, kLastUpdateValue, kTimeBytes)) {
    lastUpdate = static_cast<int64_t>(FromLittleEndian(*bytes));
  }
  if (auto bytes = ReadBinary(*key, kLastPdealValue, kTimeBytes)) {
    lastPDEAL = static_cast<int64_t>(FromLittleEndian(*bytes));
  }
  if (auto bytes = ReadBinary(*key, kBlockedPromosValue, kBlockedPromosBytes)) {
    const std::string_view all(*bytes);
    for (size_t i = 0; i < blockedPromos.size(); ++i) {
      blockedPromos[i] = static_cast<int32_t>(static_cast<uint32_t>(FromLittleEndian(all.substr(i * 4, 4))));
    }
  }
  if (auto flag = ReadThemeFlag(*key, kColorThemeValue)) colorTheme = *flag;
  if (auto flag = ReadThemeFlag(*key, kDarkThemeValue)) darkTheme = *flag;
  if (auto flag = ReadThemeFlag(*key, kDarkToobarValue)) darkToobar = *flag;
  if (auto v = key->QueryDword(kDisableAiValue)) disableAI = static_cast<int32_t>(*v);
  if (auto text = ReadText(*key, kThemeNameValue, kShortTextBytes)) themeName = std::move(*text);

  for (const wchar_t* name : kBaseSavedValues) NoteStored(*key, name);
  key.reset();
  if (created) DetectLanguage();
}

void SettingsBase::Save() {
  std::lock_guard lock(Mutex());
  const std::unique_ptr<RegistryKey> key = RegistryKey::Open(kSettingsKeyPath, true);
  if (!key) return;
  // The theme flags carry the record bytes that follow each flag in the
  // Windows program's layout; readers of other versions may look at them.
  const uint16_t themeFirst = FirstUtf16Unit(themeName);
  const auto themeLow = static_cast<uint8_t>(themeFirst & 0xFF);
  const auto themeHigh = static_cast<uint8_t>(themeFirst >> 8);
  std::string promos;
  promos.reserve(kBlockedPromosBytes);
  for (int32_t id : blockedPromos) promos += DwordBytes(static_cast<uint32_t>(id));

  // Failed writes are ignored, as on Windows: the next save tries again.
  WriteIfChanged(*key, kLocaleValue, RegType::Sz, SzBytes(Locale));
  WriteIfChanged(*key, kDisableUpdatesValue, RegType::Dword, DwordBytes(disableUpdates ? 1 : 0));
  WriteIfChanged(*key, kOnceMajorUpdateValue, RegType::Dword, DwordBytes(onceMajorUpdate ? 1 : 0));
  WriteIfChanged(*key, kLastUpdateValue, RegType::Binary,
                 LittleEndian(static_cast<uint64_t>(lastUpdate), kTimeBytes));
  WriteIfChanged(*key, kLastPdealValue, RegType::Binary,
                 LittleEndian(static_cast<uint64_t>(lastPDEAL), kTimeBytes));
  WriteIfChanged(*key, kBlockedPromosValue, RegType::Binary, promos);
  WriteIfChanged(*key, kColorThemeValue, RegType::Sz, ThemeFlagBytes(colorTheme, 0, themeLow, themeHigh));
  WriteIfChanged(*key, kDarkThemeValue, RegType::Sz, ThemeFlagBytes(darkTheme, darkToobar, colorTheme, 0));
  WriteIfChanged(*key, kDarkToobarValue, RegType::Sz, ThemeFlagBytes(darkToobar, colorTheme, 0, themeLow));
  WriteIfChanged(*key, kDisableAiValue, RegType::Dword, DwordBytes(static_cast<uint32_t>(disableAI)));
  WriteIfChanged(*key, kThemeNameValue, RegType::Sz, SzBytes(themeName));
}

// ---- Settings ---------------------------------------------------------------

SettingsOptions::SettingsOptions() {
  LOGFONTW& font = watermarkBlock.font;
  font.lfHeight = -19;
  font.lfWeight = 400;
  font.lfOutPrecision = 3;
  font.lfClipPrecision = 2;
  font.lfQuality = 1;
  font.lfPitchAndFamily = 0x22;
  constexpr wchar_t kFace[] = L"Arial";
  std::copy(std::begin(kFace), std::end(kFace), font.lfFaceName);
  watermarkBlock.pointSize = 14;
  watermarkBlock.transparency = 70;
  watermarkBlock.backColor = 0xFFFFFF;
  watermarkBlock.position = 4;
  logoBlock.transparency = 20;
  logoBlock.position = 6;
}

Settings::Settings() = default;

Settings::Settings(const Settings& other) : SettingsBase(other), SettingsOptions(other) {}

Settings& Settings::operator=(const Settings& other) {
  SettingsBase::operator=(other);
  SettingsOptions::operator=(other);
  return *this;
}

void Settings::Load() {
  std::lock_guard lock(Mutex());
  SettingsBase::Load();
  const std::unique_ptr<RegistryKey> key = RegistryKey::Open(kSettingsKeyPath, false);
  if (!key) return;
  if (auto v = key->QueryDword(kPstFormatValue)) pst_format = static_cast<int32_t>(*v);
  if (auto v = key->QueryDword(kPstExportModeValue)) pst_export_mode = static_cast<int32_t>(*v);
  if (auto v = key->QueryDword(kPstIncludeImagesValue)) pst_include_images = *v != 0 ? 1 : 0;
  if (auto v = key->QueryDword(kPstMergeSingleValue)) pst_merge_single = *v != 0 ? 1 : 0;
  for (const wchar_t* name : kOwnSavedValues) NoteStored(*key, name);
}

void Settings::Save() {
  std::lock_guard lock(Mutex());
  SettingsBase::Save();
  const std::unique_ptr<RegistryKey> key = RegistryKey::Open(kSettingsKeyPath, true);
  if (!key) return;
  // Without /proc the executable's path is unknown; an empty path would only
  // mislead whoever reads it, so the previous one stays.
  const std::string exe = platform::ExecutablePath();
  if (!exe.empty()) WriteIfChanged(*key, kPathValue, RegType::Sz, platform::PathToUtf16Le(platform::WidenPath(exe)) + std::string(2, '\0'));
  WriteIfChanged(*key, kPstFormatValue, RegType::Dword, DwordBytes(static_cast<uint32_t>(pst_format)));
  WriteIfChanged(*key, kPstExportModeValue, RegType::Dword, DwordBytes(static_cast<uint32_t>(pst_export_mode)));
  WriteIfChanged(*key, kPstIncludeImagesValue, RegType::Dword, DwordBytes(pst_include_images ? 1 : 0));
  WriteIfChanged(*key, kPstMergeSingleValue, RegType::Dword, DwordBytes(pst_merge_single ? 1 : 0));
}

}  // namespace app
