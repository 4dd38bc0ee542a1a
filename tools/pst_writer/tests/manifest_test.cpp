// The manifest reader: any valid JSON the engine (or a person) writes, and a
// message naming the member and byte position for everything it refuses.
#include "tools/pst_writer/manifest/manifest.h"

#include <gtest/gtest.h>

#include "tools/pst_writer/ltp/property.h"
#include "tools/pst_writer/manifest/json.h"
#include "tools/pst_writer/ndb/errors.h"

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

}  // namespace
}  // namespace pstw
