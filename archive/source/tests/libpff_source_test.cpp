// The libpff source's loading of the library and its calls into it: a
// library that cannot serve is refused with the reason, every time; a real
// archive reads under any file name; a fault in libpff fails that read, is
// counted and logged once, and leaves no lock held, on this thread or
// another.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/source/seh_guard.h"
#include "archive/source/libpff_source.h"
#include "archive/source/tests/engine_log_lines.h"
#include "enginecore/engine_log.h"
#include "platform/fault_guard.h"
#include "platform/tests/test_support.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

TEST(LibpffSource, ALibraryThatCannotServeIsRefusedWithItsReasonEveryTime) {
  const std::string dir = testsupport::MakeTempFolder("libpff_load");
  const std::string archive = std::string(PST_FIXTURES_DIR) + "/pstsdk__sample1.pst";
  const std::string missingExports = dir + "/missing-exports.so";
  fs::copy_file(TOVRIN_FAKE_MISSING_EXPORT_LIB, missingExports);
  const std::string noLibrary = dir + "/not-a-library.so";
  std::ofstream(noLibrary) << "not a library";
  struct Case {
    std::string library;
    const char* expected;
  };
  const Case cases[] = {
      {dir + "/nowhere.so", kLibpffNotFound},
      {"libpff-that-is-not-there.so.9", kLibpffNotFound},
      {noLibrary, kLibpffLoadFailed},
      {missingExports, kLibpffMissingExports},
  };
  for (const Case& c : cases) {
    // Not kept as refused: the second attempt loads again and says the same.
    for (int attempt = 0; attempt < 2; ++attempt) {
      std::string error;
      EXPECT_EQ(OpenLibpffSource(archive, error, c.library), nullptr) << c.library;
      EXPECT_EQ(error, c.expected) << c.library << ", attempt " << attempt;
      EXPECT_TRUE(IsLibpffLoadError(error));
    }
  }
  // A library missing only what an optional feature needs still opens
  // archives (this stand-in lacks the error texts and everything beyond the
  // walk).
  std::string error;
  EXPECT_NE(OpenLibpffSource(archive, error, TOVRIN_FAULTING_LIBPFF), nullptr) << error;
  fs::remove_all(dir);
}

// The engine's libpff is the first of its candidates that exists: beside
// the program, then in its tools/ folder, then the system's. Each case is a
// program folder of its own, with copies of the system's library (copies,
// not links: the loader knows a linked file as the one it already has).
TEST(LibpffSource, TheLibraryBesideTheProgramThenInToolsIsChosenAndKept) {
  std::string systemPath, error;
  ASSERT_TRUE(LibpffBinding({kSystemLibpffName}).Load(systemPath, error)) << error;
  EXPECT_EQ(systemPath.front(), '/') << systemPath;

  const testsupport::TempFolder root("libpff_candidates");
  EXPECT_EQ(LibpffCandidates(root.path()),
            (std::vector<std::string>{root / "libpff.so", root / "tools/libpff.so", kSystemLibpffName}));
  enum Put { kNothing, kLibrary, kNotALibrary, kMissingExports };
  struct Case {
    const char* name;
    Put beside, inTools;
    const char* chosen;  // below the program folder; null: fails
    const char* error;
  };
  const Case cases[] = {
      {"nowhere", kNothing, kNothing, nullptr, kLibpffNotFound},
      {"tools", kNothing, kLibrary, "/tools/libpff.so", ""},
      {"both", kLibrary, kLibrary, "/libpff.so", ""},
      // The first that exists is the one loaded, or nothing is.
      {"broken", kNotALibrary, kLibrary, nullptr, kLibpffLoadFailed},
      {"incomplete", kNothing, kMissingExports, nullptr, kLibpffMissingExports},
  };
  const std::string archive = std::string(PST_FIXTURES_DIR) + "/pstsdk__sample1.pst";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string program = root / c.name;
    fs::create_directories(program + "/tools");
    for (const auto& [put, file] : {std::pair{c.beside, program + "/libpff.so"}, {c.inTools, program + "/tools/libpff.so"}}) {
      if (put == kLibrary) fs::copy_file(systemPath, file);
      if (put == kNotALibrary) std::ofstream(file) << "not a library";
      if (put == kMissingExports) fs::copy_file(TOVRIN_FAKE_MISSING_EXPORT_LIB, file);
    }
    LibpffBinding binding(LibpffCandidates(program, /*withSystem=*/false));
    std::string loaded;
    if (c.chosen == nullptr) {
      // A failure is not kept: each attempt tries again and says why.
      for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(binding.Load(loaded, error));
        EXPECT_EQ(error, c.error) << "attempt " << attempt;
      }
      continue;
    }
    ASSERT_TRUE(binding.Load(loaded, error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(loaded, program + c.chosen);
    EXPECT_NE(OpenLibpffSource(archive, error, loaded), nullptr) << error;
    // A success is kept: with the files gone, nothing is looked for again.
    fs::remove(program + "/libpff.so");
    fs::remove(program + "/tools/libpff.so");
    std::string again;
    EXPECT_TRUE(binding.Load(again, error)) << error;
    EXPECT_EQ(again, loaded);
  }
}

// Debian's libpff reads a real archive under a name that is not ASCII;
// what its build lacks (the parent identifier, the scan's progress,
// zero-filled blocks) fails those reads alone.
TEST(LibpffSource, ARealArchiveReadsUnderANonAsciiName) {
  const std::string dir = testsupport::MakeTempFolder("libpff_name");
  const std::string copy = dir + "/Post f\xc3\xbcr J\xc3\xb6rg.pst";
  fs::copy_file(std::string(PST_FIXTURES_DIR) + "/pstsdk__sample1.pst", copy);
  std::string error;
  ArchiveSourcePtr source = OpenLibpffSource(copy, error);
  ASSERT_NE(source, nullptr) << error;
  SourceItemPtr root;
  ASSERT_EQ(source->RootFolder(root), Got::kValue) << source->error();
  int folders = 0;
  EXPECT_EQ(root->Count(SourceItem::List::kSubFolders, folders), Got::kValue);
  EXPECT_GT(folders, 0);
  uint32_t parent = 0;
  EXPECT_EQ(root->ParentIdentifier(parent), Got::kFailed);
  uint64_t scanned = 0, total = 0, zeroFilled = 0;
  EXPECT_EQ(source->ScanProgress(scanned, total), Got::kFailed);
  EXPECT_EQ(source->ZeroFilledBlocks(zeroFilled), Got::kFailed);
  EXPECT_NE(source->error().find("not available"), std::string::npos) << source->error();

  // A file that is not there fails with libpff's own text.
  EXPECT_EQ(OpenLibpffSource(dir + "/missing.pst", error), nullptr);
  EXPECT_NE(error.find("libpff_file_open"), std::string::npos) << error;
  fs::remove_all(dir);
}

// Items asked for by identifier, many of them (a file whose damaged
// messages are read one by one), are the ones libpff's own look-up gives:
// the same item, type and subject, and items outside the folder tree too.
TEST(LibpffSource, ManyItemsByIdentifierAreTheItemsLibpffFinds) {
  const std::string archive = std::string(PST_FIXTURES_DIR) + "/aspose__PersonalStorageFile1.pst";
  std::string error;
  ArchiveSourcePtr walked = OpenLibpffSource(archive, error);
  ASSERT_NE(walked, nullptr) << error;
  struct Seen {
    uint32_t id = 0;
    uint8_t type = 0;
    std::string subject;
  };
  auto describe = [](SourceItem& item) {
    Seen seen;
    item.Identifier(seen.id);
    item.Type(seen.type);
    item.String(0, 0x0037, seen.subject);
    return seen;
  };
  // Every item under the root folder, in libpff's order, then the store
  // and the name map, which are not.
  std::vector<Seen> expected;
  std::vector<SourceItemPtr> pending;
  SourceItemPtr root;
  ASSERT_EQ(walked->RootFolder(root), Got::kValue);
  pending.push_back(std::move(root));
  while (!pending.empty()) {
    SourceItemPtr item = std::move(pending.back());
    pending.pop_back();
    int count = 0;
    if (item->Count(SourceItem::List::kSubItems, count) != Got::kValue) continue;
    for (int i = 0; i < count; ++i) {
      SourceItemPtr sub;
      ASSERT_EQ(item->Child(SourceItem::List::kSubItems, i, sub), Got::kValue);
      expected.push_back(describe(*sub));
      pending.push_back(std::move(sub));
    }
  }
  ASSERT_GT(expected.size(), 40u);
  for (uint32_t id : {0x21u, 0x61u}) {
    SourceItemPtr item;
    ASSERT_EQ(walked->ItemById(id, item), Got::kValue);
    expected.push_back(describe(*item));
  }

  ArchiveSourcePtr source = OpenLibpffSource(archive, error);
  ASSERT_NE(source, nullptr) << error;
  for (const Seen& want : expected) {
    SourceItemPtr item;
    ASSERT_EQ(source->ItemById(want.id, item), Got::kValue) << want.id;
    const Seen got = describe(*item);
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.type, want.type) << want.id;
    EXPECT_EQ(got.subject, want.subject) << want.id;
  }
  SourceItemPtr none;
  EXPECT_NE(source->ItemById(0x7FFFFFE4u, none), Got::kValue);
}

using sourcetest::ListenToLog;

TEST(LibpffSource, AFaultInLibpffFailsTheReadAndLeavesNoLockHeld) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("libpff_source_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string file = (dir / "any.pst").string();
  std::ofstream(file, std::ios::binary) << "!BDN" << std::string(1000, '\x5A');
  // In a child process: a lock left held shows as a hang, which the parent
  // ends.
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    platform::InstallFaultGuardHandler();
    SetLogSink(ListenToLog);
    std::string error;
    // The stand-in opens any file and faults on its first read.
    ArchiveSourcePtr source = OpenLibpffSource(file, error, TOVRIN_FAULTING_LIBPFF);
    if (!source) _exit(10);
    const uint32_t faultsBefore = GetStructuredExceptionCount();
    auto root = [&source] {
      SourceItemPtr item;
      return source->RootFolder(item);
    };
    if (root() != Got::kFailed) _exit(11);
    if (source->error().find("libpff faulted") == std::string::npos) _exit(12);
    Got onAnotherThread = Got::kValue;
    std::thread([&] { onAnotherThread = root(); }).join();
    if (onAnotherThread != Got::kFailed || root() != Got::kFailed) _exit(13);
    // Every fault counts; the place and code are logged once.
    if (GetStructuredExceptionCount() != faultsBefore + 3) _exit(14);
    size_t lines = 0;
    for (const std::string& line : sourcetest::LoggedLines()) {
      lines += line.find("seh | survived a structural exception 0xc0000005 in libpff_file_get_root_folder") !=
                       std::string::npos
                   ? 1
                   : 0;
    }
    if (lines != 1) _exit(15);
    _exit(0);
  }
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      FAIL() << "a read after the fault never came back: the lock stayed held";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  fs::remove_all(dir);
  ASSERT_TRUE(WIFEXITED(status)) << "the fault was not caught";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A trial process whose answer is no sound frame (here one of length 0,
// written while libpff opens the file) fails the trial and is ended; the
// next trial starts a new one. Waiting for its end instead hung, as the
// process waits for the next request.
TEST(LibpffSource, ATrialProcessThatAnswersOutOfBoundsIsEnded) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("libpff_frame_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string bad = (dir / "bad-frame.pst").string();
  const std::string good = (dir / "good.pst").string();
  for (const std::string& file : {bad, good}) std::ofstream(file, std::ios::binary) << "!BDN" << std::string(1000, 'Z');
  LibpffTrialProcess trials(TOVRIN_FAULTING_LIBPFF);
  std::string snapshot;
  const LibpffTrialResult spoiled = trials.Try(bad, LibpffOpenBoundsFor(1004), 0x21, LibpffTrialReads::kFolderTree,
                                               &snapshot);
  EXPECT_EQ(spoiled.outcome, LibpffTrial::kFault);
  EXPECT_EQ(spoiled.text, kLibpffTrialFault);
  EXPECT_TRUE(snapshot.empty());
  // The stand-in finds no item by identifier: the trial opens and reads nothing.
  const int processes = LibpffTrialProcesses();
  const LibpffTrialResult next = trials.Try(good, LibpffOpenBoundsFor(1004), 0x21, LibpffTrialReads::kFolderTree,
                                            &snapshot);
  EXPECT_EQ(next.outcome, LibpffTrial::kOpened) << next.text;
  EXPECT_EQ(LibpffTrialProcesses(), processes + 1);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tovrin
