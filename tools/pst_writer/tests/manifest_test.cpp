// The manifest reader: any valid JSON the engine (or a person) writes, and a
// message naming the member and byte position for everything it refuses.
#include "tools/pst_writer/manifest/manifest.h"

#include <gtest/gtest.h>

#include "tools/pst_writer/ltp/property.h"
#include "tools/pst_writer/manifest/json.h"
#include "tools/pst_writer/messaging/manifest_message.h"
#include "tools/pst_writer/ndb/errors.h"
#include "tools/pst_writer/tests/test_util.h"

namespace pstw {
namespace {

TEST(Json, AcceptsWhiteSpaceEscapesAndSurrogatePairs) {
  JsonParse p = ParseJson(
      " {\n\t\"a\" : [ 1, -2.5e+3, true, false, null ],\r\n "
      "\"b\":\"x\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\"} ");
  ASSERT_EQ(p.error, "");
  ASSERT_EQ(p.value.Find("a")->items.size(), 5u);
  EXPECT_EQ(p.value.Find("b")->text, "x\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(ParseJson("\xEF\xBB\xBF{\"a\":1}").error, "");  // a byte-order mark is skipped
  // A lone surrogate escape cannot be text: it becomes U+FFFD.
  EXPECT_EQ(ParseJson("\"\\ud800x\"").value.text, "\xEF\xBF\xBDx");
}

TEST(Json, RefusesMalformedTextWithAPosition) {
  const char* bad[] = {"",    "{",  "{\"a\":}", "[1,]",      "{\"a\" 1}", "\"abc",
                       "tru", "01", "1.",       "\"a\x01\"", "{} x",      "\"\\q\""};
  for (const char* text : bad) {
    JsonParse p = ParseJson(text);
    EXPECT_NE(p.error.find("at byte"), std::string::npos) << text;
  }
  EXPECT_NE(ParseJson(std::string(1000, '[') + std::string(1000, ']')).error.find("too deep"), std::string::npos);
}

std::string ErrorOf(const std::string& text) {
  try {
    ParseManifest(text);
  } catch (const PstError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kBadInput);
    return e.what();
  }
  return "";
}

TEST(Manifest, NamesTheMemberThatIsWrong) {
  struct Case {
    std::string text;
    std::string expect;
  } cases[] = {
      {"not json", "not valid JSON"},
      {"[]", "'(top level)'"},
      {"{\"compatibilityMode\":1,\"root\":{}}", "'compatibilityMode'"},
      {"{\"x\":1}", "no \"root\""},
      {"{\"root\":[]}", "'root' at byte 8: expected an object, found an array"},
      {"{\"root\":{\"folders\":{}}}", "'root.folders'"},
      {"{\"root\":{\"folders\":[{\"name\":\"a\"},{\"name\":7}]}}", "'root.folders[1].name'"},
      {"{\"root\":{\"folders\":[{\"messages\":[]}]}}", "'root.folders[0]'"},
      {"{\"root\":{\"folders\":[{\"name\":\"a\",\"folders\":[{\"name\":\"b\",\"messages\":\"\"}]}]}}",
       "'root.folders[0].folders[0].messages'"},
      {"{\"root\":{\"folders\":[{\"name\":\"" + std::string(10000, 'n') + "\"}]}}", "folder name of 10000 characters"},
  };
  for (const auto& c : cases) {
    std::string err = ErrorOf(c.text);
    EXPECT_NE(err.find(c.expect), std::string::npos) << c.text.substr(0, 80) << " -> " << err;
  }
}

TEST(Manifest, ReadsTheTreeInAnyMemberOrder) {
  Manifest m = ParseManifest(
      "{\"root\":{\"folders\":[{\"folders\":[{\"name\":\"Kind\",\"folders\":[],\"messages\":[]}],\"name\":\"Eltern\"},"
      "{\"name\":\"\"}],\"messages\":[]},\"compatibilityMode\":\"Outlook2010RTM\"}");
  ASSERT_EQ(m.root.folders.size(), 2u);
  EXPECT_EQ(m.root.folders[0].name, u"Eltern");
  EXPECT_EQ(m.root.folders[0].folders[0].name, u"Kind");
  EXPECT_EQ(m.root.folders[1].name, u"Folder");  // a nameless folder, as the engine names it
  EXPECT_EQ(m.folderCount, 3u);
  EXPECT_TRUE(m.warnings.empty());
}

TEST(Manifest, RepairsInvalidUtf8AndSaysWhere) {
  Manifest m = ParseManifest(
      "{\"root\":{\"folders\":[{\"name\":\"a\xFF\xFE"
      "b\"}]}}");
  EXPECT_EQ(m.root.folders[0].name, u"a\uFFFD\uFFFDb");
  ASSERT_EQ(m.warnings.size(), 1u);
  EXPECT_NE(m.warnings[0].find("root.folders[0].name"), std::string::npos);
}

TEST(Manifest, NamesAtTheLengthLimitPass) {
  // 255 UTF-16 units, counted after conversion: an emoji takes two.
  std::string name(253, 'a');
  name += "\xF0\x9F\x98\x80";
  Manifest m = ParseManifest("{\"root\":{\"folders\":[{\"name\":\"" + name + "\"}]}}");
  EXPECT_EQ(m.root.folders[0].name.size(), 255u);
  EXPECT_NE(ErrorOf("{\"root\":{\"folders\":[{\"name\":\"" + name + "a\"}]}}").find("256 characters"),
            std::string::npos);
}

TEST(ManifestDates, OnlyRealDatesPass) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t filetime;  // when ok and not 0
  } cases[] = {
      {"1970-01-01T00:00:00Z", true, 116444736000000000ull},
      {"2024-02-29T23:59:59Z", true, 0},
      {"2024-02-29T23:59:59.5Z", true, 0},
      {"2024-03-01T01:00:00+01:00", true, 0},
      {"2024-02-29T23:59:59", true, 0},  // no zone: taken as UTC
      {"2023-02-29T00:00:00Z", false, 0},
      {"2024-13-01T00:00:00Z", false, 0},
      {"2024-04-31T00:00:00Z", false, 0},
      {"2024-01-01T24:00:00Z", false, 0},
      {"2024-01-01T00:60:00Z", false, 0},
      {"2024-01-01 00:00:00Z trailing", false, 0},
      {"1600-12-31T23:59:59Z", false, 0},
      {"yesterday", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    uint64_t ft = 0;
    EXPECT_EQ(ParseIsoDate(c.text, ft), c.ok) << c.text;
    if (c.ok && c.filetime) {
      EXPECT_EQ(ft, c.filetime) << c.text;
    }
  }
  uint64_t a = 0, b = 0;
  ASSERT_TRUE(ParseIsoDate("2024-03-01T01:00:00+01:00", a));
  ASSERT_TRUE(ParseIsoDate("2024-03-01T00:00:00Z", b));
  EXPECT_EQ(a, b);
}

TEST(ManifestMessages, EveryMemberInAnyOrderBecomesItsProperty) {
  test::TempDir dir;
  test::WriteAll(dir / "a.bin", "12345");
  Manifest m = ParseManifest(
      "{\"root\":{\"folders\":[{\"messages\":[{\"attachments\":[{\"name\":\"Quarterly report.pdf\",\"mime\":"
      "\"application/pdf\",\"cid\":\"c1\",\"path\":\"" +
      (dir / "a.bin") +
      "\"}],\"read\":false,\"date\":\"2024-01-02T03:04:05Z\",\"recipients\":[{\"type\":\"bcc\",\"email\":\"b@x\","
      "\"name\":\"B\"},{\"name\":\"C\",\"email\":\"c@x\",\"type\":\"cc\"},{\"name\":\"\",\"email\":\"t@x\"}],"
      "\"from\":{\"email\":\"f@x\",\"name\":\"F\"},\"bodyHtml\":\"<b>\\u00e9</b>\",\"subject\":\"S \\ud83d\\ude80\"}],"
      "\"name\":\"X\"}]}}");
  ASSERT_EQ(m.messageCount, 1u);
  ManifestMessage msg = m.ReadMessage(m.root.folders[0], 0);
  EXPECT_EQ(msg.subject, u"S \U0001F680");
  EXPECT_EQ(msg.bodyHtml, "<b>\xC3\xA9</b>");
  EXPECT_FALSE(msg.read);
  MessageModel model = BuildMessageModel(msg);
  auto text = [&](const PropertyBag& bag, uint16_t id) {
    auto it = bag.find(id);
    return it == bag.end() ? std::string("(none)") : Utf16ToUtf8(BytesToUtf16(it->second.data));
  };
  auto int32 = [&](const PropertyBag& bag, uint16_t id) {
    auto it = bag.find(id);
    return it == bag.end() ? 0xFFFFFFFFu : Get32(it->second.data.data());
  };
  EXPECT_EQ(text(model.props, 0x001A), "IPM.Note");
  EXPECT_EQ(text(model.props, 0x0C1A), "F");
  EXPECT_EQ(text(model.props, 0x0C1F), "f@x");
  EXPECT_EQ(text(model.props, 0x0E04), "t@x");  // a nameless recipient shows its address
  EXPECT_EQ(text(model.props, 0x0E03), "C");
  EXPECT_EQ(text(model.props, 0x0E02), "B");
  EXPECT_EQ(int32(model.props, 0x0E07), 0x10u);  // unread, has attachments
  EXPECT_EQ(model.props.at(0x0E06).data, model.props.at(0x0039).data);
  uint64_t ft = 0;
  ASSERT_TRUE(ParseIsoDate("2024-01-02T03:04:05Z", ft));
  EXPECT_EQ(Get64(model.props.at(0x0E06).data.data()), ft);
  ASSERT_EQ(model.recipients.size(), 3u);
  EXPECT_EQ(int32(model.recipients[0], 0x0C15), 3u);
  EXPECT_EQ(int32(model.recipients[1], 0x0C15), 2u);
  EXPECT_EQ(int32(model.recipients[2], 0x0C15), 1u);
  ASSERT_EQ(model.attachments.size(), 1u);
  const PropertyBag& a = model.attachments[0].props;
  EXPECT_EQ(text(a, 0x3707), "Quarterly report.pdf");
  EXPECT_EQ(text(a, 0x3704), "QUARTE~1.PDF");
  EXPECT_EQ(text(a, 0x370E), "application/pdf");
  EXPECT_EQ(text(a, 0x3712), "c1");
  EXPECT_EQ(int32(a, 0x0E20), 5u);
  EXPECT_EQ(a.at(0x3701).sourceFile, dir / "a.bin");  // streamed from the file, never loaded
  EXPECT_GE(int32(model.props, 0x0E08), 5u);
}

TEST(ManifestMessages, ShortNamesFollowTheEightThreeForm) {
  EXPECT_EQ(ShortFileName(u"a.txt"), u"A.TXT");
  EXPECT_EQ(ShortFileName(u"README"), u"README");
  EXPECT_EQ(ShortFileName(u"Quarterly report.pdf"), u"QUARTE~1.PDF");
  EXPECT_EQ(ShortFileName(u"archive.tar.gz"), u"ARCHIV~1.GZ");
  EXPECT_EQ(ShortFileName(u"写真.jpeg"), u"ATTACH~1.JPE");
}

}  // namespace
}  // namespace pstw
