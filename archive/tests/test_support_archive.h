// Test support shared by the archive engine's tests: the readable fixtures,
// FILETIME values from Unix seconds, and (from enginecore) the engine log's
// lines kept while a test captures them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/pstwrite/pst_writer_launcher.h"
#include "archive/pstwrite/spent_folders.h"
#include "archive/pstwrite/work_folder.h"
#include "enginecore/engine_folders.h"
#include "enginecore/tests/captured_log.h"
#include "platform/path_text.h"
#include "platform/tests/test_support.h"

namespace tovrin::testing {

// The fixtures libpff can read (PST and OST, Unicode and ANSI); the others
// are damaged on purpose.
inline const std::vector<std::string> kReadableFixtures = {
    "libyal-testdata__outlook.pst",       "ruby-msg__200_recipients.pst",     "ruby-msg__attachAndInline.pst",
    "ruby-msg__msgInMsg.pst",             "pstsdk__sample1.pst",              "pstsdk__sample2.pst",
    "pstsdk__submessage.pst",             "pstsdk__test_ansi.pst",            "pstsdk__test_unicode.pst",
    "java-libpst__dist-list.pst",         "java-libpst__passworded.pst",      "go-pst__32-bit.pst",
    "tika__testPST_variousBodyTypes.pst", "tika__testPST_2014.pst",           "aspose__SampleOstFile.ost",
    "aspose__Chunks_Test_part1.pst",      "aspose__PersonalStorageFile1.pst", "outlook-pst-rs__Empty.pst",
};

// Our pst_writer and its empty seed as the build puts them beside the
// tests; both empty when the writer is not built (the tests that need it
// skip with kWriterNotBuilt).
struct BuiltWriter {
  std::wstring writer;
  std::wstring seed;
  bool found() const { return !writer.empty() && !seed.empty(); }
};
inline BuiltWriter FindBuiltWriter() {
  const std::wstring bin = GetExeFolder() + L"/../bin";
  return {FindPstWriterExeFrom(bin), FindSeedPstFrom(bin)};
}
inline constexpr char kWriterNotBuilt[] = "tools/pst_writer is not built";

// Whether nothing of a conversion's work folder is left in the engine's
// temporary folder, under its own name or moved aside for deletion, once
// the process's deleter has deleted what it was handed.
inline bool NoWorkFolderLeft() {
  SpentFolderDeleter::Process().WaitIdle();
  // The folder's own name, without its trailing '/': its spent form starts so.
  const std::string name = StripTrailingSeparators(kWorkFolderName);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(platform::NarrowPath(GetEngineTempBase()), error)) {
    if (entry.path().filename().string().rfind(name, 0) == 0) return false;
  }
  return true;
}

// A temporary folder a conversion may run in (as TMPDIR): the process's
// deleter may still be deleting a run's work folder inside it on its own
// thread, and a removal racing it gives up half-way, so the folder waits
// for the deleter before it goes.
class EngineTempFolder : public testsupport::TempFolder {
 public:
  using testsupport::TempFolder::TempFolder;
  ~EngineTempFolder() { SpentFolderDeleter::Process().WaitIdle(); }
  EngineTempFolder(const EngineTempFolder&) = delete;
  EngineTempFolder& operator=(const EngineTempFolder&) = delete;
};

// An EngineTempFolder that is TMPDIR while it lives, so that the engine's
// temporary files (a conversion's work folder among them) go below it; when
// it goes, the folder before is TMPDIR again, and then this one is removed.
class TmpdirFolder : public EngineTempFolder {
 public:
  explicit TmpdirFolder(const std::string& prefix) : EngineTempFolder(prefix), tmpdir_("TMPDIR", path()) {}

 private:
  testsupport::ScopedEnv tmpdir_;
};

// FILETIME (100 ns ticks since 1601-01-01 UTC) of a UTC second plus `ticks`.
constexpr uint64_t FileTimeOf(uint64_t unixSeconds, uint64_t ticks = 0) {
  return (unixSeconds + 11644473600ULL) * 10000000ULL + ticks;
}

}  // namespace tovrin::testing
