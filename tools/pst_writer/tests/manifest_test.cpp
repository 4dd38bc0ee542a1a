// The manifest reader: any valid JSON the engine (or a person) writes, and a
// message naming the member and byte position for everything it refuses.
#include "tools/pst_writer/manifest/manifest.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "pstformat/ltp/property.h"
#include "tools/pst_writer/manifest/base64.h"
#include "tools/pst_writer/manifest/json.h"
#include "tools/pst_writer/messaging/manifest_message.h"
#include "tools/pst_writer/messaging/raw_props.h"
#include "pstformat/ndb/errors.h"
#include "tools/pst_writer/tests/test_util.h"

namespace pstformat {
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

// Digits are scanned several at a time: a run of any length ends at the
// first byte that is no digit, whatever that byte is.
TEST(Json, DigitRunsEndAtTheirFirstOtherByte) {
  for (size_t length = 1; length <= 20; ++length) {
    std::string digits;
    for (size_t i = 0; i < length; ++i) digits += static_cast<char>('1' + i % 9);
    // The parse's views are into the text, which must outlive it.
    const std::string wholeText = "[" + digits + "]", fractionText = "[" + digits + ".5]";
    const JsonParse whole = ParseJson(wholeText);
    ASSERT_EQ(whole.error, "") << length;
    EXPECT_EQ(whole.value.items[0].text, digits);
    EXPECT_EQ(ParseJson(fractionText).value.items[0].text, digits + ".5");
    for (const char* after : {"x", "/", ":", "\xFA", "\xFF"}) {
      EXPECT_NE(ParseJson("[" + digits + after + "]").error.find("at byte " + std::to_string(1 + length)),
                std::string::npos)
          << length << " " << after;
    }
  }
}

// Long runs of plain bytes are passed over several at a time; a quote, an
// escape or a control character is still found at every position of such a
// run, and bytes of multi-byte characters are never taken for one.
TEST(Json, EscapesAndControlCharactersAreFoundAtEveryPosition) {
  for (size_t before = 0; before < 20; ++before) {
    const std::string lead(before, 'a'), tail = "z\xC3\xA9\xE2\x9C\x93xyz";
    JsonParse p = ParseJson("\"" + lead + "\\n" + tail + "\\\"" + lead + "\"");
    ASSERT_EQ(p.error, "") << before;
    EXPECT_EQ(p.value.text, lead + "\n" + tail + "\"" + lead) << before;
    JsonParse bad = ParseJson("\"" + lead + "\x1F" + tail + "\"");
    EXPECT_EQ(bad.error, "control character inside a string at byte " + std::to_string(before + 1)) << before;
    JsonParse open = ParseJson("\"" + lead + tail);
    EXPECT_NE(open.error.find("unterminated"), std::string::npos) << before;
  }
}

// The elements of a deferred array are only checked on the first pass; a
// fault inside one must be found, and said at the same byte, as when the
// whole text is read as a tree.
TEST(Json, DeferredElementsAreCheckedLikeTheRest) {
  const char* inner[] = {"{\"a\":}", "[1,]", "{\"a\" 1}", "\"abc", "tru", "01", "1.", "\"a\x01\"",
                         "\"\\q\"", "{\"a\":[1 2]}", "{\"s\":\"\\u12G4\"}", "{\"a\":1,}", "nul"};
  for (const char* element : inner) {
    const std::string text = std::string("{\"messages\":[{\"ok\":[1,\"x\"]},") + element + "]}";
    const JsonParse deferred = ParseJson(text, 256, {"messages"});
    EXPECT_NE(deferred.error, "") << element;
    EXPECT_EQ(deferred.error, ParseJson(text).error) << element;
  }
  const std::string deep = "{\"messages\":[" + std::string(300, '[') + std::string(300, ']') + "]}";
  EXPECT_NE(ParseJson(deep, 256, {"messages"}).error.find("too deep"), std::string::npos);
  const JsonParse good = ParseJson("{\"messages\":[{\"a\":[true,false,null,-1.5e3,\"\\u00e9\"]},7]}", 256, {"messages"});
  ASSERT_EQ(good.error, "");
  const JsonValue& list = *good.value.Find("messages");
  ASSERT_EQ(list.deferredItems.size(), 2u);
  EXPECT_EQ(ParseJsonAt(std::string_view("{\"messages\":[{\"a\":[true,false,null,-1.5e3,\"\\u00e9\"]},7]}"),
                        list.deferredItems[1].offset)
                .value.text,
            "7");
}

// A first pass only delimits the messages, 64 bytes at a time from each
// one's start: escapes (runs of backslashes of every length, escaped
// quotes, brackets in strings) must end each element where a full check
// ends it, wherever they fall in its blocks, also across the border of two.
TEST(Json, DelimitedElementsEndWhereCheckedOnesDo) {
  const std::string strings[] = {"\"a\\\"]}\"", "\"\\\\\"", "\"x\\\\\\\"{\"", "\"\\\\\\\\[\"",
                                 "\"q\\\\\\\\\\\"}\\\\\"", "\"\\u005c\\n\""};
  for (size_t pad = 0; pad < 140; ++pad) {
    std::string text = "{\"messages\":[";
    for (size_t i = 0; i < std::size(strings); ++i) {
      text += std::string(i ? "," : "") + "{\"p\":\"" + std::string(pad, 'p') + "\",\"s\":[" + strings[i] + "," +
              strings[(i + 1) % std::size(strings)] + "],\"n\":{}}";
    }
    text += ",[\"" + std::string(pad, 'p') + "\"," + strings[4] + "]]}";
    const JsonParse checked = ParseJson(text, 256, {"messages"});
    const JsonParse delimited = ParseJson(text, 256, {"messages"}, {}, true);
    ASSERT_EQ(checked.error, "") << text;
    ASSERT_EQ(delimited.error, "") << text;
    const JsonValue &a = *checked.value.Find("messages"), &b = *delimited.value.Find("messages");
    ASSERT_EQ(a.deferredItems.size(), std::size(strings) + 1);
    ASSERT_EQ(b.deferredItems.size(), a.deferredItems.size());
    for (size_t i = 0; i < a.deferredItems.size(); ++i) EXPECT_EQ(b.deferredItems[i].offset, a.deferredItems[i].offset);
  }
}

// What is wrong with the manifest: the error that refuses it, else what
// left its first message out.
std::string ErrorOf(const std::string& text) {
  try {
    const Manifest m = ParseManifest(text);
    if (!m.leftOut.empty()) return m.leftOut.front();
  } catch (const PstError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kBadInput);
    return e.what();
  }
  return "";
}

// Messages are only delimited on the first pass and checked as they are
// read: a manifest whose text is not valid JSON is still refused for that,
// at the same byte, whatever else is wrong before the fault, and wherever
// the fault is (also in members the reader ignores).
TEST(Manifest, InvalidJsonIsReportedBeforeAnythingElse) {
  const std::string badDate = "{\"subject\":\"a\",\"date\":\"never\"}";
  const std::string missing = "{\"attachments\":[{\"path\":\"/nonexistent/a.bin\"}]}";
  const std::string texts[] = {
      "{\"root\":{\"messages\":[" + badDate + ",{\"subject\":tru}]}}",
      "{\"root\":{\"messages\":[" + missing + ",{\"a\":[1}]}}",
      "{\"root\":{\"folders\":[{\"name\":7}],\"messages\":[{},{\"s\":\"x\" 1}]}}",
      "{\"x\":{\"messages\":[{\"a\":01}]},\"root\":{\"messages\":[" + badDate + "]}}",
      "{\"root\":{\"messages\":[{\"a\":[}],\"messages\":[" + badDate + "]}}",
      "{\"root\":{\"associated\":[{\"a\":\"\\q\"}],\"messages\":[" + badDate + "]}}",
      "{\"root\":{\"messages\":[{\"a\":\"\x01\"}," + badDate + "]}}",
  };
  for (const std::string& text : texts) {
    const std::string json = ParseJson(text).error;
    ASSERT_NE(json, "") << text;
    EXPECT_EQ(ErrorOf(text), "manifest: not valid JSON: " + json) << text;
  }
  // Brackets, escaped quotes and backslashes inside strings, at every
  // position of the bytes looked at together.
  for (size_t pad = 0; pad < 140; ++pad) {
    const std::string escapes = std::string(pad, 'p') + "]}\\\"[{\\\\" + std::string(pad, 'q') + "\\\\";
    const std::string plain = std::string(pad, 'r') + "]}[{" + std::string(pad, 's');
    Manifest m = ParseManifest("{\"root\":{\"messages\":[{\"subject\":\"" + escapes + "\"},{\"subject\":\"" + plain +
                               "\",\"attachments\":[]}]}}");
    ASSERT_EQ(m.messageCount, 2u);
    EXPECT_EQ(m.ReadMessage(m.root, 0).subject,
              Utf8ToUtf16(std::string(pad, 'p') + "]}\"[{\\" + std::string(pad, 'q') + "\\"));
    EXPECT_EQ(m.ReadMessage(m.root, 1).subject, Utf8ToUtf16(plain));
  }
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
      {"{\"root\":{\"search\":true}}", "'root.search' at byte 18: the mail root cannot be a search folder"},
      {"{\"root\":{\"folders\":[{\"name\":\"s\",\"search\":1}]}}", "'root.folders[0].search'"},
      {"{\"root\":{\"folders\":[{\"name\":\"s\",\"search\":true,\"messages\":[{\"subject\":\"m\"}]}]}}",
       "'root.folders[0].search' at byte 41: a search folder holds no messages"},
      {"{\"root\":{\"folders\":[{\"name\":\"s\",\"folders\":[{\"name\":\"t\"}],\"search\":true}]}}",
       "a search folder holds no messages, associated items or folders"},
  };
  for (const auto& c : cases) {
    std::string err = ErrorOf(c.text);
    EXPECT_NE(err.find(c.expect), std::string::npos) << c.text.substr(0, 80) << " -> " << err;
  }
}

// Messages are checked several at a time; what the check says must not
// depend on it: the first wrong message in manifest order is the one named,
// repairs are listed in manifest order, and a message reads the same whether
// the check kept it or it is read again.
TEST(Manifest, ManyMessagesAreCheckedInManifestOrder) {
  auto manifest = [](int count, int badAt, int otherBadAt) {
    std::string text = "{\"root\":{\"folders\":[{\"name\":\"A\",\"messages\":[";
    for (int i = 0; i < count; ++i) {
      if (i > 0) text += ',';
      if (i == badAt || i == otherBadAt) {
        text += "{\"subject\":7}";
      } else if (i % 97 == 5) {
        text += "{\"subject\":\"r" + std::to_string(i) + "\xFF\"}";  // invalid UTF-8: repaired and said
      } else {
        text += "{\"subject\":\"m" + std::to_string(i) + "\",\"props\":[{\"tag\":3604483,\"data\":\"AQAAAA==\"}]}";
      }
    }
    return text + "]}]}}";
  };
  const std::string err = ErrorOf(manifest(3000, 1500, 1300));
  EXPECT_NE(err.find("'root.folders[0].messages[1300].subject'"), std::string::npos) << err;

  Manifest m = ParseManifest(manifest(3000, -1, -1));
  ASSERT_EQ(m.messageCount, 3000u);
  ASSERT_EQ(m.warningCount, 31u);  // messages 5, 102, ... 2915
  for (size_t w = 0; w < m.warnings.size(); ++w) {
    EXPECT_NE(m.warnings[w].find("messages[" + std::to_string(5 + 97 * w) + "]"), std::string::npos) << m.warnings[w];
  }
  const ManifestMessage kept = m.ReadMessage(m.root.folders[0], 2999);
  const ManifestMessage again = m.ReadMessage(m.root.folders[0], 2999);
  EXPECT_EQ(kept.subject, u"m2999");
  EXPECT_EQ(again.subject, kept.subject);
  ASSERT_EQ(again.props.size(), 1u);
  EXPECT_EQ(again.props[0].data, kept.props[0].data);
  EXPECT_EQ(m.ReadMessage(m.root.folders[0], 102).subject, u"r102\uFFFD");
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
  MessageModel model = BuildMessageModel(std::move(msg));
  auto text = [&](const PropertyBag& bag, uint16_t id) {
    auto it = bag.find(id);
    return it == bag.end() ? std::string("(none)") : Utf16ToUtf8(BytesToUtf16(it->second.data));
  };
  auto int32 = [&](const PropertyBag& bag, uint16_t id) {
    auto it = bag.find(id);
    return it == bag.end() ? 0xFFFFFFFFu : Get32(it->second.data.data());
  };
  EXPECT_EQ(text(model.props, 0x001A), "IPM.Note");
  EXPECT_EQ(text(model.props, 0x0037), "\x01\x01S \xF0\x9F\x9A\x80");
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

// A member after a message's properties: the usual property, read
// straight from the text, is read so only with text enough after it.
const std::string kTail = ",\"bodyPlain\":\"" + std::string(64, 't') + "\"";

// Raw properties and the members that carry them, each refused with the
// member it is wrong in, whatever follows them.
TEST(Manifest, RawPropertiesAreCheckedMemberByMember) {
  test::TempDir dir;
  for (const std::string& tail : {std::string(), kTail}) {
    auto with = [&tail](const std::string& props) {
      return "{\"root\":{\"messages\":[{\"subject\":\"s\",\"props\":[" + props + "]" + tail + "}]}}";
    };
    const std::string guid = ",\"guid\":\"00062008-0000-0000-c000-000000000046\"";
    struct Case {
      std::string text;
      std::string expect;
    } cases[] = {
        {"{\"root\":{\"props\":{}}}", "'root.props' at byte 17: expected an array"},
        {with("{\"data\":\"\"}"), "'root.messages[0].props[0]' at byte 45: the property has no \"tag\""},
        {with("{\"tag\":-3,\"data\":\"\"}"), "'root.messages[0].props[0].tag' at byte 52: expected a whole number"},
        {with("{\"tag\":4294967296,\"data\":\"\"}"), "'root.messages[0].props[0].tag'"},
        {with("{\"tag\":1.5,\"data\":\"\"}"), "'root.messages[0].props[0].tag'"},
        {with("{\"tag\":1234567.5,\"data\":\"\"}"), "'root.messages[0].props[0].tag'"},
        {with("{\"tag\":12345678.5,\"data\":\"\"}"), "'root.messages[0].props[0].tag'"},
        {with("{\"tag\":3,\"data\":\"AAA\"}"), "'root.messages[0].props[0].data' at byte 61: not base64"},
        {with("{\"tag\":3,\"data\":\"A=AA\"}"), "'root.messages[0].props[0].data'"},
        {with("{\"tag\":3}"), "has no \"data\" (nor \"file\")"},
        {with("{\"tag\":3,\"data\":\"\",\"file\":\"x\"}"), "has both \"data\" and \"file\""},
        {with("{\"tag\":3,\"data\":\"AQI=\"}"), "a value of type 0x3 takes 4 bytes, not 2"},
        {with("{\"tag\":20,\"data\":\"AAAAAA==\"}"), "a value of type 0x14 takes 8 bytes, not 4"},
        {with("{\"tag\":4099,\"data\":\"AAAAAAA=\"}"), "whole number of 4-byte values, not 5 bytes"},
        {with("{\"tag\":2147680259,\"data\":\"AAAAAA==\"}"), "a named property (id 0x8000 and above) needs \"guid\""},
        {with("{\"tag\":2147680259,\"data\":\"AAAAAA==\",\"guid\":\"00062008-0000-0000-c000\",\"lid\":1}"),
         "'root.messages[0].props[0].guid' at byte 88: not a GUID"},
        {with("{\"tag\":2147680259,\"data\":\"AAAAAA==\"" + guid + "}"), "needs \"lid\" or \"propName\""},
        {with("{\"tag\":2147680259,\"data\":\"AAAAAA==\"" + guid + ",\"lid\":1,\"propName\":\"n\"}"), "not both"},
        {with("{\"tag\":2147680259,\"data\":\"AAAAAA==\"" + guid + ",\"propName\":\"\"}"),
         "'root.messages[0].props[0].propName'"},
        {with("{\"tag\":3604483,\"data\":\"AAAAAA==\"" + guid + ",\"lid\":1}"),
         "belong to named properties (id 0x8000 and above)"},
        {with("{\"tag\":3604483,\"data\":\"AAAAAA==\",\"nameRank\":1}"),
         "belong to named properties (id 0x8000 and above)"},
        {with("{\"tag\":2147680259,\"data\":\"AAAAAA==\"" + guid + ",\"lid\":1,\"nameRank\":32768}"),
         "'root.messages[0].props[0].nameRank' at byte 146: more than a name-to-id map can hold"},
        {with("{\"tag\":2147680259,\"data\":\"AAAAAA==\"" + guid + ",\"lid\":1,\"nameRank\":-1}"),
         "'root.messages[0].props[0].nameRank'"},
        {"{\"root\":{\"messages\":[{\"recipients\":[{\"name\":\"r\",\"props\":[{\"tag\":235405325,"
         "\"data\":\"\"}]}]}]}}",
         "'root.messages[0].recipients[0].props[0]' at byte 57: a recipient row cannot hold an object"},
        {"{\"root\":{\"messages\":[{\"attachments\":[{\"name\":\"a\"}]}]}}",
         "'root.messages[0].attachments[0]' at byte 37: the attachment has no \"path\" (nor \"message\" or \"props\")"},
        {"{\"root\":{\"nid\":\"8022\"}}", "'root.nid' at byte 15: expected a number"},
        {"{\"root\":{\"folders\":[{\"name\":\"a\",\"associated\":{}}]}}", "'root.folders[0].associated'"},
        {"{\"root\":{},\"store\":[]}", "'store' at byte 19: expected an object"},
        {"{\"root\":{},\"store\":{\"props\":[{\"tag\":\"1\"}]}}", "'store.props[0].tag'"},
        {"{\"root\":{},\"outside\":{}}", "'outside' at byte 21: expected an array"},
        {"{\"root\":{},\"outside\":[{\"messages\":[]}]}", "'outside[0]' at byte 22: the folder has no \"name\""},
    };
    for (const auto& c : cases) {
      std::string err = ErrorOf(c.text);
      EXPECT_NE(err.find(c.expect), std::string::npos) << c.text.substr(0, 160) << " -> " << err;
  }
  }
  auto with = [](const std::string& props) {
    return "{\"root\":{\"messages\":[{\"subject\":\"s\",\"props\":[" + props + "]}]}}";
  };
  // A property file that cannot be opened is worth another try.
  try {
    ParseManifest(with("{\"tag\":258,\"file\":\"" + (dir / "none.bin") + "\"}"));
    ADD_FAILURE() << "a missing property file passed";
  } catch (const PstError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kIo);
    EXPECT_NE(std::string(e.what()).find("'root.messages[0].props[0].file'"), std::string::npos) << e.what();
  }
}

// Raw values are base64 with its padding and nothing else, however they
// are written in the text.
TEST(Manifest, RawValuesAreDecodedFromBase64) {
  for (const std::string& tail : {std::string(), kTail}) {
    auto manifest = [&tail](const std::string& data, const std::string& tag = "305398018") {
      return "{\"root\":{\"messages\":[{\"props\":[{\"tag\":" + tag + ",\"data\":\"" + data + "\"}]" + tail + "}]}}";
    };
    const std::pair<std::string, Bytes> good[] = {
        {"", {}},
        {"AQ==", {1}},
        {"AQI=", {1, 2}},
        {"AQID", {1, 2, 3}},
        {"+/8AYWJj/w==", {0xFB, 0xFF, 0x00, 0x61, 0x62, 0x63, 0xFF}},
        {"QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=",
         Bytes{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M',
               'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z'}},
        {"AQ\\u0049D", {1, 2, 3}},  // an escape is JSON's business: the value is "AQID"
        {"\\/w==", {0xFF}},
    };
    for (const auto& [text, bytes] : good) {
      Manifest m = ParseManifest(manifest(text));
      EXPECT_EQ(m.ReadMessage(m.root, 0).props.at(0).data, bytes) << text;
  }
  for (const char* bad : {"A", "AQI", "A===", "AQ=A", "=AAA", "AA==AAAA", "AQ*D", "AQ-D", "AQ_D", "AQID\\n",
                          "AQ\\\"D"}) {
    EXPECT_NE(ErrorOf(manifest(bad)).find("not base64"), std::string::npos) << bad;
  }
  // Text that only looks like a property: not JSON at all.
  for (const auto& [data, tag] : {std::pair<std::string, std::string>{"AQID", "0305398018"}, {"AQ\x01D", "305398018"},
                                  {"AQID\\x", "305398018"}}) {
    EXPECT_NE(ErrorOf(manifest(data, tag)).find("not valid JSON"), std::string::npos) << tag << " " << data;
  }
  }
}

// Base64 one group of four at a time, plainly: what the decoder must
// answer for any text, however it goes about it.
std::optional<Bytes> PlainBase64(std::string_view t) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (t.size() % 4 != 0) return std::nullopt;
  const size_t pad = !t.empty() && t.back() == '=' ? (t[t.size() - 2] == '=' ? 2 : 1) : 0;
  Bytes out;
  for (size_t i = 0; i < t.size(); i += 4) {
    const size_t digits = i + 4 == t.size() ? 4 - pad : 4;
    uint32_t bits = 0;
    for (size_t k = 0; k < digits; ++k) {
      const int v = value(t[i + k]);
      if (v < 0) return std::nullopt;
      bits |= static_cast<uint32_t>(v) << (18 - 6 * k);
    }
    for (size_t k = 0; k + 1 < digits; ++k) out.push_back(static_cast<uint8_t>(bits >> (16 - 8 * k)));
  }
  return out;
}

// Long values are decoded many digits at a time: every length, padding and
// any byte at any place (digits, padding, blanks, line breaks, NUL, bytes
// above 0x7F) gives what decoding group by group gives.
TEST(Manifest, Base64DecodesAsGroupByGroupAtEveryLengthAndPlace) {
  const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  auto check = [](const std::string& text) {
    Bytes got{9, 9, 9};
    const bool ok = DecodeBase64(text, got);
    const std::optional<Bytes> want = PlainBase64(text);
    ASSERT_EQ(ok, want.has_value()) << text;
    if (ok) {
      ASSERT_EQ(got, *want) << text;
    }
  };
  for (size_t size = 0; size <= 420; ++size) {
    std::string text;
    for (size_t i = 0; i < size; ++i) text += digits[next() % 64];
    check(text);
    for (const char* end : {"=", "=="}) {
      if (size >= 4) check(text.substr(0, size - std::string(end).size()) + end);
    }
  }
  // Lengths below, at and well past what is decoded on the stack, each with
  // every byte at some places.
  for (size_t size : {size_t{4}, size_t{36}, size_t{64}, size_t{100}, size_t{300}, size_t{1200}}) {
    std::string text;
    for (size_t i = 0; i < size; ++i) text += digits[next() % 64];
    for (size_t at : {size_t{0}, size / 3, size / 2 + 1, size >= 5 ? size - 5 : 0, size - 1}) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string changed = text;
        changed[at] = static_cast<char>(byte);
        check(changed);
      }
    }
  }
}

// Properties written as the engine writes them and written otherwise,
// mixed in one list (one holding a list of its own), come out in order.
TEST(Manifest, PropertiesOfEveryFormKeepTheirPlace) {
  const std::string props =
      "{\"tag\":305398018,\"data\":\"AQ==\"},"
      "{\"tag\":3,\"data\":\"AgAAAA==\",\"props\":[{\"tag\":3,\"data\":\"AwAAAA==\"}]},"
      "{\"data\":\"AQI=\",\"tag\":305398018},"
      "{\"tag\":305398018,\"data\":\"AQID\"},"
      "{\"tag\":2147549187,\"data\":\"BAAAAA==\",\"guid\":\"00062008-0000-0000-c000-000000000046\",\"lid\":34048},"
      "{\"tag\":305398018,\"data\":\"AQIDBA==\"}";
  Manifest m = ParseManifest("{\"root\":{\"messages\":[{\"props\":[" + props + "]" + kTail + "}]}}");
  const ManifestMessage msg = m.ReadMessage(m.root, 0);
  const std::vector<std::pair<uint32_t, Bytes>> expected = {
      {305398018, {1}}, {3, {2, 0, 0, 0}}, {305398018, {1, 2}}, {305398018, {1, 2, 3}},
      {2147549187, {4, 0, 0, 0}}, {305398018, {1, 2, 3, 4}}};
  ASSERT_EQ(msg.props.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(msg.props[i].tag, expected[i].first) << i;
    EXPECT_EQ(msg.props[i].data, expected[i].second) << i;
  }
  EXPECT_TRUE(msg.props[4].named);
  EXPECT_EQ(msg.props[4].lid, 34048u);
}

TEST(Manifest, ReadsTheMembersThatDescribeEverything) {
  test::TempDir dir;
  test::WriteAll(dir / "v.bin", std::string(5000, 'v'));
  Manifest m = ParseManifest(
      "{\"store\":{\"props\":[{\"tag\":805371935,\"data\":\"QQA=\"}]},\"rootFolder\":{\"props\":[{\"tag\":"
      "805371935,\"data\":\"\"}]},\"root\":{\"nid\":32802,"
      "\"associated\":[{\"subject\":\"v\"}],\"folders\":[{\"name\":\"n\",\"nid\":32866,\"props\":["
      "{\"tag\":805371935,\"data\":\"UgBvAGgA\"},{\"tag\":258,\"file\":\"" +
      (dir / "v.bin") +
      "\"}]},{\"name\":\"Suche\",\"search\":true}]},\"outside\":[{\"name\":\"Draußen\",\"messages\":[{\"subject\":\"d\",\"props\":[{\"tag\":"
      "2147745823,\"data\":\"eAA=\",\"guid\":\"00020386-0000-0000-C000-000000000046\",\"propName\":\"x-a\"}]}]}]}");
  EXPECT_TRUE(m.root.hasNid);
  EXPECT_EQ(m.root.nid, 32802u);
  EXPECT_EQ(m.root.associated.size(), 1u);
  EXPECT_EQ(m.root.folders[0].name, u"Roh");  // the raw display name is the one it is written and found by
  ASSERT_EQ(m.root.folders[0].props.size(), 2u);
  EXPECT_EQ(m.root.folders[0].props[1].file, dir / "v.bin");
  EXPECT_EQ(m.root.folders[0].props[1].size(), 5000u);
  EXPECT_FALSE(m.root.folders[0].search);
  EXPECT_TRUE(m.root.folders[1].search);
  ASSERT_EQ(m.storeProps.size(), 1u);
  ASSERT_EQ(m.rootFolderProps.size(), 1u);
  ASSERT_EQ(m.outside.size(), 1u);
  EXPECT_EQ(m.outside[0].member, "outside[0]");
  EXPECT_EQ(m.messageCount, 2u);
  const ManifestMessage d = m.ReadMessage(m.outside[0], 0);
  ASSERT_EQ(d.props.size(), 1u);
  EXPECT_TRUE(d.props[0].named && d.props[0].byName);
  EXPECT_EQ(d.props[0].name, u"x-a");
  const std::array<uint8_t, 16> internetHeaders = {0x86, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                   0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  EXPECT_EQ(d.props[0].guid, internetHeaders);
}

// Raw properties over the values a message's model derives: whatever is
// left underived because a raw value replaces it, the bags come out as the
// derived ones with the raw ones laid over them, also where the writer
// keeps a value (has-attachments) or some of its bits (the message flags).
TEST(ManifestMessages, RawValuesOverDerivedOnesGiveTheBagsOfOneLaidOverTheOther) {
  test::TempDir dir;
  test::WriteAll(dir / "a.bin", "12345");
  auto prop = [](uint32_t tag, const Bytes& data) {
    ManifestProp p;
    p.tag = tag;
    p.data = data;
    return p;
  };
  auto text = [](const std::u16string& t) { return Utf16ToBytes(t); };
  auto int32 = [](uint32_t v) {
    Bytes b;
    Append32(b, v);
    return b;
  };
  const std::vector<ManifestProp> messageRaw = {
      prop(0x001A001F, text(u"IPM.Note.Custom")), prop(0x0037001F, text(u"raw subject")),
      prop(0x0E04001F, text(u"Raw To")),          prop(0x0E070003, int32(0x01 | 0x10 | 0x40 | 0x200)),
      prop(0x0E1B000B, Bytes{0}),                 prop(0x0E080003, int32(77)),
      prop(0x0C1F001F, text(u"raw@x")),           prop(0x10000102, Bytes{1, 2, 3}),  // the body, of another type
  };
  const std::vector<ManifestProp> recipientRaw = {prop(0x3001001F, text(u"Raw Name")), prop(0x0C150003, int32(2))};
  const std::vector<ManifestProp> attachmentRaw = {prop(0x3704001F, text(u"RAW.TXT")), prop(0x37050003, int32(6))};
  auto make = [&](bool raw) {
    ManifestMessage m;
    m.subject = u"RE: derived";
    m.bodyPlain = u"body";
    m.hasPlain = true;
    m.fromName = u"F";
    m.fromEmail = u"f@x";
    m.filetime = 133000000000000000ull;
    m.read = false;
    m.recipients.resize(2);
    m.recipients[0].name = u"A";
    m.recipients[0].email = u"a@x";
    m.recipients[1].name = u"B";
    m.recipients[1].type = RecipientType::kCc;
    m.attachments.resize(1);
    m.attachments[0].path = dir / "a.bin";
    m.attachments[0].size = 5;
    m.attachments[0].name = u"Report.txt";
    if (raw) {
      m.props = messageRaw;
      m.recipients[0].props = recipientRaw;
      m.attachments[0].props = attachmentRaw;
    }
    return m;
  };
  MessageModel got = BuildMessageModel(make(true));
  MessageModel want = BuildMessageModel(make(false));
  ApplyRawProps(want.recipients[0], recipientRaw, kOwnerRecipient, {}, &want.recipientColumns);
  ApplyRawProps(want.attachments[0].props, attachmentRaw, kOwnerAttachment, {}, &want.attachmentColumns);
  ApplyRawProps(want.props, messageRaw, kOwnerMessage, {});
  auto same = [](const PropertyBag& a, const PropertyBag& b) {
    if (a.size() != b.size()) return ::testing::AssertionFailure() << a.size() << " values, not " << b.size();
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
      if (x->first != y->first || x->second.type != y->second.type || x->second.data != y->second.data ||
          x->second.sourceFile != y->second.sourceFile || x->second.objectContent != y->second.objectContent) {
        return ::testing::AssertionFailure() << "property " << Hex(x->first) << " / " << Hex(y->first);
      }
    }
    return ::testing::AssertionSuccess();
  };
  EXPECT_TRUE(same(got.props, want.props));
  ASSERT_EQ(got.recipients.size(), 2u);
  EXPECT_TRUE(same(got.recipients[0], want.recipients[0]));
  EXPECT_TRUE(same(got.recipients[1], want.recipients[1]));
  ASSERT_EQ(got.attachments.size(), 1u);
  EXPECT_TRUE(same(got.attachments[0].props, want.attachments[0].props));
  EXPECT_EQ(got.recipientColumns, want.recipientColumns);
  EXPECT_EQ(got.attachmentColumns, want.attachmentColumns);
  EXPECT_EQ(Get32(got.props.at(0x0E07).data.data()), 0x01u | 0x10u | 0x200u);  // its own attachment and list bits
}

// The columns a source's attachment table had beyond its rows' values
// join the table's; a tag the table could not hold names the member.
TEST(ManifestMessages, AttachmentTableColumnsAreCheckedAndKept) {
  auto manifest = [](const std::string& columns) {
    return "{\"root\":{\"messages\":[{\"attachments\":[{\"name\":\"a\",\"props\":[{\"tag\":923074563,\"data\":\"AQAAAA==\"}]}],\"attachmentColumns\":[" +
           columns + "]}]}}";
  };
  Manifest m = ParseManifest(manifest("923271199,923336707"));  // 0x3708001F, 0x37090003
  ASSERT_EQ(m.messageCount, 1u);
  const MessageModel model = BuildMessageModel(m.ReadMessage(m.root, 0));
  // After the columns the attachments' properties give (the method here).
  EXPECT_EQ(model.attachmentColumns, (std::vector<uint32_t>{0x37050003, 0x3708001F, 0x37090003}));
  for (const char* bad : {"2147549215", "922812429", "906155039", "\"x\""}) {  // named, object, 0xD41F, text
    const std::string err = ErrorOf(manifest(bad));
    EXPECT_NE(err.find("'root.messages[0].attachmentColumns[0]'"), std::string::npos) << bad << " -> " << err;
  }
}

TEST(ManifestMessages, DerivedSubjectsCarryTheirPrefixMarker) {
  struct Case {
    std::u16string subject;
    size_t prefix;
  } cases[] = {
      {u"Hello", 0},          {u"RE: Hello", 4},     {u"Re:Hello", 3},    {u"FWD: x", 5},
      {u"AW: WG: x", 4},      {u"回复: 你好", 4},    {u"12: x", 0},       {u"Time: 10:00", 0},
      {u"[x]: y", 0},         {u"a b: c", 0},        {u": x", 0},         {u"Re:", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SubjectPrefixLength(c.subject), c.prefix) << Utf16ToUtf8(c.subject);
    const std::u16string stored = SubjectWithMarker(c.subject);
    EXPECT_EQ(stored, std::u16string(u"\x01") + static_cast<char16_t>(c.prefix + 1) + c.subject);
  }
  EXPECT_EQ(SubjectWithMarker(u""), u"");
}

TEST(ManifestMessages, ShortNamesFollowTheEightThreeForm) {
  EXPECT_EQ(ShortFileName(u"a.txt"), u"A.TXT");
  EXPECT_EQ(ShortFileName(u"README"), u"README");
  EXPECT_EQ(ShortFileName(u"Quarterly report.pdf"), u"QUARTE~1.PDF");
  EXPECT_EQ(ShortFileName(u"archive.tar.gz"), u"ARCHIV~1.GZ");
  EXPECT_EQ(ShortFileName(u"写真.jpeg"), u"ATTACH~1.JPE");
}

TEST(WriterThreads, OneForEachProcessorNoOtherThreadIsReadyToUseAtLeastOneAtMostEight) {
  const struct {
    unsigned processors, others, threads;
  } cases[] = {{8, 0, 8}, {8, 3, 5}, {8, 7, 1}, {8, 8, 1}, {8, 40, 1}, {64, 0, 8}, {64, 60, 4}, {1, 0, 1}, {0, 0, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(ThreadsForRunnable(c.processors, c.others), c.threads) << c.processors << " processors, " << c.others;
  }
}

}  // namespace
}  // namespace pstformat
