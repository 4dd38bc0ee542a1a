// The messaging layer's reading side against its writing side: a store with
// a folder, a message with recipients, attachments (data and an attached
// message) and an associated message is written by Store and read back by
// StoreReader and the message-part readers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "pstformat/messaging/message_parts_reader.h"
#include "pstformat/messaging/store.h"
#include "pstformat/messaging/store_reader.h"
#include "pstformat/ndb/errors.h"
#include "tools/pst_writer/tests/test_util.h"

namespace pstformat {
namespace {

using test::TempDir;

// Scans the list in order and returns the first entry with the given id, or nullptr when none has
// it; the pointer is into the list, so it lives only as long as the list does.
const ReadProp* Find(const ReadPropList& props, uint16_t id) {
  for (const auto& p : props) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

std::u16string Text(const StoreReader& store, const ReadProp* p) {
  if (p == nullptr) return u"<none>";
  // LoadValue runs before the data is decoded because a value kept in a sub-node is read only when
  // asked for; a failed load fails the test but the decode still runs on whatever data holds.
  EXPECT_TRUE(store.LoadValue(*p).ok());
  return BytesToUtf16(Bytes(p->data.begin(), p->data.end()));
}

TEST(StoreRead, FoldersMessagesAndTheirPartsReadAsWritten) {
  TempDir dir;
  const std::string path = dir / "store.pst";
  OrThrow(Store::CreateEmpty(path));
  Nid folder = 0;
  {
    Store s;
    OrThrow(s.Open(path));
    folder = OrThrow(s.CreateFolder(s.MailRoot(), u"Post"));
    MessageModel m;
    m.props[0x001A] = MakeUnicodeUtf8("IPM.Note");
    m.props[0x0037] = MakeUnicodeUtf8("Grüße 🚀");
    m.props[0x1000] = MakeUnicode(std::u16string(6000, u'b'));  // kept in a sub-node
    for (const char* who : {"Bob", "Carol"}) {
      PropertyBag r;
      r[0x3001] = MakeUnicodeUtf8(who);
      r[0x0C15] = MakeInt32(1);
      m.recipients.push_back(r);
    }
    PropertyBag data;
    data[0x3705] = MakeInt32(1);
    data[0x3701] = MakeBinary(Bytes(30000, 0x5A));
    m.attachments.push_back({data, nullptr});
    PropertyBag attached;
    attached[0x3705] = MakeInt32(5);
    auto inner = std::make_unique<MessageModel>();
    inner->props[0x0037] = MakeUnicodeUtf8("inner");
    m.attachments.push_back({attached, std::move(inner)});
    OrThrow(s.AddMessage(folder, m));
    MessageModel view;
    view.props[0x001A] = MakeUnicodeUtf8("IPM.Microsoft.FolderDesign.NamedView");
    OrThrow(s.AddMessage(folder, view, {.associated = true}));
    OrThrow(s.Commit());
  }

  StoreReader store;
  // Comparing the error text with "" shows the reason for a failed open in the failure message.
  ASSERT_EQ(store.Open(path).text(), "");
  EXPECT_TRUE(store.unicode());
  EXPECT_FALSE(store.corrupted());
  EXPECT_EQ(store.unparentedNodes(), 0u);
  NodeRef node;
  ASSERT_TRUE(store.FindNode(folder, node));
  // Children filters by node type, so only the one normal message is listed here and the
  // associated view is not.
  const auto& messages = store.Children(folder, kNidTypeNormalMessage);
  ASSERT_EQ(messages.size(), 1u);
  const Result<std::vector<Nid>> associated = ReadAssociatedIds(store, folder);
  ASSERT_TRUE(associated.ok()) << associated.error().text();
  EXPECT_EQ(*associated, store.Children(folder, kNidTypeAssocMessage));
  EXPECT_EQ(associated->size(), 1u);

  ASSERT_TRUE(store.FindNode(messages[0], node));
  EXPECT_EQ(node.parent, folder);
  const Result<std::vector<NodeRef>> subs = store.ReadSubnodes(node.sub);
  ASSERT_TRUE(subs.ok()) << subs.error().text();
  const Result<ReadPropList> props = store.ReadPropertyContext(node, *subs, true);
  ASSERT_TRUE(props.ok()) << props.error().text();
  EXPECT_EQ(Text(store, Find(*props, 0x0037)), u"Grüße 🚀");
  const ReadProp* body = Find(*props, 0x1000);
  ASSERT_NE(body, nullptr);
  EXPECT_NE(body->deferred, 0u) << "a value in a sub-node is read when asked for";
  EXPECT_EQ(body->size(), 12000u);
  EXPECT_EQ(Text(store, body), std::u16string(6000, u'b'));

  RecipientTable recipients;
  const Result<bool> hasRecipients = ReadRecipientTable(store, *subs, recipients);
  ASSERT_TRUE(hasRecipients.ok()) << hasRecipients.error().text();
  ASSERT_TRUE(*hasRecipients);
  ASSERT_EQ(recipients.rows.size(), 2u);
  // Rows keep the order written, Bob then Carol, so row 1 is Carol.
  EXPECT_EQ(Text(store, Find(recipients.rows[1], 0x3001)), u"Carol");

  const Result<std::vector<Nid>> attachments = ReadAttachmentIds(store, *subs);
  ASSERT_TRUE(attachments.ok()) << attachments.error().text();
  ASSERT_EQ(attachments->size(), 2u);
  for (size_t i = 0; i < attachments->size(); ++i) {
    const NodeRef* attachment = nullptr;
    // Every sub-node is compared, and the last whose nid matches the attachment id is kept.
    for (const auto& s : *subs) attachment = s.nid == (*attachments)[i] ? &s : attachment;
    ASSERT_NE(attachment, nullptr) << i;
    const Result<std::vector<NodeRef>> own = store.ReadSubnodes(attachment->sub);
    ASSERT_TRUE(own.ok());
    const Result<ReadPropList> values = store.ReadPropertyContext(*attachment, *own);
    ASSERT_TRUE(values.ok()) << values.error().text();
    const ReadProp* content = Find(*values, 0x3701);
    ASSERT_NE(content, nullptr) << i;
    // The assertions depend on the order the ids come back in: the first attachment written holds
    // 30000 bytes of data, and the second holds an attached message whose 0x3701 value has object
    // type.
    if (i == 0) {
      EXPECT_EQ(content->size(), 30000u);
    } else {
      EXPECT_EQ(content->type, kPtObject);
    }
  }

  // A message without recipients or attachments has neither.
  RecipientTable none;
  // An empty sub-node list is not an error: the read succeeds and reports that the message has no
  // recipients.
  const Result<bool> noRecipients = ReadRecipientTable(store, {}, none);
  ASSERT_TRUE(noRecipients.ok());
  EXPECT_FALSE(*noRecipients);
  EXPECT_TRUE(ReadAttachmentIds(store, {})->empty());
}

// A folder's contents table keeps each message's class beside the
// message's own, which a check of swapped data compares: in every public
// archive the reader opens, each row the table has for a message holds
// that message's own class, read from the row id and class column alone.
TEST(StoreRead, ContentsTableRowsHoldEachMessagesOwnClass) {
  size_t checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(PST_FIXTURES_DIR)) {
    const std::string path = entry.path().string();
    if (entry.path().extension() != ".pst" && entry.path().extension() != ".ost") continue;
    StoreReader store;
    // Archives StoreReader will not open are skipped. NdbReader is opened with allowAnsi so that
    // the folder nodes of every opened file can be listed.
    if (!store.Open(path).ok()) continue;
    NdbReader ndb;
    ASSERT_TRUE(ndb.Open(path, {.allowAnsi = true}).ok()) << path;
    for (const NbtEntry& folder : ndb.nodes()) {
      if (NidType(folder.nid) != kNidTypeNormalFolder) continue;
      // Fetched once per folder; it must be non-null only for folders that have normal messages,
      // since the assertion sits inside the message loop.
      const std::shared_ptr<const StoreReader::RowClasses> rows = store.ContentsRowClasses(folder.nid);
      for (const Nid message : store.Children(folder.nid, kNidTypeNormalMessage)) {
        SCOPED_TRACE(path + ": message " + Hex(message));
        ASSERT_NE(rows, nullptr);
        const StoreReader::RowClasses::Class* row = rows->Of(message);
        NodeRef node;
        ASSERT_TRUE(store.FindNode(message, node));
        const Result<std::vector<NodeRef>> subs = store.ReadSubnodes(node.sub);
        ASSERT_TRUE(subs.ok());
        const Result<ReadPropList> props = store.ReadPropertyContext(node, *subs);
        ASSERT_TRUE(props.ok());
        const ReadProp* own = Find(*props, 0x001A);
        // A message with no table row or no class of its own is skipped, not failed.
        if (row == nullptr || own == nullptr) continue;
        EXPECT_EQ(row->type, own->type);
        EXPECT_EQ(row->text, Bytes(own->data.begin(), own->data.end()));
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 200u);
}

// What the reader does not read it refuses with its reason, as an error.
TEST(StoreRead, FilesItDoesNotReadAreRefusedWithTheirReason) {
  TempDir dir;
  const std::string garbage = dir / "garbage.pst";
  // The file begins with "!BDN" and is followed by filler bytes, so it can be read but is not an
  // archive. Opening it is damage (kDamaged), not an I/O failure.
  std::ofstream(garbage, std::ios::binary) << "!BDN" << std::string(2000, '\x5A');
  const struct {
    const char* name;
    std::string path;
    ErrorKind kind;
  } cases[] = {
      {"missing", dir / "missing.pst", ErrorKind::kIo},
      {"no archive", garbage, ErrorKind::kDamaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreReader store;
    const Status opened = store.Open(c.path);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.kind(), c.kind) << opened.text();
    // Every refusal carries its reason as non-empty text, not just a kind.
    EXPECT_NE(opened.text(), "");
  }
}

}  // namespace
}  // namespace pstformat
