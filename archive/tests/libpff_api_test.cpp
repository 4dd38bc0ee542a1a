#include "archive/internal/libpff_api.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/internal/libpff_handles.h"
#include "archive/tests/fake_libpff.h"
#include "enginecore/engine_utils.h"
#include "platform/tests/test_support.h"
#include "platform/text.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

const std::string kFixtures = TOVRIN_FIXTURE_DIR;

std::string MakeTemp() { return testsupport::MakeTempFolder("pffapi"); }

std::wstring W(const std::string& s) { return platform::Utf8ToWide(s); }

// The system library's real file, as the dynamic linker finds it.
std::string SystemLibpffFile() {
  UnloadLibpff();
  std::wstring path;
  std::string error;
  if (!LoadLibpffFrom(L"", kLibpffSystemName, path, error)) return {};
  UnloadLibpff();
  return platform::WideToUtf8(path);
}

class LibpffLoad : public ::testing::Test {
 protected:
  void SetUp() override { UnloadLibpff(); }
  void TearDown() override { UnloadLibpff(); }
};

TEST_F(LibpffLoad, SystemLibraryBindsWithAdaptersAndEmptyOptionalSlots) {
  std::wstring path = L"stale";
  std::string error = "stale";
  ASSERT_TRUE(LoadLibpffFrom(L"", kLibpffSystemName, path, error)) << error;
  EXPECT_EQ(error, "");
  EXPECT_NE(path.find(L"libpff.so.1"), std::wstring::npos) << platform::WideToUtf8(path);
  const LibpffApi& api = GetLibpffApi();
  const void* required[] = {
      reinterpret_cast<const void*>(api.libpff_file_initialize),
      reinterpret_cast<const void*>(api.libpff_file_free),
      reinterpret_cast<const void*>(api.libpff_file_open_wide),
      reinterpret_cast<const void*>(api.libpff_file_close),
      reinterpret_cast<const void*>(api.libpff_file_get_root_folder),
      reinterpret_cast<const void*>(api.libpff_item_free),
      reinterpret_cast<const void*>(api.libpff_item_get_type),
      reinterpret_cast<const void*>(api.libpff_folder_get_utf8_name_size),
      reinterpret_cast<const void*>(api.libpff_folder_get_utf8_name),
      reinterpret_cast<const void*>(api.libpff_folder_get_number_of_sub_folders),
      reinterpret_cast<const void*>(api.libpff_folder_get_sub_folder),
      reinterpret_cast<const void*>(api.libpff_folder_get_number_of_sub_messages),
      reinterpret_cast<const void*>(api.libpff_folder_get_sub_message),
      reinterpret_cast<const void*>(api.libpff_message_get_entry_value_utf8_string_size),
      reinterpret_cast<const void*>(api.libpff_message_get_entry_value_utf8_string),
      reinterpret_cast<const void*>(api.libpff_message_get_html_body_size),
      reinterpret_cast<const void*>(api.libpff_message_get_html_body),
      reinterpret_cast<const void*>(api.libpff_message_get_plain_text_body_size),
      reinterpret_cast<const void*>(api.libpff_message_get_plain_text_body),
      reinterpret_cast<const void*>(api.libpff_item_get_entry_value_32bit),
      reinterpret_cast<const void*>(api.libpff_error_free),
      reinterpret_cast<const void*>(api.libpff_get_access_flags_read),
  };
  for (const void* entry : required) EXPECT_NE(entry, nullptr);
  // Debian's 20180714 build lacks these three; their callers fall back.
  EXPECT_EQ(api.libpff_item_get_parent_identifier, nullptr);
  EXPECT_EQ(api.libpff_file_get_number_of_zero_filled_blocks, nullptr);
  EXPECT_EQ(api.libpff_file_get_recovery_scan_progress, nullptr);
  // A sample of the optional entries it has.
  EXPECT_NE(api.libpff_check_file_signature_wide, nullptr);
  EXPECT_NE(api.libpff_error_sprint, nullptr);
  EXPECT_NE(api.libpff_file_recover_items, nullptr);
  EXPECT_NE(api.libpff_attachment_get_item, nullptr);
  EXPECT_NE(api.libpff_file_get_ascii_codepage, nullptr);

  // A second load returns the stored path at once.
  std::wstring again;
  EXPECT_TRUE(LoadLibpffFrom(L"", kLibpffSystemName, again, error));
  EXPECT_EQ(again, path);
}

TEST_F(LibpffLoad, WideAdaptersOpenARealArchiveUnderANonAsciiName) {
  std::wstring path;
  std::string error;
  ASSERT_TRUE(LoadLibpff(path, error)) << error;
  const LibpffApi& api = GetLibpffApi();
  const std::string base = MakeTemp();
  const std::string copy = base + "/Post f\xc3\xbcr J\xc3\xb6rg.pst";
  fs::copy_file(kFixtures + "/pstsdk__sample1.pst", copy);

  libpff_error_t* err = nullptr;
  EXPECT_EQ(api.libpff_check_file_signature_wide(W(copy).c_str(), &err), 1);
  ReleaseLibpffError(&err);
  EXPECT_EQ(api.libpff_check_file_signature_wide(W(kFixtures + "/SOURCES.md").c_str(), &err), 0);
  ReleaseLibpffError(&err);

  libpff_file_t* file = nullptr;
  ASSERT_EQ(api.libpff_file_initialize(&file, &err), 1);
  ReleaseLibpffError(&err);
  ASSERT_EQ(api.libpff_file_open_wide(file, W(copy).c_str(), api.libpff_get_access_flags_read(), &err), 1);
  ReleaseLibpffError(&err);
  libpff_item_t* root = nullptr;
  EXPECT_EQ(api.libpff_file_get_root_folder(file, &root, &err), 1);
  ReleaseLibpffError(&err);
  int folders = 0;
  EXPECT_EQ(api.libpff_folder_get_number_of_sub_folders(root, &folders, &err), 1);
  ReleaseLibpffError(&err);
  EXPECT_GT(folders, 0);
  FreeLibpffItem(root);
  api.libpff_file_close(file, &err);
  ReleaseLibpffError(&err);
  api.libpff_file_free(&file, &err);
  ReleaseLibpffError(&err);

  // A missing file fails and its error prints.
  ASSERT_EQ(api.libpff_file_initialize(&file, &err), 1);
  EXPECT_EQ(api.libpff_file_open_wide(file, W(base + "/missing.pst").c_str(), api.libpff_get_access_flags_read(), &err),
            -1);
  ASSERT_NE(err, nullptr);
  char text[256] = {};
  EXPECT_GT(api.libpff_error_sprint(err, text, sizeof text), 0);
  ReleaseLibpffError(&err);
  api.libpff_file_free(&file, &err);
  ReleaseLibpffError(&err);
}

TEST_F(LibpffLoad, ALibraryWithoutARequiredExportIsRefusedEveryTime) {
  const std::string base = MakeTemp();
  fs::copy_file(TOVRIN_FAKE_MISSING_EXPORT_LIB, base + "/libpff.so");
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::wstring path = L"stale";
    std::string error;
    EXPECT_FALSE(LoadLibpffFrom(W(base), "", path, error));
    EXPECT_EQ(error, kLibpffMissingExports);
    EXPECT_EQ(GetLibpffApi().libpff_file_initialize, nullptr);
  }
}

TEST_F(LibpffLoad, CandidateOrderAndFailures) {
  const std::string real = SystemLibpffFile();
  ASSERT_FALSE(real.empty());
  const std::string base = MakeTemp();
  std::wstring path;
  std::string error;

  // Only in tools/: found there.
  fs::create_directories(base + "/tools");
  fs::copy_file(real, base + "/tools/libpff.so");
  ASSERT_TRUE(LoadLibpffFrom(W(base), "", path, error)) << error;
  EXPECT_EQ(path, W(base + "/tools/libpff.so"));
  UnloadLibpff();

  // A copy beside the program wins over tools/, even when it is unusable.
  fs::copy_file(TOVRIN_FAKE_MISSING_EXPORT_LIB, base + "/libpff.so");
  EXPECT_FALSE(LoadLibpffFrom(W(base), kLibpffSystemName, path, error));
  EXPECT_EQ(error, kLibpffMissingExports);

  // A file that is no library.
  fs::remove(base + "/libpff.so");
  std::ofstream(base + "/libpff.so") << "not a library";
  EXPECT_FALSE(LoadLibpffFrom(W(base), kLibpffSystemName, path, error));
  EXPECT_EQ(error, kLibpffLoadFailed);

  // Nothing anywhere.
  const std::string empty = MakeTemp();
  EXPECT_FALSE(LoadLibpffFrom(W(empty), "libpff-nonexistent.so.9", path, error));
  EXPECT_EQ(error, kLibpffNotFound);
}

TEST_F(LibpffLoad, AnInstalledTableCountsAsLoaded) {
  testing::FakeLibpff fake;
  fake.Install();
  std::wstring path;
  std::string error;
  EXPECT_TRUE(LoadLibpff(path, error));
  EXPECT_EQ(path, L"fake:libpff.so");
  EXPECT_NE(GetLibpffApi().libpff_file_initialize, nullptr);
  UnloadLibpff();
  EXPECT_EQ(GetLibpffApi().libpff_file_initialize, nullptr);
}

}  // namespace
}  // namespace tovrin
