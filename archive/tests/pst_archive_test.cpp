#include "archive/pst_archive.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "enginecore/engine_log.h"
#include "enginecore/engine_folders.h"
#include "enginecore/whole_files.h"
#include "archive/message_preview.h"
#include "archive/source/seh_guard.h"
#include "archive/walk/source_readers.h"
#include "archive/tests/fake_libpff.h"
#include "archive/tests/fake_source.h"
#include "archive/tests/stand_in_archive.h"
#include "archive/tests/test_support_archive.h"
#include "platform/fault_guard.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/tests/test_support.h"
#include "platform/text.h"
#include "platform/thread_start.h"
#include "tools/pst_writer/gen/archive_gen.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using testing::FakeCall;
using testing::FakeItem;
using testing::FakeLibpff;
using testing::FakeMode;

const std::string kFixtures = TOVRIN_FIXTURE_DIR;

std::string U8(const std::wstring& s) { return platform::WideToUtf8(s); }
std::wstring W(const std::string& s) { return platform::Utf8ToWide(s); }

testing::CapturedLog gLog;

// An archive over the in-memory libpff.
class PstArchiveFake : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::InstallFaultGuardHandler();
    gLog.Clear();
    gLog.Install();
    standIn_.emplace(fake_, "pstarch");
    fake_.Install();
  }
  void TearDown() override {
    archive_.Close();
    SetLogSink(nullptr);
    SetEngineSourceOpener({});
  }
  bool Open(bool lazy = true) {
    error_.clear();
    return archive_.Open(fake_.path.c_str(), error_, lazy);
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& f : archive_.folders) out.push_back(U8(f.name));
    return out;
  }

  std::optional<testing::StandInArchive> standIn_;
  FakeLibpff fake_;
  PstArchive archive_;
  std::string error_;
};

// --- open ---------------------------------------------------------------

TEST_F(PstArchiveFake, OpenFailuresLeaveTheArchiveClosedWithTheirText) {
  struct Case {
    const char* what;
    void (*arrange)(FakeLibpff&);
    std::string expected;
  };
  const Case cases[] = {
      {"no signature", [](FakeLibpff& f) { f.signature = false; }, kErrBadSignature},
      {"initialize fails", [](FakeLibpff& f) { f.Set(FakeCall::FileInitialize, FakeMode::Fail); },
       kErrInitializeFailed},
      {"open fails with the source's text", [](FakeLibpff& f) { f.Set(FakeCall::FileOpen, FakeMode::Fail); },
       "fake failure"},
      {"open fails without a text", [](FakeLibpff& f) { f.Set(FakeCall::FileOpen, FakeMode::Nothing); },
       kErrCannotOpen},
      {"no root folder", [](FakeLibpff& f) { f.Set(FakeCall::FileGetRootFolder, FakeMode::Fail); },
       kErrNoRootFolder},
      {"open faults inside the reader", [](FakeLibpff& f) { f.Set(FakeCall::FileOpen, FakeMode::Fault); },
       kErrCannotOpen},
      {"root folder faults", [](FakeLibpff& f) { f.Set(FakeCall::FileGetRootFolder, FakeMode::Fault); },
       kErrNoRootFolder},
      {"walk faults on the root", [](FakeLibpff& f) { f.Set(FakeCall::FolderGetNameSize, FakeMode::Fault); }, ""},
  };
  fake_.AddFolder(fake_.Root(), "Inbox");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeLibpff fresh;
    fresh.path = fake_.path;
    fresh.AddFolder(fresh.Root(), "Inbox");
    c.arrange(fresh);
    fresh.Install();
    // An archive that is open first: a failed open must leave nothing of it.
    PstArchive archive;
    error_ = "stale";
    EXPECT_FALSE(archive.Open(fresh.path.c_str(), error_, true));
    EXPECT_EQ(error_, c.expected);
    EXPECT_FALSE(archive.isOpen);
    EXPECT_TRUE(archive.folders.empty());
    EXPECT_EQ(archive.archiveSource, nullptr);
  }
  fake_.Install();
}

TEST_F(PstArchiveFake, PathChecksComeFirst) {
  EXPECT_FALSE(archive_.Open(nullptr, error_, true));
  EXPECT_EQ(error_, kErrPathEmpty);
  EXPECT_FALSE(archive_.Open(L"", error_, true));
  EXPECT_EQ(error_, kErrPathEmpty);
  EXPECT_FALSE(archive_.Open(W(standIn_->dir() + "/missing.pst").c_str(), error_, true));
  EXPECT_EQ(error_, kErrFileNotFound);
  EXPECT_EQ(fake_.Calls(FakeCall::FileInitialize), 0);
}

TEST_F(PstArchiveFake, ReopenClosesFirstAndAFailedReopenForgetsTheOldTree) {
  fake_.AddFolder(fake_.Root(), "Inbox");
  ASSERT_TRUE(Open());
  EXPECT_EQ(archive_.folders.size(), 2u);
  EXPECT_EQ(archive_.path, fake_.path);  // stored as given, native separators
  fake_.Set(FakeCall::FileOpen, FakeMode::Fail);
  EXPECT_FALSE(Open());
  EXPECT_FALSE(archive_.isOpen);
  EXPECT_TRUE(archive_.folders.empty());
  EXPECT_TRUE(archive_.path.empty());
  EXPECT_FALSE(fake_.fileOpen);
  EXPECT_EQ(fake_.LiveItems(), 0u);
}

TEST_F(PstArchiveFake, CorruptedFileFlagsEveryRow) {
  fake_.corrupted = 1;
  fake_.AddMessage(fake_.Root(), "hello");
  ASSERT_TRUE(Open(false));
  EXPECT_TRUE(archive_.corrupted);
  EXPECT_EQ(archive_.archiveFlags, kRowFlagCorruptFile);
  ASSERT_EQ(archive_.messages.size(), 1u);
  EXPECT_EQ(archive_.messages[0].flags & kRowFlagCorruptFile, kRowFlagCorruptFile);
}

// --- the tree ------------------------------------------------------------

TEST_F(PstArchiveFake, FolderNamesPathsAndOrdinals) {
  FakeItem& top = fake_.AddFolder(fake_.Root(), "Top");
  top.identifier = 0x8022;
  FakeItem& a = fake_.AddFolder(top, "A");
  a.identifier = 0x8042;
  FakeItem& broken = fake_.AddFolder(top, "Broken");
  FakeLibpff::Set(broken, FakeCall::FolderGetSubFolder, FakeMode::Fail);
  FakeItem& nameless = fake_.AddFolder(top, "");
  nameless.identifier = 0x1A2B;
  fake_.AddFolder(top, "");  // nameless, no identifier
  FakeItem& twin = fake_.AddFolder(a, "Twin");
  twin.identifier = 0x8042;  // a damaged file: its parent's identifier again
  FakeItem& other = fake_.AddFolder(nameless, "Other");
  other.identifier = 0x8022 + 0x1000;
  FakeItem& dup = fake_.AddFolder(other, "Dup");
  dup.identifier = 0x8062;
  FakeItem& dup2 = fake_.AddFolder(nameless, "Dup2");
  dup2.identifier = 0x8062;  // same identifier in another branch: both listed

  ASSERT_TRUE(Open());
  const std::vector<std::string> expected = {"(folder)", "Top", "A",    "noname_00001a2b",
                                             "Other",    "Dup", "Dup2", "(folder)"};
  EXPECT_EQ(Names(), expected);
  const auto& f = archive_.folders;
  EXPECT_EQ(U8(f[3].path), "(folder)\\Top\\noname_00001a2b");
  EXPECT_EQ(U8(f[5].path), "(folder)\\Top\\noname_00001a2b\\Other\\Dup");
  // The second of Top's sub-folders did not open: the others keep libpff's positions.
  EXPECT_EQ(f[2].ordinal, 0);
  EXPECT_EQ(f[3].ordinal, 2);
  EXPECT_EQ(f[7].ordinal, 3);
  EXPECT_EQ(f[1].unreadableSubFolders, 1);
  EXPECT_EQ(f[3].parentIndex, 1);
  EXPECT_EQ(f[6].parentIndex, 3);
  // Twin repeats the identifier of its own parent: a loop, left out.
  EXPECT_EQ(archive_.loopFoldersSkipped, 1);
  // The first folder seen with an identifier keeps the entry.
  EXPECT_EQ(archive_.folderByNodeId.at(0x8062), 5);
  for (const auto& folder : f) {
    EXPECT_EQ(folder.messageCount, -1);  // lazy: counted on first use
    EXPECT_EQ(folder.index, &folder - f.data());
  }
  EXPECT_EQ(fake_.LiveItems(), 0u);
}

TEST_F(PstArchiveFake, RepeatedSubTreesAreWalkedOnce) {
  // Forty levels, each listing the next folder twice: walking every copy
  // would take 2^40 steps. Each copy is listed; only the first is walked.
  FakeItem* at = &fake_.AddFolder(fake_.Root(), "L0");
  at->identifier = 0x20000;
  for (int i = 1; i < 40; ++i) {
    FakeItem& next = fake_.AddFolder(*at, "L" + std::to_string(i));
    next.identifier = 0x20000u + static_cast<uint32_t>(i);
    at->subFolders.push_back(&next);
    at = &next;
  }
  ASSERT_TRUE(Open(false));
  EXPECT_EQ(archive_.folders.size(), 1u + 1u + 39u * 2u);
  EXPECT_EQ(archive_.repeatedFoldersNotExpanded, 39);
  EXPECT_EQ(archive_.loopFoldersSkipped, 0);
  EXPECT_EQ(gLog.LinesWith("repeats_not_expanded=39").size(), 1u);
}

TEST_F(PstArchiveFake, LoopingAndEndlessTreesEndAndAreCounted) {
  // Top -> A -> B -> A (loop by identifier), and a self-loop on B.
  FakeItem& top = fake_.AddFolder(fake_.Root(), "Top");
  top.identifier = 0x100;
  FakeItem& a = fake_.AddFolder(top, "A");
  a.identifier = 0x200;
  FakeItem& b = fake_.AddFolder(a, "B");
  b.identifier = 0x300;
  b.subFolders.push_back(&a);
  b.subFolders.push_back(&b);
  ASSERT_TRUE(Open());
  EXPECT_EQ(Names(), (std::vector<std::string>{"(folder)", "Top", "A", "B"}));
  EXPECT_EQ(archive_.loopFoldersSkipped, 2);
  EXPECT_EQ(gLog.LinesWith("tree | skipped sub-folders of a damaged tree: loops=2 too_deep=0").size(), 1u);

  // A chain 300 deep, and a folder whose only sub-folder is itself without any
  // identifier (nothing to recognise it by): both stop at the depth cap.
  FakeLibpff deep;
  deep.path = fake_.path;
  FakeItem* at = &deep.Root();
  for (int i = 0; i < 300; ++i) {
    at = &deep.AddFolder(*at, "L" + std::to_string(i));
    at->identifier = 0x10000u + static_cast<uint32_t>(i);
  }
  FakeItem& selfish = deep.AddFolder(deep.Root(), "Self");
  selfish.subFolders.push_back(&selfish);
  deep.Install();
  ASSERT_TRUE(Open(false));
  EXPECT_EQ(archive_.deepFoldersSkipped, 2);
  EXPECT_EQ(archive_.folders.size(), static_cast<size_t>(kMaxFolderDepth) * 2 - 1);
  // The deepest listed folder is still reached through its ordinal chain.
  SourceItemPtr item;
  ASSERT_TRUE(archive_.OpenFolderItem(kMaxFolderDepth - 1, item));
  EXPECT_EQ(testing::FakeItemOf(item.get())->name, "L" + std::to_string(kMaxFolderDepth - 2));
  item.reset();
  archive_.Close();
  EXPECT_EQ(deep.LiveItems(), 0u);
  fake_.Install();
}

TEST_F(PstArchiveFake, AFaultInTheWalkKeepsTheFoldersBeforeIt) {
  fake_.faultSignal = SIGBUS;
  fake_.AddFolder(fake_.Root(), "One");
  FakeItem& two = fake_.AddFolder(fake_.Root(), "Two");
  fake_.AddFolder(fake_.Root(), "Three");
  FakeLibpff::Set(two, FakeCall::FolderGetNameSize, FakeMode::Fault);
  const uint32_t before = GetStructuredExceptionCount();
  ASSERT_TRUE(Open());
  EXPECT_EQ(Names(), (std::vector<std::string>{"(folder)", "One"}));
  EXPECT_EQ(GetStructuredExceptionCount(), before + 1);
  EXPECT_LE(gLog.LinesWith("in tree_walk").size(), 1u);
}

TEST_F(PstArchiveFake, WithoutIdentifiersNamelessSubFoldersAreFolderAndCountsStillWork) {
  fake_.AddFolder(fake_.Root(), "").identifier = 0x1A2B;
  fake_.AddMessage(fake_.Root(), "m");
  fake_.Set(FakeCall::ItemGetIdentifier, FakeMode::Fail);
  fake_.Set(FakeCall::FileIsCorrupted, FakeMode::Fail);
  fake_.Set(FakeCall::FileGetNumberOfOrphanItems, FakeMode::Fail);
  ASSERT_TRUE(Open());
  EXPECT_EQ(Names(), (std::vector<std::string>{"(folder)", "(folder)"}));
  EXPECT_EQ(archive_.folders[1].nodeId, 0u);
  EXPECT_EQ(archive_.GetFolderMessageCount(0), 1);
}

// --- counting -------------------------------------------------------------

TEST_F(PstArchiveFake, CountsAreTakenOnFirstUseOnly) {
  FakeItem& inbox = fake_.AddFolder(fake_.Root(), "Inbox");
  for (int i = 0; i < 3; ++i) fake_.AddMessage(inbox, "m");
  fake_.AddMessage(inbox, "appointment", 2);
  ASSERT_TRUE(Open());
  const int before = fake_.Calls(FakeCall::FolderGetNumberOfSubMessages);
  EXPECT_EQ(archive_.GetFolderMessageCount(-1), 0);
  EXPECT_EQ(archive_.GetFolderMessageCount(2), 0);
  EXPECT_EQ(fake_.Calls(FakeCall::FolderGetNumberOfSubMessages), before);
  EXPECT_EQ(archive_.GetFolderMessageCount(1), 4);  // every sub-message, whatever its type
  EXPECT_EQ(archive_.GetFolderMessageCount(1), 4);
  EXPECT_EQ(fake_.Calls(FakeCall::FolderGetNumberOfSubMessages), before + 1);
  EXPECT_EQ(archive_.folders[1].messageCount, 4);
  EXPECT_EQ(fake_.LiveItems(), 0u);

  archive_.Close();
  EXPECT_EQ(archive_.GetFolderMessageCount(0), 0);
  SourceItemPtr item;
  EXPECT_FALSE(archive_.OpenFolderItem(0, item));
  EXPECT_EQ(item, nullptr);
}

TEST_F(PstArchiveFake, FullModeCountsAndReadsEveryFolderAtOpen) {
  FakeItem& inbox = fake_.AddFolder(fake_.Root(), "Inbox");
  fake_.AddMessage(inbox, "one");
  fake_.AddMessage(inbox, "contact", 8);
  FakeItem& broken = fake_.AddMessage(inbox, "broken");
  FakeLibpff::Set(broken, FakeCall::FolderGetSubMessage, FakeMode::Fail);
  fake_.AddMessage(inbox, "two", kSourceTypeEmailSmime);
  ASSERT_TRUE(Open(false));
  const PstFolderInfo& f = archive_.folders[1];
  EXPECT_EQ(f.messageCount, 4);
  EXPECT_TRUE(f.complete);
  EXPECT_EQ(f.unreadableMessages, 1);
  EXPECT_EQ(f.loadedCount, 0);
  ASSERT_EQ(f.messageIndices.size(), 2u);
  EXPECT_EQ(archive_.messages[0].subject, "one");
  EXPECT_EQ(archive_.messages[1].subject, "two");
  EXPECT_EQ(archive_.messages[1].indexInFolder, 3);
  EXPECT_EQ(archive_.messagesRead, 4u);
  EXPECT_EQ(fake_.LiveItems(), 0u);
}

TEST_F(PstArchiveFake, PrecountAddsEveryFolderWhenAsked) {
  FakeItem& a = fake_.AddFolder(fake_.Root(), "A");
  fake_.AddMessage(a, "1");
  fake_.AddMessage(fake_.AddFolder(a, "B"), "2");
  fake_.AddMessage(fake_.Root(), "3");
  archive_.precountAtOpen = true;
  ASSERT_TRUE(Open(false));
  EXPECT_EQ(archive_.totalMessages, 3u);
  EXPECT_EQ(archive_.foldersCounted, 3);
}

// --- reaching a folder again ------------------------------------------------

TEST_F(PstArchiveFake, ABrokenChainFallsBackToTheIdentifierElseIsLogged) {
  FakeItem& top = fake_.AddFolder(fake_.Root(), "Top");
  FakeItem& sub = fake_.AddFolder(top, "Sub");
  sub.identifier = 0x8082;
  FakeItem& plain = fake_.AddFolder(top, "Plain");
  ASSERT_TRUE(Open());
  // The chain breaks at Top's sub-folders after the walk.
  FakeLibpff::Set(sub, FakeCall::FolderGetSubFolder, FakeMode::Fail);
  FakeLibpff::Set(plain, FakeCall::FolderGetSubFolder, FakeMode::Fail);
  SourceItemPtr item;
  ASSERT_TRUE(archive_.OpenFolderItem(2, item));
  EXPECT_EQ(testing::FakeItemOf(item.get()), &sub);
  item.reset();
  EXPECT_EQ(gLog.LinesWith("resolve_by_nid | folder_index=2 nid=0x00008082 step=sub_folder level=1 ordinal=0 - chain "
                         "broken, reached the folder by identifier")
                .size(),
            1u);
  EXPECT_FALSE(archive_.OpenFolderItem(3, item));
  EXPECT_EQ(gLog.LinesWith("tov_resolve_fail | folder_index=3 folders=4 depth=2 ordinals=[0,1] step=sub_folder "
                         "level=1 ordinal=1")
                .size(),
            1u);
  EXPECT_EQ(archive_.GetFolderMessageCount(3), 0);  // unreachable counts as empty

  fake_.Set(FakeCall::FileGetRootFolder, FakeMode::Fail);
  EXPECT_FALSE(archive_.OpenFolderItem(3, item));
  EXPECT_EQ(gLog.LinesWith("tov_resolve_fail | folder_index=3 folders=4 depth=2 ordinals=[0,1] step=root").size(), 1u);
  EXPECT_EQ(fake_.LiveItems(), 0u);
}

TEST_F(PstArchiveFake, GetMessageItemByKind) {
  FakeItem& m = fake_.AddMessage(fake_.Root(), "sub");
  FakeItem& r = fake_.NewItem(kSourceTypeEmail);
  fake_.AddRecovered(r);
  FakeItem& o = fake_.NewItem(kSourceTypeEmail);
  fake_.AddOrphan(o);
  ASSERT_TRUE(Open());
  SourceItemPtr folder;
  ASSERT_TRUE(archive_.OpenFolderItem(0, folder));
  SourceItemPtr item;
  const std::pair<uint8_t, FakeItem*> kinds[] = {{0, &m}, {1, &r}, {2, &o}};
  for (const auto& [kind, expected] : kinds) {
    ASSERT_TRUE(archive_.GetMessageItem(folder.get(), kind, 0, item));
    EXPECT_EQ(testing::FakeItemOf(item.get()), expected);
    item.reset();
    EXPECT_FALSE(archive_.GetMessageItem(folder.get(), kind, 1, item));
    EXPECT_EQ(item, nullptr);
  }
  folder.reset();
  EXPECT_EQ(fake_.LiveItems(), 0u);
}

// --- timings --------------------------------------------------------------

// The timings go to bx_pst_open.log, kept below 1 MiB like the diagnostic
// log, and to the engine log; an ordinary open prints nothing.
TEST_F(PstArchiveFake, OpenTimingsLineNamesTheMode) {
  fake_.AddFolder(fake_.Root(), "Inbox");
  const std::string file = platform::PrivateTempFolder() + "/" + kOpenTimingsFileName;
  ASSERT_EQ(file, standIn_->dir() + "/tamberlyn-" + std::to_string(geteuid()) + "/" + kOpenTimingsFileName);
  ASSERT_TRUE(WriteStringToFile(W(file), std::string(1048577, 'x')));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(Open(true));
  ASSERT_TRUE(Open(false));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  std::string text;
  ASSERT_TRUE(ReadFileToString(W(file + ".1"), text));
  EXPECT_EQ(text.size(), 1048577u);
  EXPECT_EQ(gLog.LinesWith("pst_open | prewarm=").size(), 2u);
  ASSERT_TRUE(ReadFileToString(W(file), text));
  std::istringstream lines(text);
  std::string lazyLine, fullLine;
  std::getline(lines, lazyLine);
  std::getline(lines, fullLine);
  const std::string shape = "prewarm=[0-9]+ms file_open=[0-9]+ms LoadTree=[0-9]+ms folders=2 lazy=";
  EXPECT_TRUE(std::regex_match(lazyLine, std::regex(shape + "1"))) << lazyLine;
  EXPECT_TRUE(std::regex_match(fullLine, std::regex(shape + "0"))) << fullLine;
  EXPECT_EQ(fullLine.rfind("prewarm=0ms ", 0), 0u) << fullLine;
}

// --- real archives against pffexport ------------------------------------------
//
// pffexport (libyal's own exporter, Debian's pff-tools) is run with its log
// (-l), which names every folder it visits with its position in the parent,
// its libpff identifier and its name as stored, and every e-mail with its
// position among the folder's sub-items and the directory it was written to.
// The log, not the exported directory names, is what the tree is compared
// against: directory names are sanitised ("~" becomes "_") and renamed on
// clashes ("Folder00002" for a second "SubInbox"), while the log keeps the
// names exactly and the identifiers tie each folder to its parent. Nesting is
// therefore compared by identifier, names byte for byte, and the e-mails of a
// folder by their positions. Fields come from the OutlookHeaders.txt file of
// each e-mail's directory.

struct RefEmail {
  int32_t index = -1;  // position among the folder's sub-items
  std::string dir;
};

struct RefFolder {
  uint32_t id = 0;
  int32_t ordinal = -1;
  std::string name;
  std::string parentDir;
  std::vector<RefEmail> emails;
};

struct Reference {
  std::string rootDir;
  std::map<std::string, RefFolder> folders;  // by export directory
};

std::string After(const std::string& line, const std::string& prefix) { return line.substr(prefix.size()); }

// "NNNNN (identifier: ID) in path: P/" into its parts.
bool ParseItemLine(const std::string& rest, int32_t& index, uint32_t& id, std::string& parent) {
  const size_t open = rest.find(" (identifier: ");
  const size_t close = rest.find(") in path: ");
  if (open == std::string::npos || close == std::string::npos) return false;
  index = std::stoi(rest.substr(0, open));
  id = static_cast<uint32_t>(std::stoul(rest.substr(open + 14, close - open - 14)));
  parent = rest.substr(close + 11);
  while (!parent.empty() && parent.back() == '/') parent.pop_back();
  return true;
}

// Runs pffexport on `file` into `dir` and reads its log. False when it fails.
bool ReadReference(const std::string& file, const std::string& dir, Reference& ref) {
  const std::string log = dir + "/pffexport.log";
  const std::string target = dir + "/out";
  platform::ProcessOptions options;
  options.timeoutMs = 300000;
  const platform::ProcessResult run = platform::RunProcess({"pffexport", "-q", "-l", log, "-t", target, file}, options);
  if (!run.started || run.exitCode != 0) return false;
  ref.rootDir = target + ".export";
  std::ifstream in(log);
  std::string line;
  enum { None, Folder, Email } pending = None;
  RefFolder folder;
  RefEmail email;
  std::string emailParent;
  while (std::getline(in, line)) {
    if (line.rfind("Processing folder: ", 0) == 0) {
      folder = RefFolder{};
      int32_t ordinal = 0;
      if (ParseItemLine(After(line, "Processing folder: "), ordinal, folder.id, folder.parentDir)) {
        folder.ordinal = ordinal;
        pending = Folder;
      }
    } else if (line.rfind("Processing email: ", 0) == 0) {
      email = RefEmail{};
      uint32_t id = 0;
      if (ParseItemLine(After(line, "Processing email: "), email.index, id, emailParent)) pending = Email;
    } else if (line.rfind("Processing ", 0) == 0) {
      pending = None;
    } else if (pending == Folder && line.rfind("Saving folder with name: ", 0) == 0) {
      const std::string rest = After(line, "Saving folder with name: ");
      folder.name = rest.substr(0, rest.rfind(" as: "));
    } else if (pending != None && line.rfind("Created directory: ", 0) == 0) {
      std::string created = After(line, "Created directory: ");
      if (!created.empty() && created.back() == '.') created.pop_back();
      if (pending == Folder) {
        ref.folders[created] = folder;
      } else {
        email.dir = created;
        // E-mails inside attachments live below a message, never in a folder.
        if (auto it = ref.folders.find(emailParent); it != ref.folders.end()) it->second.emails.push_back(email);
      }
      pending = None;
    }
  }
  return !ref.folders.empty();
}

// The fields pffexport wrote for one e-mail ("Key:<tabs>value" lines).
std::map<std::string, std::string> ReadOutlookHeaders(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::ifstream in(dir + "/OutlookHeaders.txt");
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const size_t value = line.find_first_not_of("\t ", colon + 1);
    out[line.substr(0, colon)] = value == std::string::npos ? std::string() : line.substr(value);
  }
  return out;
}

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// "Feb 26, 2014 07:51:02.330547800 UTC" as a FILETIME; 0 when it does not parse.
uint64_t ParseReferenceTime(const std::string& text) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char month[4] = {};
  unsigned day = 0, year = 0, hour = 0, minute = 0, second = 0;
  char fraction[16] = {};
  if (std::sscanf(text.c_str(), "%3s %u, %u %u:%u:%u.%9[0-9]", month, &day, &year, &hour, &minute, &second, fraction) !=
      7) {
    return 0;
  }
  unsigned m = 0;
  for (unsigned i = 0; i < 12; ++i) {
    if (std::string(month) == kMonths[i]) m = i + 1;
  }
  if (m == 0) return 0;
  const int64_t days = DaysFromCivil(year, m, day) - DaysFromCivil(1601, 1, 1);
  const uint64_t nanos = std::stoull(std::string(fraction) + std::string(9 - std::strlen(fraction), '0'));
  return static_cast<uint64_t>(days) * 864000000000ULL + hour * 36000000000ULL + minute * 600000000ULL +
         second * 10000000ULL + nanos / 100;
}

// Every fixture that libpff reads, PST and OST, Unicode and ANSI.
const char* const kReadableFixtures[] = {
    "libyal-testdata__outlook.pst",
    "ruby-msg__200_recipients.pst",
    "ruby-msg__attachAndInline.pst",
    "ruby-msg__msgInMsg.pst",
    "pstsdk__sample1.pst",
    "pstsdk__sample2.pst",
    "pstsdk__submessage.pst",
    "pstsdk__test_ansi.pst",
    "pstsdk__test_unicode.pst",
    "java-libpst__dist-list.pst",
    "java-libpst__passworded.pst",
    "go-pst__32-bit.pst",
    "tika__testPST_variousBodyTypes.pst",
    "tika__testPST_2014.pst",
    "aspose__SampleOstFile.ost",
    "aspose__Chunks_Test_part1.pst",
    "aspose__PersonalStorageFile1.pst",
    "outlook-pst-rs__Empty.pst",
};

class PstArchiveReal : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::InstallFaultGuardHandler();
    SetEngineSourceOpener({});  // the system's libpff, not a double another test left installed
  }
  void TearDown() override { SetEngineSourceOpener({}); }
};

// Reads all rows of every folder, lazily in batches of 100 as the window does.
void LoadAllInBatches(PstArchive& archive) {
  for (size_t i = 0; i < archive.folders.size(); ++i) {
    const auto index = static_cast<int32_t>(i);
    const int32_t count = archive.GetFolderMessageCount(index);
    int32_t next = archive.GetFolderLoadedCount(index);
    while (next < count) {
      std::vector<PstMessageInfo> batch;
      std::string error;
      ASSERT_TRUE(archive.ListFolderMessages(index, next, 100, next, batch, error, true)) << error;
      archive.AppendFolderMessages(index, batch, next);
    }
    EXPECT_TRUE(archive.IsFolderComplete(index) || count == 0);
  }
  archive.ReleaseCachedFolder();
}

TEST_F(PstArchiveReal, TreeCountsAndRowsMatchPffexport) {
  size_t compared = 0;
  for (const char* name : kReadableFixtures) {
    SCOPED_TRACE(name);
    const std::string file = kFixtures + "/" + name;
    const std::string dir = testsupport::MakeTempFolder("pffref");
    Reference ref;
    ASSERT_TRUE(ReadReference(file, dir, ref));

    PstArchive lazy;
    std::string error;
    ASSERT_TRUE(lazy.Open(W(file).c_str(), error, true)) << error;
    LoadAllInBatches(lazy);
    PstArchive full;
    ASSERT_TRUE(full.Open(W(file).c_str(), error, false)) << error;
    ASSERT_EQ(full.folders.size(), lazy.folders.size());
    ASSERT_EQ(full.messages.size(), lazy.messages.size());

    // The tree: the root is pffexport's export directory itself.
    ASSERT_EQ(lazy.folders.size(), ref.folders.size() + 1);
    std::map<uint32_t, int32_t> byId;
    for (const auto& f : lazy.folders) byId.emplace(f.nodeId, f.index);
    for (const auto& [refDir, rf] : ref.folders) {
      SCOPED_TRACE(refDir);
      ASSERT_EQ(byId.count(rf.id), 1u);
      const PstFolderInfo& ours = lazy.folders[static_cast<size_t>(byId[rf.id])];
      EXPECT_EQ(U8(ours.name), rf.name);
      EXPECT_EQ(ours.ordinal, rf.ordinal);
      if (rf.parentDir == ref.rootDir) {
        EXPECT_EQ(ours.parentIndex, 0);
      } else {
        ASSERT_EQ(ref.folders.count(rf.parentDir), 1u);
        ASSERT_GE(ours.parentIndex, 0);
        EXPECT_EQ(lazy.folders[static_cast<size_t>(ours.parentIndex)].nodeId, ref.folders[rf.parentDir].id);
        EXPECT_EQ(U8(ours.path), U8(lazy.folders[static_cast<size_t>(ours.parentIndex)].path) + "\\" + rf.name);
      }

      // The e-mails of the folder, by position, and their fields.
      const std::vector<int32_t> rows = lazy.GetFolderMessageIndices(ours.index);
      ASSERT_EQ(rows.size(), rf.emails.size());
      EXPECT_EQ(full.folders[static_cast<size_t>(ours.index)].messageIndices.size(), rf.emails.size());
      for (size_t k = 0; k < rows.size(); ++k) {
        const PstMessageInfo& row = lazy.messages[static_cast<size_t>(rows[k])];
        const RefEmail& re = rf.emails[k];
        SCOPED_TRACE(re.dir);
        EXPECT_EQ(row.indexInFolder, re.index);
        EXPECT_EQ(row.folderIndex, ours.index);
        auto h = ReadOutlookHeaders(re.dir);
        EXPECT_EQ(row.subject, h["Subject"]);
        EXPECT_EQ(row.senderName, h["Sender name"]);
        EXPECT_EQ(row.senderEmail, h["Sender email address"]);
        EXPECT_EQ(std::to_string(row.size), h.count("Size") ? h["Size"] : "0");
        const uint64_t expectedDate = h.count("Delivery time") ? ParseReferenceTime(h["Delivery time"])
                                                               : ParseReferenceTime(h["Client submit time"]);
        EXPECT_EQ(row.date, expectedDate);
        // The eager rows of the full mode are the same rows.
        const PstMessageInfo& eager =
            full.messages[static_cast<size_t>(full.folders[static_cast<size_t>(ours.index)].messageIndices[k])];
        EXPECT_EQ(eager.subject, row.subject);
        EXPECT_EQ(eager.date, row.date);
        EXPECT_EQ(eager.indexInFolder, row.indexInFolder);
      }
    }
    DeleteFolderTree(W(dir));
    compared += lazy.messages.size();
  }
  // 81 of the OST, 31 of the Chunks store and the rest: the comparison saw them.
  EXPECT_GE(compared, 130u);
}

// The window's count pass, message loader and preview loader run at once on
// one archive: each gets what it would get alone.
TEST_F(PstArchiveReal, CountingListingAndPreviewsShareOneArchive) {
  const std::wstring file = W(kFixtures + "/aspose__SampleOstFile.ost");
  std::string error;
  PstArchive alone;
  ASSERT_TRUE(alone.Open(file.c_str(), error, false)) << error;
  std::vector<std::string> previewsAlone;
  for (const PstMessageInfo& row : alone.messages) {
    std::wstring page, folder;
    std::string text;
    if (alone.PreviewMessage(row, page, folder, error)) ReadFileToString(page, text);
    previewsAlone.push_back(text.empty() ? error : text);
    DeleteFolderTree(folder);
  }

  PstArchive shared;
  ASSERT_TRUE(shared.Open(file.c_str(), error, true)) << error;
  ASSERT_EQ(shared.folders.size(), alone.folders.size());
  const size_t n = shared.folders.size();
  std::vector<int32_t> counts(n, -1);
  std::vector<std::vector<std::string>> listed(n);
  std::vector<std::string> previews(alone.messages.size());
  std::thread counter([&] {
    platform::OnThreadStart();
    for (size_t i = 0; i < n; ++i) counts[i] = shared.GetFolderMessageCount(static_cast<int32_t>(i));
  });
  std::thread loader([&] {
    platform::OnThreadStart();
    for (size_t i = 0; i < n; ++i) {
      const auto index = static_cast<int32_t>(i);
      int32_t next = 0;
      for (;;) {
        std::vector<PstMessageInfo> batch;
        std::string e;
        const int32_t start = next;
        if (!shared.ListFolderMessages(index, start, 100, next, batch, e, true)) break;
        for (const auto& row : batch) listed[i].push_back(row.subject);
        if (next == start) break;
      }
    }
    shared.ReleaseCachedFolder();
  });
  std::thread previewer([&] {
    platform::OnThreadStart();
    for (size_t k = 0; k < alone.messages.size(); ++k) {
      std::wstring page, folder;
      std::string e, text;
      if (shared.PreviewMessage(alone.messages[k], page, folder, e)) ReadFileToString(page, text);
      previews[k] = text.empty() ? e : text;
      DeleteFolderTree(folder);
    }
  });
  counter.join();
  loader.join();
  previewer.join();

  for (size_t i = 0; i < n; ++i) {
    EXPECT_EQ(counts[i], alone.folders[i].messageCount) << i;
    std::vector<std::string> expected;
    for (int32_t r : alone.folders[i].messageIndices)
      expected.push_back(alone.messages[static_cast<size_t>(r)].subject);
    EXPECT_EQ(listed[i], expected) << i;
  }
  EXPECT_EQ(previews, previewsAlone);
  EXPECT_EQ(shared.previewsRunning.load(), 0);
}

// Neither reader opens these: the text says, once, what our reader found
// (libpff's own names only the file it could not open).
TEST_F(PstArchiveReal, DamagedFilesEndWithWhatIsDamaged) {
  const std::pair<const char*, const char*> cases[] = {
      {"aspose__AddingBulkMessagesWithImprovedPerformance.pst",
       "The archive's header is damaged (header partial CRC mismatch)."},
      {"pstreader__truncated-in-header.bin", "The archive's header is damaged (file is shorter than a PST header)."},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    PstArchive archive;
    std::string error;
    EXPECT_FALSE(archive.Open(W(kFixtures + "/" + name).c_str(), error, true));
    EXPECT_EQ(error, text);
    EXPECT_FALSE(archive.isOpen);
    EXPECT_TRUE(archive.folders.empty());
  }
}

// Copies of good archives cut short at many offsets: each one either fails to
// open with a text, or opens and yields what can be read; nothing crashes.
TEST_F(PstArchiveReal, TruncatedCopiesNeverCrash) {
  const std::string dir = testsupport::MakeTempFolder("pstcut");
  const testsupport::ScopedEnv tmpdir("TMPDIR", dir);
  int opened = 0, failed = 0;
  for (const char* name : {"tika__testPST_2014.pst", "pstsdk__sample2.pst", "aspose__SampleOstFile.ost"}) {
    std::string data;
    ASSERT_TRUE(ReadFileToString(W(kFixtures + "/" + name), data));
    std::vector<size_t> cuts = {0, 1, 100, 511, 512, 1024, 4096, 16384, 17408, 18000};
    for (size_t step = data.size() / 23; step > 0 && cuts.size() < 40; step += data.size() / 23) {
      if (step >= data.size()) break;
      cuts.push_back(step);
    }
    cuts.push_back(data.size() - 1);
    for (const size_t cut : cuts) {
      SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(cut));
      const std::string copy = dir + "/cut.pst";
      ASSERT_TRUE(WriteStringToFile(W(copy), data.substr(0, cut)));
      PstArchive archive;
      std::string error;
      if (!archive.Open(W(copy).c_str(), error, true)) {
        ++failed;
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(archive.isOpen);
        continue;
      }
      ++opened;
      for (size_t i = 0; i < archive.folders.size(); ++i) {
        archive.GetFolderMessageCount(static_cast<int32_t>(i));
        archive.LoadAllFolderMessages(static_cast<int32_t>(i), error);
      }
      for (const PstMessageInfo& row : archive.messages) {
        std::wstring page, folder;
        if (archive.PreviewMessage(row, page, folder, error)) DeleteFolderTree(folder);
      }
    }
  }
  EXPECT_GT(failed, 0);
  EXPECT_GT(opened, 0);
  DeleteFolderTree(W(dir));
}

}  // namespace
}  // namespace tovrin

namespace tovrin {
namespace {

// Bytes this process's read calls have returned so far.
uint64_t BytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// Opening an archive with its folder tree reads its index, not its
// messages: the bytes read grow with the messages as the index does, stay a
// small share of the file, and a file already in the system's cache is not
// read through again.
TEST_F(PstArchiveReal, OpeningReadsTheIndexInProportionToTheMessages) {
  const testing::BuiltWriter built = testing::FindBuiltWriter();
  if (!built.found()) GTEST_SKIP() << testing::kWriterNotBuilt;
  const testsupport::TempFolder dir("openwork");
  struct Opened {
    size_t messages;
    uint64_t fileBytes;
    uint64_t readBytes;
  };
  std::vector<Opened> opened;
  for (const size_t messages : {1000u, 4000u}) {
    pstformat::gen::GenOptions gen;
    gen.seed = 54;
    gen.messages = messages;
    gen.attachmentShare = 0.2;
    gen.attachmentSize = 2000;
    gen.folders = 6;
    gen.chunk = 1000;
    const std::string parts = dir / ("gen_" + std::to_string(messages));
    fs::create_directories(parts);
    const pstformat::gen::GenResult made = pstformat::gen::GenerateArchive(gen, parts);
    const std::string file = dir / ("archive_" + std::to_string(messages) + ".pst");
    ASSERT_EQ(pstformat::gen::BuildWithWriter(U8(built.writer), U8(built.seed), made.manifests, file), "");
    fs::remove_all(parts);

    for (int open = 0; open < 2; ++open) {  // the second finds the file in the cache
      PstArchive archive;
      std::string error;
      const uint64_t before = BytesReadSoFar();
      ASSERT_TRUE(archive.Open(W(file).c_str(), error, true)) << error;
      const uint64_t read = BytesReadSoFar() - before;
      ASSERT_GE(archive.folders.size(), 7u) << "the six generated folders below the mail root";
      if (open == 1) opened.push_back({messages, fs::file_size(file), read});
    }
  }
  for (const Opened& o : opened) {
    SCOPED_TRACE(o.messages);
    EXPECT_LT(o.readBytes, o.fileBytes / 8);
  }
  // Four times the messages: at most about four times the reading (the
  // fixed part, the header and the name map, only makes it less).
  EXPECT_LT(static_cast<double>(opened[1].readBytes), 4.5 * static_cast<double>(opened[0].readBytes));
  EXPECT_GT(static_cast<double>(opened[1].readBytes), 1.5 * static_cast<double>(opened[0].readBytes));
}

}  // namespace
}  // namespace tovrin
