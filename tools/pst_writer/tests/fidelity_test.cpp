// What the engine describes beyond a message's members comes through as the
// source had it: raw properties of every type and size on the store,
// folders, items, recipient rows and attachments, named properties under
// one id per name chunk after chunk, items of every class, associated
// contents, folder entry ids pointed at the copies, special folders kept,
// folders beside the mail root, and folders 200 levels deep. Read back with
// libpff (pffexport -d), libpst (readpst) and our own reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "tools/pst_writer/check/checker.h"
#include "tools/pst_writer/gen/archive_gen.h"
#include "tools/pst_writer/manifest/manifest.h"
#include "pstformat/ltp/property.h"
#include "pstformat/ltp/property_context.h"
#include "pstformat/ndb/errors.h"
#include "pstformat/messaging/folder_ids.h"
#include "pstformat/messaging/name_map.h"
#include "pstformat/messaging/store.h"
#include "pstformat/ndb/ndb_reader.h"
#include "tools/pst_writer/tests/test_util.h"

namespace pstformat {
namespace {

namespace fs = std::filesystem;
using test::RunProgram;
using test::TempDir;

const std::string kWriter = PST_WRITER_EXE;
const std::string kSeed = PST_SEED_FILE;

// ---- building manifests -----------------------------------------------------

std::string Base64(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

std::string Le(uint64_t v, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

std::string Utf16(const std::string& utf8) {
  const Bytes b = Utf16ToBytes(Utf8ToUtf16(utf8));
  return std::string(b.begin(), b.end());
}

std::string Pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
  return s;
}

// A multi-valued variable value as stored: a count, offsets, the values.
std::string List(const std::vector<std::string>& values) {
  std::string head = Le(values.size(), 4), body;
  for (const auto& v : values) {
    head += Le(4 + 4 * values.size() + body.size(), 4);
    body += v;
  }
  return head + body;
}

const char* const kPsetCommon = "00062008-0000-0000-c000-000000000046";
const char* const kPsInternetHeaders = "00020386-0000-0000-c000-000000000046";

// A raw property as the test gives it and expects it back.
struct Prop {
  uint32_t tag;
  std::string value;
  std::string file;   // written to this file and given as "file"
  std::string name;   // "lid" or "propName" and "guid" members of a named property
  std::string mapsTo; // what pffexport shows it mapping to
  std::string Json() const {
    std::string s = "{\"tag\":" + std::to_string(tag);
    s += file.empty() ? ",\"data\":\"" + Base64(value) + "\"" : ",\"file\":\"" + file + "\"";
    return s + name + "}";
  }
};

std::string Props(const std::vector<Prop>& props) {
  std::string s = "[";
  for (size_t i = 0; i < props.size(); ++i) s += (i ? "," : "") + props[i].Json();
  return s + "]";
}

Prop Lid(uint32_t tag, const std::string& value, const char* guid, uint32_t lid) {
  char mapped[16];
  std::snprintf(mapped, sizeof mapped, "0x%08x", lid);
  return {tag, value, "", ",\"guid\":\"" + std::string(guid) + "\",\"lid\":" + std::to_string(lid), mapped};
}
Prop Named(uint32_t tag, const std::string& value, const char* guid, const std::string& name) {
  return {tag, value, "", ",\"guid\":\"" + std::string(guid) + "\",\"propName\":\"" + name + "\"", name};
}

// One value of every type the engine sends, under ids of their own, and
// values beyond a heap allocation (8 KiB) and beyond 64 KiB.
std::vector<Prop> EveryType(uint32_t seed) {
  const uint32_t base = 0x7D00 + (seed << 5);
  auto at = [&](uint32_t n, uint16_t type) { return ((base + n) << 16) | type; };
  const std::string guid1 = Pattern(16, seed), guid2 = Pattern(16, seed + 1);
  return {
      {at(0, 0x0002), Le(0x1234 + seed, 2), "", "", ""},
      {at(1, 0x0003), Le(0xDEADBEEF - seed, 4), "", "", ""},
      {at(2, 0x0005), Le(0x400921FB54442D18ull, 8), "", "", ""},
      {at(3, 0x0006), Le(123456789012ull + seed, 8), "", "", ""},
      {at(4, 0x0007), Le(0x40E5F58000000000ull, 8), "", "", ""},
      {at(5, 0x000A), Le(0x8004010F, 4), "", "", ""},
      {at(6, 0x000B), Le(1, 1), "", "", ""},
      {at(7, 0x0014), Le(0x0102030405060708ull * (seed + 1), 8), "", "", ""},
      {at(8, 0x001E), "8-bit text " + std::to_string(seed), "", "", ""},
      {at(9, 0x001F), Utf16("Grüße, 日本 " + std::to_string(seed)), "", "", ""},
      {at(10, 0x0040), Le(0x01D9A1B2C3D4E5F6ull + seed, 8), "", "", ""},
      {at(11, 0x0048), guid1, "", "", ""},
      {at(12, 0x0102), Pattern(100, seed), "", "", ""},
      {at(13, 0x1003), Le(1, 4) + Le(2, 4) + Le(0xFFFFFFFF, 4), "", "", ""},
      {at(14, 0x1014), Le(7, 8) + Le(0x8000000000000000ull, 8), "", "", ""},
      {at(15, 0x101E), List({std::string("eins\0", 5), std::string("zwei\0", 5)}), "", "", ""},
      {at(16, 0x101F), List({Utf16("Rot"), Utf16("Grün"), Utf16("")}), "", "", ""},
      {at(17, 0x1040), Le(0x01D0000000000000ull, 8) + Le(0x01D1000000000000ull, 8), "", "", ""},
      {at(18, 0x1048), guid1 + guid2, "", "", ""},
      {at(19, 0x1102), List({Pattern(30, seed), "", Pattern(5000, seed)}), "", "", ""},
      {at(20, 0x0102), Pattern(9000, seed + 2), "", "", ""},           // beyond 8 KiB
      {at(21, 0x0102), Pattern(70000, seed + 3), "", "", ""},          // beyond 64 KiB
      {at(22, 0x001F), Utf16(std::string(36000, 'u')), "", "", ""},  // 72,000 bytes of text
      Lid(0x81230003, Le(42 + seed, 4), kPsetCommon, 0x8580),
      Named(0x8124001F, Utf16("named " + std::to_string(seed)), kPsInternetHeaders, "x-fidelity"),
  };
}

// ---- reading pffexport -d ---------------------------------------------------

struct ItemValue {
  uint32_t type = 0;
  std::string mapsTo;
  std::string value;
};
using ValueSet = std::map<uint32_t, ItemValue>;  // by entry type

// The sets (a property context has one, a table one per row) of an
// ItemValues.txt file.
std::vector<ValueSet> ReadItemValues(const std::string& path) {
  std::vector<ValueSet> sets;
  std::istringstream in(test::ReadAll(path));
  std::string line;
  ItemValue* at = nullptr;
  auto field = [](const std::string& l) { return l.substr(l.find_first_not_of('\t', l.find(':') + 1)); };
  while (std::getline(in, line)) {
    if (line.rfind("Set:", 0) == 0) {
      const size_t n = std::stoul(field(line));
      if (sets.size() <= n) sets.resize(n + 1);
    } else if (line.rfind("Entry type:", 0) == 0 && !sets.empty()) {
      const uint32_t id = static_cast<uint32_t>(std::stoul(field(line), nullptr, 16));
      at = &sets.back()[id];
    } else if (line.rfind("Value type:", 0) == 0 && at) {
      at->type = static_cast<uint32_t>(std::stoul(field(line), nullptr, 16));
    } else if (line.rfind("Maps to entry", 0) == 0 && at) {
      at->mapsTo = field(line);
    } else if (line.rfind("0x", 0) == 0 && line.size() > 12 && line[10] == ':' && at) {
      // Sixteen bytes a line, a gap after the eighth, then the text.
      for (size_t i = 0; i < 16; ++i) {
        const size_t col = 12 + 3 * i + (i >= 8 ? 1 : 0);
        if (col + 2 > line.size() || line[col] == ' ') break;
        at->value += static_cast<char>(std::stoul(line.substr(col, 2), nullptr, 16));
      }
    }
  }
  return sets;
}

std::string Hex(const std::string& v) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < v.size() && i < 24; ++i) {
    std::snprintf(b, sizeof b, "%02x", static_cast<uint8_t>(v[i]));
    s += b;
  }
  return v.size() > 24 ? s + "... (" + std::to_string(v.size()) + " bytes)" : s;
}

// Each property comes back with its type and bytes; a named one under the
// id its name has in the file (found by the name it maps to).
void ExpectValues(const ValueSet& got, const std::vector<Prop>& want, const std::string& where) {
  for (const auto& p : want) {
    const ItemValue* v = nullptr;
    if (p.mapsTo.empty()) {
      auto it = got.find(p.tag >> 16);
      if (it != got.end()) v = &it->second;
    } else {
      for (const auto& [id, e] : got) {
        if (e.mapsTo == p.mapsTo) v = &e;
      }
    }
    char tag[16];
    std::snprintf(tag, sizeof tag, "0x%08x", p.tag);
    if (!v) {
      ADD_FAILURE() << where << ": " << tag << " is missing";
      continue;
    }
    EXPECT_EQ(v->type, p.tag & 0xFFFF) << where << ": " << tag;
    const std::string expect = p.file.empty() ? p.value : test::ReadAll(p.file);
    EXPECT_EQ(Hex(v->value), Hex(expect)) << where << ": " << tag;
  }
}

// A node's (or sub-node's) property context, as our own reader reads it.
PropertyBag ReadPc(const NdbReader& rd, Bid data, const std::vector<SubnodeEntry>& subs) {
  SubnodeReader reader = [&](Nid s, std::vector<Bytes>& out) { return ReadListedSubnode(rd, subs, s, out); };
  PropertyBag bag;
  EXPECT_EQ(ReadPropertyContext(OrThrow(rd.ReadDataBlocks(data)), reader, bag).text(), "");
  return bag;
}

std::string Export(const std::string& pst, const std::string& target) {
  auto r = RunProgram({"pffexport", "-q", "-d", "-t", target, pst});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  return target + ".export";
}

std::string WriteOnce(const TempDir& dir, const std::string& manifest, const std::string& seed,
                      const std::string& out) {
  test::WriteAll(dir / "m.json", manifest);
  auto r = RunProgram({kWriter, "--manifest", dir / "m.json", "--seed", seed, "--out", out});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  return r.output;
}

void ExpectChecked(const std::string& pst) {
  const CheckReport r = CheckPstFile(pst);
  EXPECT_TRUE(r.ok()) << pst << ": " << (r.faults.empty() ? "" : r.faults[0]);
}

// ---- the tests ----------------------------------------------------------------

TEST(WriterFidelity, RawPropertiesOfEveryTypeAndSizeComeBackValueForValue) {
  TempDir dir;
  test::WriteAll(dir / "att.bin", "attachment bytes");
  auto withFile = [&](std::vector<Prop> props, uint32_t seed) {
    const std::string file = dir / ("value" + std::to_string(seed) + ".bin");
    test::WriteAll(file, Pattern(200000, seed));  // streamed from its file
    props.push_back({(0x7DF0u + seed) << 16 | 0x0102, "", file, "", ""});
    return props;
  };
  const std::vector<Prop> store = EveryType(0), root = EveryType(1), folder = withFile(EveryType(2), 2),
                          message = withFile(EveryType(3), 3), recipient = withFile(EveryType(4), 4),
                          attachment = EveryType(5);
  // Raw values the writer would otherwise derive, and ones it keeps to itself.
  std::vector<Prop> messageAll = message;
  messageAll.push_back({0x0037001F, Utf16("\x01\x01Roh gegeben"), "", "", ""});
  messageAll.push_back({0x001A001F, Utf16("IPM.Note.Custom"), "", "", ""});
  // Flags saying the message has no attachments, where it has two here.
  messageAll.push_back({0x0E070003, Le(0x01, 4), "", "", ""});
  messageAll.push_back({0x0E1B000B, Le(0, 1), "", "", ""});
  std::vector<Prop> folderAll = folder;
  folderAll.push_back({0x36020003, Le(99, 4), "", "", ""});  // the content count is the file's
  std::vector<Prop> storeAll = store;
  storeAll.push_back({0x0FF90102, Pattern(16, 9), "", "", ""});  // the record key is the seed's
  storeAll.push_back({0x67FF0003, Le(0x4A3B2C1D, 4), "", "", ""});  // the password checksum
  // An attachment of raw properties alone: an embedded object, its content
  // in a sub-node of its own.
  const std::vector<Prop> ole = {{0x37050003, Le(6, 4), "", "", ""},
                                 {0x3701000D, "OLE storage bytes", "", "", ""},
                                 {0x3707001F, Utf16("Objekt"), "", "", ""}};

  const std::string manifest =
      "{\"root\":{\"props\":" + Props(root) + ",\"messages\":[],\"folders\":[{\"name\":\"F\",\"props\":" +
      Props(folderAll) +
      ",\"messages\":[{\"subject\":\"abgeleitet\",\"recipients\":[{\"name\":\"R\",\"email\":\"r@x\",\"type\":\"cc\","
      "\"props\":" +
      Props(recipient) + "}],\"attachments\":[{\"path\":\"" + (dir / "att.bin") + "\",\"name\":\"a.bin\",\"props\":" +
      Props(attachment) + "},{\"props\":" + Props(ole) + "}],\"props\":" + Props(messageAll) +
      "}],\"folders\":[]}]},\"store\":{\"props\":" +
      Props(storeAll) + "}}";
  const std::string out = dir / "o.pst";
  WriteOnce(dir, manifest, kSeed, out);
  ExpectChecked(out);

  // libpff: the folders, the message, its recipient rows and attachments.
  const std::string top = Export(out, dir / "x") + "/Top of Personal Folders";
  const auto rootSets = ReadItemValues(top + "/ItemValues.txt");
  ASSERT_EQ(rootSets.size(), 1u);
  ExpectValues(rootSets[0], root, "mail root");
  const auto folderSets = ReadItemValues(top + "/F/ItemValues.txt");
  ASSERT_EQ(folderSets.size(), 1u);
  ExpectValues(folderSets[0], folder, "folder");
  EXPECT_EQ(Hex(folderSets[0].at(0x3602).value), Hex(Le(1, 4)));
  const std::string msg = top + "/F/Message00001";
  const auto messageSets = ReadItemValues(msg + "/ItemValues.txt");
  ASSERT_EQ(messageSets.size(), 1u);
  ExpectValues(messageSets[0], message, "message");
  EXPECT_EQ(Hex(messageSets[0].at(0x0037).value), Hex(Utf16("\x01\x01Roh gegeben")));  // as given: no second marker
  EXPECT_EQ(Hex(messageSets[0].at(0x001A).value), Hex(Utf16("IPM.Note.Custom")));
  EXPECT_EQ(Hex(messageSets[0].at(0x0E07).value), Hex(Le(0x11, 4)));  // read as given, has attachments as written
  EXPECT_EQ(Hex(messageSets[0].at(0x0E1B).value), Hex(Le(1, 1)));
  const auto recipientSets = ReadItemValues(msg + "/RecipientsItemValues.txt");
  ASSERT_EQ(recipientSets.size(), 1u);
  ExpectValues(recipientSets[0], recipient, "recipient");
  EXPECT_EQ(Hex(recipientSets[0].at(0x0C15).value), Hex(Le(2, 4)));  // the derived ones stay beside them
  const auto attachmentSets = ReadItemValues(msg + "/Attachments/ItemValues.txt");
  ASSERT_EQ(attachmentSets.size(), 2u);
  ExpectValues(attachmentSets[0], attachment, "attachment");
  EXPECT_EQ(test::ReadAll(msg + "/Attachments/1_a.bin"), "attachment bytes");

  // Our own reader: the store, which pffexport does not list, and the
  // attachment's object.
  NdbReader rd;
  OrThrow(rd.Open(out));
  const NbtEntry* storeNode = rd.FindNode(kNidMessageStore);
  const PropertyBag storeBag = ReadPc(rd, storeNode->data, OrThrow(rd.ReadSubnodes(storeNode->sub)));
  ValueSet storeSet;
  for (const auto& [id, v] : storeBag) storeSet[id] = {v.type, "", std::string(v.data.begin(), v.data.end())};
  std::vector<Prop> storeUnnamed(store.begin(), store.end() - 2);  // names are checked through libpff above
  ExpectValues(storeSet, storeUnnamed, "store");
  NdbReader seed;
  OrThrow(seed.Open(kSeed));
  EXPECT_EQ(storeBag.at(0x0FF9).data, ReadPc(seed, seed.FindNode(kNidMessageStore)->data, {}).at(0x0FF9).data);
  auto info = RunProgram({"pffinfo", out});
  EXPECT_NE(info.output.find("Password checksum:\t0x4a3b2c1d"), std::string::npos) << info.output;
  Nid messageNid = 0;
  for (const auto& n : rd.nodes()) {
    if (NidType(n.nid) == kNidTypeNormalMessage) messageNid = n.nid;
  }
  const auto subs = OrThrow(rd.ReadSubnodes(rd.FindNode(messageNid)->sub));
  const SubnodeEntry* att = nullptr;  // the second attachment
  for (const auto& s : subs) {
    if (NidType(s.nid) == kNidTypeAttachment) att = &s;
  }
  ASSERT_NE(att, nullptr);
  const auto attSubs = OrThrow(rd.ReadSubnodes(att->sub));
  const PropertyBag attBag = ReadPc(rd, att->data, attSubs);
  const Bytes object = attBag.at(0x3701).data;
  ASSERT_EQ(object.size(), 8u);
  EXPECT_EQ(Get32(object.data() + 4), 17u);
  const std::string content = "OLE storage bytes";
  bool found = false;
  for (const auto& s : attSubs) {
    if (s.nid != Get32(object.data())) continue;
    EXPECT_EQ(OrThrow(rd.ReadData(s.data)), Bytes(content.begin(), content.end()));
    found = true;
  }
  EXPECT_TRUE(found);
  // readpst still reads the message.
  fs::create_directories(dir / "rp");
  auto rp = RunProgram({"readpst", "-j", "0", "-D", "-o", dir / "rp", out});
  EXPECT_NE(rp.output.find("\"F\" - 1 items done"), std::string::npos) << rp.output;
}

// Items of other classes are messages whose class travels in their raw
// properties; each reader takes them for what they are.
TEST(WriterFidelity, ContactsAppointmentsListsAndAssociatedItemsAreWrittenAsSuch) {
  TempDir dir;
  const char* const kPsetAddress = "00062004-0000-0000-c000-000000000046";
  const char* const kPsetAppointment = "00062002-0000-0000-c000-000000000046";
  auto item = [](const std::string& subject, const std::vector<Prop>& props) {
    return "{\"subject\":\"" + subject + "\",\"props\":" + Props(props) + "}";
  };
  const std::string contact = item(
      "Anna Berg", {{0x001A001F, Utf16("IPM.Contact"), "", "", ""},
                    {0x3001001F, Utf16("Anna Berg"), "", "", ""},
                    {0x3A06001F, Utf16("Anna"), "", "", ""},
                    {0x3A11001F, Utf16("Berg"), "", "", ""},
                    Lid(0x8083001F, Utf16("anna@example.org"), kPsetAddress, 0x8083),
                    Lid(0x8080001F, Utf16("Anna Berg (anna@example.org)"), kPsetAddress, 0x8080)});
  const std::string appointment =
      item("Planung", {{0x001A001F, Utf16("IPM.Appointment"), "", "", ""},
                       Lid(0x820D0040, Le(0x01DA5E0A3C8E4000ull, 8), kPsetAppointment, 0x820D),
                       Lid(0x820E0040, Le(0x01DA5E1365D4C000ull, 8), kPsetAppointment, 0x820E),
                       Lid(0x8208001F, Utf16("Raum 3"), kPsetAppointment, 0x8208)});
  const std::string list = item("Team", {{0x001A001F, Utf16("IPM.DistList"), "", "", ""},
                                         Lid(0x8053001F, Utf16("Team"), kPsetAddress, 0x8053)});
  const std::string view = item("Liste", {{0x001A001F, Utf16("IPM.Microsoft.FolderDesign.NamedView"), "", "", ""},
                                          {0x7006001F, Utf16("Ansicht"), "", "", ""}});
  const std::string manifest =
      "{\"root\":{\"folders\":[{\"name\":\"Kontakte\",\"props\":" +
      Props({{0x3613001F, Utf16("IPF.Contact"), "", "", ""}}) + ",\"messages\":[" + contact + "," + list +
      "],\"associated\":[" + view + "]},{\"name\":\"Kalender\",\"props\":" +
      Props({{0x3613001F, Utf16("IPF.Appointment"), "", "", ""}}) + ",\"messages\":[" + appointment +
      "]},{\"name\":\"Post\",\"messages\":[]}]}}";
  const std::string out = dir / "o.pst";
  EXPECT_NE(WriteOnce(dir, manifest, kSeed, out).find("3 messages, 1 associated items"), std::string::npos);
  ExpectChecked(out);

  // What pffexport made of each folder's items, by kind; it counts (and
  // skips) associated items among them.
  const std::string top = Export(out, dir / "x") + "/Top of Personal Folders";
  auto kinds = [&](const std::string& folder) {
    std::multiset<std::string> found;
    for (const auto& e : fs::directory_iterator(top + "/" + folder)) {
      if (e.is_directory()) found.insert(e.path().filename().string());
    }
    return found;
  };
  EXPECT_EQ(kinds("Kontakte"), (std::multiset<std::string>{"Contact00001", "DistributionList00003"}));
  EXPECT_EQ(kinds("Kalender"), (std::multiset<std::string>{"Appointment00001"}));
  EXPECT_NE(test::ReadAll(top + "/Kontakte/Contact00001/Contact.txt").find("anna@example.org"), std::string::npos);
  EXPECT_NE(test::ReadAll(top + "/Kontakte/DistributionList00003/DistributionList.txt").find("Name:\t\t\t\tTeam"),
            std::string::npos);
  // The container class from the manifest, or the writer's own default.
  auto containerClass = [&](const std::string& folder) {
    return ReadItemValues(top + "/" + folder + "/ItemValues.txt").at(0).at(0x3613).value;
  };
  EXPECT_EQ(containerClass("Kontakte"), Utf16("IPF.Contact"));
  EXPECT_EQ(containerClass("Kalender"), Utf16("IPF.Appointment"));
  EXPECT_EQ(containerClass("Post"), Utf16("IPF.Note"));
  EXPECT_EQ(ReadItemValues(top + "/Kontakte/ItemValues.txt").at(0).at(0x3617).value, Le(1, 4));
  // A folder without associated items counts them too, as its source does.
  EXPECT_EQ(ReadItemValues(top + "/Post/ItemValues.txt").at(0).at(0x3617).value, Le(0, 4));

  // The contents rows carry the class; the view sits in the associated
  // contents table, flagged as associated, and the hierarchy row shows the
  // container class.
  const std::string dump = RunProgram({PST_CHECK_EXE, out, "--dump"}).output;
  EXPECT_NE(dump.find("0x1a001f=\"IPM.Contact\""), std::string::npos);
  EXPECT_NE(dump.find("0x1a001f=\"IPM.DistList\""), std::string::npos);
  EXPECT_NE(dump.find("0x3613001f=\"IPF.Contact\""), std::string::npos);
  const size_t assoc = dump.find("0x1a001f=\"IPM.Microsoft.FolderDesign.NamedView\"");
  ASSERT_NE(assoc, std::string::npos);
  const size_t row = dump.rfind("row 0x", assoc);
  EXPECT_NE(dump.substr(row, 200).find("0xe070003=0x41"), std::string::npos) << dump.substr(row, 200);  // read, associated
  EXPECT_EQ(NidType(static_cast<Nid>(std::stoul(dump.substr(row + 4), nullptr, 16))), kNidTypeAssocMessage);

  // libpst reads the contact as a vCard, the appointment as an event.
  fs::create_directories(dir / "rp");
  auto rp = RunProgram({"readpst", "-j", "0", "-D", "-o", dir / "rp", out});
  EXPECT_EQ(rp.exitCode, 0) << rp.output;
  EXPECT_NE(test::ReadAll(dir / "rp/Kontakte.contacts").find("anna@example.org"), std::string::npos);
  EXPECT_NE(test::ReadAll(dir / "rp/Kalender.calendar").find("SUMMARY:Planung"), std::string::npos);
}

size_t NameCount(const std::string& pst) {
  NdbReader rd;
  OrThrow(rd.Open(pst));
  const NbtEntry* n = rd.FindNode(kNidNameToIdMap);
  NameMap map;
  OrThrow(map.Load(ReadPc(rd, n->data, OrThrow(rd.ReadSubnodes(n->sub)))));
  return map.size();
}

// Chunk after chunk the same name keeps its id, and new names get new
// ones: chunks equal one run down to every exported value and id.
TEST(WriterFidelity, NamedPropertiesKeepOneIdChunkAfterChunkAndChunksEqualOneRun) {
  TempDir dir;
  gen::GenOptions o;
  o.seed = 31;
  o.messages = 900;
  o.rawShare = 0.6;
  o.attachmentShare = 0.2;
  o.attachmentSize = 800;
  o.folders = 5;
  o.chunk = 0;
  fs::create_directories(dir / "one");
  fs::create_directories(dir / "chunks");
  const gen::GenResult one = gen::GenerateArchive(o, dir / "one");
  o.chunk = 300;
  const gen::GenResult chunks = gen::GenerateArchive(o, dir / "chunks");
  ASSERT_EQ(chunks.manifests.size(), 3u);
  EXPECT_GT(one.rawMessages, 400u);
  // What the generator says it wrote for each chunk is named there and is
  // all there is beside the manifests: a build frees it with the chunk.
  ASSERT_EQ(chunks.files.size(), 3u);
  std::set<std::string> written;
  for (size_t k = 0; k < 3; ++k) {
    const std::string manifest = test::ReadAll(chunks.manifests[k]);
    for (const std::string& file : chunks.files[k]) {
      EXPECT_NE(manifest.find(file), std::string::npos) << file;
      written.insert(file);
    }
  }
  std::set<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir / "chunks")) {
    if (entry.is_regular_file() && entry.path().extension() != ".json") found.insert(entry.path().string());
  }
  EXPECT_FALSE(written.empty());
  EXPECT_TRUE(found == written);
  ASSERT_EQ(gen::BuildWithWriter(kWriter, kSeed, one.manifests, dir / "one.pst"), "");
  std::vector<size_t> names{NameCount(kSeed)};
  std::string seed = kSeed;
  for (size_t k = 0; k < chunks.manifests.size(); ++k) {
    const std::string out = dir / ("chunk" + std::to_string(k) + ".pst");
    auto r = RunProgram({kWriter, "--manifest", chunks.manifests[k], "--seed", seed, "--out", out});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ExpectChecked(out);
    names.push_back(NameCount(out));
    seed = out;
  }
  // The first two chunks bring names of their own, and the file ends with
  // as many as one run gives it.
  EXPECT_LT(names[0], names[1]);
  EXPECT_LT(names[1], names[2]);
  EXPECT_LE(names[2], names[3]);
  EXPECT_EQ(names[3], NameCount(dir / "one.pst"));
  ExpectChecked(dir / "one.pst");

  EXPECT_TRUE(DumpPstContents(dir / "one.pst") == DumpPstContents(seed)) << "the chunks differ from one run";
  // Each name stands for one id wherever it appears, as libpff reads them.
  const std::string x2 = Export(seed, dir / "x2");
  std::map<std::string, std::set<uint32_t>> ids;
  for (auto it = fs::recursive_directory_iterator(x2); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() != "ItemValues.txt") continue;
    for (const auto& set : ReadItemValues(it->path())) {
      for (const auto& [id, v] : set) {
        if (!v.mapsTo.empty()) ids[v.mapsTo].insert(id);
      }
    }
  }
  EXPECT_GT(ids.size(), 40u);
  for (const auto& [name, set] : ids) EXPECT_EQ(set.size(), 1u) << name;
}

std::string Eid(const std::string& uid, Nid nid) {
  const Bytes e = MakeEntryId(Bytes(uid.begin(), uid.end()), nid);
  return std::string(e.begin(), e.end());
}

// A persisted block of a folder's list of further special folders: a header
// element, then the folder's entry id.
std::string Persist(uint16_t id, const std::string& entryId) {
  const std::string elements = Le(0x0002, 2) + Le(4, 2) + Le(0, 4) + Le(0x0001, 2) + Le(entryId.size(), 2) + entryId;
  return Le(id, 2) + Le(elements.size(), 2) + elements;
}

// Store and folder properties naming source folders name their copies here;
// the source's special folders become the seed's; folders beside the mail
// root go under the store's root folder. A second run changes none of it.
TEST(WriterFidelity, FolderIdsNameTheCopiesAndSpecialFoldersKeepTheirIdentity) {
  TempDir dir;
  const std::string key = Pattern(16, 77);  // the source store's record key
  const Nid srcRoot = 0x8022, srcDeleted = 0x8062, srcInbox = 0x8082, srcCalendar = 0x80A2, srcGone = 0x9999 << 5 | 2;
  const std::vector<Prop> store = {
      {0x0FF90102, key, "", "", ""},
      {0x35E00102, Eid(key, srcRoot), "", "", ""},
      {0x35E30102, Eid(key, srcDeleted), "", "", ""},
      {0x35E40102, Eid(key, srcGone), "", "", ""},  // Sent Items, not copied
      {0x35E70102, Eid(Pattern(16, 5), 0x8042), "", "", ""},  // another store's folder
  };
  const std::vector<Prop> inbox = {
      {0x36D00102, Eid(key, srcCalendar), "", "", ""},
      {0x36D10102, Eid(key, srcGone), "", "", ""},
      {0x36D81102, List({Eid(key, srcCalendar), Eid(key, srcGone), ""}), "", "", ""},
      {0x36D90102, Persist(0x8001, Eid(key, srcCalendar)) + Persist(0x8004, Eid(key, srcGone)) + Le(0, 4), "", "", ""},
      // Pointers with a provider id other than the store's record key, as
      // real archives carry them: one names a folder of this file, one none.
      {0x36D20102, Eid(Pattern(16, 9), srcCalendar), "", "", ""},
      {0x36D30102, Eid(Pattern(16, 9), srcGone), "", "", ""},
  };
  const std::string mail = "{\"subject\":\"Hallo\",\"bodyPlain\":\"Text\"}";
  auto manifest = [&](bool withMessages) {
    const std::string m = withMessages ? mail : "";
    return "{\"root\":{\"nid\":" + std::to_string(srcRoot) +
           ",\"messages\":[],\"folders\":[{\"name\":\"Gelöschte Elemente\",\"nid\":" + std::to_string(srcDeleted) +
           "},{\"name\":\"Posteingang\",\"nid\":" + std::to_string(srcInbox) + ",\"props\":" + Props(inbox) +
           ",\"messages\":[" + m + "]},{\"name\":\"Kalender\",\"nid\":" + std::to_string(srcCalendar) +
           "},{\"name\":\"Deleted Items\"}]},\"outside\":[{\"name\":\"Sync-Daten\",\"messages\":[" + m +
           "]},{\"name\":\"Search Root\"}],\"store\":{\"props\":" + Props(store) + "}}";
  };
  const std::string out = dir / "o.pst";
  EXPECT_NE(WriteOnce(dir, manifest(true), kSeed, out).find("4 folders created, 2 matched, 2 messages"),
            std::string::npos);
  ExpectChecked(out);
  const std::string out2 = dir / "o2.pst";
  EXPECT_NE(WriteOnce(dir, manifest(false), out, out2).find("0 folders created, 6 matched"), std::string::npos);
  ExpectChecked(out2);

  // The seed's identities, and where each manifest folder went.
  fs::copy_file(kSeed, dir / "seed.pst");
  Store seed;
  OrThrow(seed.Open(dir / "seed.pst"));
  const Bytes seedKey = OrThrow(seed.RecordKey());
  const PropertyBag seedStore = *OrThrow(seed.StoreProps());
  for (const std::string& pst : {out, out2}) {
    SCOPED_TRACE(pst);
    fs::remove(dir / "look.pst");
    fs::copy_file(pst, dir / "look.pst");
    Store s;
    OrThrow(s.Open(dir / "look.pst"));
    std::map<std::string, Nid> folders;
    for (Nid c : OrThrow(s.Children(s.MailRoot()))) folders[Utf16ToUtf8(OrThrow(s.FolderName(c)))] = c;
    ASSERT_EQ(folders.size(), 4u);
    auto eid = [&](Nid nid) { return MakeBinary(MakeEntryId(seedKey, nid)).data; };
    // Deleted Items is the seed's, renamed; the manifest's own folder of
    // that name is another one.
    EXPECT_EQ(OrThrow(s.StoreProps())->at(0x35E3).data, seedStore.at(0x35E3).data);
    EXPECT_EQ(OrThrow(s.StoreProps())->at(0x35E3).data, eid(folders.at("Gelöschte Elemente")));
    EXPECT_NE(folders.at("Deleted Items"), folders.at("Gelöschte Elemente"));
    EXPECT_EQ(OrThrow(s.StoreProps())->at(0x35E0).data, eid(s.MailRoot()));
    EXPECT_EQ(OrThrow(s.StoreProps())->at(0x35E7).data, seedStore.at(0x35E7).data);  // the seed's own, kept
    EXPECT_EQ(OrThrow(s.StoreProps())->count(0x35E4), 0u);                          // names no copied folder
    EXPECT_EQ(OrThrow(s.StoreProps())->at(0x0FF9).data, seedKey);
    EXPECT_EQ(Get32(OrThrow(s.StoreProps())->at(0x35DF).data.data()), 0x89u);  // mail root, Deleted Items, search root
    const PropertyBag& in = *OrThrow(s.FolderProps(folders.at("Posteingang")));
    const Nid calendar = folders.at("Kalender");
    EXPECT_EQ(in.at(0x36D0).data, eid(calendar));
    EXPECT_EQ(in.count(0x36D1), 0u);
    EXPECT_EQ(in.at(0x36D2).data, eid(calendar));
    EXPECT_EQ(in.count(0x36D3), 0u);
    const std::string list = List({Eid(std::string(seedKey.begin(), seedKey.end()), calendar), "", ""});
    EXPECT_EQ(in.at(0x36D8).data, Bytes(list.begin(), list.end()));
    const std::string persist = Persist(0x8001, Eid(std::string(seedKey.begin(), seedKey.end()), calendar)) + Le(0, 4);
    EXPECT_EQ(in.at(0x36D9).data, Bytes(persist.begin(), persist.end()));
    // Beside the mail root: one folder created, the seed's search root found.
    std::multiset<std::string> beside;
    for (Nid c : OrThrow(s.Children(kNidRootFolder))) beside.insert(Utf16ToUtf8(OrThrow(s.FolderName(c))));
    EXPECT_EQ(beside, (std::multiset<std::string>{"Top of Personal Folders", "Search Root", "Sync-Daten"}));
    // A folder created beside the mail tree is no mail folder.
    for (Nid c : OrThrow(s.Children(kNidRootFolder))) {
      if (Utf16ToUtf8(OrThrow(s.FolderName(c))) == "Sync-Daten") {
        EXPECT_EQ(OrThrow(s.FolderProps(c))->count(0x3613), 0u);
      }
    }
  }
  const std::string x = Export(out2, dir / "x");
  EXPECT_TRUE(fs::exists(x + "/Sync-Daten/Message00001/Message.txt"));
  EXPECT_TRUE(fs::exists(x + "/Top of Personal Folders/Posteingang/Message00001/Message.txt"));
}

// Search folders keep their place, name and class, with the nodes every
// search folder has and no results; a pointer naming one (the Inbox's, the
// root folder's) names its copy, and a later chunk finds them again rather
// than adding more.
TEST(WriterFidelity, SearchFoldersAreKeptWithoutResultsChunkAfterChunk) {
  TempDir dir;
  const std::string key = Pattern(16, 31);
  const Nid srcRoot = 0x8022, srcInbox = 0x8082, srcSearchRoot = 0x8042, srcReminders = 0x80023, srcAll = 0x723;
  const std::vector<Prop> store = {{0x0FF90102, key, "", "", ""}, {0x35E00102, Eid(key, srcRoot), "", "", ""}};
  const std::vector<Prop> inbox = {{0x36D50102, Eid(key, srcReminders), "", "", ""}};
  auto cls = [](const std::string& c) { return Props({{0x3613001F, Utf16(c), "", "", ""}}); };
  auto manifest = [&](bool withMessages) {
    return "{\"root\":{\"nid\":" + std::to_string(srcRoot) + ",\"folders\":[{\"name\":\"Inbox\",\"nid\":" +
           std::to_string(srcInbox) + ",\"props\":" + Props(inbox) + ",\"messages\":[" +
           (withMessages ? "{\"subject\":\"Hallo\",\"bodyPlain\":\"Text\"}" : "") +
           "]}]},\"outside\":[{\"name\":\"Search Root\",\"nid\":" + std::to_string(srcSearchRoot) +
           ",\"folders\":[{\"name\":\"All Messages\",\"search\":true,\"nid\":" + std::to_string(srcAll) +
           ",\"props\":" + cls("IPF.Note") + "}]},{\"name\":\"Reminders\",\"search\":true,\"nid\":" +
           std::to_string(srcReminders) + ",\"props\":" + cls("Outlook.Reminder") +
           "}],\"store\":{\"props\":" + Props(store) + "},\"rootFolder\":{\"props\":" + Props(inbox) + "}}";
  };
  const std::string out = dir / "o.pst", out2 = dir / "o2.pst";
  EXPECT_NE(WriteOnce(dir, manifest(true), kSeed, out).find("3 folders created, 1 matched, 1 messages"),
            std::string::npos);
  EXPECT_NE(WriteOnce(dir, manifest(false), out, out2).find("0 folders created, 4 matched"), std::string::npos);
  for (const std::string& pst : {out, out2}) {
    SCOPED_TRACE(pst);
    ExpectChecked(pst);
    fs::remove(dir / "look.pst");
    fs::copy_file(pst, dir / "look.pst");
    Store s;
    OrThrow(s.Open(dir / "look.pst"));
    auto searches = [&](Nid parent) {
      std::map<std::string, std::string> found;  // name -> container class
      for (Nid c : OrThrow(s.SearchFolders(parent))) {
        EXPECT_EQ(NidType(c), kNidTypeSearchFolder);
        const PropertyBag& p = *OrThrow(s.FolderProps(c));
        found[Utf16ToUtf8(OrThrow(s.FolderName(c)))] = Utf16ToUtf8(BytesToUtf16(p.at(0x3613).data));
        EXPECT_EQ(Get32(p.at(0x3602).data.data()), 0u);  // no results
      }
      return found;
    };
    Nid searchRoot = 0;
    for (Nid c : OrThrow(s.Children(kNidRootFolder))) {
      if (Utf16ToUtf8(OrThrow(s.FolderName(c))) == "Search Root") searchRoot = c;
    }
    ASSERT_NE(searchRoot, 0u);
    EXPECT_EQ(searches(kNidRootFolder), (std::map<std::string, std::string>{{"Reminders", "Outlook.Reminder"}}));
    EXPECT_EQ(searches(searchRoot), (std::map<std::string, std::string>{{"All Messages", "IPF.Note"}}));
    const Nid reminders = OrThrow(s.SearchFolders(kNidRootFolder)).at(0);
    int inboxes = 0;
    for (Nid c : OrThrow(s.Children(s.MailRoot()))) {
      if (Utf16ToUtf8(OrThrow(s.FolderName(c))) != "Inbox") continue;
      ++inboxes;
      const PropertyBag& p = *OrThrow(s.FolderProps(c));
      ASSERT_TRUE(p.count(0x36D5));
      EXPECT_EQ(p.at(0x36D5).data, MakeEntryId(OrThrow(s.RecordKey()), reminders));
    }
    EXPECT_EQ(inboxes, 1);
    // The root folder names it too, and keeps its own name.
    EXPECT_EQ(OrThrow(s.FolderProps(kNidRootFolder))->at(0x36D5).data, MakeEntryId(OrThrow(s.RecordKey()), reminders));
    EXPECT_EQ(OrThrow(s.FolderName(kNidRootFolder)), u"");
  }
  const std::string x = Export(out2, dir / "x");
  EXPECT_TRUE(fs::is_directory(x + "/Reminders"));
  EXPECT_TRUE(fs::is_directory(x + "/Search Root/All Messages"));
  EXPECT_TRUE(fs::exists(x + "/Top of Personal Folders/Inbox/Message00001/Message.txt"));
  fs::create_directories(dir / "rp");
  const auto read = RunProgram({"readpst", "-j", "0", "-q", "-o", dir / "rp", out2});
  EXPECT_EQ(read.exitCode, 0) << read.output;
}

// The engine walks folders 256 levels deep; the writer takes them all, and
// refuses deeper ones as a bad manifest.
TEST(WriterFidelity, MailTwoHundredFoldersDeepComesBack) {
  TempDir dir;
  auto chain = [](int levels) {
    std::string open, close;
    for (int i = 0; i < levels; ++i) {
      open += "{\"name\":\"" + std::to_string(i % 10) + "\",\"messages\":[";
      if (i + 1 == levels) open += "{\"subject\":\"ganz unten\",\"bodyPlain\":\"tief\"}";
      open += "],\"folders\":[";
      close += "]}";
    }
    return "{\"root\":{\"folders\":[" + open + close + "]}}";
  };
  const std::string out = dir / "o.pst";
  EXPECT_NE(WriteOnce(dir, chain(200), kSeed, out).find("200 folders created"), std::string::npos);
  ExpectChecked(out);
  std::string path = Export(out, dir / "x") + "/Top of Personal Folders";
  for (int i = 0; i < 200; ++i) path += "/" + std::to_string(i % 10);
  EXPECT_EQ(test::ReadAll(path + "/Message00001/Message.txt"), "tief");
  fs::create_directories(dir / "rp");
  auto rp = RunProgram({"readpst", "-j", "0", "-D", "-o", dir / "rp", out});
  EXPECT_EQ(rp.exitCode, 0) << rp.output.substr(0, 500);
  EXPECT_NE(rp.output.find("1 items done"), std::string::npos);

  test::WriteAll(dir / "deep.json", chain(kMaxFolderDepth + 1));
  auto r = RunProgram({kWriter, "--manifest", dir / "deep.json", "--seed", kSeed, "--out", dir / "deep.pst"});
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_NE(r.output.find("nest deeper than 256 levels"), std::string::npos) << r.output;
  test::WriteAll(dir / "limit.json", chain(kMaxFolderDepth));
  EXPECT_EQ(RunProgram({kWriter, "--manifest", dir / "limit.json", "--seed", kSeed, "--out", dir / "limit.pst"}).exitCode,
            0);
}

}  // namespace
}  // namespace pstformat
