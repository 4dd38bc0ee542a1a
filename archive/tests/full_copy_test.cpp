// A full copy keeps everything of the source: the manifest the engine writes
// holds every item pffexport finds, with every property pffexport lists
// (same tag, same bytes) but those that name the source's own structure;
// items of every class; the folder tree from the store's IPM subtree; the
// store's own properties.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "enginecore/engine_folders.h"
#include "enginecore/whole_files.h"
#include "archive/pstwrite/conversion.h"
#include "archive/pstwrite/full_copy.h"
#include "archive/pst_export.h"
#include "archive/pstwrite/item_props.h"
#include "archive/message_collection.h"
#include "archive/removed_messages.h"
#include "archive/tests/fake_libpff.h"
#include "archive/tests/fake_writers/fake_writers.h"
#include "archive/tests/json_value.h"
#include "archive/tests/test_support_archive.h"
#include "enginecore/tests/captured_log.h"
#include "enginecore/engine_log.h"
#include "emlconv/text_decoders.h"
#include "platform/process.h"
#include "platform/text.h"

namespace tovrin {
namespace {

using testing::FakeEntry;
using testing::FakeItem;
using testing::FakeLibpff;
using testing::InstallFakeWriter;
using testing::JsonReader;
using testing::JsonValue;
using testing::ReadFile;
using testing::ScopedEnv;

namespace fs = std::filesystem;

const std::string kFixtures = TOVRIN_FIXTURE_DIR;

std::wstring W(const std::string& s) { return platform::Utf8ToWide(s); }
std::string N(const std::wstring& s) { return platform::WideToUtf8(s); }

// One property: id, type and the bytes as stored.
using Prop = std::tuple<uint32_t, uint32_t, std::string>;

bool IsItemFolder(const fs::path& dir) {
  return std::regex_match(dir.filename().string(), std::regex("[A-Za-z]+[0-9]{5}"));
}

// True when an item directory lies anywhere below `dir`.
bool HoldsItems(const fs::path& dir) {
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_directory() && IsItemFolder(e.path())) return true;
  }
  return false;
}

// Every property pffexport -d lists for the items, recipient rows and
// attachment rows below `exported`, and for the folders a copy holds: the
// mail root (`mailRoot`, relative) and everything below it, and the folders
// beside it that hold items. An entry without a value is empty. Named
// properties are kept only when pffexport names what they map to.
std::multiset<Prop> PffexportProps(const std::string& exported, const std::string& mailRoot) {
  std::multiset<Prop> props;
  const std::string top = exported + "/" + mailRoot;
  for (const auto& entry : fs::recursive_directory_iterator(exported)) {
    const std::string name = entry.path().filename().string();
    if (name != "ItemValues.txt" && name != "RecipientsItemValues.txt") continue;
    const fs::path owner = entry.path().parent_path();
    const bool attachmentRows = owner.filename() == "Attachments";
    const bool folder = !IsItemFolder(owner) && !attachmentRows;
    // The folders above the mail root are the source's own structure; those
    // beside it go into the copy when they hold items.
    const bool aboveMailRoot = top.rfind(owner.string() + "/", 0) == 0;
    if (folder && owner.string().rfind(top, 0) != 0 && (aboveMailRoot || !HoldsItems(owner))) continue;
    const std::vector<std::string> lines = testing::ReadLines(entry.path().string());
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].rfind("Entry type:", 0) != 0) continue;
      const auto id = static_cast<uint32_t>(std::stoul(lines[i].substr(lines[i].find("0x")), nullptr, 16));
      const auto type = static_cast<uint32_t>(std::stoul(lines[i + 1].substr(lines[i + 1].find("0x")), nullptr, 16));
      size_t k = i + 2;
      bool mapped = false;
      if (k < lines.size() && lines[k].rfind("Maps to entry type:", 0) == 0) {
        mapped = true;
        ++k;
      }
      std::string bytes;
      if (k < lines.size() && lines[k] == "Value:") {
        // "0x00000000: " then 16 columns of "xx " (one more blank after the
        // eighth), then the bytes as text.
        for (++k; k < lines.size() && lines[k].rfind("0x", 0) == 0; ++k) {
          const std::string hex = lines[k].substr(12, 49);
          for (size_t p = 0; p + 1 < hex.size(); ++p) {
            if (hex[p] == ' ' || hex[p + 1] == ' ') continue;
            bytes += static_cast<char>(std::stoi(hex.substr(p, 2), nullptr, 16));
            ++p;
          }
        }
      }
      if (id >= 0x8000 && !mapped) continue;
      // A row of the attachment table has a cell for every column; an empty
      // or zero one stands for a property the attachment does not have.
      if (attachmentRows && bytes.find_first_not_of('\0') == std::string::npos) continue;
      props.emplace(id, type, bytes);
    }
  }
  return props;
}

// Every "props" element anywhere in the manifest; a value in a file is read
// from the stand-in writer's copy of the chunk's files in `files`.
void ManifestProps(const JsonValue& v, const std::string& files, std::multiset<Prop>& out) {
  if (v.kind == JsonValue::Kind::kObject) {
    for (const JsonValue& p : v.Array("props")) {
      const auto tag = static_cast<uint32_t>(std::stoul(p.Find("tag")->text));
      std::string bytes;
      if (const JsonValue* file = p.Find("file")) {
        bytes = ReadFile(files + "/" + fs::path(file->text).filename().string());
      } else {
        bytes = emlconv::DecodeBase64(p.String("data"));
      }
      out.emplace(tag >> 16, tag & 0xFFFF, bytes);
    }
    for (const auto& [key, value] : v.members) ManifestProps(value, files, out);
  } else if (v.kind == JsonValue::Kind::kArray) {
    for (const JsonValue& item : v.items) ManifestProps(item, files, out);
  }
}

// The item objects of folders (not attached messages) anywhere below `folder`.
size_t FolderItems(const JsonValue& folder) {
  size_t n = folder.Array("messages").size();
  for (const JsonValue& sub : folder.Array("folders")) n += FolderItems(sub);
  return n;
}

// The message classes (0x001A, UTF-16LE) of every item object of folders.
void Classes(const JsonValue& folder, std::multiset<std::string>& out) {
  for (const JsonValue& item : folder.Array("messages")) {
    for (const JsonValue& p : item.Array("props")) {
      if (std::stoul(p.Find("tag")->text) == 0x001A001Fu) {
        std::string text;
        const std::string bytes = emlconv::DecodeBase64(p.String("data"));
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) text += bytes[i];
        out.insert(text);
      }
    }
  }
  for (const JsonValue& sub : folder.Array("folders")) Classes(sub, out);
}

class FullCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    SetEngineSourceOpener({});
    fs::create_directories(dir / "log");
    writer = InstallFakeWriter("writer_ok.sh", dir / "bin/pst_writer");
    testing::WriteFile(seed, "SEED");
  }
  void TearDown() override { SetEngineSourceOpener({}); }

  bool Convert(const std::string& source, const ConversionOptions& options, const MessageSkipFilter* filter = nullptr) {
    fs::remove_all(dir / "log");
    fs::create_directories(dir / "log");
    return ConvertOstToPstWith(W(source).c_str(), W(dir / "out.pst").c_str(), W(writer).c_str(), W(seed).c_str(), 0,
                               true, filter, options);
  }
  JsonValue Manifest(int run = 1) const {
    return JsonReader::Parse(ReadFile(dir / ("log/run" + std::to_string(run) + "/manifest.json")));
  }

  testing::TmpdirFolder dir{"pstw"};
  ScopedEnv log{"FAKE_WRITER_LOG", dir / "log"};
  std::string writer;
  std::string seed = dir / "seed.pst";
  ConversionOptions full{true, false};
};

TEST_F(FullCopy, RealArchivesKeepEveryItemAndEveryPropertyPffexportFinds) {
  struct Case {
    const char* name;
    const char* mailRoot;                       // as pffexport names its folder
    std::multiset<std::string> classesAtLeast;  // item classes the copy must hold
  };
  const Case cases[] = {
      {"java-libpst__dist-list.pst", "Top of Personal Folders", {"IPM.Appointment", "IPM.Contact", "IPM.DistList"}},
      {"aspose__SampleOstFile.ost", "Root - Mailbox/IPM_SUBTREE", {"IPM.Appointment", "IPM.Schedule.Meeting.Request"}},
      {"tika__testPST_variousBodyTypes.pst", "Top of Outlook data file", {}},
      {"pstsdk__test_unicode.pst", "Top of Personal Folders", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = kFixtures + "/" + c.name;
    ASSERT_TRUE(Convert(source, full)) << GetLastEngineError();
    const JsonValue manifest = Manifest();
    ASSERT_FALSE(fs::exists(dir / "log/run2")) << "one chunk";

    const std::string exported = dir / (std::string("pff-") + c.name);
    const platform::ProcessResult pff =
        platform::RunProcess({"pffexport", "-q", "-d", "-m", "all", "-t", exported, source});
    ASSERT_EQ(pff.exitCode, 0) << pff.output;

    // Every property, but those that name the source's structure.
    std::multiset<Prop> expected;
    for (const Prop& p : PffexportProps(exported + ".export", c.mailRoot)) {
      const auto id = static_cast<uint16_t>(std::get<0>(p));
      const bool structural = std::any_of(std::begin(kExcludedProperties), std::end(kExcludedProperties),
                                          [&](const ExcludedProperty& e) { return e.id == id; });
      if (!structural && std::get<1>(p) != kPropTypeObject) expected.insert(p);
    }
    std::multiset<Prop> written;
    ManifestProps(manifest, dir / "log/run1/att", written);
    std::vector<Prop> missing;
    std::set_difference(expected.begin(), expected.end(), written.begin(), written.end(), std::back_inserter(missing));
    std::ostringstream report;
    std::set<std::pair<uint32_t, uint32_t>> distinct;
    for (const Prop& m : missing) distinct.emplace(std::get<0>(m), std::get<1>(m));
    for (const auto& [id, type] : distinct) report << std::hex << " [0x" << id << "/" << type << "]";
    EXPECT_TRUE(missing.empty()) << missing.size() << " of " << expected.size() << " missing:" << report.str();

    // Every item pffexport exports from a folder is an item of the copy.
    size_t items = 0;
    for (const auto& e : fs::recursive_directory_iterator(exported + ".export")) {
      const std::string path = e.path().string();
      if (e.is_directory() && path.find("/Attachments/") == std::string::npos && IsItemFolder(e.path())) {
        ++items;
      }
    }
    const JsonValue& root = *manifest.Find("root");
    size_t copied = FolderItems(root);
    for (const JsonValue& outside : manifest.Array("outside")) copied += FolderItems(outside);
    // pffexport leaves out items of some classes (posts) that the copy keeps.
    EXPECT_GE(copied, items);

    std::multiset<std::string> classes;
    Classes(root, classes);
    for (const JsonValue& outside : manifest.Array("outside")) Classes(outside, classes);
    for (const std::string& cls : c.classesAtLeast) EXPECT_TRUE(classes.contains(cls)) << cls;
  }
}

// The OST's mail lies in IPM_SUBTREE: the copy's mail root is that folder,
// with no level of its own; the store's password travels in its properties.
TEST_F(FullCopy, MailRootIsTheStoresIpmSubtreeAndTheStoreKeepsItsPassword) {
  ASSERT_TRUE(Convert(kFixtures + "/aspose__SampleOstFile.ost", full)) << GetLastEngineError();
  const JsonValue manifest = Manifest();
  std::set<std::string> names;
  for (const JsonValue& f : manifest.Find("root")->Array("folders")) names.insert(f.String("name"));
  for (const char* name : {"Inbox", "Sent Items", "Calendar", "Contacts"}) EXPECT_TRUE(names.contains(name)) << name;
  EXPECT_FALSE(names.contains("IPM_SUBTREE"));
  std::set<std::string> outside;
  for (const JsonValue& f : manifest.Array("outside")) outside.insert(f.String("name"));
  EXPECT_FALSE(outside.contains("IPM_SUBTREE"));

  // Collection names the mail root's folders the same way.
  const ScopedEnv fullCopy(kFullCopyEnv, "1");
  std::vector<CollectedMessage> collected;
  ASSERT_TRUE(CollectPstMessages(W(kFixtures + "/aspose__SampleOstFile.ost").c_str(), &collected));
  EXPECT_TRUE(std::any_of(collected.begin(), collected.end(),
                          [](const CollectedMessage& m) { return m.folderPath == L"Sent Items"; }));

  ASSERT_TRUE(Convert(kFixtures + "/pstsdk__test_unicode.pst", full)) << GetLastEngineError();
  const JsonValue unicode = Manifest();
  const JsonValue* store = unicode.Find("store");
  ASSERT_NE(store, nullptr);
  bool password = false;
  for (const JsonValue& p : store->Array("props")) password |= (std::stoul(p.Find("tag")->text) >> 16) == 0x67FF;
  EXPECT_TRUE(password);
}

// An archive of contacts alone gets its copy; the archive of removed
// duplicates holds e-mail only, and without any it fails as before.
TEST_F(FullCopy, AnArchiveWithoutMailIsCopiedButHasNoDuplicatesArchive) {
  const std::string contacts = kFixtures + "/aspose__PersonalStorageFile1.pst";
  ASSERT_TRUE(Convert(contacts, full)) << GetLastEngineError();
  EXPECT_EQ(FolderItems(*Manifest().Find("root")), 72u);

  const ScopedEnv fullCopy(kFullCopyEnv, "1");
  const MessageSkipFilter onlyRemoved = SkipUnlessRemoved{RemovedMessageSet()};
  const ConversionOptions derived = DefaultConversionOptions(&onlyRemoved);
  EXPECT_TRUE(derived.fullCopy);
  EXPECT_TRUE(derived.emailOnly);
  // With a stop flag it is still the duplicates archive's filter, and once
  // the flag is set it leaves everything out.
  std::atomic<bool> stop{false};
  const MessageSkipFilter stoppable = SkipUnlessRemoved{RemovedMessageSet(), &stop};
  EXPECT_TRUE(DefaultConversionOptions(&stoppable).emailOnly);
  const MessageSkipFilter stoppableCleaned = SkipRemoved{RemovedMessageSet(), &stop};
  EXPECT_FALSE(stoppableCleaned(L"Inbox", 0));
  stop = true;
  EXPECT_TRUE(stoppableCleaned(L"Inbox", 0));
  const MessageSkipFilter cleaned = SkipRemoved{RemovedMessageSet()};
  EXPECT_FALSE(DefaultConversionOptions(&cleaned).emailOnly);
  EXPECT_FALSE(Convert(contacts, derived, &onlyRemoved));
  EXPECT_STREQ(GetLastEngineError(), kConvertNothingToWrite);
}

// What the stand-in libpff can show that no fixture does: a named property
// by name and by number, a value too large to sit in the manifest, the
// associated contents, and that only items of every other class bypass the
// filter while the duplicates archive never gets them.
TEST_F(FullCopy, NamedPropertiesLargeValuesAndAssociatedItems) {
  FakeLibpff fake;
  fake.path = W(dir / "fake.pst");
  testing::WriteFile(dir / "fake.pst", "stand-in");
  FakeItem& inbox = fake.AddFolder(fake.Root(), "Inbox");
  FakeItem& mail = fake.AddMessage(inbox, "\x01\x05Re: mail");
  FakeEntry byName;
  byName.entryType = 0x8001;
  byName.valueType = 0x001F;
  byName.data = std::string("x\0", 2);
  byName.named = true;
  byName.numeric = false;
  byName.name = "X-Custom";
  const uint8_t guid[16] = {0x08, 0x20, 0x06, 0x00, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  std::copy(std::begin(guid), std::end(guid), byName.guid);
  FakeEntry byNumber = byName;
  byNumber.entryType = 0x8002;
  byNumber.valueType = 0x0003;
  byNumber.data = std::string("\x07\0\0\0", 4);
  byNumber.numeric = true;
  byNumber.number = 0x8510;
  FakeEntry unnamed = byNumber;  // no name in the map: its id means nothing elsewhere
  unnamed.entryType = 0x8003;
  unnamed.named = false;
  FakeEntry large;
  large.entryType = 0x1009;
  large.valueType = 0x0102;
  large.data = std::string(kInlinePropBytes + 1, 'r');
  mail.props.entries = {byName, byNumber, unnamed, large};
  mail.props.values32[0x67F2] = 9;  // a row identifier of the source's table
  fake.AddMessage(inbox, "a card", 8).props.texts[0x001A] = "IPM.Contact";
  inbox.associated.push_back(&fake.NewItem(kSourceTypeEmail));
  inbox.associated.back()->props.texts[0x001A] = "IPM.Microsoft.FolderDesign.NamedView";
  fake.AddMessage(fake.AddFolder(fake.Root(), "Sent"), "sent");  // two folders with mail: the root is the mail root
  fake.Install();

  std::vector<std::pair<std::wstring, int32_t>> asked;
  const MessageSkipFilter filter = [&](const std::wstring& path, int32_t index) {
    asked.emplace_back(path, index);
    return false;
  };
  ASSERT_TRUE(Convert(dir / "fake.pst", full, &filter)) << GetLastEngineError();
  EXPECT_EQ(asked, (std::vector<std::pair<std::wstring, int32_t>>{{L"Inbox", 0}, {L"Sent", 0}}));
  const JsonValue manifest = Manifest();
  const JsonValue& folder = manifest.Find("root")->Array("folders").at(0);
  ASSERT_EQ(folder.Array("messages").size(), 2u);
  ASSERT_EQ(folder.Array("associated").size(), 1u);
  const JsonValue& message = folder.Array("messages")[0];
  std::map<uint32_t, const JsonValue*> props;
  for (const JsonValue& p : message.Array("props")) props[static_cast<uint32_t>(std::stoul(p.Find("tag")->text))] = &p;
  EXPECT_EQ(emlconv::DecodeBase64(props.at(0x0037001F)->String("data")), std::string("\x01\0\x05\0R\0e\0:\0 \0m\0a\0i\0l\0", 20));
  EXPECT_EQ(props.at(0x8001001F)->String("guid"), "00062008-0000-0000-c000-000000000046");
  EXPECT_EQ(props.at(0x8001001F)->String("propName"), "X-Custom");
  EXPECT_EQ(props.at(0x80020003)->Find("lid")->text, std::to_string(0x8510));
  EXPECT_FALSE(props.contains(0x80030003));
  EXPECT_FALSE(props.contains(0x67F20003));
  EXPECT_EQ(props.at(0x10090102)->String("file"), N(GetEngineTempBase()) + "bxwork/att0/m00000_p001.bin");
  EXPECT_EQ(ReadFile(dir / "log/run1/att/m00000_p001.bin"), large.data);
  EXPECT_EQ(fake.LiveItems(), 0u);

  // The duplicates archive: e-mail only.
  ConversionOptions emailOnly = full;
  emailOnly.emailOnly = true;
  ASSERT_TRUE(Convert(dir / "fake.pst", emailOnly, &filter)) << GetLastEngineError();
  const JsonValue second = Manifest();
  const JsonValue& only = second.Find("root")->Array("folders").at(0);
  EXPECT_EQ(only.Array("messages").size(), 1u);
  EXPECT_EQ(only.Find("associated"), nullptr);
}

// An item whose class libpff cannot tell is copied for what can be read of
// it; of one where nothing can be read, the writer would make a blank note,
// so it stays out.
TEST_F(FullCopy, AnItemOfNoKnownClassIsCopiedOnlyForWhatCanBeRead) {
  FakeLibpff fake;
  fake.path = W(dir / "fake.pst");
  testing::WriteFile(dir / "fake.pst", "stand-in");
  FakeItem& contacts = fake.AddFolder(fake.Root(), "Contacts");
  fake.AddMessage(contacts, "", kSourceTypeUndefined);  // nothing readable
  fake.AddMessage(contacts, "Ann", kSourceTypeUndefined).props.texts[0x001A] = "IPM.Contact";
  fake.AddMessage(fake.AddFolder(fake.Root(), "Inbox"), "mail");
  fake.AddMessage(fake.AddFolder(fake.Root(), "Sent"), "sent");  // two folders with mail: the root is the mail root
  fake.Install();

  ASSERT_TRUE(Convert(dir / "fake.pst", full)) << GetLastEngineError();
  const JsonValue manifest = Manifest();
  const JsonValue& folder = manifest.Find("root")->Array("folders").at(0);
  ASSERT_EQ(folder.String("name"), "Contacts");
  ASSERT_EQ(folder.Array("messages").size(), 1u);
  EXPECT_EQ(folder.Array("messages")[0].String("subject"), "Ann");
  EXPECT_EQ(fake.LiveItems(), 0u);
}

// Whether a folder's item that is not an e-mail has a class is asked once,
// by the walk or, for a type that no class tells, by the write; either
// way an item without one, or of no type with a folder's values, stays out
// whole with the same reason, and one with a class goes in.
TEST_F(FullCopy, AnItemWithoutAClassStaysOutWithItsReason) {
  FakeLibpff fake;
  fake.path = W(dir / "fake.pst");
  testing::WriteFile(dir / "fake.pst", "stand-in");
  FakeItem& contacts = fake.AddFolder(fake.Root(), "Contacts");
  fake.AddMessage(contacts, "no type, no class", kSourceTypeUndefined);
  fake.AddMessage(contacts, "recipients' type, no class", kSourceTypeRecipients);
  fake.AddMessage(contacts, "recipients' type, a class", kSourceTypeRecipients).props.texts[0x001A] = "IPM.Contact";
  fake.AddMessage(contacts, "a card", 8).props.texts[0x001A] = "IPM.Contact";
  // A folder's values where a message's belong, its class among them.
  FakeItem& folderValues = fake.AddMessage(contacts, "a folder's values", kSourceTypeUndefined);
  folderValues.props.texts[0x001A] = "IPM";
  folderValues.props.values32[0x3602] = 0;
  fake.AddMessage(fake.AddFolder(fake.Root(), "Inbox"), "mail");
  fake.AddMessage(fake.AddFolder(fake.Root(), "Sent"), "sent");
  fake.Install();
  testing::CapturedLog captured;
  captured.Install();

  ASSERT_TRUE(Convert(dir / "fake.pst", full)) << GetLastEngineError();
  const JsonValue manifest = Manifest();
  const JsonValue& folder = manifest.Find("root")->Array("folders").at(0);
  ASSERT_EQ(folder.String("name"), "Contacts");
  std::vector<std::string> subjects;
  for (const JsonValue& message : folder.Array("messages")) subjects.push_back(message.String("subject"));
  EXPECT_EQ(subjects, (std::vector<std::string>{"recipients' type, a class", "a card"}));
  std::vector<int32_t> leftOut;
  for (const LeftOutItem& item : GetLastLeftOut()) {
    if (item.folderPath == L"Contacts" && item.what == kLeftOutWholeItem) leftOut.push_back(item.index);
  }
  EXPECT_EQ(leftOut, (std::vector<int32_t>{0, 1, 4}));
  std::vector<std::wstring> skips;
  for (const std::wstring& line : captured.LinesWith(L"write_skip")) skips.push_back(line.substr(line.find(L"folder=")));
  EXPECT_EQ(skips, (std::vector<std::wstring>{L"folder=Contacts index=0 unreadable",
                                              L"folder=Contacts index=1 unreadable",
                                              L"folder=Contacts index=4 unreadable"}));
  EXPECT_EQ(fake.LiveItems(), 0u);
}

}  // namespace
// Helper threads write a chunk's messages where our reader lets several
// threads read the file: the manifests, the files beside them and the
// messages and parts of them the log says were left out are those the
// conversion thread writes alone, on every readable fixture and on damaged
// copies, in chunks and with a filter that leaves messages out (asked just
// as often).
TEST_F(FullCopy, HelperThreadsWriteWhatTheConversionThreadWritesAlone) {
  testing::CapturedLog captured;
  captured.Install();
  std::vector<std::string> sources;
  for (const std::string& name : testing::kReadableFixtures) sources.push_back(kFixtures + "/" + name);
  std::mt19937 random(77);
  for (const char* name : {"ruby-msg__attachAndInline.pst", "tika__testPST_2014.pst", "aspose__Chunks_Test_part1.pst"}) {
    std::string bytes;
    ASSERT_TRUE(ReadFileToString(W(kFixtures + "/" + name), bytes));
    std::uniform_int_distribution<size_t> where(0x4400, bytes.size() - 1);
    for (int i = 0; i < 12; ++i) {
      std::string copy = bytes;
      const size_t at = where(random);
      copy[at] = static_cast<char>(copy[at] ^ 0x5A);
      sources.push_back(dir / (std::string(name) + "." + std::to_string(at)));
      ASSERT_TRUE(WriteStringToFile(W(sources.back()), copy));
    }
  }
  // Each run's manifest and files, and the lines saying what was left out.
  auto written = [&](const std::string& source, int helpers, int& asked) {
    ConversionOptions options;
    options.fullCopy = true;
    options.helpers = helpers;
    const MessageSkipFilter filter = [&asked](const std::wstring&, int32_t index) {
      ++asked;
      return index % 5 == 3;
    };
    captured.Clear();
    const bool converted = Convert(source, options, &filter);
    std::string all = converted ? "converted\n" : "failed: " + std::string(GetLastEngineError()) + "\n";
    for (const auto& entry : fs::recursive_directory_iterator(dir / "log")) {
      if (!entry.is_regular_file()) continue;
      all += fs::relative(entry.path(), dir / "log").string() + "\n" + ReadFile(entry.path().string()) + "\n";
    }
    for (const std::wstring& line : captured.Lines()) {
      if (line.find(L"write_skip") != std::wstring::npos || line.find(L"write_left_out") != std::wstring::npos) {
        all += platform::WideToUtf8(line) + "\n";
      }
    }
    return all;
  };
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    int askedAlone = 0, askedHelped = 0;
    const std::string alone = written(source, 0, askedAlone);
    const std::string helped = written(source, 3, askedHelped);
    EXPECT_EQ(askedAlone, askedHelped);
    EXPECT_TRUE(alone == helped) << alone.size() << " bytes alone, " << helped.size() << " with helpers";
  }
  SetLogSink(nullptr);
}

}  // namespace tovrin
