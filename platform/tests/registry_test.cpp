/*
 * Exercises RegistryKey, which keeps Windows-style registry values in per-key text files under
 * XDG_CONFIG_HOME. The fixture gives each test a private configuration folder and sends
 * diagnostics into a shared list, so tests can check which files appear and which diagnostics
 * fire. Tests cover how key paths map to files, byte-exact round trips of every value type, the
 * text format, buffer-size rules and typed reads. They also cover setting damaged files aside,
 * failed writes that must leave the file unchanged, and writers in separate processes and threads
 * that must not lose values.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/diagnostics.h"
#include "platform/path_text.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Key used by every test after the mapping test; its store file is the one StoreFile() names.
constexpr wchar_t kKey[] = L"Software\\brindlewax\\JQD";

// Each int is narrowed to char, so values up to 0xff give the raw byte, and embedded zeros are
// kept where a string literal would stop at them.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// Whole file as raw bytes; a missing file reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the whole file; the temporary stream closes, and so flushes, at the end of the
// statement.
void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// Function-local static, so the list exists before the first test and the sink can append to it
// from any thread.
std::vector<std::pair<std::string, std::string>>& Diagnostics() {
  static std::vector<std::pair<std::string, std::string>> lines;
  return lines;
}
// Guards the list, because writes from several threads may report diagnostics at once.
std::mutex g_diagnosticsMutex;

// Installed as the diagnostic sink in SetUp; stores each report as a (key, message) pair for the
// tests to compare.
void RecordDiagnostic(const std::string& key, const std::string& message) {
  std::lock_guard<std::mutex> lock(g_diagnosticsMutex);
  Diagnostics().emplace_back(key, message);
}

// Every test gets its own configuration folder, so stores never leak between
// tests and never touch the harness's shared folder.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset and falls back to /tmp.
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/registry-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the new folder's name.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    config_ = pattern;
    // Stores resolve under XDG_CONFIG_HOME, as the mapping test's expected paths show, so this
    // sends every store into the private folder.
    ASSERT_EQ(setenv("XDG_CONFIG_HOME", config_.c_str(), 1), 0);
    // Cleared before the sink is installed so each test counts only its own reports.
    Diagnostics().clear();
    SetDiagnosticSink(&RecordDiagnostic);
  }
  void TearDown() override {
    // Sink removed first so nothing reports into the list after the test ends.
    SetDiagnosticSink(nullptr);
    std::error_code ec;
    // Gives the owner full rights back in case a test left the store folder read-only, since
    // remove_all could otherwise fail on the files inside. The error_code overloads keep teardown
    // from throwing when the folder was never made.
    fs::permissions(StoreFolder(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(config_, ec);
  }

  std::string StoreFile() const { return config_ + "/brindlewax/JQD.reg"; }
  std::string StoreFolder() const { return config_ + "/brindlewax"; }

  // Files beside the store whose names start with "JQD.reg.damaged-".
  std::vector<std::string> AsideFiles() const {
    std::vector<std::string> found;
    // directory_iterator throws when the folder is missing, so call this only after the store
    // folder exists.
    for (const auto& entry : fs::directory_iterator(StoreFolder())) {
      const std::string name = entry.path().filename().string();
      // rfind from position 0 only matches at the start, making this a prefix test.
      if (name.rfind("JQD.reg.damaged-", 0) == 0) found.push_back(entry.path().string());
    }
    return found;
  }

  std::vector<std::string> FolderNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(StoreFolder())) names.push_back(entry.path().filename().string());
    // Sorted because directory iteration order is unspecified.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string config_;
};

TEST_F(RegistryTest, KeyPathsMapToStoreFiles) {
  const struct {
    std::wstring key;
    std::string file;  // relative to the configuration folder; empty when refused
  } cases[] = {
      {L"Software\\brindlewax\\JQD", "brindlewax/JQD.reg"},
      {L"SOFTWARE\\brindlewax\\JQD", "brindlewax/JQD.reg"},
      {L"brindlewax\\JQD", "brindlewax/JQD.reg"},
      {L"Software\\a\\b\\c", "a/b/c.reg"},
      {L"Software\\Pr\u00e9f\u00e9rences", "Pr\xc3\xa9" "f\xc3\xa9rences.reg"},
      {L"", ""},
      {L"Software", ""},
      {L"Software\\", ""},
      {L"Software\\a\\\\b", ""},
      {L"Software\\..\\b", ""},
      {L"Software\\a\\.", ""},
      {L"Software\\a/b", ""},
      {std::wstring(L"Software\\a\0b", 12), ""},
  };
  // Accepted keys drop an optional leading Software component in any letter case, turn backslashes
  // into folders and encode non-ASCII as UTF-8. Refused ones cover an empty or bare key, empty,
  // dot and dot-dot components, a forward slash, and an embedded NUL, which the length-12
  // constructor keeps.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "case for " << c.file);
    const std::string expected = c.file.empty() ? "" : config_ + "/" + c.file;
    EXPECT_EQ(RegistryFilePath(c.key), expected);
    if (c.file.empty()) {
      // A refused key must not open even when creation is allowed.
      EXPECT_EQ(RegistryKey::Open(c.key, true), nullptr);
    }
  }
}

TEST_F(RegistryTest, OpenCreatesFolderButFileOnlyWithFirstWrite) {
  // Without create, a missing store yields no key and creates nothing.
  EXPECT_EQ(RegistryKey::Open(kKey, false), nullptr);
  EXPECT_FALSE(fs::exists(StoreFolder()));

  bool created = false;
  auto key = RegistryKey::Open(kKey, true, &created);
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(created);
  EXPECT_EQ(key->FilePath(), StoreFile());
  EXPECT_TRUE(fs::is_directory(StoreFolder()));
  // Open with create makes only the folder; the file waits for the first value.
  EXPECT_FALSE(fs::exists(StoreFile()));
  EXPECT_EQ(RegistryKey::Open(kKey, false), nullptr) << "a key with no values has no file yet";

  // The first write creates both the store and its lock file, each readable and writable by the
  // owner alone.
  ASSERT_TRUE(key->SetDword(L"width", 1280));
  struct stat st {};
  ASSERT_EQ(stat(StoreFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((StoreFile() + ".lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto again = RegistryKey::Open(kKey, false, &created);
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(created);
  EXPECT_EQ(again->QueryDword(L"width"), 1280u);
  // Only the store and its lock remain, so nothing used on the way to the final file is left
  // behind.
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"JQD.reg", "JQD.reg.lock"})) << "no temporary file left";
}

TEST_F(RegistryTest, EveryTypeRoundTripsByteForByte) {
  std::string allBytes;
  // i * 7 wraps modulo 256 when narrowed, and 7 is odd, so every 256 consecutive steps hit all 256
  // byte values.
  for (int i = 0; i < 2000; ++i) allBytes += static_cast<char>(i * 7);
  const std::wstring awkward = L"say \"hi\" C:\\dir\\ line\nnext\ttab\r\x01\x7f\u0085 caf\u00e9 \u65e5\u672c \U0001F600";
  const struct {
    std::wstring name;
    RegType type;
    std::string data;
  } cases[] = {
      {L"Locale", RegType::Sz, Bytes({'E', 0, 'n', 0, 0, 0})},
      {L"awkward", RegType::Sz, ""},  // filled in below from `awkward`
      {L"emptyText", RegType::Sz, Bytes({0, 0})},
      {L"darkTheme", RegType::Sz, Bytes({0x00, 0x01, 0x00, 0x00})},
      {L"colorTheme", RegType::Sz, Bytes({0x01, 0x00, 0x42, 0x00})},  // no terminator
      {L"darkToobar", RegType::Sz, Bytes({0x01, 0x00, 0x00, 0x42})},
      {L"oddSz", RegType::Sz, Bytes({'a', 0, 0})},
      {L"twoTerminators", RegType::Sz, Bytes({'a', 0, 0, 0, 0, 0})},
      {L"loneSurrogate", RegType::Sz, Bytes({0x00, 0xD8, 0, 0})},
      {L"noDataSz", RegType::Sz, ""},
      {L"expand", RegType::ExpandSz, Bytes({'%', 0, 'H', 0, '%', 0, 0, 0})},
      {L"multi", RegType::MultiSz, Bytes({'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0})},
      {L"disableUpdates", RegType::Dword, Bytes({1, 0, 0, 0})},
      {L"maxDword", RegType::Dword, Bytes({0xff, 0xff, 0xff, 0xff})},
      {L"shortDword", RegType::Dword, Bytes({1, 2, 3})},
      {L"lastUpdate", RegType::Qword, Bytes({0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x81})},
      {L"longQword", RegType::Qword, Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9})},
      {L"blockedPromos", RegType::Binary, allBytes},
      {L"emptyBinary", RegType::Binary, ""},
      {L"none", RegType::None, Bytes({0xde, 0xad})},
      {L"bigEndianDword", static_cast<RegType>(5), Bytes({0, 0, 0, 1})},
      {L"highType", static_cast<RegType>(0xffffffffu), Bytes({7})},
      {L"", RegType::Dword, Bytes({9, 0, 0, 0})},  // the key's default value
      {L"name \"with\" \\ and\nnewline \u00e9", RegType::Dword, Bytes({2, 0, 0, 0})},
  };
  {
    auto key = RegistryKey::Open(kKey, true);
    ASSERT_NE(key, nullptr);
    // Several Sz cases hold bytes that are not well-formed text (no terminator, odd length, a lone
    // surrogate), and Set must store them unchanged.
    for (const auto& c : cases) {
      if (c.name == L"awkward") {
        ASSERT_TRUE(key->SetString(c.name, awkward));
      } else {
        ASSERT_TRUE(key->Set(c.name, c.type, c.data));
      }
    }
  }
  // The writing key went out of scope with the block above, so every read comes from a fresh load
  // of the file.
  auto key = RegistryKey::Open(kKey, false);
  ASSERT_NE(key, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "value " << testing::PrintToString(c.name));
    RegValue v;
    // A limit of 1 << 20 bytes is large enough for every case, so no read ends in MoreData.
    ASSERT_EQ(key->Query(c.name, 1 << 20, &v), RegStatus::Ok);
    EXPECT_EQ(static_cast<uint32_t>(v.type), static_cast<uint32_t>(c.type));
    if (c.name == L"awkward") {
      EXPECT_EQ(key->QueryString(c.name, 1 << 20), awkward);
    } else {
      EXPECT_EQ(v.data, c.data);
    }
  }
  EXPECT_EQ(key->QueryDword(L"disableUpdates"), 1u);
  // Little-endian: the first byte 0x88 is the lowest and the last, 0x81, the highest, giving
  // 0x8122334455667788.
  EXPECT_EQ(key->QueryQword(L"lastUpdate"), 0x8122334455667788ull);
  // The data holds the UTF-16LE units 'E' and 'n' and a NUL terminator, which the read drops.
  EXPECT_EQ(key->QueryString(L"Locale", 100), L"En");
  // A raw flag value reads as text up to its first NUL unit, as on Windows.
  EXPECT_EQ(key->QueryString(L"darkTheme", 100), L"\u0100");
  // A folder whose name is not UTF-8 comes back byte for byte.
  const std::wstring folder = platform::WidenPath("/home/a/Ausgabe \xE2\x9C\x93 \xE5\x87\xBA\xE5\x8A\x9B \xE9t\xE9");
  // Each Open makes a new key object, so the path is written and read through separate loads.
  ASSERT_TRUE(RegistryKey::Open(kKey, true)->SetPath(L"LastDir", folder));
  EXPECT_EQ(RegistryKey::Open(kKey, false)->QueryPath(L"LastDir", 1 << 20), folder);
}

TEST_F(RegistryTest, OverwriteKeepsOneValueAndDeleteRemovesIt) {
  auto key = RegistryKey::Open(kKey, true);
  ASSERT_NE(key, nullptr);
  ASSERT_TRUE(key->SetDword(L"width", 1));
  // A later Set of another type replaces the value, so the dword read below is refused.
  ASSERT_TRUE(key->SetString(L"width", L"now text"));
  ASSERT_TRUE(key->SetDword(L"height", 2));
  EXPECT_EQ(key->QueryDword(L"width"), std::nullopt);
  EXPECT_EQ(key->QueryString(L"width", 100), L"now text");

  ASSERT_TRUE(key->Delete(L"width"));
  // Deleting a name that is absent still succeeds.
  EXPECT_TRUE(key->Delete(L"never-there"));
  RegValue v;
  EXPECT_EQ(key->Query(L"width", 100, &v), RegStatus::NotFound);

  auto reopened = RegistryKey::Open(kKey, false);
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(reopened->Query(L"width", 100, &v), RegStatus::NotFound);
  EXPECT_EQ(reopened->QueryDword(L"height"), 2u);
  // After the delete the name is gone from the file text too, not only hidden.
  EXPECT_EQ(ReadFile(StoreFile()).find("width"), std::string::npos);
}

TEST_F(RegistryTest, BufferSizeDecidesMoreData) {
  auto key = RegistryKey::Open(kKey, true);
  ASSERT_NE(key, nullptr);
  // 49 characters plus the NUL terminator take 50 UTF-16 units, exactly 100 bytes; 50 characters
  // need 102.
  const std::wstring fits(49, L'x');
  const std::wstring tooLong(50, L'y');
  ASSERT_TRUE(key->SetString(L"fits", fits));
  ASSERT_TRUE(key->SetString(L"tooLong", tooLong));

  RegValue v;
  v.type = RegType::Binary;
  v.data = "untouched";
  // On MoreData the output value keeps its earlier type and data.
  EXPECT_EQ(key->Query(L"tooLong", 100, &v), RegStatus::MoreData);
  EXPECT_EQ(v.type, RegType::Binary);
  EXPECT_EQ(v.data, "untouched") << "nothing read on MoreData";
  EXPECT_EQ(key->QueryString(L"tooLong", 100), std::nullopt);
  // QueryString's limit counts bytes like Query's, so 102 fits the 50 characters and their
  // terminator.
  EXPECT_EQ(key->QueryString(L"tooLong", 102), tooLong);

  ASSERT_EQ(key->Query(L"fits", 100, &v), RegStatus::Ok);
  EXPECT_EQ(v.type, RegType::Sz);
  // The returned data includes the terminator: 98 bytes of text plus 2 of NUL.
  EXPECT_EQ(v.data.size(), 100u);
  EXPECT_EQ(key->QueryString(L"fits", 100), fits);
  // A null output still reports whether the value exists and fits.
  EXPECT_EQ(key->Query(L"fits", 100, nullptr), RegStatus::Ok);
  EXPECT_EQ(key->Query(L"absent", 100, &v), RegStatus::NotFound);
}

TEST_F(RegistryTest, TypedReadsRefuseOtherTypesAndSizes) {
  auto key = RegistryKey::Open(kKey, true);
  ASSERT_NE(key, nullptr);
  ASSERT_TRUE(key->SetQword(L"q", 5));
  ASSERT_TRUE(key->SetDword(L"d", 5));
  ASSERT_TRUE(key->Set(L"d3", RegType::Dword, Bytes({1, 0, 0})));
  ASSERT_TRUE(key->Set(L"q4", RegType::Qword, Bytes({1, 0, 0, 0})));
  ASSERT_TRUE(key->SetBinary(L"b4", Bytes({1, 0, 0, 0})));
  ASSERT_TRUE(key->SetBinary(L"b8", std::string(8, '\1')));
  ASSERT_TRUE(key->SetString(L"s", L"5"));

  // Typed reads need both the right type and the exact width, 4 bytes for a dword and 8 for a
  // qword; a binary of the right size is still refused.
  EXPECT_EQ(key->QueryDword(L"d"), 5u);
  EXPECT_EQ(key->QueryQword(L"q"), 5u);
  for (const wchar_t* name : {L"q", L"d3", L"q4", L"b4", L"s", L"absent"}) {
    EXPECT_EQ(key->QueryDword(name), std::nullopt) << testing::PrintToString(std::wstring(name));
  }
  for (const wchar_t* name : {L"d", L"q4", L"b8", L"s", L"absent"}) {
    EXPECT_EQ(key->QueryQword(name), std::nullopt) << testing::PrintToString(std::wstring(name));
  }
  for (const wchar_t* name : {L"d", L"b4", L"absent"}) {
    EXPECT_EQ(key->QueryString(name, 100), std::nullopt) << testing::PrintToString(std::wstring(name));
  }
}

TEST_F(RegistryTest, FileReadsAsDocumentedText) {
  auto key = RegistryKey::Open(kKey, true);
  ASSERT_NE(key, nullptr);
  ASSERT_TRUE(key->SetString(L"Locale", L"English"));
  ASSERT_TRUE(key->SetDword(L"disableUpdates", 0));
  ASSERT_TRUE(key->SetQword(L"lastUpdate", 0x65a0bc80));
  ASSERT_TRUE(key->SetBinary(L"blockedPromos", Bytes({0, 1, 0xab})));
  // Raw flag bytes: text form only where writing that text back gives the same bytes.
  ASSERT_TRUE(key->Set(L"darkTheme", RegType::Sz, Bytes({0, 1, 0, 0})));
  ASSERT_TRUE(key->Set(L"colorTheme", RegType::Sz, Bytes({0, 0, 0x42, 0})));
  ASSERT_TRUE(key->SetBinary(L"empty", ""));
  ASSERT_TRUE(key->SetString(L"LastDir", L"C:\\a \"b\"\n\u00e9"));

  // The comparison starts after the first line, whatever the header comment says.
  const std::string text = ReadFile(StoreFile());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text[0], ';') << "header comment first";
  // Values appear in the order they were set, one line each as quoted name, =, type and data:
  // dwords as 8 hex digits, qwords as 16, other data as hex(type) with comma-separated bytes.
  // darkTheme's bytes are one unit and a terminator, so they read back as text; colorTheme starts
  // with a NUL unit, so text would lose the 0x42 and it stays hex. Quoted text escapes backslash,
  // quote and newline and writes other characters as raw UTF-8.
  EXPECT_EQ(text.substr(text.find('\n') + 1),
            "\"Locale\"=sz:\"English\"\n"
            "\"disableUpdates\"=dword:00000000\n"
            "\"lastUpdate\"=qword:0000000065a0bc80\n"
            "\"blockedPromos\"=hex(3):00,01,ab\n"
            "\"darkTheme\"=sz:\"\xc4\x80\"\n"
            "\"colorTheme\"=hex(1):00,00,42,00\n"
            "\"empty\"=hex(3):\n"
            "\"LastDir\"=sz:\"C:\\\\a \\\"b\\\"\\n\xc3\xa9\"\n");
}

TEST_F(RegistryTest, HandEditedFileIsRead) {
  // No key has been opened yet, so the file is read exactly as written here.
  fs::create_directories(StoreFolder());
  WriteFile(StoreFile(),
            "; edited by hand\n"
            "\n"
            "  \t\n"
            "\"Locale\"=sz:\"Fran\xc3\xa7\\u00e7\\x41\"\n"
            "\"width\"=dword:DEADbeef\n"
            "\"raw\"=hex(0011):01,FF\n");
  auto key = RegistryKey::Open(kKey, false);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->QueryString(L"Locale", 100), L"Fran\u00e7\u00e7A");
  EXPECT_EQ(key->QueryDword(L"width"), 0xdeadbeefu);
  RegValue v;
  ASSERT_EQ(key->Query(L"raw", 100, &v), RegStatus::Ok);
  EXPECT_EQ(v.type, RegType::Qword);
  EXPECT_EQ(v.data, Bytes({1, 0xff}));
  // A valid hand-edited file reports no diagnostic.
  EXPECT_TRUE(Diagnostics().empty());
}

TEST_F(RegistryTest, DamagedFileIsKeptAsideAndKeyStartsEmpty) {
  const std::string valid = "; header\n\"width\"=dword:00000005\n";
  const struct {
    const char* what;
    std::string content;
  } cases[] = {
      {"garbage line", valid + "garbage\n"},
      {"binary", std::string("\x7f" "ELF\0\0\x01\x02\n\xff\xfe", 11)},
      {"cut mid-line", valid + "\"h\"=hex(3):00,01"},
      {"last line without newline", "\"width\"=dword:00000005"},
      {"cut inside quotes", valid + "\"h\"=sz:\"abc"},
      {"bad escape", valid + "\"h\"=sz:\"a\\q\"\n"},
      {"invalid UTF-8", valid + "\"h\"=sz:\"\xc3\x28\"\n"},
      {"raw control character", valid + "\"h\"=sz:\"a\tb\"\n"},
      {"short dword", valid + "\"h\"=dword:0000001\n"},
      {"odd hex digits", valid + "\"h\"=hex(3):0,01\n"},
      {"type too large", valid + "\"h\"=hex(4294967296):00\n"},
      {"repeated name", valid + "\"width\"=dword:00000006\n"},
      {"spaces around =", "\"width\" = dword:00000005\n"},
      {"NUL byte", std::string("\"width\"=dword:0000\0" "005\n", 23)},
  };
  // Each case breaks one rule of the format: every line ends in a newline, names are unique, there
  // are no spaces around =, dwords have exactly 8 digits, hex bytes have 2, type numbers fit 32
  // bits, and quoted text has valid UTF-8, known escapes and no raw control characters. The NUL
  // case uses the length constructor so the NUL stays in.
  fs::create_directories(StoreFolder());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Rebuilding the folder each round leaves only the one set-aside copy this round makes.
    fs::remove_all(StoreFolder());
    fs::create_directories(StoreFolder());
    Diagnostics().clear();
    WriteFile(StoreFile(), c.content);

    // A damaged file still opens, even without create; the key starts empty instead of failing.
    auto key = RegistryKey::Open(kKey, false);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->QueryDword(L"width"), std::nullopt) << "defaults apply";
    EXPECT_FALSE(fs::exists(StoreFile()));
    const std::vector<std::string> aside = AsideFiles();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ReadFile(aside[0]), c.content);
    const std::string suffix = aside[0].substr(StoreFile().size());
    // Only the length of the stamp is checked, not its digits.
    EXPECT_EQ(suffix.size(), std::string(".damaged-YYYYMMDD-HHMMSS").size()) << suffix;
    ASSERT_EQ(Diagnostics().size(), 1u);
    EXPECT_EQ(Diagnostics()[0].first, "settings.store.damaged");
    EXPECT_EQ(Diagnostics()[0].second, "file=" + StoreFile() + " kept=" + aside[0]);

    // A write after recovery creates a fresh file, and reopening it must neither set anything
    // aside again nor report again.
    ASSERT_TRUE(key->SetDword(L"height", 7));
    auto fresh = RegistryKey::Open(kKey, false);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->QueryDword(L"height"), 7u);
    EXPECT_EQ(AsideFiles(), aside);
    EXPECT_EQ(Diagnostics().size(), 1u);
  }
}

TEST_F(RegistryTest, OversizedFileCountsAsDamaged) {
  fs::create_directories(StoreFolder());
  {
    std::ofstream out(StoreFile(), std::ios::binary);
    // Each comment line is 1024 bytes, so 16 * 1024 + 1 lines make 16 MiB plus 1024 bytes, just
    // past the size the reader accepts.
    const std::string comment = ";" + std::string(1022, 'c') + "\n";
    for (int i = 0; i < 16 * 1024 + 1; ++i) out << comment;
  }
  auto key = RegistryKey::Open(kKey, false);
  ASSERT_NE(key, nullptr);
  // Even a file of valid comment lines is set aside once it is too large.
  EXPECT_FALSE(fs::exists(StoreFile()));
  EXPECT_EQ(AsideFiles().size(), 1u);
  EXPECT_EQ(Diagnostics().size(), 1u);
}

TEST_F(RegistryTest, RepeatedDamageNeverOverwritesAnEarlierCopy) {
  fs::create_directories(StoreFolder());
  // The three copies may be set aside within the same second, so each still needs its own name.
  for (const char* content : {"first damage\n", "second damage\n", "third damage\n"}) {
    WriteFile(StoreFile(), content);
    ASSERT_NE(RegistryKey::Open(kKey, false), nullptr);
  }
  std::vector<std::string> kept;
  for (const std::string& path : AsideFiles()) kept.push_back(ReadFile(path));
  // Sorted because the aside names, and so their listing order, are not known in advance.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"first damage\n", "second damage\n", "third damage\n"}));
}

TEST_F(RegistryTest, WriteSetsAsideAFileDamagedAfterOpen) {
  auto key = RegistryKey::Open(kKey, true);
  ASSERT_NE(key, nullptr);
  ASSERT_TRUE(key->SetDword(L"width", 1));
  // Overwrites the store behind the open key with a line cut short.
  WriteFile(StoreFile(), "\"width\"=dword:00000001\n\"height\"=dwo");

  // The write loads the file anew, finds it damaged, sets it aside and starts from empty, so only
  // height survives.
  ASSERT_TRUE(key->SetDword(L"height", 2));
  EXPECT_EQ(key->QueryDword(L"width"), std::nullopt) << "the damaged file's values are gone";
  EXPECT_EQ(key->QueryDword(L"height"), 2u);
  ASSERT_EQ(AsideFiles().size(), 1u);
  EXPECT_EQ(ReadFile(AsideFiles()[0]), "\"width\"=dword:00000001\n\"height\"=dwo");
  ASSERT_EQ(Diagnostics().size(), 1u);
  auto reopened = RegistryKey::Open(kKey, false);
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(reopened->QueryDword(L"height"), 2u);
}

TEST_F(RegistryTest, FailedWriteLeavesStoreUnchanged) {
  auto key = RegistryKey::Open(kKey, true);
  ASSERT_NE(key, nullptr);
  ASSERT_TRUE(key->SetDword(L"width", 1));
  const std::string before = ReadFile(StoreFile());

  // The text form triples binary data: this would outgrow the readable size.
  EXPECT_FALSE(key->SetBinary(L"huge", std::string(6u << 20, '\x5a')));
  // 6u << 20 is 6 MiB, so its text would be about 18 MiB, over the 16 MiB the oversized test
  // refuses to read; the refused value changes neither the file nor the key.
  EXPECT_EQ(ReadFile(StoreFile()), before);
  EXPECT_EQ(key->QueryDword(L"width"), 1u);
  RegValue v;
  EXPECT_EQ(key->Query(L"huge", 100, &v), RegStatus::NotFound);

  // A write the system cuts short (a full disk, a quota): here a file size
  // limit, which binds root as well, and the signal it raises ignored so
  // that the write fails with EFBIG as it would on a full disk.
  {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write passes the limit.
    const auto previous = signal(SIGXFSZ, SIG_IGN);
    rlimit tight = saved;
    // 8 bytes is less than the existing file, so writing the new one fails partway.
    tight.rlim_cur = 8;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    const bool written = key->SetDword(L"width", 3);
    // Limit and signal are restored before any check, so later writes, including the test's own
    // output, are not cut off.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    signal(SIGXFSZ, previous);
    EXPECT_FALSE(written);
    EXPECT_EQ(ReadFile(StoreFile()), before);
    // No partly written file is left beside the store.
    EXPECT_EQ(FolderNames(), (std::vector<std::string>{"JQD.reg", "JQD.reg.lock"}));
    // The key's in-memory values keep the old width, matching the file.
    EXPECT_EQ(key->QueryDword(L"width"), 1u);
  }

  // A folder the user may not write to; root ignores folder permissions.
  if (geteuid() != 0) {
    // Read and execute only: files there can be opened, but none can be created.
    ASSERT_EQ(chmod(StoreFolder().c_str(), 0500), 0);
    EXPECT_FALSE(key->SetDword(L"width", 2));
    // Restored at once so the checks and TearDown see a writable folder.
    ASSERT_EQ(chmod(StoreFolder().c_str(), 0700), 0);
    EXPECT_EQ(ReadFile(StoreFile()), before);
    EXPECT_EQ(FolderNames(), (std::vector<std::string>{"JQD.reg", "JQD.reg.lock"}));
  }
}

TEST_F(RegistryTest, ConcurrentProcessesLoseNoValue) {
  constexpr int kPerWriter = 200;
  // Each writer opens its own key and counts failed writes; a missing key counts as one failure.
  auto writeValues = [](const char* prefix) {
    auto key = RegistryKey::Open(kKey, true);
    int failures = key ? 0 : 1;
    for (int i = 0; key && i < kPerWriter; ++i) {
      // Only the first character of prefix is used, giving names c0 to c199 or p0 to p199.
      const std::wstring name = std::wstring(prefix, prefix + 1) + std::to_wstring(i);
      if (!key->SetDword(name, static_cast<uint32_t>(i))) ++failures;
    }
    return failures;
  };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves with _exit, skipping gtest teardown and static destructors, and reports
  // through its exit status.
  if (child == 0) _exit(writeValues("c") == 0 ? 0 : 1);
  const int parentFailures = writeValues("p");
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(parentFailures, 0);

  auto key = RegistryKey::Open(kKey, false);
  ASSERT_NE(key, nullptr);
  // Every value from both writers must be present, so each write merged with the other writer's
  // earlier ones instead of replacing them.
  for (const wchar_t* prefix : {L"c", L"p"}) {
    for (int i = 0; i < kPerWriter; ++i) {
      const std::wstring name = prefix + std::to_wstring(i);
      EXPECT_EQ(key->QueryDword(name), static_cast<uint32_t>(i)) << testing::PrintToString(name);
    }
  }
  // No aside file means no load ever saw a half-written store.
  EXPECT_TRUE(AsideFiles().empty());
}

TEST_F(RegistryTest, ConcurrentThreadsWithOwnKeysLoseNoValue) {
  constexpr int kPerWriter = 100;
  // One counter per thread, so the threads share no variable.
  int failures[2] = {0, 0};
  auto writeValues = [&](int writer) {
    // Each thread has its own key object; only the store file is shared.
    auto key = RegistryKey::Open(kKey, true);
    if (!key) {
      failures[writer] = 1;
      return;
    }
    for (int i = 0; i < kPerWriter; ++i) {
      if (!key->SetDword(std::to_wstring(writer) + L"-" + std::to_wstring(i), 1)) ++failures[writer];
    }
  };
  std::thread a(writeValues, 0);
  std::thread b(writeValues, 1);
  a.join();
  b.join();
  EXPECT_EQ(failures[0] + failures[1], 0);

  auto key = RegistryKey::Open(kKey, false);
  ASSERT_NE(key, nullptr);
  for (int writer = 0; writer < 2; ++writer) {
    for (int i = 0; i < kPerWriter; ++i) {
      EXPECT_EQ(key->QueryDword(std::to_wstring(writer) + L"-" + std::to_wstring(i)), 1u);
    }
  }
}

}  // namespace
}  // namespace platform
