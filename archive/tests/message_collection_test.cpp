#include "archive/message_collection.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "enginecore/engine_log.h"
#include "enginecore/engine_folders.h"
#include "enginecore/whole_files.h"
#include "archive/walk/property_readers.h"
#include "archive/source/seh_guard.h"
#include "archive/tests/fake_libpff.h"
#include "archive/tests/test_support_archive.h"
#include "archive/walk/text_hash.h"
#include "platform/fault_guard.h"
#include "platform/process.h"
#include "platform/tests/test_support.h"
#include "platform/text.h"

namespace tovrin {
namespace {

using testing::FakeCall;
using testing::FakeItem;
using testing::FakeLibpff;
using testing::FakeMode;
using testing::kReadableFixtures;

namespace fs = std::filesystem;

constexpr uint64_t kEmptyHash = 0xCBF29CE484222325ULL;
constexpr uint8_t kItemTypeContact = 8;
constexpr uint32_t kEntryMessageSize = 0x0E08;

testing::CapturedLog gLog;

std::vector<std::wstring> LoggedErrors() {
  std::vector<std::wstring> out;
  for (const auto& line : gLog.Lines()) {
    if (line.rfind(L"error | ", 0) == 0) out.push_back(line);
  }
  return out;
}

std::wstring ErrorLine(const char* text) { return L"error | " + platform::Utf8ToWide(text); }

class LogCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    gLog.Clear();
    gLog.Install();
  }
  void TearDown() override { SetLogSink(nullptr); }
};

// --- the per-thread last error ------------------------------------------------

using LastEngineError = LogCapture;

TEST_F(LastEngineError, IsKeptPerThreadAndLoggedWhenNotEmpty) {
  SetLastEngineError("first failure");
  EXPECT_STREQ(GetLastEngineError(), "first failure");
  std::string seenOnWorker = "unset";
  std::thread worker([&] {
    seenOnWorker = GetLastEngineError();  // a new thread starts empty
    SetLastEngineError("worker failure");
  });
  worker.join();
  EXPECT_EQ(seenOnWorker, "");
  EXPECT_STREQ(GetLastEngineError(), "first failure");  // not overwritten by the worker

  SetLastEngineError("");
  EXPECT_STREQ(GetLastEngineError(), "");
  EXPECT_EQ(LoggedErrors(), (std::vector<std::wstring>{L"error | first failure", L"error | worker failure"}));
}

// --- collection over the in-memory libpff ---------------------------------------

class FakeCollection : public LogCapture {
 protected:
  void SetUp() override {
    LogCapture::SetUp();
    fake.Install();
  }
  void TearDown() override {
    // Every item handed out was freed, every error released, the file closed.
    EXPECT_EQ(fake.LiveItems(), leakedItems);
    EXPECT_FALSE(fake.fileOpen);
    SetEngineSourceOpener({});
    LogCapture::TearDown();
  }

  // Collects the fake archive; the call must succeed with no last error.
  std::vector<CollectedMessage> Collect() {
    std::vector<CollectedMessage> out;
    EXPECT_TRUE(CollectPstMessages(fake.path.c_str(), &out)) << GetLastEngineError();
    EXPECT_STREQ(GetLastEngineError(), "");
    return out;
  }

  // An e-mail in the mail root, whose message of its own keeps the root as
  // the mail root.
  FakeItem& RootMessage() { return fake.AddMessage(fake.Root(), "subject"); }

  FakeLibpff fake;
  size_t leakedItems = 0;  // handles a faulted step may leave behind
};

using Identity = std::pair<std::wstring, int32_t>;

std::vector<Identity> IdentitiesOf(const std::vector<CollectedMessage>& messages) {
  std::vector<Identity> ids;
  for (const auto& m : messages) ids.emplace_back(m.folderPath, m.indexInFolder);
  return ids;
}

TEST_F(FakeCollection, WalksDepthFirstWithLibpffIndicesAndFolderPaths) {
  fake.AddMessage(fake.Root(), "in the mail root");
  FakeItem& inbox = fake.AddFolder(fake.Root(), "Inbox");
  fake.AddMessage(inbox, "a contact", kItemTypeContact);
  fake.AddMessage(inbox, "first");
  fake.AddMessage(inbox, "signed", kSourceTypeEmailSmime);
  FakeItem& nameless = fake.AddFolder(inbox, "");
  FakeItem& work = fake.AddFolder(nameless, "Work");
  fake.AddMessage(work, "at work");
  fake.AddMessage(inbox, "after the sub-folder in libpff's order, still before it in the walk");
  FakeItem& contacts = fake.AddFolder(fake.Root(), "Contacts");
  fake.AddMessage(contacts, "card", kItemTypeContact);
  fake.AddMessage(fake.AddFolder(contacts, "More cards"), "card", kItemTypeContact);
  FakeItem& sent = fake.AddFolder(fake.Root(), "Sent");
  fake.AddMessage(sent, "sent one");

  const auto messages = Collect();
  EXPECT_EQ(IdentitiesOf(messages), (std::vector<Identity>{{L"", 0},
                                                           {L"Inbox", 1},
                                                           {L"Inbox", 2},
                                                           {L"Inbox", 3},
                                                           {L"Inbox\\Folder\\Work", 0},
                                                           {L"Sent", 0}}));
  std::vector<std::string> subjects;
  for (size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(messages[i].runningNumber, static_cast<int32_t>(i));
    subjects.push_back(messages[i].subject);
  }
  EXPECT_EQ(subjects[3], "after the sub-folder in libpff's order, still before it in the walk");
  // The walk lists every folder once: each name is read once.
  EXPECT_EQ(fake.Calls(FakeCall::FolderGetNameSize), 6);
}

TEST_F(FakeCollection, RepeatedSiblingNamesGetDistinctIdentities) {
  // Without distinct paths the writer's skip filter, which sees only
  // (path, index), would drop the message of the wrong folder.
  for (const std::string name : {"Inbox", "Inbox", "", "", "Inbox"}) {
    fake.AddMessage(fake.AddFolder(fake.Root(), name), "at index 0 of " + name);
  }
  const auto messages = Collect();
  EXPECT_EQ(IdentitiesOf(messages), (std::vector<Identity>{{L"Inbox", 0},
                                                           {L"Inbox #2", 0},
                                                           {L"Folder", 0},
                                                           {L"Folder #2", 0},
                                                           {L"Inbox #3", 0}}));
}

TEST_F(FakeCollection, RepeatedNamesNumberInWalkOrderEvenWhereSiblingsHoldNoMail) {
  // The first "Inbox" holds no mail; it still takes the plain name, so the
  // numbering does not depend on which siblings are pruned.
  fake.AddMessage(fake.AddFolder(fake.Root(), "Inbox"), "card", kItemTypeContact);
  fake.AddMessage(fake.AddFolder(fake.Root(), "Inbox"), "mail");
  fake.AddMessage(fake.AddFolder(fake.Root(), "Other"), "mail");
  EXPECT_EQ(IdentitiesOf(Collect()), (std::vector<Identity>{{L"Inbox #2", 0}, {L"Other", 0}}));
}

TEST_F(FakeCollection, MailRootDescendsIntoTheOnlyFolderWithMail) {
  fake.AddFolder(fake.Root(), "Search Root");
  FakeItem& top = fake.AddFolder(fake.Root(), "Top of Personal Folders");
  fake.AddMessage(fake.AddFolder(top, "Inbox"), "mail");
  EXPECT_EQ(IdentitiesOf(Collect()), (std::vector<Identity>{{L"Inbox", 0}}));
}

// One message in the mail root per case: how it is built and what its record
// must hold.
struct FieldCase {
  const char* name;
  std::function<void(FakeItem&)> build;
  std::function<void(const CollectedMessage&)> check;
};

TEST_F(FakeCollection, FieldsOfOneMessage) {
  const uint64_t kDelivery = 132223104000000000ULL;  // 2020-01-01T00:00:00Z
  const uint64_t kSubmit = 132223968000000000ULL;    // 2020-01-02T00:00:00Z
  const std::vector<FieldCase> cases = {
      {"subject marker stripped, both subject fields",
       [](FakeItem& m) { m.props.texts[kEntrySubject] = "\x01\x05Re: hello"; },
       [](const CollectedMessage& r) {
         EXPECT_EQ(r.subject, "Re: hello");
         EXPECT_EQ(r.displaySubject, "Re: hello");
       }},
      {"no bodies hash to the offset basis", [](FakeItem&) {},
       [](const CollectedMessage& r) { EXPECT_EQ(r.bodyHash, kEmptyHash); }},
      {"plain body normalised", [](FakeItem& m) { m.plainBody = "  HELLO \t\r\n World "; },
       [](const CollectedMessage& r) { EXPECT_EQ(r.bodyHash, Fnv1a64("hello world")); }},
      {"HTML paragraph equals plain text",
       [](FakeItem& m) {
         m.htmlBody = "<p>Hello</p>";
         m.plainBody = "something else";  // never read while there is HTML
       },
       [](const CollectedMessage& r) { EXPECT_EQ(r.bodyHash, HashBodyText("", "Hello")); }},
      {"delivery time first",
       [&](FakeItem& m) {
         m.props.filetimes[kEntryDeliveryTime] = kDelivery;
         m.props.filetimes[kEntryClientSubmitTime] = kSubmit;
       },
       [&](const CollectedMessage& r) {
         EXPECT_EQ(r.date, static_cast<int64_t>(kDelivery));
         EXPECT_EQ(r.displayDate, "2020-01-01T00:00:00Z");
       }},
      {"submit time without delivery time",
       [&](FakeItem& m) { m.props.filetimes[kEntryClientSubmitTime] = kSubmit; },
       [&](const CollectedMessage& r) {
         EXPECT_EQ(r.date, static_cast<int64_t>(kSubmit));
         EXPECT_EQ(r.displayDate, "2020-01-02T00:00:00Z");
       }},
      {"no time at all", [](FakeItem&) {},
       [](const CollectedMessage& r) {
         EXPECT_EQ(r.date, 0);
         EXPECT_EQ(r.displayDate, "");
       }},
      {"sender address shown when present",
       [](FakeItem& m) {
         m.props.texts[kEntrySenderName] = "Ann Example";
         m.props.texts[kEntrySenderEmail] = "Ann@Example.org";
       },
       [](const CollectedMessage& r) {
         EXPECT_EQ(r.senderAddress, "Ann@Example.org");  // as read
         EXPECT_EQ(r.displaySender, "Ann@Example.org");
       }},
      {"sender name shown without an address",
       [](FakeItem& m) { m.props.texts[kEntrySenderName] = "Ann Example"; },
       [](const CollectedMessage& r) {
         EXPECT_EQ(r.senderAddress, "");
         EXPECT_EQ(r.displaySender, "Ann Example");
       }},
      {"recipients key", [](FakeItem& m) { m.props.texts[kEntryDisplayTo] = "Bob; ann ;;ANN"; },
       [](const CollectedMessage& r) { EXPECT_EQ(r.recipientsText, "ann;ann;bob"); }},
      {"size zero-extended", [](FakeItem& m) { m.props.values32[kEntryMessageSize] = 0xFFFFFFF0u; },
       [](const CollectedMessage& r) { EXPECT_EQ(r.size, 4294967280LL); }},
      {"no size", [](FakeItem&) {}, [](const CollectedMessage& r) { EXPECT_EQ(r.size, 0); }},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLibpff local;
    local.Install();
    FakeItem& message = local.AddMessage(local.Root(), "");
    c.build(message);
    std::vector<CollectedMessage> out;
    ASSERT_TRUE(CollectPstMessages(local.path.c_str(), &out)) << GetLastEngineError();
    ASSERT_EQ(out.size(), 1u);
    c.check(out[0]);
    EXPECT_EQ(local.LiveItems(), 0u);
    // The plain-text body is read only when there is no HTML body.
    if (message.htmlBody.has_value()) {
      EXPECT_EQ(local.Calls(FakeCall::MessageGetPlainBodySize), 0);
    }
  }
  fake.Install();
}

TEST_F(FakeCollection, AttachmentNames) {
  FakeItem& message = RootMessage();
  fake.AddAttachment(message, "Report.PDF", "pdf");
  fake.AddAttachment(message, "a.txt", "text");
  // Without a long file name: the short name, else the display name, else
  // the name PST writing gives it from its position (counted from 1).
  fake.AddAttachment(message, "", "short name").props.texts[kEntryAttachShortFilename] = "SHORT~1.DOC";
  FakeItem& displayed = fake.AddAttachment(message, "", "display name");
  displayed.props.texts[kEntryAttachDisplayName] = "Shown";
  fake.AddAttachment(message, "", "no name at all");
  EXPECT_EQ(Collect().at(0).attachmentNames, "a.txt|attachment_005.bin|report.pdf|short~1.doc|shown");
  fake.AddAttachment(message, "A.TXT", "same name twice is kept");
  FakeItem& unreadable = fake.AddAttachment(message, "hidden.bin", "x");
  FakeLibpff::Set(unreadable, FakeCall::MessageGetAttachment, FakeMode::Fail);
  EXPECT_EQ(Collect().at(0).attachmentNames, "a.txt|a.txt|attachment_005.bin|report.pdf|short~1.doc|shown");

  // When the attachments cannot be counted, or none can be fetched, there
  // are no names.
  for (const FakeCall call : {FakeCall::MessageGetNumberOfAttachments, FakeCall::MessageGetAttachment}) {
    fake.Set(call, FakeMode::Fail);
    EXPECT_EQ(Collect().at(0).attachmentNames, "");
    fake.Set(call, FakeMode::Normal);
  }
}

TEST_F(FakeCollection, UnreadablePartsAreSkippedNotFatal) {
  FakeItem& inbox = fake.AddFolder(fake.Root(), "Inbox");
  FakeItem& lost = fake.AddMessage(inbox, "fetch fails");
  FakeLibpff::Set(lost, FakeCall::FolderGetSubMessage, FakeMode::Fail);
  FakeItem& untyped = fake.AddMessage(inbox, "type fails");
  FakeLibpff::Set(untyped, FakeCall::ItemGetType, FakeMode::Fail);
  FakeItem& kept = fake.AddMessage(inbox, "properties fail");
  FakeLibpff::Set(kept, FakeCall::MessageGetStringSize, FakeMode::Fail);
  FakeItem& brokenFolder = fake.AddFolder(fake.Root(), "Broken");
  fake.AddMessage(brokenFolder, "unreachable");
  FakeLibpff::Set(brokenFolder, FakeCall::FolderGetSubFolder, FakeMode::Fail);
  fake.AddMessage(fake.AddFolder(fake.Root(), "Fine"), "fine");

  const auto messages = Collect();
  EXPECT_EQ(IdentitiesOf(messages), (std::vector<Identity>{{L"Inbox", 2}, {L"Fine", 0}}));
  EXPECT_EQ(messages[0].subject, "");
}

TEST_F(FakeCollection, AFaultInsideLibpffDropsThatMessageAlone) {
  platform::InstallFaultGuardHandler();
  const uint32_t faultsBefore = GetStructuredExceptionCount();
  FakeItem& inbox = fake.AddFolder(fake.Root(), "Inbox");
  fake.AddMessage(inbox, "before");
  FakeItem& bad = fake.AddMessage(inbox, "body faults");
  bad.plainBody = std::string(1 << 20, 'x');
  FakeLibpff::Set(bad, FakeCall::MessageGetPlainBody, FakeMode::Fault);
  fake.AddMessage(inbox, "after");
  FakeItem& badFolder = fake.AddFolder(fake.Root(), "Bad name");
  fake.AddMessage(badFolder, "below a folder whose name faults");
  FakeLibpff::Set(badFolder, FakeCall::FolderGetNameSize, FakeMode::Fault);
  fake.AddMessage(fake.AddFolder(fake.Root(), "Fine"), "fine");

  std::vector<CollectedMessage> messages;
  int64_t lastHandled = 0;
  int64_t lastListed = 0;
  ASSERT_TRUE(CollectPstMessages(fake.path.c_str(), &messages, [&](int64_t handled, int64_t listed) {
    lastHandled = handled;
    lastListed = listed;
  }));
  // A message whose body could not be read is left out rather than compared
  // with an empty body: a wrong duplicate would delete a message.
  EXPECT_EQ(IdentitiesOf(messages), (std::vector<Identity>{{L"Inbox", 0}, {L"Inbox", 2}, {L"Fine", 0}}));
  // The progress still counts the dropped message, so that it ends whole.
  EXPECT_EQ(lastHandled, 4);
  EXPECT_EQ(lastListed, 4);
  EXPECT_EQ(messages[1].runningNumber, 1);
  EXPECT_EQ(GetStructuredExceptionCount(), faultsBefore + 2);
  leakedItems = 2;  // the faulted message and the faulted sub-folder
}

TEST_F(FakeCollection, NoEmailGivesTrueAndClearsAnEarlierError) {
  fake.AddMessage(fake.AddFolder(fake.Root(), "Contacts"), "card", kItemTypeContact);
  std::vector<CollectedMessage> out(3);
  EXPECT_FALSE(CollectPstMessages(L"/not/the/archive.pst", &out));
  EXPECT_STREQ(GetLastEngineError(), kCollectCannotOpen);
  EXPECT_TRUE(out.empty());
  out.resize(2);
  EXPECT_TRUE(CollectPstMessages(fake.path.c_str(), &out));
  EXPECT_TRUE(out.empty());
  EXPECT_STREQ(GetLastEngineError(), "");
}

struct FailureCase {
  const char* name;
  std::function<void(FakeLibpff&)> arrange;
  const wchar_t* path;  // null: the fake's own path
  bool nullOut;
  const char* error;
};

TEST_F(FakeCollection, FailuresSetTheExactTextLogItAndLeaveNothing) {
  const std::vector<FailureCase> cases = {
      {"null path", [](FakeLibpff&) {}, nullptr, false, kCollectNullPath},
      {"empty path", [](FakeLibpff&) {}, L"", false, kCollectNullPath},
      {"null output", [](FakeLibpff&) {}, L"/fake/archive.pst", true, kCollectNullPath},
      {"initialize fails", [](FakeLibpff& f) { f.Set(FakeCall::FileInitialize, FakeMode::Fail); }, L"/fake/archive.pst",
       false, kCollectInitializeFailed},
      {"open fails", [](FakeLibpff& f) { f.Set(FakeCall::FileOpen, FakeMode::Fail); }, L"/fake/archive.pst", false,
       kCollectCannotOpen},
      {"not the archive", [](FakeLibpff&) {}, L"/fake/other.pst", false, kCollectCannotOpen},
      {"root fails", [](FakeLibpff& f) { f.Set(FakeCall::FileGetRootFolder, FakeMode::Fail); }, L"/fake/archive.pst",
       false, kCollectNoRootFolder},
      {"no root", [](FakeLibpff& f) { f.Set(FakeCall::FileGetRootFolder, FakeMode::Nothing); }, L"/fake/archive.pst",
       false, kCollectNoRootFolder},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    gLog.Clear();
    FakeLibpff local;
    local.AddMessage(local.Root(), "mail");
    c.arrange(local);
    local.Install();
    std::vector<CollectedMessage> out(2);
    EXPECT_FALSE(CollectPstMessages(c.path == nullptr ? nullptr : c.path, c.nullOut ? nullptr : &out));
    EXPECT_STREQ(GetLastEngineError(), c.error);
    if (!c.nullOut) {
      EXPECT_TRUE(out.empty());
    }
    EXPECT_EQ(LoggedErrors(), std::vector<std::wstring>{ErrorLine(c.error)});
    EXPECT_EQ(local.LiveItems(), 0u);
    EXPECT_FALSE(local.fileOpen);

    // The call beneath answers with the same text and leaves the thread's
    // error, and the log, to the entry point.
    if (c.path == nullptr || *c.path == L'\0' || c.nullOut) continue;
    gLog.Clear();
    SetLastEngineError("");
    const Collection collected = CollectArchiveMessages(c.path, 0);
    ASSERT_FALSE(collected.ok());
    EXPECT_EQ(collected.error(), c.error);
    EXPECT_STREQ(GetLastEngineError(), "");
    EXPECT_TRUE(LoggedErrors().empty());
  }
  fake.Install();
}

TEST_F(FakeCollection, AFailureOnAWorkerStaysOnTheWorker) {
  SetLastEngineError("");
  std::string workerError;
  std::thread worker([&] {
    std::vector<CollectedMessage> out;
    EXPECT_FALSE(CollectPstMessages(L"/elsewhere.pst", &out));
    workerError = GetLastEngineError();
  });
  worker.join();
  EXPECT_EQ(workerError, kCollectCannotOpen);
  EXPECT_STREQ(GetLastEngineError(), "");
}

// Heap bytes in use (small blocks and mapped large blocks of the main arena,
// which serves this test's thread), above `baseline`; 0 when below it.
size_t HeapGrowthSince(size_t baseline) {
  const struct mallinfo2 info = mallinfo2();
  const size_t now = info.uordblks + info.hblkhd;
  return now > baseline ? now - baseline : 0;
}

TEST_F(FakeCollection, BodiesAreHashedOneAtATimeAndNeverKept) {
  constexpr size_t kBody = 16u << 20;
  constexpr int kMessages = 4;
  for (int i = 0; i < kMessages; ++i) {
    FakeItem& m = fake.AddMessage(fake.Root(), "big " + std::to_string(i));
    if (i % 2 == 0) {
      m.htmlBody = "<p>" + std::string(kBody, static_cast<char>('a' + i)) + "</p>";
    } else {
      m.plainBody = std::string(kBody, static_cast<char>('a' + i));
    }
  }
  // Samples the heap each time a body is read: by then the bodies of the
  // messages before must be gone.
  static size_t baseline;
  static size_t peakAtRead;
  fake.onCall = [](FakeCall call) {
    if (call == FakeCall::MessageGetHtmlBody || call == FakeCall::MessageGetPlainBody) {
      peakAtRead = std::max(peakAtRead, HeapGrowthSince(baseline));
    }
  };
  fake.Install();

  std::vector<CollectedMessage> out;
  out.reserve(kMessages);
  baseline = HeapGrowthSince(0);
  peakAtRead = 0;
  ASSERT_TRUE(CollectPstMessages(fake.path.c_str(), &out));
  const size_t after = HeapGrowthSince(baseline);
  ASSERT_EQ(out.size(), static_cast<size_t>(kMessages));
  // One body buffer (plus small change) at a time, not one per message.
  EXPECT_GT(peakAtRead, kBody);
  EXPECT_LT(peakAtRead, 2 * kBody);
  // The result holds a few short texts per message, no body.
  EXPECT_LT(after, size_t{64} << 10);
  for (int i = 0; i < kMessages; ++i) {
    const std::string body(kBody, static_cast<char>('a' + i));
    EXPECT_EQ(out[static_cast<size_t>(i)].bodyHash, HashBodyText("", body));
  }
}

// --- collection over real archives through the real libpff ----------------------

const std::string kFixtures = TOVRIN_FIXTURE_DIR;

class RealCollection : public LogCapture {
 protected:
  void SetUp() override {
    LogCapture::SetUp();
    SetEngineSourceOpener({});  // another test may have installed the fake
  }
  void TearDown() override {
    SetEngineSourceOpener({});
    LogCapture::TearDown();
  }
};

using ExportIdentity = std::pair<std::vector<std::wstring>, int32_t>;

// The e-mail items of an archive as pffexport writes them, each as (folder
// components from the root folder down, index) with the item's export
// folder: a folder's items are exported as "<Kind>NNNNN" with NNNNN the
// item's libpff index plus one, e-mail items as "Message", nameless folders
// as "FolderNNNNN". Items inside items (embedded messages under Attachments)
// are not walked.
std::map<ExportIdentity, fs::path> PffexportEmails(const fs::path& exportRoot) {
  static const std::regex kItem("([A-Za-z]+)([0-9]{5})");
  std::map<ExportIdentity, fs::path> emails;
  std::function<void(const fs::path&, std::vector<std::wstring>&)> walk = [&](const fs::path& dir,
                                                                               std::vector<std::wstring>& parts) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (!entry.is_directory()) continue;
      const std::string name = entry.path().filename().string();
      std::smatch m;
      if (std::regex_match(name, m, kItem) && m[1] != "Folder") {
        if (m[1] == "Message") emails[{parts, std::stoi(m[2]) - 1}] = entry.path();
        continue;
      }
      parts.push_back(std::regex_match(name, m, kItem) ? L"Folder" : platform::Utf8ToWide(name));
      walk(entry.path(), parts);
      parts.pop_back();
    }
  };
  std::vector<std::wstring> parts;
  walk(exportRoot, parts);
  return emails;
}

std::vector<std::wstring> SplitPath(const std::wstring& path);

// A collected identity in pffexport's terms: the mail root's folders, then
// the components of the path.
ExportIdentity ExportIdOf(const std::vector<std::wstring>& mailRoot, const CollectedMessage& m) {
  std::vector<std::wstring> parts = mailRoot;
  for (auto& p : SplitPath(m.folderPath)) parts.push_back(std::move(p));
  return {std::move(parts), m.indexInFolder};
}

std::vector<std::wstring> SplitPath(const std::wstring& path) {
  std::vector<std::wstring> parts;
  if (path.empty()) return parts;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find(L'\\', start);
    parts.push_back(path.substr(start, slash == std::wstring::npos ? std::wstring::npos : slash - start));
    if (slash == std::wstring::npos) return parts;
    start = slash + 1;
  }
}

// The "Name:<tabs>value" lines of pffexport's OutlookHeaders.txt.
std::map<std::string, std::string> ExportedHeaders(const fs::path& itemFolder) {
  std::map<std::string, std::string> headers;
  std::string text;
  if (!ReadFileToString(platform::Utf8ToWide((itemFolder / "OutlookHeaders.txt").string()), text)) return headers;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const size_t colon = line.find(":\t");
    if (colon == std::string::npos) continue;
    headers[line.substr(0, colon)] = line.substr(line.find_first_not_of('\t', colon + 1));
  }
  return headers;
}

// pffexport's "Apr 29, 2007 22:27:33.593000000 UTC" as "2007-04-29T22:27:33Z".
std::string ExportedTimeAsIso(const std::string& text) {
  static const std::regex kTime("([A-Z][a-z]{2}) ([0-9]{2}), ([0-9]{4}) ([0-9:]{8})\\.[0-9]+ UTC");
  static const std::string kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  std::smatch m;
  if (!std::regex_match(text, m, kTime)) return "unparsed: " + text;
  char month[24];
  std::snprintf(month, sizeof month, "%02zu", kMonths.find(m[1].str()) / 3 + 1);
  return m[3].str() + "-" + month + "-" + m[2].str() + "T" + m[4].str() + "Z";
}

bool SameRecord(const CollectedMessage& a, const CollectedMessage& b) {
  return a.folderPath == b.folderPath && a.indexInFolder == b.indexInFolder && a.runningNumber == b.runningNumber &&
         a.subject == b.subject && a.senderAddress == b.senderAddress && a.recipientsText == b.recipientsText &&
         a.attachmentNames == b.attachmentNames && a.bodyHash == b.bodyHash && a.date == b.date && a.size == b.size &&
         a.displaySubject == b.displaySubject && a.displaySender == b.displaySender && a.displayDate == b.displayDate;
}

TEST_F(RealCollection, EveryReadableFixtureMatchesPffexport) {
  const std::vector<std::string>& readable = kReadableFixtures;
  const std::string temp = testsupport::MakeTempFolder("collect");
  ASSERT_FALSE(temp.empty());
  size_t total = 0;
  for (const std::string& name : readable) {
    SCOPED_TRACE(name);
    const std::string source = kFixtures + "/" + name;
    std::vector<CollectedMessage> first;
    ASSERT_TRUE(CollectPstMessages(platform::Utf8ToWide(source).c_str(), &first)) << GetLastEngineError();
    EXPECT_STREQ(GetLastEngineError(), "");

    // Collected again by the walk alone, without helper threads: the same
    // records.
    std::vector<CollectedMessage> second;
    ASSERT_TRUE(CollectPstMessagesWith(platform::Utf8ToWide(source).c_str(), &second, 0));
    ASSERT_EQ(first.size(), second.size());
    for (size_t i = 0; i < first.size(); ++i) EXPECT_TRUE(SameRecord(first[i], second[i])) << i;

    // Identities are unique.
    std::set<Identity> ids;
    for (const auto& m : first) ids.emplace(m.folderPath, m.indexInFolder);
    EXPECT_EQ(ids.size(), first.size());

    // pffexport, a program of its own, lists the same e-mail items at the
    // same indices; the collection's paths start below the mail root, so
    // they are the pffexport folders less one common prefix.
    const std::string target = temp + "/" + name;
    platform::ProcessOptions options;
    options.timeoutMs = 300000;
    const platform::ProcessResult run = platform::RunProcess({"pffexport", "-q", "-t", target, source}, options);
    ASSERT_TRUE(run.started) << run.startError;
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto expected = PffexportEmails(target + ".export");
    EXPECT_EQ(first.size(), expected.size());
    std::set<std::vector<std::wstring>> prefixes;
    for (const auto& [identity, folder] : expected) {
      const auto& parts = identity.first;
      // The mail root is the root folder or one folder below it, or for an
      // OST its IPM subtree two levels down.
      if (!parts.empty()) prefixes.insert(std::vector<std::wstring>{parts.front()});
      if (parts.size() > 1) prefixes.insert(std::vector<std::wstring>{parts[0], parts[1]});
    }
    prefixes.insert(std::vector<std::wstring>{});
    std::set<ExportIdentity> expectedIds;
    for (const auto& [identity, folder] : expected) expectedIds.insert(identity);
    std::optional<std::vector<std::wstring>> matched;
    for (const auto& prefix : prefixes) {
      std::set<ExportIdentity> mine;
      for (const auto& m : first) mine.insert(ExportIdOf(prefix, m));
      if (mine == expectedIds) matched = prefix;
    }
    ASSERT_TRUE(matched.has_value()) << "identities differ from pffexport's";

    // The values pffexport shows for each message are the ones collected.
    for (const auto& m : first) {
      const auto headers = ExportedHeaders(expected.at(ExportIdOf(*matched, m)));
      SCOPED_TRACE(platform::WideToUtf8(m.folderPath) + " #" + std::to_string(m.indexInFolder));
      const auto header = [&headers](const char* key) {
        const auto it = headers.find(key);
        return it == headers.end() ? std::string() : it->second;
      };
      EXPECT_EQ(m.subject, header("Subject"));
      EXPECT_EQ(m.senderAddress, header("Sender email address"));
      EXPECT_EQ(m.displaySender, m.senderAddress.empty() ? header("Sender name") : m.senderAddress);
      EXPECT_EQ(std::to_string(m.size), header("Size").empty() ? "0" : header("Size"));
      const std::string delivery = header("Delivery time");
      const std::string time = !delivery.empty() ? delivery : header("Client submit time");
      EXPECT_EQ(m.displayDate, time.empty() ? "" : ExportedTimeAsIso(time));
    }
    total += first.size();
    DeleteFolderTree(platform::Utf8ToWide(target + ".export"));
  }
  // SOURCES.md: 2+1+1+1+1+1+1+4+6+81+31 e-mail items in all.
  EXPECT_EQ(total, 130u);
  DeleteFolderTree(platform::Utf8ToWide(temp));
}

// Our reader lets helper threads read messages while the walk goes on; on
// damaged copies too (where it hands items to the system's libpff, and
// libpff faults) the records are those the walk alone collects.
TEST_F(RealCollection, HelperThreadsCollectWhatTheWalkAloneCollectsFromDamagedCopies) {
  const std::string temp = testsupport::MakeTempFolder("collect_damaged");
  ASSERT_FALSE(temp.empty());
  std::mt19937 random(515);
  size_t records = 0;
  for (const char* name : {"ruby-msg__attachAndInline.pst", "tika__testPST_2014.pst", "ruby-msg__200_recipients.pst",
                           "libyal-testdata__outlook.pst", "aspose__Chunks_Test_part1.pst"}) {
    std::string original;
    ASSERT_TRUE(ReadFileToString(platform::Utf8ToWide(kFixtures + "/" + name), original));
    std::uniform_int_distribution<size_t> where(0x4400, original.size() - 1);
    for (int i = 0; i < 30; ++i) {
      std::string bytes = original;
      const size_t at = where(random);
      if (i > 0) bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);  // the first copy stays whole
      const std::string copy = temp + "/" + name + "." + std::to_string(at);
      ASSERT_TRUE(WriteStringToFile(platform::Utf8ToWide(copy), bytes));
      SCOPED_TRACE(copy);
      std::vector<CollectedMessage> alone, helped;
      const bool aloneRead = CollectPstMessagesWith(platform::Utf8ToWide(copy).c_str(), &alone, 0);
      const bool helpedRead = CollectPstMessagesWith(platform::Utf8ToWide(copy).c_str(), &helped, 3);
      ASSERT_EQ(aloneRead, helpedRead);
      ASSERT_EQ(alone.size(), helped.size());
      for (size_t m = 0; m < alone.size(); ++m) EXPECT_TRUE(SameRecord(alone[m], helped[m])) << m;
      records += alone.size();
      std::remove(copy.c_str());
    }
  }
  EXPECT_GT(records, 1000u);
  DeleteFolderTree(platform::Utf8ToWide(temp));
}

TEST_F(RealCollection, UnreadablePathsFailWithTheOpenText) {
  for (const std::string& path : {kFixtures + "/pstreader__truncated-in-header.bin",
                                 kFixtures + "/aspose__AddingBulkMessagesWithImprovedPerformance.pst",
                                 kFixtures + "/no-such-archive.pst", kFixtures}) {
    SCOPED_TRACE(path);
    gLog.Clear();
    std::vector<CollectedMessage> out(1);
    EXPECT_FALSE(CollectPstMessages(platform::Utf8ToWide(path).c_str(), &out));
    EXPECT_STREQ(GetLastEngineError(), kCollectCannotOpen);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(LoggedErrors(), std::vector<std::wstring>{ErrorLine(kCollectCannotOpen)});
  }
}

// The progress hook hears of every message once, in order, never ahead of
// what the walk has listed, and ends at the archive's count, whether the
// walk reads the messages or helper threads do.
TEST_F(RealCollection, ProgressTellsEveryMessageOnceWithOrWithoutHelpers) {
  for (const std::string& name : kReadableFixtures) {
    for (const int helpers : {0, 3}) {
      SCOPED_TRACE(name + " helpers " + std::to_string(helpers));
      std::vector<CollectedMessage> out;
      std::vector<std::pair<int64_t, int64_t>> calls;
      ASSERT_TRUE(CollectPstMessagesWith(platform::Utf8ToWide(kFixtures + "/" + name).c_str(), &out, helpers,
                                         [&calls](int64_t handled, int64_t listed) {
                                           calls.emplace_back(handled, listed);
                                         }));
      ASSERT_EQ(calls.size(), out.size());
      for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].first, static_cast<int64_t>(i + 1));
        EXPECT_LE(calls[i].first, calls[i].second);
        if (i > 0) {
          EXPECT_GE(calls[i].second, calls[i - 1].second);
        }
      }
      if (!calls.empty()) {
        EXPECT_EQ(calls.back().second, static_cast<int64_t>(out.size()));
      }
    }
  }
}

TEST_F(RealCollection, TwoCopiesOfOneMessageAgreeOnEverythingButIdentity) {
  // libyal's outlook.pst holds the same "Welcome" message twice, in Inbox and
  // in Recovered_Group2, with eleven pictures each.
  std::vector<CollectedMessage> out;
  ASSERT_TRUE(CollectPstMessages(platform::Utf8ToWide(kFixtures + "/libyal-testdata__outlook.pst").c_str(), &out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(IdentitiesOf(out), (std::vector<Identity>{{L"Inbox", 0}, {L"Recovered_Group2", 0}}));
  for (const auto& m : out) {
    EXPECT_EQ(m.subject, "Welcome to Microsoft Office Outlook 2003");
    EXPECT_EQ(m.senderAddress, "olteam@microsoft.com");
    EXPECT_EQ(m.displayDate, "2007-04-29T22:27:33Z");
    EXPECT_EQ(m.size, 52295);
    // Sorted by byte value, as pffexport's attachment files name them.
    EXPECT_EQ(m.attachmentNames, "1.jpg|10.jpg|12.jpg|2.jpg|3.jpg|4.jpg|5.jpg|6.jpg|7.jpg|8.jpg|9.jpg");
    EXPECT_NE(m.bodyHash, kEmptyHash);
  }
  EXPECT_EQ(out[0].bodyHash, out[1].bodyHash);
  EXPECT_EQ(out[0].recipientsText, out[1].recipientsText);
  EXPECT_EQ(out[0].date, out[1].date);
}

}  // namespace
}  // namespace tovrin
