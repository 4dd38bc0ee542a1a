/*
 * Tests the Settings record's defaults and its Load and Save against the registry-like store. Each
 * fixture test points XDG_CONFIG_HOME at a fresh temporary folder, so it gets its own store, and
 * fixes the locale variables and the system locale file so the first-run language choice is
 * predictable. The helpers build raw value bytes (little-endian DWORDs, UTF-16LE strings with a
 * terminator) to plant values of an exact type and size, and Stored reads back what Save wrote.
 * Later tests cover values of the wrong type or size, a damaged store, two processes saving at
 * once, and the language chosen from installer names, language ids and country codes.
 */
#include "app/settings.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/known_folders.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace app {

namespace {

namespace fs = std::filesystem;
using platform::RegistryKey;
using platform::RegType;
using platform::RegValue;

std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  // Each int is narrowed to one char, so values 0 to 255 become exactly those bytes.
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

// Lowest byte first: Dword(42) gives 2A 00 00 00.
std::string Dword(uint32_t v) { return Bytes({int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF), int(v >> 24)}); }

// Two zero bytes add the terminating NUL code unit a string value carries, so the sizes match what
// Save writes.
std::string Sz(const std::wstring& text) { return platform::WideToUtf16Le(text) + std::string(2, '\0'); }

// Each test gets its own configuration folder (so its own store) and a fixed
// language environment, restored afterwards.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/settings-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // nullopt marks a variable that was unset, so TearDown can remove it instead of setting it
    // empty.
    for (const char* name : kSavedVariables) {
      const char* value = std::getenv(name);
      saved_.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    // With LC_ALL and LC_MESSAGES gone and LANG set to C, the environment names no language, so
    // defaults come out as English.
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", "C", 1);
    // systemLocaleFile is a static pointer shared by all tests; it is aimed at a file inside dir_
    // whose string the fixture owns, so it stays valid until TearDown puts the old pointer back.
    savedLocaleFile_ = SettingsBase::systemLocaleFile;
    systemLocaleFile_ = dir_ + "/default-locale";  // absent unless a test writes it
    SettingsBase::systemLocaleFile = systemLocaleFile_.c_str();
  }

  void TearDown() override {
    // The static pointer is restored first, before the string it points into is destroyed with the
    // fixture.
    SettingsBase::systemLocaleFile = savedLocaleFile_;
    for (size_t i = 0; i < std::size(kSavedVariables); ++i) {
      if (saved_[i]) {
        setenv(kSavedVariables[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kSavedVariables[i]);
      }
    }
    // The error_code overload keeps a failing removal from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Opens the settings key, creating it if needed.
  static std::unique_ptr<RegistryKey> Key() { return RegistryKey::Open(kSettingsKeyPath, true); }

  static void Store(const std::wstring& name, RegType type, const std::string& data) {
    // ASSERT inside a helper ends only this helper, not the calling test.
    ASSERT_TRUE(Key()->Set(name, type, data)) << platform::WideToUtf8(name);
  }

  static std::optional<RegValue> Stored(const std::wstring& name) {
    RegValue v;
    auto key = Key();
    // SIZE_MAX puts no limit on the value size; a missing key or value gives nullopt.
    if (!key || key->Query(name, SIZE_MAX, &v) != platform::RegStatus::Ok) return std::nullopt;
    return v;
  }

  static std::string StoreFile() { return platform::RegistryFilePath(kSettingsKeyPath); }

  // The order here matches saved_, index for index.
  static constexpr const char* kSavedVariables[] = {"XDG_CONFIG_HOME", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::string dir_;
  std::string systemLocaleFile_;
  const char* savedLocaleFile_ = nullptr;
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(SettingsTest, FreshRecordHasDefaultsAndTouchesNoDisk) {
  Settings s;
  // Building the record may read the store but must not create the configuration folder.
  EXPECT_FALSE(fs::exists(dir_ + "/config")) << "the constructor must only read";

  EXPECT_EQ(s.Locale, L"English");
  EXPECT_EQ(s.partnerId, -1);
  EXPECT_TRUE(s.partnerCode.empty());
  EXPECT_TRUE(s.innolan.empty());
  EXPECT_EQ(s.darkTheme, 0);
  EXPECT_EQ(s.darkToobar, 1);
  EXPECT_EQ(s.colorTheme, 0);
  EXPECT_EQ(s.themeName, L"BrindlewaxNew");
  EXPECT_EQ(s.lastUpdate, 0);
  // Every one of the blocked-promotion slots starts at zero.
  for (int32_t id : s.blockedPromos) ASSERT_EQ(id, 0);
  EXPECT_EQ(s.canvasWidth, 1280);
  EXPECT_EQ(s.canvasHeight, 1024);
  EXPECT_EQ(s.interpolation, 5);
  EXPECT_EQ(s.jpegQuality, 90);
  EXPECT_EQ(s.xDpi, 100);
  EXPECT_EQ(s.yDpi, 100);
  EXPECT_EQ(s.tiffCompression, 1);
  EXPECT_EQ(s.pst_include_images, 1);
  EXPECT_EQ(s.pst_merge_single, 0);

  const LOGFONTW& f = s.watermarkFont;
  EXPECT_EQ(f.lfHeight, -19);
  EXPECT_EQ(f.lfWidth, 0);
  EXPECT_EQ(f.lfWeight, 400);
  EXPECT_EQ(f.lfItalic, 0);
  EXPECT_EQ(f.lfCharSet, 0);
  EXPECT_EQ(f.lfOutPrecision, 3);
  EXPECT_EQ(f.lfClipPrecision, 2);
  EXPECT_EQ(f.lfQuality, 1);
  EXPECT_EQ(f.lfPitchAndFamily, 0x22);
  EXPECT_EQ(std::wstring(f.lfFaceName), L"Arial");
  EXPECT_EQ(s.watermarkPointSize, 14);
  EXPECT_EQ(s.watermarkBackTransparency, 70);
  EXPECT_EQ(s.watermarkBackColor, 0xFFFFFFu);
  EXPECT_EQ(s.watermarkPosition, 4);
  EXPECT_EQ(s.watermarkColor, 0u);
  EXPECT_TRUE(s.watermarkText.empty());
  EXPECT_EQ(s.logoTransparency, 20);
  EXPECT_EQ(s.logoPosition, 6);
  EXPECT_EQ(s.logoOffsetX, 0);
}

// The watermark names must stay tied to the record's own blocks through copy
// and assignment (the watermark dialog restores a copy when cancelled).
TEST_F(SettingsTest, CopiesKeepTheirOwnWatermarkFields) {
  Settings original;
  original.watermarkText = L"before";
  original.logoPosition = 2;
  original.lastUpdate = 77;

  // Changing the copy's watermarkText must change the copy's own watermarkBlock.text and leave the
  // original alone; the same holds for logoPosition and logoBlock.
  Settings copy(original);
  copy.watermarkText = L"edited";
  copy.logoPosition = 5;
  EXPECT_EQ(original.watermarkText, L"before");
  EXPECT_EQ(copy.watermarkBlock.text, L"edited");
  EXPECT_EQ(copy.logoBlock.position, 5);
  EXPECT_EQ(copy.lastUpdate, 77);

  // After assignment the names must still reach the copy's blocks: editing copy.watermarkText
  // leaves original.watermarkBlock.text as it was.
  copy = original;
  EXPECT_EQ(copy.watermarkText, L"before");
  EXPECT_EQ(copy.logoPosition, 2);
  copy.watermarkText = L"again";
  EXPECT_EQ(original.watermarkBlock.text, L"before");
}

TEST_F(SettingsTest, SavedValuesComeBackInAFreshRecord) {
  // These values are planted before Load because Settings reads them but never writes them.
  Store(L"partnerCode", RegType::Sz, Sz(L"aff-7"));
  Store(L"partnerName", RegType::Sz, Sz(L"Partner GmbH"));
  Store(L"programShort", RegType::Sz, Sz(L"jqd"));
  Store(L"partnerCompaignInfo", RegType::Sz, Sz(std::wstring(639, L'c')));
  Store(L"innolan", RegType::Sz, Sz(L"german"));
  Store(L"partnerId", RegType::Dword, Dword(42));
  Store(L"partnerOff", RegType::Dword, Dword(15));
  {
    Settings s;
    s.Load();
    s.Locale = L"Français";
    s.disableUpdates = 1;
    s.onceMajorUpdate = 1;
    // Every byte differs, so a wrong byte order in the saved binary value would show.
    s.lastUpdate = 0x0123456789ABCDEFLL;  // every byte matters
    s.lastPDEAL = -2;
    s.blockedPromos[0] = 7;
    // Index 499 is the last of 500 entries; at 4 bytes each the value is 2000 bytes.
    s.blockedPromos[499] = -3;
    s.colorTheme = 1;
    s.darkTheme = 1;
    s.darkToobar = 0;
    s.disableAI = 1;
    s.themeName = L"Night";
    s.pst_format = 3;
    s.pst_export_mode = 1;
    s.pst_include_images = 0;
    s.pst_merge_single = 1;
    s.Save();
  }
  Settings r;
  r.Load();
  EXPECT_EQ(r.Locale, L"Français");
  // Partner strings are stored as UTF-16 but come back as narrow strings.
  EXPECT_EQ(r.partnerCode, "aff-7");
  EXPECT_EQ(r.partnerName, "Partner GmbH");
  EXPECT_EQ(r.programShort, "jqd");
  EXPECT_EQ(r.partnerCompaignInfo, std::string(639, 'c'));
  EXPECT_EQ(r.innolan, L"german");
  EXPECT_EQ(r.partnerId, 42);
  EXPECT_EQ(r.partnerOff, 15);
  EXPECT_EQ(r.disableUpdates, 1);
  EXPECT_EQ(r.onceMajorUpdate, 1);
  EXPECT_EQ(r.lastUpdate, 0x0123456789ABCDEFLL);
  EXPECT_EQ(r.lastPDEAL, -2);
  EXPECT_EQ(r.blockedPromos[0], 7);
  EXPECT_EQ(r.blockedPromos[1], 0);
  EXPECT_EQ(r.blockedPromos[499], -3);
  EXPECT_EQ(r.colorTheme, 1);
  EXPECT_EQ(r.darkTheme, 1);
  EXPECT_EQ(r.darkToobar, 0);
  EXPECT_EQ(r.disableAI, 1);
  EXPECT_EQ(r.themeName, L"Night");
  EXPECT_EQ(r.pst_format, 3);
  EXPECT_EQ(r.pst_export_mode, 1);
  EXPECT_EQ(r.pst_include_images, 0);
  EXPECT_EQ(r.pst_merge_single, 1);
  // The installer code follows Locale, here "Français" to "french", even though the stored innolan
  // is "german".
  EXPECT_EQ(r.GetInstallerLanguageCode(), L"french");

  // Save also writes the path of the running executable.
  ASSERT_TRUE(Stored(L"path"));
  EXPECT_EQ(Stored(L"path")->type, RegType::Sz);
  EXPECT_EQ(Stored(L"path")->data, Sz(platform::Utf8ToWide(platform::ExecutablePath())));
  EXPECT_EQ(Stored(L"lastUpdate")->type, RegType::Binary);
  EXPECT_EQ(Stored(L"lastUpdate")->data, Bytes({0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}));
  EXPECT_EQ(Stored(L"blockedPromos")->data.size(), 2000u);
  // Loaded-only values are never written back.
  EXPECT_EQ(Stored(L"partnerId")->data, Dword(42));
}

TEST_F(SettingsTest, FlagsAreReadAsTheWindowsProgramReadThem) {
  Store(L"disableUpdates", RegType::Dword, Dword(2));
  Store(L"onceMajorUpdate", RegType::Dword, Dword(2));
  Store(L"pst_include_images", RegType::Dword, Dword(2));
  Store(L"pst_merge_single", RegType::Dword, Dword(0xFFFFFFFF));
  Settings s;
  s.disableUpdates = 1;
  s.onceMajorUpdate = 1;
  s.pst_include_images = 0;
  s.Load();
  // Update flags count as on only when exactly 1, so the stored 2 reads as 0, overriding the
  // preset 1.
  EXPECT_EQ(s.disableUpdates, 0) << "only 1 switches updates off";
  EXPECT_EQ(s.onceMajorUpdate, 0);
  // PST flags count any non-zero value as on, even 0xFFFFFFFF.
  EXPECT_EQ(s.pst_include_images, 1) << "any value but 0 is on";
  EXPECT_EQ(s.pst_merge_single, 1);

  // Save writes the flags back normalised to 0 or 1.
  s.Save();
  EXPECT_EQ(Stored(L"disableUpdates")->data, Dword(0));
  EXPECT_EQ(Stored(L"pst_include_images")->data, Dword(1));
  EXPECT_EQ(Stored(L"pst_merge_single")->data, Dword(1));
}

TEST_F(SettingsTest, ThemeFlagsAreFourRecordBytes) {
  Settings s;
  s.Save();
  const std::optional<RegValue> dark = Stored(L"darkTheme");
  ASSERT_TRUE(dark);
  EXPECT_EQ(dark->type, RegType::Sz);
  // Each theme flag is saved as four consecutive record bytes starting at the flag: darkTheme,
  // darkToobar, colorTheme, one zero byte, then themeName as UTF-16LE. Defaults give 0,1,0,0 for
  // darkTheme, 1,0,0,'B' for darkToobar and 0,0,'B',0 for colorTheme.
  EXPECT_EQ(dark->data, Bytes({0, 1, 0, 0}));
  EXPECT_EQ(Stored(L"darkToobar")->data, Bytes({1, 0, 0, 'B'}));
  EXPECT_EQ(Stored(L"colorTheme")->data, Bytes({0, 0, 'B', 0}));

  Settings r;
  r.darkTheme = 9;
  r.darkToobar = 9;
  r.colorTheme = 9;
  // Load takes only the first byte of each value, so the preset 9s become 0, 1 and 0.
  r.Load();
  EXPECT_EQ(r.darkTheme, 0);
  EXPECT_EQ(r.darkToobar, 1);
  EXPECT_EQ(r.colorTheme, 0);

  // The theme name's first character goes in as UTF-16LE.
  r.themeName = L"\u0416ar";
  r.colorTheme = 1;
  r.Save();
  // With colorTheme 1 and a first character of U+0416, stored low byte first as 16 04, the three
  // windows shift accordingly.
  EXPECT_EQ(Stored(L"colorTheme")->data, Bytes({1, 0, 0x16, 0x04}));
  EXPECT_EQ(Stored(L"darkToobar")->data, Bytes({1, 1, 0, 0x16}));
  EXPECT_EQ(Stored(L"darkTheme")->data, Bytes({0, 1, 1, 0}));
}

TEST_F(SettingsTest, OnceMajorUpdateIsSavedFromItsOwnField) {
  Store(L"onceMajorUpdate", RegType::Dword, Dword(1));
  Settings s;
  s.Load();
  s.disableUpdates = 0;
  // onceMajorUpdate keeps its loaded 1 through a Save even while disableUpdates is 0.
  s.Save();
  EXPECT_EQ(Stored(L"onceMajorUpdate")->data, Dword(1));
  s.onceMajorUpdate = 0;
  s.disableUpdates = 1;
  s.Save();
  // Clearing onceMajorUpdate and setting disableUpdates save each from its own field.
  EXPECT_EQ(Stored(L"onceMajorUpdate")->data, Dword(0));
  EXPECT_EQ(Stored(L"disableUpdates")->data, Dword(1));
}

TEST_F(SettingsTest, TextsLongerThanTheirBufferAreNotRead) {
  struct Case {
    size_t length;
    bool read;
  };
  // 49 characters plus the NUL are 50 code units and are read; 50 or more are skipped and the
  // default stays.
  for (const Case& c : {Case{49, true}, Case{50, false}, Case{60, false}}) {
    const std::wstring text(c.length, L'x');
    Store(L"Locale", RegType::Sz, Sz(text));
    Store(L"themeName", RegType::Sz, Sz(text));
    Settings s;
    s.Load();
    EXPECT_EQ(s.Locale, c.read ? text : L"English") << c.length;
    EXPECT_EQ(s.themeName, c.read ? text : L"BrindlewaxNew") << c.length;
  }
}

TEST_F(SettingsTest, ValuesOfAnotherTypeOrSizeAreIgnored) {
  // Each bad value below has the wrong type or size for its field; Load must leave the field as
  // preset.
  Store(L"Locale", RegType::Dword, Dword(1));
  Store(L"disableUpdates", RegType::Sz, Sz(L"1"));
  Store(L"partnerId", RegType::Dword, std::string(8, '\1'));
  Store(L"lastUpdate", RegType::Binary, Dword(99));
  Store(L"lastPDEAL", RegType::Qword, std::string(8, '\1'));
  // 1999 bytes, one short of the 2000 the 500 entries need, so the whole array is kept.
  Store(L"blockedPromos", RegType::Binary, std::string(1999, '\1'));
  Store(L"darkToobar", RegType::Binary, Bytes({0, 0, 0, 0}));
  // Six bytes are too many, while the two-byte darkTheme value below is accepted.
  Store(L"colorTheme", RegType::Sz, Bytes({1, 0, 0, 0, 0, 0}));  // 6 bytes: too large
  Store(L"themeName", RegType::ExpandSz, Sz(L"Other"));
  Store(L"pst_format", RegType::Binary, Dword(4));
  // Good values among them are still read.
  Store(L"onceMajorUpdate", RegType::Dword, Dword(1));
  Store(L"pst_export_mode", RegType::Dword, Dword(1));
  // A two-byte string value is enough for a theme flag: its first byte, 1, is read.
  Store(L"darkTheme", RegType::Sz, Bytes({1, 0}));

  Settings s;
  s.Locale = L"Deutsch";
  s.partnerId = 5;
  s.lastUpdate = 11;
  s.lastPDEAL = 12;
  s.blockedPromos[3] = 13;
  s.pst_format = 2;
  s.Load();
  EXPECT_EQ(s.Locale, L"Deutsch");
  EXPECT_EQ(s.disableUpdates, 0);
  EXPECT_EQ(s.partnerId, 5);
  EXPECT_EQ(s.lastUpdate, 11);
  EXPECT_EQ(s.lastPDEAL, 12);
  EXPECT_EQ(s.blockedPromos[3], 13);
  // The rejected array leaves untouched slots at their construction value of zero.
  EXPECT_EQ(s.blockedPromos[0], 0);
  EXPECT_EQ(s.darkToobar, 1);
  EXPECT_EQ(s.colorTheme, 0);
  EXPECT_EQ(s.themeName, L"BrindlewaxNew");
  EXPECT_EQ(s.pst_format, 2);
  EXPECT_EQ(s.onceMajorUpdate, 1);
  EXPECT_EQ(s.pst_export_mode, 1);
  EXPECT_EQ(s.darkTheme, 1);
}

TEST_F(SettingsTest, DamagedStoreIsKeptAsideAndDefaultsApply) {
  const std::string file = StoreFile();
  fs::create_directories(fs::path(file).parent_path());
  const std::string garbage = "this is not a settings store\n\x01\x02";
  // Garbage bytes where the store file belongs, written before any record is built.
  std::ofstream(file, std::ios::binary) << garbage;

  Settings s;
  s.Load();
  EXPECT_EQ(s.Locale, L"English");
  EXPECT_EQ(s.pst_include_images, 1);
  EXPECT_EQ(s.lastUpdate, 0);

  std::vector<std::string> aside;
  // Looks for a file in the store's folder holding exactly the garbage, which proves it was moved
  // aside under another name rather than deleted or overwritten.
  for (const auto& entry : fs::directory_iterator(fs::path(file).parent_path())) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (content == garbage) aside.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_NE(fs::path(file).filename().string(), aside[0]);

  s.pst_format = 4;
  // After the damaged file is set aside, Save writes a fresh store that Load reads back.
  s.Save();
  Settings r;
  r.Load();
  EXPECT_EQ(r.pst_format, 4);
  EXPECT_EQ(r.darkToobar, 1);
}

// Two instances saving at once: one records version checks, the other a PST
// option. Neither may put back the other's old value.
TEST_F(SettingsTest, TwoProcessesSavingAtOnceLoseNeither) {
  {
    Settings first;
    first.Load();
    // A first Save creates the store, so both children load an existing one.
    first.Save();
  }
  constexpr int kRounds = 40;
  // A pipe serves as a start gate: each child blocks in read until every write end is closed, then
  // gets end-of-file and starts.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  auto child = [&](bool updater) {
    const pid_t pid = fork();
    // The parent returns the pid; a failed fork also returns, with -1, which the ASSERT_GT checks
    // catch.
    if (pid != 0) return pid;
    // The child closes its inherited write end; otherwise its own open copy would keep read from
    // ever returning.
    close(go[1]);
    char c;
    (void)read(go[0], &c, 1);
    Settings s;
    s.Load();
    for (int i = 1; i <= kRounds; ++i) {
      {
        // Each process changes only its own field, under the settings mutex, and then saves. The
        // checks at the end require Save to keep the other process's newer value instead of
        // writing back the one this record loaded.
        std::lock_guard lock(SettingsBase::Mutex());
        if (updater) {
          s.lastUpdate = 1'700'000'000 + i;
        } else {
          s.pst_format = i;
        }
      }
      s.Save();
    }
    // _exit ends the child without running the test framework's exit handlers or the fixture's
    // cleanup a second time.
    _exit(0);
  };
  const pid_t a = child(true);
  const pid_t b = child(false);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  close(go[0]);
  close(go[1]);  // both start now
  for (pid_t pid : {a, b}) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  Settings r;
  r.Load();
  // Both final values must be those of the last round of each process.
  EXPECT_EQ(r.lastUpdate, 1'700'000'000 + kRounds);
  EXPECT_EQ(r.pst_format, kRounds);
}

TEST_F(SettingsTest, FirstRunChoosesTheLanguageAgain) {
  Settings s;  // built under LANG=C
  EXPECT_EQ(s.Locale, L"English");
  // The language variable changes after construction; Load must choose again because no store
  // exists yet.
  setenv("LANG", "de_DE.UTF-8", 1);
  ASSERT_FALSE(fs::exists(StoreFile()));
  s.Load();
  EXPECT_EQ(s.Locale, L"Deutsch");
  EXPECT_FALSE(fs::exists(StoreFile())) << "loading writes nothing";

  // With a store present, even one without "Locale", the choice is not redone.
  Store(L"pst_format", RegType::Dword, Dword(1));
  setenv("LANG", "C", 1);
  Settings again;
  setenv("LANG", "de_DE.UTF-8", 1);
  again.Load();
  // Built under LANG=C, the record keeps English although LANG now names German, since Load does
  // not choose again.
  EXPECT_EQ(again.Locale, L"English");
}

TEST_F(SettingsTest, StoredInstallerLanguageWinsOverTheEnvironment) {
  setenv("LANG", "de_DE.UTF-8", 1);
  Store(L"innolan", RegType::Sz, Sz(L"french"));
  Settings s;
  // The stored installer name is used while building the record and outranks the German
  // environment.
  EXPECT_EQ(s.Locale, L"Français");
  EXPECT_TRUE(s.innolan.empty()) << "the record starts without an installer name until Load";
  EXPECT_EQ(s.GetInstallerLanguageCode(), L"french");
  s.Locale = L"Klingon";
  s.innolan = L"klingon";
  // An unknown Locale leaves the installer code to come from the innolan field.
  EXPECT_EQ(s.GetInstallerLanguageCode(), L"klingon");
}

struct ChoiceCase {
  const char* name;
  const wchar_t* innolan;
  uint16_t systemLangId;
  uint16_t userLangId;
  const wchar_t* country;
  // The cases run through the choice rows in order: a known installer name decides first;
  // otherwise the first row matching the system id, user id or country wins. Country codes are
  // compared as given, so "SV" picks the row that lists it while "SE" picks none.
  const wchar_t* expected;  // nullptr: Locale unchanged
};

TEST(SettingsLanguageChoice, FollowsTheRowsInOrder) {
  const ChoiceCase cases[] = {
      {"installer name decides", L"german", 0x11, 0x11, L"JP", L"Deutsch"},
      {"unknown installer name falls through", L"klingon", 0x0C, 0, L"", L"Français"},
      {"Japanese system in Germany", L"", 0x11, 0, L"DE", L"Deutsch"},
      {"Korean in Korea matches nothing", L"", 0x12, 0x12, L"KR", nullptr},
      {"French system in Germany", L"", 0x0C, 0x0C, L"DE", L"Deutsch"},
      {"English system in Germany", L"", 0x09, 0, L"DE", L"English"},
      {"user language alone", L"", 0, 0x16, L"", L"Português"},
      {"SV is El Salvador", L"", 0, 0, L"SV", L"Svenska"},
      {"Swedish in Sweden matches nothing", L"", 0x1D, 0x1D, L"SE", nullptr},
      {"country of a row without id", L"", 0, 0, L"TW", L"繁體中文"},
      {"nothing known", L"", 0, 0, L"", nullptr},
  };
  for (const ChoiceCase& c : cases) {
    const wchar_t* got = SettingsBase::ChooseLanguage(c.innolan, c.systemLangId, c.userLangId, c.country);
    if (c.expected == nullptr) {
      EXPECT_EQ(got, nullptr) << c.name;
    } else {
      ASSERT_NE(got, nullptr) << c.name;
      EXPECT_EQ(std::wstring(got), c.expected) << c.name;
    }
  }
}

TEST_F(SettingsTest, LanguageComesFromTheLocaleEnvironment) {
  struct Case {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    uint16_t userLangId;
    const wchar_t* country;
  };
  const Case cases[] = {
      {nullptr, nullptr, "de_DE.UTF-8", 0x07, L"DE"},
      {"C.UTF-8", nullptr, "de_DE", 0, L""},
      {"", "pt_BR", "de_DE", 0x16, L"BR"},
      {"sr_RS@latin", nullptr, nullptr, 0, L"RS"},
      {"fr", nullptr, "POSIX", 0x0C, L""},
      {nullptr, nullptr, nullptr, 0, L""},
  };
  auto set = [](const char* name, const char* value) {
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  };
  // The user language comes from the first non-empty of LC_ALL, LC_MESSAGES and LANG. "C",
  // "C.UTF-8" and "POSIX" name no language, and the country is the part after '_', ending at '.'
  // or '@'.
  for (const Case& c : cases) {
    set("LC_ALL", c.lcAll);
    set("LC_MESSAGES", c.lcMessages);
    set("LANG", c.lang);
    const SettingsBase::SystemLanguage got = SettingsBase::QuerySystemLanguage(systemLocaleFile_.c_str());
    // The system locale file does not exist yet, so the system id is always 0 here.
    EXPECT_EQ(got.systemLangId, 0) << "no system locale file";
    EXPECT_EQ(got.userLangId, c.userLangId) << (c.lang ? c.lang : "-");
    EXPECT_EQ(got.country, c.country) << (c.lang ? c.lang : "-");
  }

  // In the file, comments, blank lines, an "export" prefix and quotes are handled, and the
  // LANGUAGE line does not affect the system id.
  std::ofstream(systemLocaleFile_) << "# generated\n\nexport LANG=\"ja_JP.UTF-8\"\nLANGUAGE=en\n";
  EXPECT_EQ(SettingsBase::QuerySystemLanguage(systemLocaleFile_.c_str()).systemLangId, 0x11);
  // An LC_MESSAGES line in the file outranks its LANG line, so nl_NL gives 0x13 rather than the
  // English id.
  std::ofstream(systemLocaleFile_) << "LANG=en_US.UTF-8\nLC_MESSAGES='nl_NL'\n";
  EXPECT_EQ(SettingsBase::QuerySystemLanguage(systemLocaleFile_.c_str()).systemLangId, 0x13);
}

}  // namespace

}  // namespace app
