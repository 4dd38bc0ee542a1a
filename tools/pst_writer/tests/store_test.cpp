// The messaging layer on seeds it did not write: folders added to stores
// made by Outlook and other writers, whose tables have other layouts, whose
// blocks are shared between nodes, and which hold messages that must come
// through untouched.
#include "pstformat/messaging/store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>

#include "tools/pst_writer/check/checker.h"
#include "pstformat/ltp/property.h"
#include "pstformat/ndb/errors.h"
#include "tools/pst_writer/tests/test_util.h"
#include "tools/pst_writer/writer_main.h"

namespace pstformat {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Every path pffexport writes (folders, items, attachments), relative to its
// export folder.
std::set<std::string> ExportPaths(const std::string& pst, const std::string& target) {
  auto r = test::RunProgram({"pffexport", "-q", "-t", target, pst});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  std::set<std::string> out;
  fs::path top(target + ".export");
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
    out.insert(fs::relative(it->path(), top).string());
  }
  return out;
}

TEST(StoreOnForeignSeeds, AddedFoldersLeaveEverythingElseAsItWas) {
  const char* seeds[] = {"outlook-pst-rs__Empty.pst", "libyal-testdata__outlook.pst",
                         "tika__testPST_variousBodyTypes.pst", "pstsdk__sample1.pst",
                         "aspose__PersonalStorageFile1.pst"};
  for (const char* name : seeds) {
    TempDir dir;
    std::string seed = test::Fixture(name);
    test::WriteAll(
        dir / "m.json",
        "{\"root\":{\"folders\":[{\"name\":\"Neu 📬\",\"folders\":[{\"name\":\"Kind\"}]},{\"name\":\"新しい\"}]}}");
    std::ostringstream out, err;
    ASSERT_EQ(RunWriterProgram({"--manifest", dir / "m.json", "--seed", seed, "--out", dir / "o.pst"}, out, err), 0)
        << name << ": " << err.str();
    const auto added = test::NewFaults(dir / "o.pst", seed);
    EXPECT_TRUE(added.empty()) << name << ": " << added[0];
    std::set<std::string> before = ExportPaths(seed, dir / "before");
    std::set<std::string> after = ExportPaths(dir / "o.pst", dir / "after");
    for (const auto& p : before) EXPECT_TRUE(after.count(p)) << name << ": lost " << p;
    EXPECT_EQ(after.size(), before.size() + 3) << name;
  }
}

TEST(StoreOnForeignSeeds, FindsTheMailRootAndMatchesExistingFolders) {
  TempDir dir;
  fs::copy_file(test::Fixture("libyal-testdata__outlook.pst"), dir / "s.pst");
  Store s;
  OrThrow(s.Open(dir / "s.pst"));
  std::vector<std::string> names;
  for (Nid c : OrThrow(s.Children(s.MailRoot()))) names.push_back(Utf16ToUtf8(OrThrow(s.FolderName(c))));
  ASSERT_FALSE(names.empty());
  EXPECT_NE(std::find(names.begin(), names.end(), "收件箱"), names.end());
  // A chunk naming an existing folder adds its children there.
  test::WriteAll(dir / "m.json", "{\"root\":{\"folders\":[{\"name\":\"收件箱\",\"folders\":[{\"name\":\"2024\"}]}]}}");
  std::ostringstream out, err;
  ASSERT_EQ(RunWriterProgram({"--manifest", dir / "m.json", "--seed", dir / "s.pst", "--out", dir / "o.pst"}, out, err),
            0)
      << err.str();
  EXPECT_NE(out.str().find("1 folders created, 1 matched"), std::string::npos) << out.str();
}

// A map written by Outlook: the names it has keep their ids, new ones (a
// new property set among them) follow its last, and the hash buckets stay
// right for both, so that the next run finds them all again.
TEST(StoreOnForeignSeeds, NamesInTheSeedsMapKeepTheirIdsAndNewOnesFollow) {
  TempDir dir;
  fs::copy_file(test::Fixture("tika__testPST_variousBodyTypes.pst"), dir / "s.pst");
  PropertyName busy, contentClass, newNumber, newSet;
  busy.guid = {0x02, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  busy.lid = 0x8205;
  contentClass.guid = {0x86, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  contentClass.isString = true;
  contentClass.name = u"content-class";
  newNumber.guid = busy.guid;
  newNumber.lid = 0x8999;
  newSet.guid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  newSet.isString = true;
  newSet.name = u"Neuer Name";
  const std::vector<uint16_t> ids = {0x8000, 0x8009, 0x8038, 0x8039};  // the map has 56 names
  {
    Store s;
    OrThrow(s.Open(dir / "s.pst"));
    EXPECT_EQ(OrThrow(s.Names())->size(), 56u);
    EXPECT_EQ(OrThrow(OrThrow(s.Names())->IdOf(busy)), ids[0]);
    EXPECT_EQ(OrThrow(OrThrow(s.Names())->IdOf(contentClass)), ids[1]);
    EXPECT_FALSE(OrThrow(s.Names())->changed());
    EXPECT_EQ(OrThrow(OrThrow(s.Names())->IdOf(newNumber)), ids[2]);
    EXPECT_EQ(OrThrow(OrThrow(s.Names())->IdOf(newSet)), ids[3]);
    EXPECT_EQ(OrThrow(OrThrow(s.Names())->IdOf(newNumber)), ids[2]);
    OrThrow(s.Commit());
  }
  CheckReport r = CheckPstFile(dir / "s.pst");
  EXPECT_TRUE(r.ok()) << (r.faults.empty() ? "" : r.faults[0]);
  Store again;
  OrThrow(again.Open(dir / "s.pst"));
  EXPECT_EQ(OrThrow(again.Names())->size(), 58u);
  EXPECT_EQ((std::vector<uint16_t>{OrThrow(OrThrow(again.Names())->IdOf(busy)), OrThrow(OrThrow(again.Names())->IdOf(contentClass)),
                                   OrThrow(OrThrow(again.Names())->IdOf(newNumber)), OrThrow(OrThrow(again.Names())->IdOf(newSet))}),
            ids);
  EXPECT_FALSE(OrThrow(again.Names())->changed());
}

// A name the map gives a second id keeps both: ranks are found again in a
// later run (even one that asks for the second first), each entry sits in
// its bucket, and a lookup by name alone still finds the first.
TEST(StoreOnForeignSeeds, OneNameUnderSeveralIdsKeepsEachId) {
  TempDir dir;
  fs::copy_file(test::Fixture("tika__testPST_variousBodyTypes.pst"), dir / "s.pst");
  PropertyName busy, keywords;
  busy.guid = {0x02, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  busy.lid = 0x8205;  // in the map, as 0x8000
  keywords.guid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  keywords.isString = true;
  keywords.name = u"Stichworte";
  auto ranked = [](PropertyName n, uint16_t rank) {
    n.rank = rank;
    return n;
  };
  auto names = [](Store& s) { return OrThrow(s.Names()); };
  auto idOf = [&names](Store& s, const PropertyName& n) { return OrThrow(names(s)->IdOf(n)); };
  std::vector<uint16_t> ids;
  {
    Store s;
    OrThrow(s.Open(dir / "s.pst"));
    ids = {idOf(s, ranked(busy, 1)), idOf(s, ranked(keywords, 2)), idOf(s, keywords),
           idOf(s, ranked(keywords, 1))};
    EXPECT_EQ(ids, (std::vector<uint16_t>{0x8038, 0x803B, 0x8039, 0x803A}));
    EXPECT_EQ(idOf(s, busy), 0x8000);
    OrThrow(s.Commit());
  }
  CheckReport r = CheckPstFile(dir / "s.pst");
  EXPECT_TRUE(r.ok()) << (r.faults.empty() ? "" : r.faults[0]);
  Store again;
  OrThrow(again.Open(dir / "s.pst"));
  EXPECT_EQ(names(again)->size(), 60u);
  uint16_t found = 0;
  EXPECT_TRUE(names(again)->Known().Find(ranked(keywords, 2), found));
  EXPECT_EQ(found, 0x803B);
  EXPECT_FALSE(names(again)->Known().Find(ranked(keywords, 3), found));
  EXPECT_EQ((std::vector<uint16_t>{idOf(again, ranked(busy, 1)), idOf(again, ranked(keywords, 2)),
                                   idOf(again, keywords), idOf(again, ranked(keywords, 1))}),
            ids);
  EXPECT_FALSE(names(again)->changed());
}

TEST(StoreOnForeignSeeds, RefusesADamagedStore) {
  TempDir dir;
  fs::copy_file(test::Fixture("aspose__AddingBulkMessagesWithImprovedPerformance.pst"), dir / "bad.pst");
  Store s;
  const Status opened = s.Open(dir / "bad.pst");
  ASSERT_FALSE(opened.ok()) << "a damaged store opened";
  EXPECT_EQ(opened.kind(), ErrorKind::kDamaged);
}

// Messages need no writing code of their own: a message is property bags
// written through the same property-context and table code as folders.
TEST(StoreMessages, AMessageWithRecipientsAndAStreamedAttachmentReadsBack) {
  TempDir dir;
  std::string out = dir / "out.pst";
  fs::copy_file(PST_SEED_FILE, out);
  std::string attachment(200000, '\0');
  for (size_t i = 0; i < attachment.size(); ++i) attachment[i] = static_cast<char>((i * 131) >> 3);
  test::WriteAll(dir / "a.bin", attachment);
  const std::string body(10000, 'b');  // beyond a heap allocation
  {
    Store s;
    OrThrow(s.Open(out));
    Nid folder = OrThrow(s.CreateFolder(s.MailRoot(), u"Post"));
    MessageModel m;
    m.props[0x001A] = MakeUnicodeUtf8("IPM.Note");
    m.props[0x0037] = MakeUnicodeUtf8("Grüße aus Köln");
    m.props[0x1000] = MakeUnicodeUtf8(body);
    m.props[0x0C1A] = MakeUnicodeUtf8("Anna");
    m.props[0x0C1F] = MakeUnicodeUtf8("anna@example.org");
    m.props[0x0E04] = MakeUnicodeUtf8("Bob; Carol");
    m.props[0x0E06] = MakeInt64(133000000000000000ull, kPtSysTime);
    m.props[0x0E07] = MakeInt32(0x11);  // read, has attachments
    m.props[0x0E1B] = MakeBool(true);
    for (const char* who : {"Bob", "Carol"}) {
      PropertyBag r;
      r[0x3001] = MakeUnicodeUtf8(who);
      r[0x3003] = MakeUnicodeUtf8(std::string(who) + "@example.org");
      r[0x3002] = MakeUnicodeUtf8("SMTP");
      r[0x0C15] = MakeInt32(1);
      r[0x0FFE] = MakeInt32(6);
      m.recipients.push_back(r);
    }
    PropertyBag a;
    a[0x3705] = MakeInt32(1);  // by value
    a[0x3707] = MakeUnicodeUtf8("bericht.bin");
    a[0x3704] = MakeUnicodeUtf8("bericht.bin");
    a[0x370E] = MakeUnicodeUtf8("application/octet-stream");
    a[0x0E20] = MakeInt32(static_cast<uint32_t>(attachment.size()));
    a[0x3701] = PropValue{kPtBinary, false, {}, dir / "a.bin"};
    m.attachments.push_back({a, nullptr});
    OrThrow(s.AddMessage(folder, m));
    OrThrow(s.Commit());
  }
  CheckReport r = CheckPstFile(out);
  ASSERT_TRUE(r.ok()) << r.faults[0];
  std::set<std::string> paths = ExportPaths(out, dir / "x");
  std::string base = "Top of Personal Folders/Post/Message00001/";
  std::string all;
  for (const auto& p : paths) all += p + "\n";
  ASSERT_TRUE(paths.count(base + "Attachments/1_bericht.bin")) << all;
  EXPECT_EQ(test::ReadAll(dir / ("x.export/" + base + "Attachments/1_bericht.bin")), attachment);
  EXPECT_NE(test::ReadAll(dir / ("x.export/" + base + "Message.txt")).find(body), std::string::npos);
  std::string recipients = test::ReadAll(dir / ("x.export/" + base + "Recipients.txt"));
  EXPECT_NE(recipients.find("Carol@example.org"), std::string::npos) << recipients;
  std::string headers = test::ReadAll(dir / ("x.export/" + base + "OutlookHeaders.txt"));
  EXPECT_NE(headers.find("Grüße aus Köln"), std::string::npos) << headers;
  // readpst finds it as mail.
  fs::create_directories(dir / "rp");
  auto rp = test::RunProgram({"readpst", "-j", "0", "-D", "-o", dir / "rp", out});
  EXPECT_NE(rp.output.find("\"Post\" - 1 items done"), std::string::npos) << rp.output;
}


// A message built ahead on a helper (its blocks, sub-node tree and
// contents-table row) is placed as the adding thread would have written
// it: the same file byte for byte, in a new folder's table, in tables of
// another writer's layout and in an associated contents table; with a row
// value too large for the table's heap, an empty one and one in a file, and
// sub-node trees of one and two levels.
TEST(StoreMessages, MessagesPreparedAheadWriteTheSameFileAsBuiltInTurn) {
  TempDir dir;
  test::WriteAll(dir / "subject.txt", std::string("S\0u\0b\0", 6));
  std::vector<MessageModel> messages;
  for (int i = 0; i < 60; ++i) {
    MessageModel m;
    m.props[0x001A] = MakeUnicodeUtf8(i % 10 == 3 ? "IPM.Configuration" : "IPM.Note");
    if (i == 5) {
      m.props[0x0037] = MakeUnicodeUtf8(std::string(5000, 'x'));
    } else if (i == 6) {
      m.props[0x0037] = MakeUnicodeUtf8("");
    } else if (i == 7) {
      m.props[0x0037] = PropValue{kPtUnicode, false, {}, dir / "subject.txt"};
    } else {
      m.props[0x0037] = MakeUnicodeUtf8("Betreff " + std::to_string(i) + " 📬");
    }
    m.props[0x0E06] = MakeInt64(133000000000000000ull + static_cast<uint64_t>(i), kPtSysTime);
    m.props[0x0E07] = MakeInt32(i % 3 == 0 ? 1 : 0);
    m.props[0x0E08] = MakeInt32(static_cast<uint32_t>(1000 + i));
    for (int r = 0; r < i % 4; ++r) {
      PropertyBag bag;
      bag[0x3001] = MakeUnicodeUtf8("R" + std::to_string(r));
      bag[0x0C15] = MakeInt32(1);
      m.recipients.push_back(bag);
    }
    const int attachments = i == 9 ? 400 : i % 5 == 0 ? 1 : 0;
    for (int k = 0; k < attachments; ++k) {
      PropertyBag a;
      a[0x3705] = MakeInt32(1);
      a[0x3704] = MakeUnicodeUtf8("a" + std::to_string(k) + ".bin");
      a[0x3701] = MakeBinary(Bytes(static_cast<size_t>(10 + k), static_cast<uint8_t>(k)));
      m.attachments.push_back({a, nullptr});
    }
    if (i == 11) {
      auto inner = std::make_unique<MessageModel>();
      inner->props[0x0037] = MakeUnicodeUtf8("innen");
      PropertyBag a;
      a[0x3705] = MakeInt32(5);
      m.attachments.push_back({a, std::move(inner)});
    }
    messages.push_back(std::move(m));
  }
  for (const std::string& seed : {std::string(PST_SEED_FILE), test::Fixture("libyal-testdata__outlook.pst")}) {
    SCOPED_TRACE(seed);
    auto write = [&](const std::string& out, bool prepared) {
      fs::copy_file(seed, out, fs::copy_options::overwrite_existing);
      Store s;
      OrThrow(s.Open(out));
      std::vector<Nid> folders{OrThrow(s.CreateFolder(s.MailRoot(), u"Post"))};
      for (Nid c : OrThrow(s.Children(s.MailRoot()))) {
        if (c != folders[0]) folders.push_back(c);
      }
      for (size_t i = 0; i < messages.size(); ++i) {
        AddMessageOptions options{.associated = i % 10 == 3};
        std::optional<PreparedMessage> p;
        if (prepared) {
          p = OrThrow(Store::PrepareMessage(messages[i], s.cryptMethod()));
          options.prepared = &*p;
        }
        OrThrow(s.AddMessage(folders[i % folders.size()], messages[i], options));
      }
      OrThrow(s.Commit());
    };
    write(dir / "in_turn.pst", false);
    write(dir / "prepared.pst", true);
    EXPECT_TRUE(test::ReadAll(dir / "in_turn.pst") == test::ReadAll(dir / "prepared.pst"));
    CheckReport r = CheckPstFile(dir / "prepared.pst");
    EXPECT_TRUE(r.ok()) << (r.faults.empty() ? "" : r.faults[0]);
  }
}

}  // namespace
}  // namespace pstformat
