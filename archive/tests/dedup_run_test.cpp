// The engine's whole duplicate run on real archives: collect, group, write the
// cleaned archive without the removed messages and the archive of the removed
// ones, with our own pst_writer, and read both back.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <locale>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "enginecore/codepage_text.h"
#include "archive/dedup_keys.h"
#include "enginecore/engine_folders.h"
#include "platform/text.h"
#include "archive/message_collection.h"
#include "archive/pst_export.h"
#include "archive/removed_messages.h"
#include "archive/pstwrite/pst_writer_launcher.h"
#include "archive/walk/mail_walk.h"
#include "archive/walk/text_hash.h"
#include "archive/source/libpff_source.h"
#include "archive/tests/node_swap.h"
#include "archive/tests/pff_export_compare.h"
#include "pstformat/ndb/bytes.h"
#include "pstformat/ndb/crc.h"
#include "pstformat/ndb/ndb_reader.h"
#include "pstformat/testing/ansi_copy.h"
#include "pstformat/testing/block_trailer.h"
#include "pstformat/testing/contents_tables.h"
#include "archive/tests/folder_chain_manifest.h"
#include "archive/tests/test_support_archive.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "platform/tests/test_support.h"
#include "tools/pst_writer/gen/archive_gen.h"

namespace tovrin {
namespace {

using testing::kReadableFixtures;
namespace fs = std::filesystem;

const std::string kFixtures = TOVRIN_FIXTURE_DIR;

// Test paths are file-system bytes, and may be names that are not UTF-8.
std::wstring W(const std::string& s) { return platform::WidenPath(s); }

// What a message is, apart from where it lies: its duplicate key under every
// criterion, plus its folder. The manifest carries dates to the second.
using Content = std::tuple<std::wstring, std::string, std::string, uint64_t, std::string, int64_t>;

constexpr int64_t kTicksPerSecond = 10000000;

Content ContentOf(const CollectedMessage& m) {
  return {m.folderPath, m.subject, m.senderAddress, m.bodyHash, m.attachmentNames, m.date / kTicksPerSecond};
}

std::multiset<Content> Contents(const std::vector<CollectedMessage>& messages) {
  std::multiset<Content> out;
  for (const CollectedMessage& m : messages) out.insert(ContentOf(m));
  return out;
}

// Points the last entry of the first index page under the block B-tree's
// root at the second index page's first child (keys still in order), with
// the page's CRC made right: that page is reached twice, and the page the
// entry named is reached no more.
void ShareBlockTreePage(const std::string& path) {
  pstformat::NdbReader reader;
  ASSERT_TRUE(reader.Open(path).ok());
  const pstformat::Format f = reader.format();
  const uint64_t root = reader.header().root.bbt.ib;
  std::string bytes = testsupport::ReadFileBytes(path);
  auto page = [&](uint64_t ib) { return reinterpret_cast<uint8_t*>(bytes.data() + ib); };
  auto entry = [&](uint64_t ib, uint32_t i) { return page(ib) + i * f.EntrySize(page(ib)); };
  ASSERT_EQ(f.Level(page(root)), 2) << "too few blocks for three levels";
  const uint64_t first = pstformat::Get64(entry(root, 0) + 2 * f.idSize);
  const uint64_t second = pstformat::Get64(entry(root, 1) + 2 * f.idSize);
  std::memcpy(entry(first, f.Count(page(first)) - 1), entry(second, 0), f.btIntermediate);
  const uint32_t crc = pstformat::Crc32(page(first), f.pageTrailerAt);
  std::memcpy(page(first) + f.pageTrailerAt + 4, &crc, 4);
  testsupport::WriteFileBytes(path, bytes);
}

// Zeroes 512 bytes of every contents table's data block: no folder then
// lists its messages.
void ZeroContentsTables(const std::string& path) {
  ASSERT_GT(pstformat::testing::ZeroContentsTables(path), 0u);
}

// Spoils the signature and block id in the trailer of every message's own
// data block: nothing proves the block the message's, so our reader hands
// each message to libpff, which reads it from an extract of its nodes.
void SpoilEveryMessageTrailer(const std::string& path) {
  ASSERT_GT(pstformat::testing::SpoilEveryMessageTrailer(path), 0u);
}

class DedupRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const testing::BuiltWriter built = testing::FindBuiltWriter();
    if (!built.found()) GTEST_SKIP() << testing::kWriterNotBuilt;
    writer_ = built.writer;
    seed_ = built.seed;
    checker_ = platform::WideToUtf8(GetExeFolder() + L"/../bin") + "/pst_check";
  }

  // Writes `source` to `out` on top of `seed`, leaving out what `filter`
  // names. Skips the test while the writer cannot write messages.
  void Write(const std::string& source, const std::string& out, const std::wstring& seed,
             const MessageSkipFilter* filter) {
    if (!ConvertOstToPst(W(source).c_str(), W(out).c_str(), writer_.c_str(), seed.c_str(), 0, true, filter)) {
      const std::string error = GetLastEngineError();
      if (error.find("not supported by this version of pst_writer") != std::string::npos) GTEST_SKIP() << error;
      FAIL() << error;
    }
  }

  std::vector<CollectedMessage> Collect(const std::string& file) {
    std::vector<CollectedMessage> out;
    EXPECT_TRUE(CollectPstMessages(W(file).c_str(), &out)) << file << ": " << GetLastEngineError();
    return out;
  }

  // Our structural checker and readpst both accept the file.
  void ExpectReadable(const std::string& file) {
    const platform::ProcessResult check = platform::RunProcess({checker_, file});
    EXPECT_EQ(check.exitCode, 0) << check.output;
    const testsupport::TempFolder out("readpst");
    const platform::ProcessResult read = platform::RunProcess({"readpst", "-j", "0", "-q", "-o", out.path(), file});
    EXPECT_EQ(read.exitCode, 0) << read.output;
  }

  // The run's writing half: from `source`, whose collected `messages` were
  // grouped into `result` under `options`, writes the cleaned archive (less
  // the removed messages) and the archive of the removed ones, and checks
  // that the source is unchanged, that the two hold exactly the kept and the
  // removed messages, that nothing in the cleaned one is a duplicate any
  // more, and that both are readable. Returns the cleaned archive's messages;
  // `cleanedLeftOut`, when given, gets what its write left out.
  std::vector<CollectedMessage> WriteBothAndCheck(const std::string& source,
                                                  const std::vector<CollectedMessage>& messages,
                                                  const DedupOptions& options, const DedupResult& result,
                                                  const std::string& outputStem = {},
                                                  std::vector<LeftOutItem>* cleanedLeftOut = nullptr) {
    const RemovedMessageSet removed(result, messages);
    EXPECT_EQ(removed.Size(), static_cast<size_t>(result.removedCount));
    const MessageSkipFilter skipRemoved = SkipRemoved{removed};
    const MessageSkipFilter keepOnlyRemoved = SkipUnlessRemoved{removed};
    const std::string sourceBytes = testsupport::ReadFileBytes(source);
    const std::string stem = outputStem.empty() ? dir_ / "" : outputStem;
    const std::string cleaned = stem + "cleaned.pst";
    const std::string duplicates = stem + "duplicates.pst";
    Write(source, cleaned, seed_, &skipRemoved);
    if (HasFatalFailure() || IsSkipped()) return {};
    if (cleanedLeftOut != nullptr) *cleanedLeftOut = GetLastLeftOut();
    Write(source, duplicates, seed_, &keepOnlyRemoved);
    if (HasFatalFailure() || IsSkipped()) return {};
    EXPECT_EQ(testsupport::ReadFileBytes(source), sourceBytes);

    std::vector<CollectedMessage> kept = Collect(cleaned);
    const std::vector<CollectedMessage> gone = Collect(duplicates);
    std::multiset<Content> expectedKept;
    std::multiset<Content> expectedGone;
    for (size_t i = 0; i < messages.size(); ++i) {
      (result.actions[i] == kDedupRemoved ? expectedGone : expectedKept).insert(ContentOf(messages[i]));
    }
    EXPECT_EQ(Contents(kept), expectedKept);
    EXPECT_EQ(Contents(gone), expectedGone);
    EXPECT_EQ(kept.size(), messages.size() - removed.Size());
    EXPECT_EQ(gone.size(), removed.Size());
    EXPECT_EQ(FindDuplicateGroups(kept, options).removedCount, 0);
    ExpectReadable(cleaned);
    ExpectReadable(duplicates);
    return kept;
  }

  // An archive of 300 generated messages in three folders (a fifth of them
  // exact duplicates, half with an attachment of 3000 bytes), made from
  // `seed` and written by our writer to `out`.
  pstformat::gen::GenResult WriteGenerated(uint64_t seed, const std::string& out) {
    pstformat::gen::GenOptions gen;
    gen.seed = seed;
    gen.messages = 300;
    gen.exactDuplicates = 0.2;
    gen.attachmentShare = 0.5;
    gen.attachmentSize = 3000;
    gen.folders = 3;
    pstformat::gen::GenResult made = pstformat::gen::GenerateArchive(gen, dir_ / "gen");
    EXPECT_EQ(pstformat::gen::BuildWithWriter(platform::WideToUtf8(writer_), platform::WideToUtf8(seed_),
                                              made.manifests, out),
              "");
    return made;
  }

  testing::TmpdirFolder dir_{"dedup-run"};
  std::wstring writer_;
  std::wstring seed_;
  std::string checker_;
};

// Each fixture written twice into one archive: every message then has a
// copy, and the run must remove exactly the copies, whatever the keep rule.
TEST_F(DedupRun, ArchiveWrittenTwiceLosesExactlyTheCopies) {
  for (const char* name : {"pstsdk__sample1.pst", "ruby-msg__attachAndInline.pst", "tika__testPST_variousBodyTypes.pst",
                           "ruby-msg__200_recipients.pst", "tika__testPST_2014.pst"}) {
    SCOPED_TRACE(name);
    const std::string fixture = kFixtures + "/" + name;
    const std::string once = dir_ / "once.pst";
    const std::string twice = dir_ / "twice.pst";
    Write(fixture, once, seed_, nullptr);
    if (HasFatalFailure() || IsSkipped()) return;
    Write(fixture, twice, W(once), nullptr);  // the same messages again, into the same folders

    const std::vector<CollectedMessage> original = Collect(fixture);
    const std::vector<CollectedMessage> doubled = Collect(twice);
    ASSERT_EQ(doubled.size(), 2 * original.size());
    std::multiset<Content> expectedDoubled;
    for (const CollectedMessage& m : original) {
      expectedDoubled.insert(ContentOf(m));
      expectedDoubled.insert(ContentOf(m));
    }
    EXPECT_EQ(Contents(doubled), expectedDoubled);

    for (int keepRule : {0, 1, 2}) {
      SCOPED_TRACE(keepRule);
      DedupOptions options;
      options.subject = options.sender = options.body = true;
      options.keepRule = keepRule;
      const DedupResult result = FindDuplicateGroups(doubled, options);
      EXPECT_GE(result.removedCount, 1);
      const std::vector<CollectedMessage> kept = WriteBothAndCheck(twice, doubled, options, result);
      if (HasFatalFailure() || IsSkipped()) return;

      // Nothing of the original was lost: every message keeps a copy.
      std::set<Content> distinctOriginal;
      for (const CollectedMessage& m : original) distinctOriginal.insert(ContentOf(m));
      const std::multiset<Content> keptContents = Contents(kept);
      EXPECT_EQ(std::set<Content>(keptContents.begin(), keptContents.end()), distinctOriginal);
    }
  }
}

// The run under any name, as the program runs it (its C and C++ locales
// both "C"): the source archive, the output folder, the engine's work folder
// and so the writer's arguments in every script, with spaces and emoji, and
// names that are not UTF-8.
TEST_F(DedupRun, ArchivesAndFoldersUnderAnyName) {
  namespace fs = std::filesystem;
  const std::string oldLocale = std::setlocale(LC_ALL, nullptr);
  std::setlocale(LC_ALL, "C");
  const std::locale oldGlobal = std::locale::global(std::locale::classic());
  struct Case {
    std::string folder, source;
  } cases[] = {
      {"Ausgabe \xE2\x9C\x93 \xE5\x87\xBA\xE5\x8A\x9B \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7",
       "Postfach 2024 \xE2\x9C\x93 \xE6\x94\xB6\xE4\xBB\xB6\xE7\xAE\xB1.pst"},
      {"\xF0\x9F\x93\xA7 \xD0\x92\xD1\x85\xD0\xBE\xD0\xB4 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",
       "\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1 \xF0\x9F\x98\x80.ost"},
      {"Sortie \xE9t\xE9 \xFF", "bo\xEEte aux lettres.pst"},  // Latin-1 bytes
  };
  const std::string fixture = kFixtures + "/pstsdk__sample1.pst";
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.folder + "/" + c.source));
    const std::string folder = dir_ / c.folder;
    ASSERT_TRUE(fs::create_directory(folder));
    ASSERT_TRUE(fs::create_directory(folder + "/work"));
    const testsupport::ScopedEnv work("TMPDIR", folder + "/work");
    const std::string once = folder + "/" + c.source + ".once";
    const std::string source = folder + "/" + c.source;
    Write(fixture, once, seed_, nullptr);
    if (HasFatalFailure() || IsSkipped()) break;
    Write(fixture, source, W(once), nullptr);
    const std::vector<CollectedMessage> doubled = Collect(source);
    ASSERT_EQ(doubled.size(), 2 * Collect(fixture).size());
    DedupOptions options;
    options.subject = options.sender = options.body = true;
    const DedupResult result = FindDuplicateGroups(doubled, options);
    EXPECT_EQ(static_cast<size_t>(result.removedCount), doubled.size() / 2);
    WriteBothAndCheck(source, doubled, options, result, folder + "/" + c.source + "-");
    if (HasFatalFailure() || IsSkipped()) break;
    // Only what was asked for is left beside the source.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().native());
    EXPECT_EQ(names, (std::set<std::string>{"work", c.source, c.source + ".once", c.source + "-cleaned.pst",
                                            c.source + "-duplicates.pst"}));
  }
  std::locale::global(oldGlobal);
  std::setlocale(LC_ALL, oldLocale.c_str());
}

// Content apart from the folder: what every member of a group shares when
// the generator made them as exact copies of one another.
Content WithoutFolder(const CollectedMessage& m) {
  Content c = ContentOf(m);
  std::get<0>(c).clear();
  return c;
}

// A generated archive of two writer chunks: exact and near duplicates,
// attachments, text in many scripts and two sibling folders of one name. The
// generator's originals all have distinct subjects, a near duplicate changes
// only the body and the date of the message it copies, and an exact duplicate
// changes nothing. So subject, sender and body group exactly the exact
// duplicates, and subject and sender alone also take in the near ones, whose
// dates differ from their group's, which gives oldest and newest a choice.
TEST_F(DedupRun, GeneratedArchiveLosesExactlyTheGeneratedDuplicates) {
  pstformat::gen::GenOptions gen;
  gen.seed = 20240611;
  gen.messages = 2500;
  gen.exactDuplicates = 0.1;
  gen.nearDuplicates = 0.1;
  gen.attachmentShare = 0.3;
  gen.attachmentSize = 4000;
  gen.folders = 8;
  gen.chunk = kManifestChunkSize;
  const pstformat::gen::GenResult made = pstformat::gen::GenerateArchive(gen, dir_ / "gen");
  ASSERT_EQ(made.manifests.size(), 2u);
  ASSERT_GT(made.exactDuplicates, 0u);
  ASSERT_GT(made.nearDuplicates, 0u);
  const std::string source = dir_ / "source.pst";
  ASSERT_EQ(
      pstformat::gen::BuildWithWriter(platform::WideToUtf8(writer_), platform::WideToUtf8(seed_), made.manifests, source),
      "");

  const std::vector<CollectedMessage> messages = Collect(source);
  ASSERT_EQ(messages.size(), made.messages);
  // The two sibling folders named 收件箱 stay apart, and an emoji in a
  // folder name comes back as written.
  std::set<std::wstring> folders;
  for (const CollectedMessage& m : messages) folders.insert(m.folderPath);
  EXPECT_EQ(folders.count(L"收件箱"), 1u);
  EXPECT_EQ(folders.count(L"收件箱 #2"), 1u);
  EXPECT_TRUE(std::any_of(folders.begin(), folders.end(),
                          [](const std::wstring& f) { return f.ends_with(L"\\Projekte 🚀"); }));

  struct Case {
    bool body;
    int32_t keepRule;
    size_t removed;
  };
  const Case cases[] = {
      {true, 0, made.exactDuplicates},
      {true, 1, made.exactDuplicates},
      {true, 2, made.exactDuplicates},
      {false, 1, made.exactDuplicates + made.nearDuplicates},
      {false, 2, made.exactDuplicates + made.nearDuplicates},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "body " << c.body << ", keep rule " << c.keepRule);
    DedupOptions options;
    options.subject = options.sender = true;
    options.body = c.body;
    options.keepRule = c.keepRule;
    const DedupResult result = FindDuplicateGroups(messages, options);
    ASSERT_EQ(static_cast<size_t>(result.removedCount), c.removed);
    EXPECT_EQ(result.keptCount, result.groupCount);

    // Each group keeps the one copy its rule names: the first found, else
    // the oldest or newest, the first found among equal dates.
    std::map<uint64_t, std::vector<size_t>> groups;
    for (size_t i = 0; i < messages.size(); ++i) {
      if (result.actions[i] != kDedupUnique) groups[result.groupHashes[i]].push_back(i);
    }
    ASSERT_EQ(groups.size(), static_cast<size_t>(result.groupCount));
    size_t membersOfOtherDates = 0;
    for (const auto& [hash, members] : groups) {
      size_t expected = members.front();
      for (const size_t i : members) {
        if ((c.keepRule == 1 && messages[i].date < messages[expected].date) ||
            (c.keepRule == 2 && messages[i].date > messages[expected].date)) {
          expected = i;
        }
        if (c.body) {
          EXPECT_EQ(WithoutFolder(messages[i]), WithoutFolder(messages[members.front()]));
        }
        if (messages[i].date != messages[members.front()].date) ++membersOfOtherDates;
      }
      for (const size_t i : members) EXPECT_EQ(result.actions[i], i == expected ? kDedupKept : kDedupRemoved);
    }
    if (!c.body) {
      EXPECT_GT(membersOfOtherDates, 0u);
    }

    WriteBothAndCheck(source, messages, options, result);
    if (HasFatalFailure() || IsSkipped()) return;
  }
}

// Characters outside the BMP (stored as UTF-16 surrogate pairs) in a folder
// name, subjects, a body and an attachment name are read as written, and
// stay so through a copy. U+10000-U+103FE are left out: the system libpff
// hands them back inside the BMP, where they cannot be told apart.
TEST_F(DedupRun, CharactersBeyondTheBmpSurviveReadingAndACopy) {
  const std::vector<std::string> subjects = {"a\U00010400", "rocket \U0001F680", "\U0001F0CF card",
                                             "\U00020000\U0001D11E", "\U0010FFFF\U000FFFFF end"};
  const std::string folder = "Projekte \U0001F680";
  const std::string body = "body \U0001F600 \U0001F4CE\n";
  const std::string attachment = "\U0001F4CE file.txt";
  testsupport::WriteFileBytes(dir_ / "att.txt", "x");
  std::vector<testing::ChainMessage> messages;
  for (const std::string& subject : subjects) messages.push_back({subject, body, "", {{dir_ / "att.txt", attachment}}, {}});
  testsupport::WriteFileBytes(dir_ / "astral.json", testing::FolderChainManifest({folder}, messages));
  const std::string source = dir_ / "astral.pst";
  ASSERT_EQ(pstformat::gen::BuildWithWriter(platform::WideToUtf8(writer_), platform::WideToUtf8(seed_),
                                       {dir_ / "astral.json"}, source),
            "");
  const std::string copy = dir_ / "astral-copy.pst";
  Write(source, copy, seed_, nullptr);
  if (HasFatalFailure() || IsSkipped()) return;

  for (const std::string& file : {source, copy}) {
    SCOPED_TRACE(file);
    const std::vector<CollectedMessage> read = Collect(file);
    ASSERT_EQ(read.size(), subjects.size());
    std::multiset<std::string> readSubjects;
    for (const CollectedMessage& m : read) {
      readSubjects.insert(m.subject);
      EXPECT_EQ(platform::WideToUtf8(m.folderPath), folder);
      EXPECT_EQ(m.bodyHash, HashBodyText("", body));
      EXPECT_EQ(m.attachmentNames, attachment);
    }
    EXPECT_EQ(readSubjects, std::multiset<std::string>(subjects.begin(), subjects.end()));
  }
}


// Written with no filter, every readable fixture that holds e-mail comes
// back with the same messages in the same folders.
TEST_F(DedupRun, EveryReadableFixtureSurvivesACopy) {
  for (const std::string& name : kReadableFixtures) {
    SCOPED_TRACE(name);
    const std::string fixture = kFixtures + "/" + name;
    const std::vector<CollectedMessage> original = Collect(fixture);
    if (original.empty()) continue;
    const std::string copy = dir_ / "copy.pst";
    Write(fixture, copy, seed_, nullptr);
    if (HasFatalFailure() || IsSkipped()) return;
    std::vector<CollectedMessage> copied = Collect(copy);
    EXPECT_EQ(Contents(copied), Contents(original));
    ExpectReadable(copy);
  }
}

// A body stored in Windows-1252 reaches the copy as the source holds it
// (pffexport, reading each file on its own, writes the same body files),
// and attachments known only by their display name keep that name.
TEST_F(DedupRun, LegacyCodePageBodyAndUnnamedAttachmentsSurviveACopy) {
  const std::string outlook = kFixtures + "/libyal-testdata__outlook.pst";
  const std::string outlookCopy = dir_ / "outlook.pst";
  Write(outlook, outlookCopy, seed_, nullptr);
  if (HasFatalFailure() || IsSkipped()) return;
  const auto bodies = [&](const std::string& file, const std::string& name) {
    const std::string exported = dir_ / name;
    const platform::ProcessResult run = platform::RunProcess({"pffexport", "-q", "-t", exported, file});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(exported + ".export")) {
      if (entry.path().stem() != "Message") continue;
      out[std::filesystem::relative(entry.path(), exported + ".export").string()] =
          testsupport::ReadFileBytes(entry.path().string());
    }
    return out;
  };
  const std::map<std::string, std::string> source = bodies(outlook, "source");
  EXPECT_EQ(source.size(), 2u);  // Inbox and Recovered_Group2
  EXPECT_EQ(bodies(outlookCopy, "copy"), source);

  const std::string ostCopy = dir_ / "ost.pst";
  Write(kFixtures + "/aspose__SampleOstFile.ost", ostCopy, seed_, nullptr);
  if (HasFatalFailure() || IsSkipped()) return;
  const std::string pictures = "picture (device independent bitmap)";
  int found = 0;
  for (const CollectedMessage& m : Collect(ostCopy)) {
    if (m.subject != "RTF newsletter copy" || m.folderPath != L"Sent Items") continue;
    ++found;
    EXPECT_EQ(m.attachmentNames, pictures + "|" + pictures + "|" + pictures + "|" + pictures + "|" + pictures + "|" +
                                     pictures);
  }
  EXPECT_EQ(found, 1);
}

// Damaged archives read as far as they read, each through collection, the
// duplicate search and both writes: the cleaned archive and the duplicates
// hold every message collected, and every message the damage cost is
// named in what the writes left out. Two archives our writer made, one
// whose block B-tree names one page from two index entries (losing the
// page one of them named before), one whose root folder's hierarchy table
// exchanged its node id with the hierarchy-table template's (which our
// reader refuses for its keys out of order, and libpff reads with the
// template's empty table for the root's: its folders and messages are
// found through their parent links), one with every message's block
// trailer spoiled, whose messages our reader hands to libpff one by one
// (from a few extracts, their trials in one process per source, then from
// libpff's open of the whole file); and a public ANSI fixture, as Outlook
// laid it out, with 512 bytes of each contents table's block zeroed (an
// ANSI archive of many messages follows below).
TEST_F(DedupRun, DamagedArchivesLoseOnlyWhatIsNamed) {
  const std::string generated = dir_ / "generated.pst";
  const pstformat::gen::GenResult made = WriteGenerated(62, generated);
  ASSERT_FALSE(HasFailure());
  const std::string ansi = kFixtures + "/pstsdk__sample2.pst";
  const size_t ansiMessages = Collect(ansi).size();
  ASSERT_GE(ansiMessages, 1u);

  struct Case {
    const char* what;
    std::string original;
    size_t messages;
    std::function<void(const std::string&)> damage;
    bool lossExpected = false;
    bool eachHandedOver = false;  // every message read by libpff alone
  };
  const Case cases[] = {
      {"a block B-tree page reached twice", generated, made.messages, ShareBlockTreePage, true},
      {"the hierarchy tables exchanged", generated, made.messages,
       [](const std::string& path) {
         ASSERT_TRUE(testing::SwapNodeIds(path, 0x12D, pstformat::kNidHierarchyTableTemplate));
       },
       false},
      {"contents tables zeroed", ansi, ansiMessages, ZeroContentsTables, false},
      {"every message's block trailer spoiled", generated, made.messages, SpoilEveryMessageTrailer, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string source = dir_ / "damaged.pst";
    fs::copy_file(c.original, source, fs::copy_options::overwrite_existing);
    c.damage(source);
    if (HasFatalFailure()) return;
    const int processes = LibpffTrialProcesses();
    const int trials = LibpffTrials();
    const std::vector<CollectedMessage> messages = Collect(source);
    DedupOptions options;
    options.subject = options.sender = options.body = true;
    const DedupResult result = FindDuplicateGroups(messages, options);
    std::vector<LeftOutItem> leftOut;
    if (result.removedCount > 0) {
      WriteBothAndCheck(source, messages, options, result, {}, &leftOut);
    } else {
      // Nothing to remove: the cleaned archive alone, which holds them all.
      const std::string cleaned = dir_ / "cleaned.pst";
      Write(source, cleaned, seed_, nullptr);
      if (HasFatalFailure() || IsSkipped()) return;
      leftOut = GetLastLeftOut();
      EXPECT_EQ(Contents(Collect(cleaned)), Contents(messages));
      ExpectReadable(cleaned);
    }
    if (HasFatalFailure() || IsSkipped()) return;
    size_t named = 0;
    for (const LeftOutItem& item : leftOut) named += item.what == kLeftOutWholeItem ? 1 : 0;
    EXPECT_EQ(messages.size() + named, c.messages);
    if (c.lossExpected) {
      EXPECT_GT(named, 0u);
    }
    // However many messages went to libpff alone, each of the run's three
    // sources made a few trials (a few extracts, then libpff's open of the
    // whole file) in one process, not one each.
    if (c.eachHandedOver) {
      EXPECT_GT(LibpffTrials(), trials);
    }
    EXPECT_LE(LibpffTrials() - trials, 3 * 10);
    EXPECT_LE(LibpffTrialProcesses() - processes, 3);
  }
}

// An ANSI archive of many messages (our writer's archive in the ANSI
// layout), damaged: 512 bytes of every contents table's data block zeroed,
// so that no folder lists its messages; every message's block trailer
// spoiled, so that each goes to libpff; and both. The run reads each
// message as far as any reader reads it and names what it loses; what
// libpff reads for it is read from a few extracts and then from libpff's
// open of the whole file, their trials in a few processes (one for each of
// the readers asking at once, at most three) for each opening of the
// archive; pffexport reads both outputs, as readpst and pst_check do.
TEST_F(DedupRun, AnsiArchiveOfManyMessagesLosesOnlyWhatIsNamed) {
  const std::string generated = dir_ / "generated.pst";
  const pstformat::gen::GenResult made = WriteGenerated(6205, generated);
  ASSERT_FALSE(HasFailure());
  const std::string ansi = dir_ / "ansi.pst";
  ASSERT_TRUE(pstformat::testing::WriteAnsiCopy(generated, ansi).ok());
  // The trial processes of one opening of the archive: one for each reader
  // asking at once, at most three. libpff's trials for one opening: one for
  // each extract (the fallback source makes 8 before it opens the whole
  // file, and each of the walk's threads may start one more while the count
  // reaches 8), and the whole file's open in each process.
  constexpr int kProcessesPerOpening = 3;
  const int trialsPerOpening = 8 + HelpersBesideTheWalk() + kProcessesPerOpening;

  struct Case {
    const char* what;
    bool zeroTables, spoilTrailers;
  };
  for (const Case& c : {Case{"contents tables zeroed", true, false},
                        Case{"every message's block trailer spoiled", false, true},
                        Case{"both", true, true}}) {
    SCOPED_TRACE(c.what);
    const std::string source = dir_ / "damaged.pst";
    fs::copy_file(ansi, source, fs::copy_options::overwrite_existing);
    if (c.zeroTables) ZeroContentsTables(source);
    if (c.spoilTrailers) SpoilEveryMessageTrailer(source);
    if (HasFatalFailure()) return;

    int processes = LibpffTrialProcesses();
    int trials = LibpffTrials();
    const std::vector<CollectedMessage> messages = Collect(source);
    EXPECT_LE(LibpffTrialProcesses() - processes, kProcessesPerOpening);
    EXPECT_LE(LibpffTrials() - trials, trialsPerOpening);
    if (c.spoilTrailers) {
      EXPECT_GT(LibpffTrials(), trials);
    }

    DedupOptions options;
    options.subject = options.sender = options.body = true;
    const DedupResult result = FindDuplicateGroups(messages, options);
    ASSERT_GT(result.removedCount, 0);
    processes = LibpffTrialProcesses();
    trials = LibpffTrials();
    std::vector<LeftOutItem> leftOut;
    WriteBothAndCheck(source, messages, options, result, {}, &leftOut);
    if (HasFatalFailure() || IsSkipped()) return;
    // Two openings of the archive: the cleaned write's and the duplicates'.
    EXPECT_LE(LibpffTrialProcesses() - processes, 2 * kProcessesPerOpening);
    EXPECT_LE(LibpffTrials() - trials, 2 * trialsPerOpening);

    size_t named = 0;
    for (const LeftOutItem& item : leftOut) named += item.what == kLeftOutWholeItem ? 1 : 0;
    EXPECT_EQ(messages.size() + named, made.messages);
    size_t exported = 0;
    for (const std::string output : {"cleaned.pst", "duplicates.pst"}) {
      SCOPED_TRACE(output);
      const std::string work = dir_ / ("pff-" + output);
      fs::remove_all(work + ".export");
      const std::string tree = testing::RunPffexport(dir_ / output, work);
      for (const auto& top : fs::directory_iterator(tree)) {
        if (top.path().filename().string().rfind("Top of ", 0) != 0) continue;
        for (const auto& [path, folder] : testing::ReadPffExport(tree, top.path().filename().string())) {
          exported += folder.items.size();
        }
      }
    }
    EXPECT_EQ(exported, messages.size());
  }
}

}  // namespace
}  // namespace tovrin
