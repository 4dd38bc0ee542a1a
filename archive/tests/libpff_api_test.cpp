/*
 * Tests the dynamic binding to libpff. They cover loading by system name or from a folder, which
 * function slots get filled, the order in which candidate files are tried and the error text of
 * each failure, and opening archives through the wide-path entry points. They also cover the log
 * line for each file handed to the system library, and recovery from a fault inside that library.
 * The binding keeps the loaded library and returns it on later loads, so each test unloads before
 * and after. The fault test runs in a forked child that the parent watches with a deadline.
 */
#include "archive/internal/libpff_api.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "archive/internal/libpff_handles.h"
#include "archive/internal/seh_guard.h"
#include "enginecore/engine_log.h"
#include "enginecore/engine_utils.h"
#include "platform/fault_guard.h"
#include "platform/tests/test_support.h"
#include "platform/text.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

const std::string kFixtures = TOVRIN_FIXTURE_DIR;

std::string MakeTemp() { return testsupport::MakeTempFolder("pffapi"); }

// The binding's paths and libpff's wide entry points take wide strings.
std::wstring W(const std::string& s) { return platform::Utf8ToWide(s); }

// The system library's real file, as the dynamic linker finds it.
std::string SystemLibpffFile() {
  // Unloads first so the load really searches rather than returning a stored path. It unloads
  // again afterwards so the caller starts clean, and it returns empty when no system library
  // loads.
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
  // The stale values show that a successful load overwrites both outputs: the error becomes empty
  // and the path is set.
  std::wstring path = L"stale";
  std::string error = "stale";
  ASSERT_TRUE(LoadLibpffFrom(L"", kLibpffSystemName, path, error)) << error;
  EXPECT_EQ(error, "");
  EXPECT_NE(path.find(L"libpff.so.1"), std::wstring::npos) << platform::WideToUtf8(path);
  const LibpffApi& api = GetLibpffApi();
  // Every slot here must be bound for a load to count as successful.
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
  // The copy has a name with non-ASCII characters, so the wide entry points are exercised beyond
  // plain ASCII.
  const std::string copy = base + "/Post f\xc3\xbcr J\xc3\xb6rg.pst";
  fs::copy_file(kFixtures + "/pstsdk__sample1.pst", copy);

  libpff_error_t* err = nullptr;
  // Each call's error is passed to ReleaseLibpffError before `err` is reused by the next call.
  EXPECT_EQ(api.libpff_check_file_signature_wide(W(copy).c_str(), &err), 1);
  ReleaseLibpffError(&err);
  EXPECT_EQ(api.libpff_check_file_signature_wide(W(kFixtures + "/SOURCES.md").c_str(), &err), 0);
  ReleaseLibpffError(&err);

  libpff_file_t* file = nullptr;
  ASSERT_EQ(api.libpff_file_initialize(&file, &err), 1);
  ReleaseLibpffError(&err);
  // The read access flags come from the library itself, not from a constant.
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
  // The root item is freed, then the file is closed, then its handle is freed.
  api.libpff_file_close(file, &err);
  ReleaseLibpffError(&err);
  api.libpff_file_free(&file, &err);
  ReleaseLibpffError(&err);

  // A missing file fails and its error prints.
  ASSERT_EQ(api.libpff_file_initialize(&file, &err), 1);
  // A failed open returns -1 and must leave an error object, which prints into a zeroed 256-byte
  // buffer with a positive count.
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
  // With an empty system name, only the folder's candidates can be tried. The loop shows that a
  // refusal repeats with the same text and leaves the initialize slot null.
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
  // The system library's real file is copied into folders to serve as a usable candidate.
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
  // Without unloading, the next load would return this path at once.
  UnloadLibpff();

  // A copy beside the program wins over tools/, even when it is unusable.
  fs::copy_file(TOVRIN_FAKE_MISSING_EXPORT_LIB, base + "/libpff.so");
  // Passing the system name as well does not help: the search stops at the first candidate it
  // finds.
  EXPECT_FALSE(LoadLibpffFrom(W(base), kLibpffSystemName, path, error));
  EXPECT_EQ(error, kLibpffMissingExports);

  // A file that is no library.
  fs::remove(base + "/libpff.so");
  // A file that exists but is not a library gives a different error from a library that lacks
  // exports.
  std::ofstream(base + "/libpff.so") << "not a library";
  EXPECT_FALSE(LoadLibpffFrom(W(base), kLibpffSystemName, path, error));
  EXPECT_EQ(error, kLibpffLoadFailed);

  // Nothing anywhere.
  const std::string empty = MakeTemp();
  EXPECT_FALSE(LoadLibpffFrom(W(empty), "libpff-nonexistent.so.9", path, error));
  EXPECT_EQ(error, kLibpffNotFound);
}

// A function-local static lets the sink, a plain function, reach the lines. The test clears it
// before use.
std::vector<std::wstring>& LoggedLines() {
  static std::vector<std::wstring> lines;
  return lines;
}

// Ignores the first argument and keeps only the line text.
void KeepLine(const std::wstring&, const std::wstring& line) { LoggedLines().push_back(line); }

// The build puts our reader beside the program and the tests, so the binding
// loads it first; what it does not read, it reads through the system's
// libpff, and the binding logs each such file once.
TEST_F(LibpffLoad, OurReaderIsFoundFirstAndEachHandoverIsLogged) {
  std::wstring path;
  std::string error;
  ASSERT_TRUE(LoadLibpff(path, error)) << error;
  // The bare name "libpff.so" marks the build's copy, not the system's versioned file.
  EXPECT_EQ(fs::path(path).filename(), "libpff.so") << platform::WideToUtf8(path);
  // Debian's build lacks this export; ours has every slot.
  EXPECT_NE(GetLibpffApi().libpff_item_get_parent_identifier, nullptr);

  LoggedLines().clear();
  SetLogSink(KeepLine);
  const std::string damaged = kFixtures + "/damaged__libyal-outlook-hierarchy.pst";
  for (const std::string& file : {kFixtures + "/pstsdk__sample1.pst", damaged}) {
    LibpffFile pst;
    ASSERT_TRUE(pst.Initialize());
    EXPECT_TRUE(pst.Open(W(file).c_str())) << file;
  }
  LibpffFile refused;
  ASSERT_TRUE(refused.Initialize());
  std::string printed;
  // A refused open also fills `printed` with the error text.
  EXPECT_FALSE(refused.Open(W(kFixtures + "/pstreader__truncated-in-header.bin").c_str(), &printed));
  EXPECT_NE(printed, "");
  // The sink is removed before checking, so nothing logged later lands in the vector.
  SetLogSink(nullptr);

  // Only the damaged file is handed over. The intact sample and the refused file must not add a
  // handover line.
  int handovers = 0;
  for (const auto& line : LoggedLines()) {
    if (line.find(W(kLibpffHandoverEvent)) == std::wstring::npos) continue;
    ++handovers;
    EXPECT_NE(line.find(W(damaged)), std::wstring::npos) << platform::WideToUtf8(line);
  }
  EXPECT_EQ(handovers, 1);
}

// Our reader takes one lock around its calls into the system's libpff. A
// fault in there (the system's library meeting damaged data) must fail that
// call and leave the lock free: the next call, from this thread or another,
// goes through. Run in a child process, so that a lock left held shows as a
// hang the parent ends, and the stand-in library stays the child's.
TEST_F(LibpffLoad, AFaultInTheSystemLibraryFailsTheCallAndLeavesOurReadersLockFree) {
  const std::string dir = MakeTemp();
  const std::string file = dir + "/not-ours.pst";
  // A file our reader refuses, so that it hands it to the system's library.
  std::ofstream(file, std::ios::binary) << "!BDN" << std::string(1000, '\x5A');
  // Each step in the child exits with its own code: 10 load failed, 11 no setter export, 12 open
  // failed, 13 first call did not fail, 14 a later call did not fail, 15 too few faults counted.
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // Installed in the child only, so its faults become failed calls instead of ending the
    // process.
    platform::InstallFaultGuardHandler();
    std::wstring path;
    std::string error;
    if (!LoadLibpffFrom(GetExeFolder(), kLibpffSystemName, path, error)) _exit(10);
    // RTLD_NOLOAD only returns a handle to the library already loaded. It loads nothing new.
    void* reader = dlopen(platform::WideToUtf8(path).c_str(), RTLD_NOW | RTLD_NOLOAD);
    void* setter = reader == nullptr ? nullptr : dlsym(reader, "tamberlyn_pff_set_fallback_library");
    if (setter == nullptr) _exit(11);  // not our reader
    void (*setFallback)(const char*) = nullptr;
    // Copying the bytes turns dlsym's object pointer into a function pointer without a cast
    // between the two.
    std::memcpy(&setFallback, &setter, sizeof setter);
    // The fallback is set before the file is opened.
    setFallback(TOVRIN_FAULTING_LIBPFF);
    LibpffFile pst;
    if (!pst.Initialize() || !pst.Open(W(file).c_str())) _exit(12);
    // A baseline, so only faults from the calls below are counted.
    const uint32_t faultsBefore = GetStructuredExceptionCount();
    auto rootFolder = [&pst] {
      libpff_item_t* root = nullptr;
      libpff_error_t* failure = nullptr;
      // Each call frees its own error, so repeated failures leave nothing behind.
      const int r = GetLibpffApi().libpff_file_get_root_folder(pst.get(), &root, &failure);
      if (failure != nullptr) GetLibpffApi().libpff_error_free(&failure);
      return r;
    };
    if (rootFolder() != -1) _exit(13);
    int onAnotherThread = 0;
    // If the first fault left the lock held, this thread blocks and the join never returns. The
    // parent's deadline catches that.
    std::thread([&] { onAnotherThread = rootFolder(); }).join();
    if (onAnotherThread != -1 || rootFolder() != -1) _exit(14);
    // Three calls each fault once, so the count must rise by at least three.
    if (GetStructuredExceptionCount() < faultsBefore + 3) _exit(15);
    _exit(0);
  }
  int status = 0;
  // The child is polled every 20 ms with WNOHANG, for at most 30 seconds.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      // The child is killed and reaped before failing, so no stray process remains.
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      FAIL() << "a call after the fault never came back: the reader's lock stayed held";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // An exit by signal means the fault ended the child instead of failing the call.
  ASSERT_TRUE(WIFEXITED(status)) << "the fault was not caught";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tovrin
