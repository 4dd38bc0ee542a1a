// A damaged source still gives a copy of everything that reads: a value,
// attachment or item that cannot be written as the source holds it is left
// out alone, and the conversion says which (GetLastLeftOut, the engine log).
// The copies are written by our own writer and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "archive/pstwrite/conversion.h"
#include "archive/pstwrite/full_copy.h"
#include "archive/pstwrite/raw_value.h"
#include "archive/source/native_source.h"
#include "archive/message_collection.h"
#include "archive/pst_export.h"
#include "archive/tests/fake_libpff.h"
#include "archive/tests/fake_writers/fake_writers.h"
#include "archive/tests/built_nodes.h"
#include "archive/tests/node_swap.h"
#include "archive/tests/pff_export_compare.h"
#include "archive/tests/test_support_archive.h"
#include "enginecore/engine_folders.h"
#include "enginecore/whole_files.h"
#include "platform/text.h"
#include "platform/process.h"
#include "platform/tests/test_support.h"
#include "pstformat/ltp/heap.h"
#include "pstformat/ndb/bytes.h"
#include "pstformat/ndb/errors.h"
#include "pstformat/ndb/ndb_reader.h"
#include "pstformat/ndb/ndb_writer.h"
#include "pstformat/messaging/store_reader.h"
#include "tools/pst_writer/gen/archive_gen.h"

namespace tovrin {
namespace {

using testing::FakeCall;
using testing::FakeEntry;
using testing::FakeItem;
using testing::FakeLibpff;
using testing::FakeMode;

namespace fs = std::filesystem;

const std::string kFixtures = TOVRIN_FIXTURE_DIR;

std::wstring W(const std::string& s) { return platform::Utf8ToWide(s); }

// A time in the year 17876, as a damaged time can read.
constexpr uint64_t kPastYear9999 = 5'135'880'000'000'000'000ULL;

std::vector<std::string> Describe(const std::vector<LeftOutItem>& items) {
  std::vector<std::string> out;
  for (const LeftOutItem& item : items) {
    out.push_back(platform::WideToUtf8(item.folderPath) + "#" + std::to_string(item.index) + ": " + item.what);
  }
  return out;
}

TEST(RawValue, FixedSizesAndWholeMultiValuesPass) {
  struct Case {
    uint16_t type;
    size_t size;
    const char* problem;  // empty: fits
  } cases[] = {
      {0x0040, 8, ""},
      {0x0040, 0, "a value of type 0x0040 takes 8 bytes, not 0"},
      {0x0014, 4, "a value of type 0x0014 takes 8 bytes, not 4"},
      {0x0003, 4, ""},
      {0x0003, 2, "a value of type 0x0003 takes 4 bytes, not 2"},
      {0x000B, 4, ""},  // a boolean in its four-byte slot
      {0x000B, 5, "a value of type 0x000B takes 1 bytes, not 5"},
      {0x1003, 8, ""},
      {0x1003, 5, "a multi-valued value of type 0x1003 is a whole number of 4-byte values, not 5 bytes"},
      {0x1048, 15, "a multi-valued value of type 0x1048 is a whole number of 16-byte values, not 15 bytes"},
      {0x1040, 0, "a multi-valued value of type 0x1040 with no data"},  // its record's reference was 0
      {0x101F, 0, "a multi-valued value of type 0x101F with no data"},  // not even a count
      {0x001F, 0, ""},
      {0x0102, 3, ""},
      {0xD41F, 0, "a value of type 0xD41F, which the format does not define"},
  };
  for (const Case& c : cases) EXPECT_EQ(RawValueProblem(c.type, c.size), c.problem) << c.type << "/" << c.size;
}


// Base64 of `bytes`, as a manifest carries raw values.
std::string Base64(const std::string& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 2]);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

// A raw property of a manifest: `tag` with `bytes` as stored.
std::string RawProp(uint32_t tag, const std::string& bytes) {
  return "{\"tag\":" + std::to_string(tag) + ",\"data\":\"" + Base64(bytes) + "\"}";
}

// A Unicode text as stored.
std::string Utf16(const std::string& ascii) {
  std::string out;
  for (const char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// Rewrites the type of the record of property `id` in the property
// context of node `nid` (one block, one leaf) of the archive at `path`.
void RetypeRecord(const std::string& path, pstformat::Nid nid, uint16_t id, uint16_t type) {
  pstformat::NdbReader reader;
  pstformat::OrThrow(reader.Open(path, {.writable = true}));
  const auto node = std::find_if(reader.nodes().begin(), reader.nodes().end(),
                                 [&](const pstformat::NbtEntry& n) { return n.nid == nid; });
  ASSERT_NE(node, reader.nodes().end());
  const pstformat::NbtEntry message = *node;
  std::vector<pstformat::Bytes> blocks = pstformat::OrThrow(reader.ReadDataBlocks(message.data));
  ASSERT_EQ(blocks.size(), 1u);
  pstformat::HeapReader heap;
  pstformat::OrThrow(heap.Open(blocks));
  const uint8_t* header = nullptr;
  const uint8_t* records = nullptr;
  size_t size = 0;
  ASSERT_TRUE(heap.Find(heap.userRoot(), header, size) && header[3] == 0);
  ASSERT_TRUE(heap.Find(pstformat::Get32(header + 4), records, size));
  const size_t leaf = static_cast<size_t>(records - heap.blocks()[0].data());
  size_t at = 0;
  for (size_t r = leaf; r < leaf + size; r += 8) {
    if (pstformat::Get16(blocks[0].data() + r) == id) at = r;
  }
  ASSERT_NE(at, 0u);
  blocks[0][at + 2] = static_cast<uint8_t>(type & 0xFF);
  blocks[0][at + 3] = static_cast<uint8_t>(type >> 8);
  pstformat::NdbWriter writer;
  pstformat::OrThrow(writer.Continue(reader));
  const pstformat::Bid block = pstformat::OrThrow(writer.WriteBlock(blocks[0].data(), blocks[0].size(), false));
  // The node keeps its sub-nodes, which the writer counts once more.
  if (message.sub != 0) pstformat::OrThrow(writer.AddRef(message.sub));
  pstformat::OrThrow(writer.SetNode(message.nid, block, message.sub, message.parent));
  pstformat::OrThrow(writer.Finish());
}



// The named values of `item` and everything below it (its sub-folders,
// messages and associated items; its recipients, attachments and attached
// messages) whose ids the source's name-to-id map does not name.
size_t NamelessValues(SourceItem& item) {
  size_t count = 0;
  int sets = 0;
  if (item.RecordSetCount(sets) != Got::kValue) sets = 1;
  for (int set = 0; set < sets; ++set) {
    int entries = 0;
    if (item.EntryCount(set, entries) != Got::kValue) continue;
    for (int i = 0; i < entries; ++i) {
      SourceEntry entry;
      if (item.Entry(set, i, entry) == Got::kValue && entry.entryType >= 0x8000 && !entry.named) ++count;
    }
  }
  uint8_t type = 0;
  if (item.Type(type) == Got::kValue && type == kSourceTypeFolder) {
    for (const auto list : {SourceItem::List::kSubFolders, SourceItem::List::kMessages, SourceItem::List::kAssociated}) {
      int children = 0;
      if (item.Count(list, children) != Got::kValue) continue;
      for (int i = 0; i < children; ++i) {
        SourceItemPtr child;
        if (item.Child(list, i, child) == Got::kValue) count += NamelessValues(*child);
      }
    }
    return count;
  }
  SourceItemPtr part;
  if (type == kSourceTypeRecipients) return count;
  if (type == kSourceTypeAttachment) {
    if (item.AttachedMessage(part) == Got::kValue) count += NamelessValues(*part);
    return count;
  }
  if (item.Recipients(part) == Got::kValue) count += NamelessValues(*part);
  int attachments = 0;
  if (item.AttachmentCount(attachments) != Got::kValue) attachments = 0;
  for (int i = 0; i < attachments; ++i) {
    if (item.Attachment(i, part) == Got::kValue) count += NamelessValues(*part);
  }
  return count;
}

class DamagedCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    const testing::BuiltWriter built = testing::FindBuiltWriter();
    if (!built.found()) GTEST_SKIP() << testing::kWriterNotBuilt;
    writer_ = built.writer;
    seed_ = built.seed;
    checker_ = platform::WideToUtf8(GetExeFolder() + L"/../bin") + "/pst_check";
  }
  void TearDown() override { SetEngineSourceOpener({}); }

  bool Convert(const std::string& source, const ConversionOptions& options) {
    fs::remove(out_);
    return ConvertOstToPstWith(W(source).c_str(), W(out_).c_str(), writer_.c_str(), seed_.c_str(), 0, true, nullptr,
                               options);
  }

  // pst_check, readpst and pffexport all read the copy; returns the
  // subjects our collection reads in its folder `folder`, sorted.
  std::vector<std::string> ReadBack(const std::wstring& folder) {
    const platform::ProcessResult check = platform::RunProcess({checker_, out_});
    EXPECT_EQ(check.exitCode, 0) << check.output;
    const testsupport::TempFolder readpst("readpst");
    const platform::ProcessResult read =
        platform::RunProcess({"readpst", "-j", "0", "-q", "-o", readpst.path(), out_});
    EXPECT_EQ(read.exitCode, 0) << read.output;
    EXPECT_NO_THROW(testing::RunPffexport(out_, dir_ / ("pff" + std::to_string(++exports_))));
    SetEngineSourceOpener({});  // a stand-in source's: the copy is read for real
    std::vector<CollectedMessage> messages;
    EXPECT_TRUE(CollectPstMessages(W(out_).c_str(), &messages)) << GetLastEngineError();
    std::vector<std::string> subjects;
    for (const CollectedMessage& m : messages) {
      if (m.folderPath == folder) subjects.push_back(m.subject);
    }
    std::sort(subjects.begin(), subjects.end());
    return subjects;
  }

  // Builds `pst` with our writer from the manifest `json`; the writer's
  // error, "" when built.
  std::string Build(const std::string& pst, const std::string& json) {
    const std::string manifest = pst + ".json";
    testsupport::WriteFileBytes(manifest, json);
    fs::remove(pst);
    return pstformat::gen::BuildWithWriter(platform::WideToUtf8(writer_), platform::WideToUtf8(seed_), {manifest},
                                           pst);
  }

  testing::TmpdirFolder dir_{"damaged-copy"};
  std::string out_ = dir_ / "copy.pst";
  std::wstring writer_;
  std::wstring seed_;
  std::string checker_;
  int exports_ = 0;
};

// Every kind of damage the writer would refuse, each in a message of its
// own beside a sound one: each message is written, less only its bad part,
// and the list names each bad part with its message.
TEST_F(DamagedCopy, EachBadPartIsLeftOutAloneAndNamed) {
  FakeLibpff fake;
  fake.path = W(dir_ / "fake.pst");
  testsupport::WriteFileBytes(dir_ / "fake.pst", "stand-in");
  FakeItem& inbox = fake.AddFolder(fake.Root(), "Inbox");
  fake.AddMessage(fake.AddFolder(fake.Root(), "Sent"), "sent");  // two folders with mail: the root is the mail root
  fake.AddMessage(inbox, "sound");
  FakeEntry emptyTime;
  emptyTime.entryType = 0x3007;
  emptyTime.valueType = 0x0040;  // a time, of no bytes
  fake.AddMessage(inbox, "empty time").props.entries.push_back(emptyTime);
  fake.AddMessage(inbox, "far date").props.filetimes[0x0E06] = kPastYear9999;
  FakeItem& bareAttachment = fake.AddMessage(inbox, "unreadable attachment");
  fake.AddAttachment(bareAttachment, "gone.bin", "lost");
  fake.AddAttachment(bareAttachment, "kept.txt", "kept");
  FakeLibpff::Set(*bareAttachment.attachments[0], FakeCall::AttachmentGetDataSize, FakeMode::Fail);
  FakeLibpff::Set(*bareAttachment.attachments[0], FakeCall::ItemGetRecordSet, FakeMode::Fail);
  FakeItem& attachedHolder = fake.AddMessage(inbox, "unreadable attached message");
  FakeItem& attached = fake.AddAttachment(attachedHolder, "", "");
  attached.attachmentType = 'i';
  FakeLibpff::Set(attached, FakeCall::AttachmentGetItem, FakeMode::Fail);
  FakeLibpff::Set(attached, FakeCall::ItemGetRecordSet, FakeMode::Fail);
  fake.Install();

  ConversionOptions full;
  full.fullCopy = true;
  ASSERT_TRUE(Convert(dir_ / "fake.pst", full)) << GetLastEngineError();
  // A full copy keeps the far date among the raw properties: nothing of it is lost.
  EXPECT_EQ(Describe(GetLastLeftOut()),
            (std::vector<std::string>{
                "Inbox#1: property 0x3007 of the item: a value of type 0x0040 takes 8 bytes, not 0",
                "Inbox#3: attachment 1: neither its data nor its properties could be read",
                "Inbox#4: attachment 1: the attached message could not be read",
            }));
  EXPECT_EQ(ReadBack(L"Inbox"), (std::vector<std::string>{"empty time", "far date", "sound",
                                                           "unreadable attached message", "unreadable attachment"}));

  // A copy of e-mail alone has no raw properties: the far date is what it loses.
  fake.Install();
  ASSERT_TRUE(Convert(dir_ / "fake.pst", ConversionOptions{})) << GetLastEngineError();
  EXPECT_EQ(Describe(GetLastLeftOut()),
            (std::vector<std::string>{
                "Inbox#2: its date, which lies past the year 9999",
                "Inbox#3: attachment 1: its data could not be read",
                "Inbox#4: attachment 1: the attached message could not be read",
            }));
  EXPECT_EQ(ReadBack(L"Inbox").size(), 5u);
  EXPECT_EQ(fake.LiveItems(), 0u);
}

// What the writer itself leaves out is listed too, with the member it names,
// and is not counted as written.
TEST_F(DamagedCopy, WhatTheWriterLeavesOutIsListed) {
  FakeLibpff fake;
  fake.path = W(dir_ / "fake.pst");
  testsupport::WriteFileBytes(dir_ / "fake.pst", "stand-in");
  for (int i = 0; i < 9; ++i) fake.AddMessage(fake.Root(), "m" + std::to_string(i));
  fake.Install();
  writer_ = W(testing::InstallFakeWriter("writer_leaves_out.sh", dir_ / "bin/pst_writer"));
  testsupport::WriteFileBytes(dir_ / "seed.pst", "SEED");
  seed_ = W(dir_ / "seed.pst");
  ASSERT_TRUE(Convert(dir_ / "fake.pst", ConversionOptions{})) << GetLastEngineError();
  EXPECT_EQ(Describe(GetLastLeftOut()),
            (std::vector<std::string>{"#-1: the writer left out manifest: member 'root.messages[7]': bad"}));
  EXPECT_EQ(GetLastWritten().Size(), 8u);
  EXPECT_TRUE(GetLastWritten().Contains(L"", 6));
  EXPECT_FALSE(GetLastWritten().Contains(L"", 7));
  EXPECT_TRUE(GetLastWritten().Contains(L"", 8));
}

// The smallest case of a mutation campaign: one byte of a real archive
// changed. The copy holds every message our collection reads of it, and
// readers of other projects read the copy.
TEST_F(DamagedCopy, OneChangedByteOfARealArchiveCostsOnlyWhatIsDamaged) {
  std::string bytes;
  ASSERT_TRUE(ReadFileToString(W(kFixtures + "/aspose__Chunks_Test_part1.pst"), bytes));
  bytes[0xA0A1] = static_cast<char>(bytes[0xA0A1] ^ 0xFF);
  const std::string source = dir_ / "damaged.pst";
  ASSERT_TRUE(WriteStringToFile(W(source), bytes));

  std::vector<CollectedMessage> read;
  ASSERT_TRUE(CollectPstMessages(W(source).c_str(), &read)) << GetLastEngineError();
  ASSERT_FALSE(read.empty());
  ASSERT_TRUE(ConvertOstToPst(W(source).c_str(), W(out_).c_str(), writer_.c_str(), seed_.c_str(), 0, true, nullptr))
      << GetLastEngineError();
  // The damage costs one attachment of one message; every message is copied.
  // (Twelve of the archive's contacts hold an empty record, of id and type
  // 0, which is no property and not listed; named values that the intact
  // archive's name-to-id map does not name are listed by a test of their own.)
  std::vector<LeftOutItem> damage = GetLastLeftOut();
  std::erase_if(damage, [](const LeftOutItem& item) { return item.what.find("name-to-id map") != std::string::npos; });
  EXPECT_EQ(Describe(damage),
            (std::vector<std::string>{
                "Sent Items#0: attachment 3: neither its data nor its properties could be read"}));
  std::vector<CollectedMessage> copied;
  ASSERT_TRUE(CollectPstMessages(W(out_).c_str(), &copied)) << GetLastEngineError();
  EXPECT_EQ(copied.size(), read.size());
  ReadBack(L"");
}

// One message's data block swapped with another node's: the message reads
// as that node, with no message class, and libpff calls it a folder where
// the node is a table. Collection does not count it; the copy leaves it out
// and names it rather than holding a note of the other node's values, which
// would read back as an e-mail the source never had. A copy of e-mail
// alone, which passes over items of other classes, names it too: it may
// have been an e-mail. (Where no e-mail is left, the mail root is the root
// folder, which a copy of e-mail alone names.)
TEST_F(DamagedCopy, AMessageWhoseDataIsAnotherNodesIsLeftOutAndNamed) {
  const struct {
    const char* fixture;
    pstformat::Nid message;
    pstformat::Nid other;
    const char* what;
    const char* leftOutFull;
    const char* leftOutEmail;
  } cases[] = {
      {"tika__testPST_2014.pst", 0x200044, 0x806E, "the second of six, with a sub-folder's contents table", "#1",
       "#1"},
      {"tika__testPST_2014.pst", 0x200044, 0x8062, "the second of six, with a sub-folder's own properties", "#1",
       "#1"},
      {"ruby-msg__msgInMsg.pst", 0x200024, 0x8042, "the only one, with a folder's own properties", "#0",
       "Outlook \xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF \xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB"
       "\xE3\x81\xAE\xE3\x83\x88\xE3\x83\x83\xE3\x83\x97#0"},
  };
  for (const auto& c : cases) {
    const std::string source = dir_ / "swapped.pst";
    fs::copy_file(kFixtures + "/" + c.fixture, source, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(testing::SwapNodeData(source, c.message, c.other));
    for (const bool full : {true, false}) {
      SCOPED_TRACE(std::string(c.fixture) + ": " + c.what + (full ? ", full copy" : ", e-mail alone"));
      // Collection picks its mail root by the same switch as the copy.
      const testsupport::ScopedEnv fullCopy(kFullCopyEnv, full ? "1" : "0");
      std::vector<CollectedMessage> read;
      ASSERT_TRUE(CollectPstMessages(W(source).c_str(), &read)) << GetLastEngineError();
      std::vector<std::string> subjects;
      for (const CollectedMessage& m : read) subjects.push_back(m.subject);
      std::sort(subjects.begin(), subjects.end());
      // Nothing else to write is the failure it always is; what was left
      // out is said either way.
      const bool written = Convert(source, ConversionOptions{.fullCopy = full});
      EXPECT_EQ(written, !read.empty()) << GetLastEngineError();
      EXPECT_EQ(Describe(GetLastLeftOut()),
                std::vector<std::string>{std::string(full ? c.leftOutFull : c.leftOutEmail) + ": " + kLeftOutWholeItem});
      EXPECT_EQ(GetLastWritten().Size(), read.size());
      if (written) {
        EXPECT_EQ(ReadBack(L""), subjects);
      }
    }
  }
}

// A message's property whose type the format does not define (0xD41F, as
// damage leaves it): a full copy leaves it out, says so, and keeps the rest
// of the message.
TEST_F(DamagedCopy, AValueOfATypeTheFormatDoesNotDefineIsNamedAsLeftOut) {
  const std::string source = dir_ / "undefined type.pst";
  fs::copy_file(kFixtures + "/pstsdk__sample1.pst", source);
  pstformat::Nid nid = 0;
  {
    pstformat::NdbReader reader;
    pstformat::OrThrow(reader.Open(source));
    const auto node = std::find_if(reader.nodes().begin(), reader.nodes().end(), [](const pstformat::NbtEntry& n) {
      return pstformat::NidType(n.nid) == pstformat::kNidTypeNormalMessage;
    });
    ASSERT_NE(node, reader.nodes().end());
    nid = node->nid;
  }
  // The message flags' record.
  RetypeRecord(source, nid, 0x0E07, 0xD41F);
  std::vector<CollectedMessage> read;
  ASSERT_TRUE(CollectPstMessages(W(source).c_str(), &read)) << GetLastEngineError();
  ASSERT_EQ(read.size(), 1u);
  ASSERT_TRUE(Convert(source, ConversionOptions{.fullCopy = true})) << GetLastEngineError();
  EXPECT_EQ(
      Describe(GetLastLeftOut()),
      std::vector<std::string>{platform::WideToUtf8(read[0].folderPath) + "#" + std::to_string(read[0].indexInFolder) +
                               ": property 0x0E07 of the item: a value of type 0xD41F, which the format does "
                               "not define"});
  EXPECT_EQ(ReadBack(read[0].folderPath), std::vector<std::string>{read[0].subject});
}

// A message's data block swapped with that of a node holding another
// kind's values, in an archive our writer built: a folder whose own
// properties carry a message class, a folder's associated contents table,
// a hidden (associated) item. Whatever class the other node's data shows,
// the message is not one of its own: collection does not count it, a copy
// of every class and one of e-mail alone leave it out and name it, and no
// item of the other node's values is written in its place.
TEST_F(DamagedCopy, AMessageWhoseDataIsAnotherKindOfNodesIsLeftOutAndNamed) {
  const std::string cls = RawProp(0x001A001F, Utf16("IPM"));
  const std::string built = dir_ / "built.pst";
  ASSERT_EQ(Build(built, "{\"root\":{\"folders\":["
                         "{\"name\":\"Inbox\",\"messages\":[{\"subject\":\"first\"},{\"subject\":\"second\"},"
                         "{\"subject\":\"third\"}],"
                         "\"associated\":[{\"subject\":\"view\",\"props\":[" +
                             RawProp(0x001A001F, Utf16("IPM.Microsoft.FolderDesign.NamedView")) + "]}]},"
                         "{\"name\":\"Post\",\"props\":[" + cls + "," + RawProp(0x3613001F, Utf16("IPF.Note")) +
                             "],\"messages\":[{\"subject\":\"fourth\"}]}]}}"),
            "");
  const testing::BuiltFolder inbox = testing::FolderOfCount(built, 3);
  const testing::BuiltFolder post = testing::FolderOfCount(built, 1);
  ASSERT_EQ(inbox.associated.size(), 1u);
  ASSERT_NE(post.folder, 0u);
  const struct {
    const char* what;
    pstformat::Nid other;
  } cases[] = {
      {"a folder's own properties, with a message class", post.folder},
      {"the folder's associated contents table", pstformat::MakeNid(pstformat::kNidTypeAssocContentsTable,
                                                                    pstformat::NidIndex(inbox.folder))},
      {"a hidden item's properties", inbox.associated[0]},
  };
  for (const auto& c : cases) {
    const std::string source = dir_ / "swapped.pst";
    fs::copy_file(built, source, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(testing::SwapNodeData(source, inbox.messages[1], c.other)) << c.what;
    for (const bool full : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (full ? ", full copy" : ", e-mail alone"));
      const testsupport::ScopedEnv fullCopy(kFullCopyEnv, full ? "1" : "0");
      std::vector<CollectedMessage> read;
      ASSERT_TRUE(CollectPstMessages(W(source).c_str(), &read)) << GetLastEngineError();
      std::vector<std::string> subjects;
      for (const CollectedMessage& m : read) {
        if (m.folderPath == L"Inbox") subjects.push_back(m.subject);
      }
      std::sort(subjects.begin(), subjects.end());
      EXPECT_EQ(subjects, (std::vector<std::string>{"first", "third"}));
      ASSERT_TRUE(Convert(source, ConversionOptions{.fullCopy = full})) << GetLastEngineError();
      EXPECT_EQ(Describe(GetLastLeftOut()), std::vector<std::string>{std::string("Inbox#1: ") + kLeftOutWholeItem});
      // Every item written is a message collection read (the source's
      // messages are all e-mail): no item of the other node's values.
      EXPECT_EQ(GetLastWritten().Size(), read.size());
      EXPECT_EQ(ReadBack(L"Inbox"), subjects);
    }
  }
}

// Two messages of other classes in other folders, their data block ids
// swapped: each node shows the other's data, whose class is not the one its
// folder's contents table keeps for it. Both are left out and named, in a
// copy of every class and in one of e-mail alone, and neither is written
// in the other's place; the sound contact beside them is kept.
TEST_F(DamagedCopy, MessagesWhoseDataBlocksAreSwappedAcrossClassesAreLeftOutAndNamed) {
  const std::string contact = RawProp(0x001A001F, Utf16("IPM.Contact"));
  const std::string built = dir_ / "built.pst";
  ASSERT_EQ(Build(built, "{\"root\":{\"folders\":["
                         "{\"name\":\"Inbox\",\"messages\":[{\"subject\":\"first\"},{\"subject\":\"second\"},"
                         "{\"subject\":\"third\"}]},"
                         "{\"name\":\"Contacts\",\"messages\":[{\"subject\":\"Anna\",\"props\":[" + contact +
                             "]},{\"subject\":\"Bert\",\"props\":[" + contact + "]}]}]}}"),
            "");
  const testing::BuiltFolder inbox = testing::FolderOfCount(built, 3);
  const testing::BuiltFolder contacts = testing::FolderOfCount(built, 2);
  ASSERT_NE(contacts.folder, 0u);
  const std::string source = dir_ / "swapped.pst";
  fs::copy_file(built, source, fs::copy_options::overwrite_existing);
  ASSERT_TRUE(testing::SwapNodeData(source, inbox.messages[1], contacts.messages[0]));
  for (const bool full : {true, false}) {
    SCOPED_TRACE(full ? "full copy" : "e-mail alone");
    const testsupport::ScopedEnv fullCopy(kFullCopyEnv, full ? "1" : "0");
    std::vector<CollectedMessage> read;
    ASSERT_TRUE(CollectPstMessages(W(source).c_str(), &read)) << GetLastEngineError();
    std::vector<std::string> subjects;
    for (const CollectedMessage& m : read) subjects.push_back(platform::WideToUtf8(m.folderPath) + "/" + m.subject);
    std::sort(subjects.begin(), subjects.end());
    EXPECT_EQ(subjects, (std::vector<std::string>{"Inbox/first", "Inbox/third"}));
    ASSERT_TRUE(Convert(source, ConversionOptions{.fullCopy = full})) << GetLastEngineError();
    std::vector<std::string> leftOut = Describe(GetLastLeftOut());
    std::sort(leftOut.begin(), leftOut.end());
    EXPECT_EQ(leftOut, (std::vector<std::string>{std::string("Contacts#0: ") + kLeftOutWholeItem,
                                                 std::string("Inbox#1: ") + kLeftOutWholeItem}));
    // The e-mail read, and in a copy of every class the sound contact.
    EXPECT_EQ(GetLastWritten().Size(), read.size() + (full ? 1 : 0));
    EXPECT_EQ(ReadBack(L"Inbox"), (std::vector<std::string>{"first", "third"}));
  }
}

// A property record whose type damage turned into a multi-valued one, so
// that its value no longer reads: of no bytes (a reference of 0) or in a
// sub-node the message does not have. The copy leaves that value out and
// names it, keeps the rest of the message, and readpst reads the copy.
TEST_F(DamagedCopy, AnUnreadableMultiValuedValueIsLeftOutAndNamed) {
  for (const char flag : {'\0', '\1'}) {
    SCOPED_TRACE(flag == '\0' ? "a reference of 0" : "a missing sub-node");
    const std::string source = dir_ / "retyped.pst";
    ASSERT_EQ(Build(source, "{\"root\":{\"folders\":[{\"name\":\"Post\",\"messages\":["
                            "{\"subject\":\"retyped\",\"props\":[" + RawProp(0x3A40000B, std::string(1, flag)) +
                                "]},{\"subject\":\"sound\"}]}]}}"),
              "");
    const testing::BuiltFolder post = testing::FolderOfCount(source, 2);
    ASSERT_EQ(post.messages.size(), 2u);
    RetypeRecord(source, post.messages[0], 0x3A40, 0x1040);
    if (HasFatalFailure()) return;
    std::vector<CollectedMessage> read;
    ASSERT_TRUE(CollectPstMessages(W(source).c_str(), &read)) << GetLastEngineError();
    ASSERT_EQ(read.size(), 2u);
    ASSERT_TRUE(Convert(source, ConversionOptions{.fullCopy = true})) << GetLastEngineError();
    const std::vector<std::string> leftOut = Describe(GetLastLeftOut());
    ASSERT_EQ(leftOut.size(), 1u);
    EXPECT_EQ(leftOut[0].rfind("Post#0: property 0x3A40 of the item: ", 0), 0u) << leftOut[0];
    EXPECT_EQ(ReadBack(L"Post"), (std::vector<std::string>{"retyped", "sound"}));
  }
}

// Named properties whose ids the source's name-to-id map does not name (a
// public archive's appointments hold dozens) have no name to be written
// under: a copy of every class lists each item's, with their count, and
// keeps every other named value (the fidelity tests compare them).
TEST_F(DamagedCopy, NamedValuesOfIdsTheNameMapLacksAreListed) {
  const std::string source = kFixtures + "/aspose__Chunks_Test_part1.pst";
  // What the source holds, in every object the copy writes.
  std::string error;
  const ArchiveSourcePtr opened = OpenNativeSource(source, error);
  ASSERT_NE(opened, nullptr) << error;
  SourceItemPtr root;
  ASSERT_EQ(opened->RootFolder(root), Got::kValue);
  const size_t nameless = NamelessValues(*root);
  ASSERT_GT(nameless, 0u);
  ASSERT_TRUE(Convert(source, ConversionOptions{.fullCopy = true})) << GetLastEngineError();
  size_t listed = 0;
  const std::regex line("(attachment [0-9]+, the attached message: )*named properties of the [a-z]+ whose ids the source's name-to-id map does not name: "
                        "([0-9]+) \\((0x[0-9A-F]{4}(, 0x[0-9A-F]{4})*)\\)");
  for (const LeftOutItem& item : GetLastLeftOut()) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(item.what, m, line)) << item.what;
    listed += std::stoul(m[2]);
  }
  EXPECT_EQ(listed, nameless);
  ReadBack(L"");
}

}  // namespace
}  // namespace tovrin
