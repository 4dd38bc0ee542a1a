// The one walk that collection and PST writing share: damaged trees (a
// hierarchy that does not read, loops) end and lose nothing, and both sides
// always agree on every e-mail's identity.
#include "archive/walk/mail_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "archive/pstwrite/conversion.h"
#include "archive/pstwrite/full_copy.h"
#include "archive/pstwrite/pst_writer_launcher.h"
#include "archive/dedup_keys.h"
#include "archive/message_collection.h"
#include "archive/pst_archive.h"
#include "archive/pst_export.h"
#include "archive/removed_messages.h"
#include "archive/tests/fake_libpff.h"
#include "archive/tests/fake_writers/fake_writers.h"
#include "archive/tests/test_support_archive.h"
#include "platform/process.h"
#include "tools/pst_writer/gen/archive_gen.h"

namespace tovrin {
namespace {

using testing::FakeCall;
using testing::FakeItem;
using testing::FakeLibpff;
using testing::FakeMode;
using testing::InstallFakeWriter;
using testing::ReadFile;
using testing::ScopedEnv;

namespace fs = std::filesystem;

const std::string kFixtures = TOVRIN_FIXTURE_DIR;

using Identity = std::pair<std::wstring, int32_t>;

std::wstring W(const std::string& s) { return platform::Utf8ToWide(s); }

std::vector<CollectedMessage> Collect(const std::string& path) {
  std::vector<CollectedMessage> out;
  EXPECT_TRUE(CollectPstMessages(W(path).c_str(), &out)) << path << ": " << GetLastEngineError();
  return out;
}

std::multiset<std::string> SubjectsOf(const std::vector<CollectedMessage>& messages) {
  std::multiset<std::string> out;
  for (const CollectedMessage& m : messages) out.insert(m.subject);
  return out;
}

// Conversions through the stand-in writer, which keeps every manifest.
class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetEngineSourceOpener({});
    fs::create_directories(dir / "log");
    writer = InstallFakeWriter("writer_ok.sh", dir / "bin/pst_writer");
    testing::WriteFile(seed, "SEED");
  }
  void TearDown() override { SetEngineSourceOpener({}); }

  // The identities the writing pass asks its filter about (each once), and
  // whether the conversion succeeded.
  std::set<Identity> AskedByWriting(const std::string& source, const ConversionOptions& options, bool* ok = nullptr) {
    std::set<Identity> asked;
    const MessageSkipFilter filter = [&](const std::wstring& path, int32_t index) {
      asked.emplace(path, index);
      return false;
    };
    const bool converted = ConvertOstToPstWith(W(source).c_str(), W(dir / "out.pst").c_str(), W(writer).c_str(),
                                               W(seed).c_str(), 0, true, &filter, options);
    if (ok != nullptr) *ok = converted;
    return asked;
  }

  testing::TmpdirFolder dir{"pstw"};
  ScopedEnv log{"FAKE_WRITER_LOG", dir / "log"};
  std::string writer;
  std::string seed = dir / "seed.pst";
};

// --- a hierarchy table that does not read -----------------------------------

// The subjects pffexport reads from every message it exports below `file`.
std::multiset<std::string> PffexportSubjects(const std::string& file, const std::string& target) {
  const platform::ProcessResult run = platform::RunProcess({"pffexport", "-q", "-m", "all", "-t", target, file});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::multiset<std::string> subjects;
  for (const auto& entry : fs::recursive_directory_iterator(target + ".export")) {
    if (entry.path().filename() != "OutlookHeaders.txt" ||
        entry.path().parent_path().filename().string().rfind("Message", 0) != 0) {
      continue;
    }
    for (const std::string& line : testing::ReadLines(entry.path().string())) {
      if (line.rfind("Subject:", 0) == 0) subjects.insert(line.substr(line.find_first_not_of('\t', 8)));
    }
  }
  return subjects;
}

// libpff cannot count the root folder's sub-folders of this file, though its
// sub-items still read; every message pffexport finds is collected, listed
// in the archive's tree and written.
TEST_F(WalkTest, AHierarchyThatDoesNotReadStillGivesEveryMessage) {
  const std::string source = kFixtures + "/damaged__libyal-outlook-hierarchy.pst";
  const std::multiset<std::string> expected = PffexportSubjects(source, dir / "pff");
  ASSERT_EQ(expected.size(), 2u);

  EXPECT_EQ(SubjectsOf(Collect(source)), expected);

  PstArchive archive;
  std::string error;
  ASSERT_TRUE(archive.Open(W(source).c_str(), error, true)) << error;
  EXPECT_TRUE(archive.folders[0].damaged);
  std::multiset<std::string> listed;
  for (size_t f = 0; f < archive.folders.size(); ++f) {
    ASSERT_TRUE(archive.LoadAllFolderMessages(static_cast<int32_t>(f), error)) << error;
    for (const int32_t row : archive.GetFolderMessageIndices(static_cast<int32_t>(f))) {
      listed.insert(archive.messages[static_cast<size_t>(row)].subject);
    }
  }
  EXPECT_EQ(listed, expected);
  archive.Close();

  const testing::BuiltWriter built = testing::FindBuiltWriter();
  if (!built.found()) GTEST_SKIP() << testing::kWriterNotBuilt;
  const std::wstring& realWriter = built.writer;
  const std::wstring& realSeed = built.seed;
  const std::string copy = dir / "copy.pst";
  ASSERT_TRUE(ConvertOstToPst(W(source).c_str(), W(copy).c_str(), realWriter.c_str(), realSeed.c_str(), 0, true,
                              nullptr))
      << GetLastEngineError();
  EXPECT_EQ(PffexportSubjects(copy, dir / "pff-copy"), expected);
}

// --- looping and broken trees of the stand-in libpff -----------------------

// A -> B -> A and B -> B loops, and a folder listed under two parents:
// collection and writing both end, each message once (a message taken
// twice would be a duplicate of itself, and one copy removed).
TEST_F(WalkTest, LoopingFoldersEndInCollectionAndWriting) {
  FakeLibpff fake;
  fake.path = W(dir / "loop.pst");
  testing::WriteFile(dir / "loop.pst", "stand-in");
  FakeItem& top = fake.AddFolder(fake.Root(), "Top");
  top.identifier = 0x100;
  FakeItem& a = fake.AddFolder(top, "A");
  a.identifier = 0x200;
  FakeItem& b = fake.AddFolder(a, "B");
  b.identifier = 0x300;
  b.subFolders.push_back(&a);
  b.subFolders.push_back(&b);
  fake.AddMessage(a, "in A");
  fake.AddMessage(b, "in B");
  FakeItem& other = fake.AddFolder(fake.Root(), "Other");
  other.identifier = 0x400;
  fake.AddMessage(other, "elsewhere");
  top.subFolders.push_back(&other);  // listed again below Top
  fake.Install();

  const std::vector<CollectedMessage> collected = Collect(dir / "loop.pst");
  std::vector<Identity> identities;
  for (const CollectedMessage& m : collected) identities.emplace_back(m.folderPath, m.indexInFolder);
  // Other is met first below Top; its listing below the root is the repeat,
  // so Top alone holds mail and is the mail root.
  EXPECT_EQ(identities, (std::vector<Identity>{{L"A", 0}, {L"A\\B", 0}, {L"Other", 0}}));

  bool ok = false;
  EXPECT_EQ(AskedByWriting(dir / "loop.pst", {}, &ok), std::set<Identity>(identities.begin(), identities.end()));
  EXPECT_TRUE(ok) << GetLastEngineError();
  const std::string manifest = ReadFile(dir / "log/run1/manifest.json");
  for (const char* subject : {"in A", "in B", "elsewhere"}) {
    const std::string member = std::string("\"subject\":\"") + subject + "\"";
    const size_t at = manifest.find(member);
    EXPECT_NE(at, std::string::npos) << subject;
    EXPECT_EQ(manifest.find(member, at + 1), std::string::npos) << subject;
  }
  EXPECT_EQ(fake.LiveItems(), 0u);
}

// Where libpff cannot count a folder's sub-folders or its messages, both
// come from its sub-items, and both sides still agree on every identity.
TEST_F(WalkTest, SubItemsStandInForListsThatDoNotRead) {
  for (const FakeCall broken : {FakeCall::FolderGetNumberOfSubFolders, FakeCall::FolderGetNumberOfSubMessages}) {
    FakeLibpff fake;
    fake.path = W(dir / "sub.pst");
    testing::WriteFile(dir / "sub.pst", "stand-in");
    FakeItem& inbox = fake.AddFolder(fake.Root(), "Inbox");
    fake.AddMessage(inbox, "contact", 8);
    fake.AddMessage(inbox, "first");
    FakeItem& deep = fake.AddFolder(inbox, "Deep");
    fake.AddMessage(deep, "deeper");
    fake.AddMessage(fake.AddFolder(fake.Root(), "Sent"), "sent");
    FakeLibpff::Set(inbox, broken, FakeMode::Fail);
    fake.Install();

    const std::vector<CollectedMessage> collected = Collect(dir / "sub.pst");
    std::set<Identity> identities;
    for (const CollectedMessage& m : collected) identities.emplace(m.folderPath, m.indexInFolder);
    EXPECT_EQ(identities, (std::set<Identity>{{L"Inbox", 1}, {L"Inbox\\Deep", 0}, {L"Sent", 0}}));
    EXPECT_EQ(AskedByWriting(dir / "sub.pst", {}), identities);
    SetEngineSourceOpener({});
  }
}

// --- one open per duplicate run ----------------------------------------------

// Collection and both writes of a run read the same unchanged file: libpff
// opens it once, the archive of removed duplicates (the run's last read)
// closes it, and a file changed in between is opened afresh.
TEST_F(WalkTest, ADuplicateRunOpensItsSourceOnce) {
  FakeLibpff fake;
  fake.path = W(dir / "source.pst");
  testing::WriteFile(dir / "source.pst", "stand-in");
  fake.AddMessage(fake.Root(), "same");
  fake.AddMessage(fake.Root(), "same");
  fake.Install();

  const std::vector<CollectedMessage> collected = Collect(dir / "source.pst");
  ASSERT_EQ(collected.size(), 2u);
  DedupOptions options;
  options.subject = true;
  const RemovedMessageSet removed(FindDuplicateGroups(collected, options), collected);
  ASSERT_EQ(removed.Size(), 1u);
  const MessageSkipFilter cleaned = SkipRemoved{removed};
  const MessageSkipFilter duplicates = SkipUnlessRemoved{removed};
  auto write = [&](const MessageSkipFilter& filter, const char* name) {
    return ConvertOstToPst(W(dir / "source.pst").c_str(), W(dir / name).c_str(), W(writer).c_str(), W(seed).c_str(),
                           0, true, &filter);
  };
  ASSERT_TRUE(write(cleaned, "cleaned.pst")) << GetLastEngineError();
  ASSERT_TRUE(write(duplicates, "duplicates.pst")) << GetLastEngineError();
  EXPECT_EQ(fake.Calls(FakeCall::FileOpen), 1);
  EXPECT_EQ(fake.Calls(FakeCall::FileClose), 1);

  // Kept open after a collection, but the file changes before the write.
  ASSERT_EQ(Collect(dir / "source.pst").size(), 2u);
  testing::WriteFile(dir / "source.pst", "stand-in, written again");
  ASSERT_TRUE(write(cleaned, "again.pst")) << GetLastEngineError();
  EXPECT_EQ(fake.Calls(FakeCall::FileOpen), 3);
  EXPECT_EQ(fake.Calls(FakeCall::FileClose), 2);
}

// --- identities ---------------------------------------------------------------

// For every fixture, damaged ones and a generated archive of two chunks, with
// and without a full copy: the writing pass asks its filter about exactly the
// identities collection gives.
TEST_F(WalkTest, CollectionAndWritingAgreeOnEveryIdentity) {
  std::vector<std::string> sources;
  for (const std::string& name : testing::kReadableFixtures) sources.push_back(kFixtures + "/" + name);
  sources.push_back(kFixtures + "/damaged__libyal-outlook-hierarchy.pst");
  pstformat::gen::GenOptions gen;
  gen.seed = 7;
  gen.messages = 2100;
  gen.attachmentShare = 0;
  gen.folders = 6;
  const pstformat::gen::GenResult made = pstformat::gen::GenerateArchive(gen, dir / "gen");
  const testing::BuiltWriter built = testing::FindBuiltWriter();
  const std::wstring& realWriter = built.writer;
  const std::wstring& realSeed = built.seed;
  if (built.found()) {
    ASSERT_EQ(pstformat::gen::BuildWithWriter(platform::WideToUtf8(realWriter), platform::WideToUtf8(realSeed),
                                         made.manifests, dir / "generated.pst"),
              "");
    sources.push_back(dir / "generated.pst");
  }

  for (const bool full : {false, true}) {
    const ScopedEnv fullCopy(kFullCopyEnv, full ? "1" : "0");
    ConversionOptions options;
    options.fullCopy = full;
    for (const std::string& source : sources) {
      SCOPED_TRACE(source + (full ? " (full copy)" : ""));
      std::set<Identity> collected;
      for (const CollectedMessage& m : Collect(source)) {
        EXPECT_TRUE(collected.emplace(m.folderPath, m.indexInFolder).second) << "an identity given twice";
      }
      EXPECT_EQ(AskedByWriting(source, options), collected);
    }
  }
}

}  // namespace
}  // namespace tovrin
