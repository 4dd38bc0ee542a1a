// pst_writer and pst_check as real programs: the seed, a large folder tree
// read back by libpff (pffexport) and libpst (readpst), chunked runs that
// match folders already present, and every refused input with its exit code.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "pstformat/ltp/property.h"
#include "pstformat/messaging/store.h"
#include "pstformat/ndb/crc.h"
#include "pstformat/ndb/errors.h"
#include "pstformat/ndb/format.h"
#include "tools/pst_writer/tests/test_util.h"

namespace pstformat {
namespace {

namespace fs = std::filesystem;
using test::RunProgram;
using test::TempDir;

// The program and seed paths come from preprocessor definitions given at build time, so every test
// here runs the built binaries as separate processes and reads their exit code and combined
// output.
const std::string kWriter = PST_WRITER_EXE;
const std::string kCheck = PST_CHECK_EXE;
const std::string kSeed = PST_SEED_FILE;

// A folder tree as the tests describe it: paths ("a/b/c") in creation order.
struct Tree {
  // children holds indices into Tree::nodes in the order Add was called, which is also the order
  // the folders appear in the manifest.
  struct Node {
    std::string name;
    std::vector<size_t> children;
  };
  // Every other member indexes from this entry: Json writes no name for index 0, and Paths and
  // Names never list it.
  std::vector<Node> nodes{{"", {}}};  // node 0 is the mail root
  // parent must be an index already in nodes. Names are not checked for duplicates, so siblings of
  // one name are possible, as the second-chunk test needs.
  size_t Add(size_t parent, const std::string& name) {
    nodes.push_back({name, {}});
    nodes[parent].children.push_back(nodes.size() - 1);
    return nodes.size() - 1;
  }
  // Builds the manifest's folder object depth-first. Root {a:{b}} gives
  // {"messages":[],"folders":[{"name":"a","messages":[],"folders":[{"name":"b","messages":[],"folders":[]}]}]}.
  // Names are pasted in without escaping, and every name these tests use has no quote or
  // backslash.
  std::string Json(size_t n = 0) const {
    std::string s =
        n ? "{\"name\":\"" + nodes[n].name + "\",\"messages\":[],\"folders\":[" : "{\"messages\":[],\"folders\":[";
    for (size_t i = 0; i < nodes[n].children.size(); ++i) s += (i ? "," : "") + Json(nodes[n].children[i]);
    return s + "]}";
  }
  std::string Manifest() const { return "{\"compatibilityMode\":\"Outlook2010RTM\",\"root\":" + Json() + "}"; }
  // Joins names with "/" while walking depth-first. Because the result is a set, repeated sibling
  // names collapse into one path. For Archiv/2023, all paths give {"Archiv","Archiv/2023"}, and
  // nonLeafOnly gives {"Archiv"}.
  void Paths(size_t n, const std::string& prefix, std::set<std::string>& out, bool nonLeafOnly) const {
    for (size_t c : nodes[n].children) {
      std::string p = prefix.empty() ? nodes[c].name : prefix + "/" + nodes[c].name;
      if (!nonLeafOnly || !nodes[c].children.empty()) out.insert(p);
      Paths(c, p, out, nonLeafOnly);
    }
  }
  // Keeps duplicates, like readpst's list of processed folders, which names each folder once
  // however many share its name.
  std::multiset<std::string> Names() const {
    std::multiset<std::string> s;
    for (size_t i = 1; i < nodes.size(); ++i) s.insert(nodes[i].name);
    return s;
  }
};

// 1,000 folders, one chain 20 deep, the rest spread over the levels, with
// Chinese, Japanese, German and emoji names unique among siblings.
Tree BigTree() {
  // Each name is a stem plus the node's own index, so no two of the 1000 names are equal, not only
  // among siblings.
  const char* stems[] = {"收件箱",      "已发送邮件",         "受信トレイ",           "送信済みアイテム",
                         "Posteingang", "Gelöschte Elemente", "Entwürfe für Übersee", "Straße",
                         "📁 Ordner",    "😀 Freude",           "Projekte 🚀",           "日本語フォルダ"};
  Tree t;
  // Holds the folders that may still receive children, each with its depth. It starts with the
  // mail root at depth 0.
  std::vector<std::pair<size_t, int>> open{{0, 0}};  // node, depth
  size_t parent = 0;
  // The chain puts folder d directly under folder d-1, so nodes 1 to 20 form one path.
  for (int d = 1; d <= 20; ++d) {
    parent = t.Add(parent, std::string(stems[d % 12]) + " " + std::to_string(d));
    open.push_back({parent, d});
  }
  // A fixed seed gives the same tree on every run, so failures repeat. The low 8 bits of the
  // generator are dropped before picking a parent.
  uint32_t rnd = 12345;
  // After the chain, nodes.size() is 21, so i runs from 20 to 999 and adds 980 folders, 1000 in
  // all.
  for (size_t i = t.nodes.size() - 1; i < 1000; ++i) {
    rnd = rnd * 1103515245u + 12345u;
    auto [p, depth] = open[(rnd >> 8) % open.size()];
    size_t n = t.Add(p, std::string(stems[i % 12]) + " " + std::to_string(i));
    // A new folder is offered as a parent later only while its depth stays below 20.
    if (depth + 1 < 20) open.push_back({n, depth + 1});
  }
  return t;
}

// libpff 20180714 turns a UTF-16 surrogate pair into the wrong character, so
// characters beyond the basic plane are compared as one placeholder.
std::string FoldAstral(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // A lead byte of 0xF0 or more starts a four-byte UTF-8 sequence. For example, "😀 Freude"
    // becomes "? Freude". The bounds test stops a cut-off sequence at the end from skipping past
    // the string; those bytes are copied unchanged.
    if (c >= 0xF0 && i + 4 <= s.size()) {
      out += '?';
      i += 4;
    } else {
      out += s[i++];
    }
  }
  return out;
}

// Both sides of a comparison are folded, so names that differ only in such characters would merge
// into one entry.
std::set<std::string> Fold(const std::set<std::string>& in) {
  std::set<std::string> out;
  for (const auto& s : in) out.insert(FoldAstral(s));
  return out;
}

// Folder paths below the mail root as pffexport writes them.
std::set<std::string> PffexportTree(const std::string& pst, const TempDir& dir) {
  // pffexport writes under target + ".export", so a second export into the same TempDir needs that
  // folder removed first.
  std::string target = dir / "pff";
  auto r = RunProgram({"pffexport", "-q", "-t", target, pst});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  std::set<std::string> out;
  // Paths are taken relative to this folder, so they have the same "a/b" form as Tree::Paths.
  fs::path top = fs::path(target + ".export") / "Top of Personal Folders";
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory()) out.insert(fs::relative(it->path(), top).string());
  }
  // The seed already holds this folder and the Tree never describes it.
  out.erase("Deleted Items");
  return out;
}

struct ReadpstView {
  std::multiset<std::string> names;  // every folder it processed
  std::set<std::string> nonLeaf;     // folders with sub-folders, as directories
};

ReadpstView Readpst(const std::string& pst, const TempDir& dir) {
  std::string target = dir / "readpst";
  fs::create_directories(target);
  // One process: readpst's parallel jobs lose progress lines now and then.
  auto r = RunProgram({"readpst", "-j", "0", "-D", "-r", "-o", target, pst});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  ReadpstView v;
  const std::string marker = "Processing Folder \"";
  // Each "Processing Folder \"name\"" line gives one name, which ends at the closing quote before
  // a newline. If no such quote follows, find returns npos and the rest of the output is taken.
  for (size_t at = r.output.find(marker); at != std::string::npos; at = r.output.find(marker, at + 1)) {
    size_t from = at + marker.size();
    v.names.insert(r.output.substr(from, r.output.find("\"\n", from) - from));
  }
  // With no sub-folders anywhere, readpst may create no such folder, and nonLeaf is then left
  // empty.
  fs::path top = fs::path(target) / "Personal Folders";
  if (fs::exists(top)) {
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_directory()) v.nonLeaf.insert(fs::relative(it->path(), top).string());
    }
  }
  return v;
}

// Compares two sets and names a few differences instead of printing both.
template <typename Set>
void ExpectSame(const Set& got, const Set& want, const std::string& what) {
  // set_difference needs both ranges sorted by the same order, which std::set and std::multiset
  // both keep. For multisets, counts matter, so one lost duplicate shows up as missing.
  std::vector<std::string> missing, extra;
  std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(missing));
  std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
  EXPECT_TRUE(missing.empty() && extra.empty())
      << what << ": " << missing.size() << " missing (first: " << (missing.empty() ? "" : missing[0]) << "), "
      << extra.size() << " unexpected (first: " << (extra.empty() ? "" : extra[0]) << ")";
}

void ExpectCheckPasses(const std::string& pst) {
  auto r = RunProgram({kCheck, pst});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // rfind with position 0 only matches at the start, so this checks that the output begins with
  // "OK:".
  EXPECT_EQ(r.output.rfind("OK:", 0), 0u) << r.output;
}

TEST(SeedProgram, TheBuiltSeedIsAnEmptyUnicodeStoreEveryReaderOpens) {
  TempDir dir;
  ExpectCheckPasses(kSeed);
  auto info = RunProgram({"pffinfo", kSeed});
  EXPECT_EQ(info.exitCode, 0) << info.output;
  // The test takes pffinfo's "64-bit" mark as the sign of a Unicode store.
  EXPECT_NE(info.output.find("64-bit"), std::string::npos);
  EXPECT_TRUE(PffexportTree(kSeed, dir).empty());
  // readpst lists the seed's one folder. pffexport's listing is empty because PffexportTree drops
  // that folder.
  EXPECT_EQ(Readpst(kSeed, dir).names, std::multiset<std::string>{"Deleted Items"});
  // A second seed is a fresh store of its own.
  std::string other = dir / "seed2.pst";
  auto r = RunProgram({kWriter, "--create-seed", other});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  ExpectCheckPasses(other);
  // Same path as the previous run, which now exists, so the exit code is 2.
  EXPECT_EQ(RunProgram({kWriter, "--create-seed", other}).exitCode, 2);  // never overwrites
}

TEST(WriterProgram, AThousandFoldersTwentyDeepReadBackExactly) {
  TempDir dir;
  Tree tree = BigTree();
  std::string manifest = dir / "manifest.json";
  test::WriteAll(manifest, tree.Manifest());
  std::string seedCopy = dir / "seed.pst";
  // The writer reads a copy, so its hash can show that the seed file is not changed.
  fs::copy_file(kSeed, seedCopy);
  std::string seedHash = test::Sha256(seedCopy);
  std::string out = dir / "out.pst";
  auto r = RunProgram({kWriter, "--manifest", manifest, "--seed", seedCopy, "--out", out});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("1000 folders created, 0 matched"), std::string::npos) << r.output;
  EXPECT_EQ(test::Sha256(seedCopy), seedHash);
  ExpectCheckPasses(out);

  std::set<std::string> expected;
  tree.Paths(0, "", expected, false);
  // Proves the paths are all distinct, which only holds because every name carries its index.
  ASSERT_EQ(expected.size(), 1000u);
  ExpectSame(Fold(PffexportTree(out, dir)), Fold(expected), "pffexport folders");
  ReadpstView rp = Readpst(out, dir);
  std::multiset<std::string> names = tree.Names();
  names.insert("Deleted Items");
  ExpectSame(rp.names, names, "readpst folder names");
  std::set<std::string> nonLeaf;
  tree.Paths(0, "", nonLeaf, true);
  ExpectSame(rp.nonLeaf, nonLeaf, "readpst folders with sub-folders");

  // The next chunk repeats the whole tree and adds 50 folders at every depth:
  // only those 50 are created, under the folders already there.
  Tree more = tree;
  // The parent is (i*97) modulo a size that grows by one each step: i=0 picks the root, and i=1
  // picks 97 of 1002. Every "Nachtrag" name is new, so all 50 are created and all 1000 earlier
  // folders match.
  for (size_t i = 0; i < 50; ++i) more.Add((i * 97) % more.nodes.size(), "Nachtrag " + std::to_string(i));
  test::WriteAll(manifest, more.Manifest());
  std::string outHash = test::Sha256(out);
  std::string out2 = dir / "out2.pst";
  auto r2 = RunProgram({kWriter, "--manifest", manifest, "--seed", out, "--out", out2});
  ASSERT_EQ(r2.exitCode, 0) << r2.output;
  EXPECT_NE(r2.output.find("50 folders created, 1000 matched"), std::string::npos) << r2.output;
  // The earlier output served as the seed and must come through unchanged.
  EXPECT_EQ(test::Sha256(out), outHash);
  ExpectCheckPasses(out2);
  std::set<std::string> expected2;
  more.Paths(0, "", expected2, false);
  // Removes the first export so the listing holds only out2's folders.
  fs::remove_all(dir / "pff.export");
  ExpectSame(Fold(PffexportTree(out2, dir)), Fold(expected2), "pffexport folders after the second chunk");
}

TEST(WriterProgram, ASecondChunkAddsOnlyTheMissingFolders) {
  TempDir dir;
  Tree first;
  size_t a = first.Add(0, "Archiv");
  first.Add(a, "2023");
  first.Add(0, "Dup");
  first.Add(0, "Dup");
  Tree second;  // repeats the first tree, adds one sibling, one child and a third "Dup"
  size_t a2 = second.Add(0, "Archiv");
  second.Add(a2, "2023");
  second.Add(a2, "2024 – neu");
  second.Add(0, "Dup");
  size_t d2 = second.Add(0, "Dup");
  second.Add(d2, "unter dem zweiten");
  second.Add(0, "Dup");
  test::WriteAll(dir / "m1.json", first.Manifest());
  test::WriteAll(dir / "m2.json", second.Manifest());
  auto r1 = RunProgram({kWriter, "--manifest", dir / "m1.json", "--seed", kSeed, "--out", dir / "o1.pst"});
  ASSERT_EQ(r1.exitCode, 0) << r1.output;
  std::string hash1 = test::Sha256(dir / "o1.pst");
  auto r2 = RunProgram({kWriter, "--manifest", dir / "m2.json", "--seed", dir / "o1.pst", "--out", dir / "o2.pst"});
  ASSERT_EQ(r2.exitCode, 0) << r2.output;
  // The 3 created are "2024 – neu", "unter dem zweiten" and the third "Dup". The 4 matched are
  // Archiv, 2023 and the two earlier "Dup" folders.
  EXPECT_NE(r2.output.find("3 folders created, 4 matched"), std::string::npos) << r2.output;
  EXPECT_EQ(test::Sha256(dir / "o1.pst"), hash1);
  ExpectCheckPasses(dir / "o2.pst");
  // The second "Dup" got the child: siblings of one name match in order.
  Store s;
  // The library opens a copy, leaving o2.pst byte for byte as the writer produced it for the next
  // run.
  fs::copy_file(dir / "o2.pst", dir / "look.pst");
  OrThrow(s.Open(dir / "look.pst"));
  std::vector<std::string> names;
  std::vector<size_t> childCounts;
  for (Nid c : OrThrow(s.Children(s.MailRoot()))) {
    names.push_back(Utf16ToUtf8(OrThrow(s.FolderName(c))));
    childCounts.push_back(OrThrow(s.Children(c)).size());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Deleted Items", "Archiv", "Dup", "Dup", "Dup"}));
  // Archiv holds 2023 and "2024 – neu". Only the second "Dup" got "unter dem zweiten".
  EXPECT_EQ(childCounts, (std::vector<size_t>{0, 2, 0, 1, 0}));
  // Running the same chunk again changes no folder.
  auto r3 = RunProgram({kWriter, "--manifest", dir / "m2.json", "--seed", dir / "o2.pst", "--out", dir / "o3.pst"});
  // Every folder of m2.json is already present, so all 7 match.
  EXPECT_NE(r3.output.find("0 folders created, 7 matched"), std::string::npos) << r3.output;
  // pffexport gives later siblings of a repeated name directories of their own.
  EXPECT_EQ(PffexportTree(dir / "o3.pst", dir).size(), second.nodes.size() - 1);
}

TEST(WriterProgram, RefusesBadInputWithItsExitCodeAndLeavesNothing) {
  TempDir dir;
  const std::string good = "{\"root\":{\"messages\":[],\"folders\":[{\"name\":\"x\",\"messages\":[],\"folders\":[]}]}}";
  test::WriteAll(dir / "good.json", good);
  test::WriteAll(dir / "notjson.json", "{\"root\":");
  test::WriteAll(dir / "wrongtype.json", "{\"root\":{\"folders\":[{\"name\":[]}]}}");
  test::WriteAll(dir / "longname.json", "{\"root\":{\"folders\":[{\"name\":\"" + std::string(10000, 'L') + "\"}]}}");
  test::WriteAll(dir / "notpst.pst", std::string(300000, 'x'));
  test::WriteAll(dir / "afile", "x");
  fs::copy_file(kSeed, dir / "seed.pst");
  const std::string seed = dir / "seed.pst";
  {
    // A seed whose allocation maps are marked invalid, checksums intact.
    std::string bytes = test::ReadAll(seed);
    auto* p = reinterpret_cast<uint8_t*>(bytes.data());
    // One header byte is cleared and both header CRCs are recomputed, so the store gets past its
    // checksum checks and is refused only for its allocation maps.
    p[kHdrRoot + 68] = 0;
    Put32(p + kHdrCrcPartial, Crc32(p + 8, 471));
    Put32(p + kHdrCrcFull, Crc32(p + 8, 516));
    test::WriteAll(dir / "invalidmaps.pst", bytes);
  }
  // A message whose attachment file is missing: the manifest's fault, told
  // before a bad seed's, as a check of the whole manifest first tells it.
  test::WriteAll(dir / "noattachment.json", "{\"root\":{\"messages\":[{\"subject\":\"s\",\"attachments\":[{\"path\":\"" +
                                                (dir / "none.bin") + "\",\"name\":\"n\"}]}]}}");
  // In this table, exit code 1 covers files that cannot be opened or created, 2 covers usage and
  // manifest errors, and 3 covers refused seeds. message is a substring the output must contain.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int code;
    std::string message;
  } cases[] = {
      {"attachment missing and seed not a PST",
       {"--manifest", dir / "noattachment.json", "--seed", dir / "notpst.pst", "--out", dir / "o.pst"},
       1,
       "IOException: cannot open attachment file"},
      {"manifest not JSON",
       {"--manifest", dir / "notjson.json", "--seed", seed, "--out", dir / "o.pst"},
       2,
       "not valid JSON"},
      {"member of the wrong type",
       {"--manifest", dir / "wrongtype.json", "--seed", seed, "--out", dir / "o.pst"},
       2,
       "'root.folders[0].name' at byte 28: expected a string"},
      {"name of 10,000 characters",
       {"--manifest", dir / "longname.json", "--seed", seed, "--out", dir / "o.pst"},
       2,
       "folder name of 10000 characters"},
      {"manifest missing",
       {"--manifest", dir / "none.json", "--seed", seed, "--out", dir / "o.pst"},
       1,
       "IOException: cannot open manifest"},
      {"seed not a PST",
       {"--manifest", dir / "good.json", "--seed", dir / "notpst.pst", "--out", dir / "o.pst"},
       3,
       "not a PST file"},
      {"seed ANSI",
       {"--manifest", dir / "good.json", "--seed", test::Fixture("pstsdk__sample2.pst"), "--out", dir / "o.pst"},
       3,
       "ANSI"},
      {"seed damaged",
       {"--manifest", dir / "good.json", "--seed",
        test::Fixture("aspose__AddingBulkMessagesWithImprovedPerformance.pst"), "--out", dir / "o.pst"},
       3,
       "header partial CRC mismatch"},
      {"seed truncated",
       {"--manifest", dir / "good.json", "--seed", test::Fixture("pstreader__truncated-in-header.bin"), "--out",
        dir / "o.pst"},
       3,
       "shorter than a PST header"},
      {"seed an OST",
       {"--manifest", dir / "good.json", "--seed", test::Fixture("aspose__SampleOstFile.ost"), "--out", dir / "o.pst"},
       3,
       "offline store (OST)"},
      {"seed with invalid allocation maps",
       {"--manifest", dir / "good.json", "--seed", dir / "invalidmaps.pst", "--out", dir / "o.pst"},
       3,
       "allocation maps are marked invalid"},
      {"seed missing",
       {"--manifest", dir / "good.json", "--seed", dir / "none.pst", "--out", dir / "o.pst"},
       1,
       "IOException: cannot open"},
      {"output folder missing",
       {"--manifest", dir / "good.json", "--seed", seed, "--out", dir / "no/such/o.pst"},
       1,
       "IOException: cannot create"},
      {"output folder is a file",
       {"--manifest", dir / "good.json", "--seed", seed, "--out", dir / "afile/o.pst"},
       1,
       "IOException: cannot create"},
      {"output is the seed", {"--manifest", dir / "good.json", "--seed", seed, "--out", seed}, 2, "already exists"},
      {"arguments out of order", {"--seed", seed, "--manifest", dir / "good.json", "--out", dir / "o.pst"}, 2, "usage"},
      {"no arguments", {}, 2, "usage"},
  };
  // Every case must also leave the seed's hash unchanged, create no o.pst, and leave no ".tmp-"
  // file in dir.
  const std::string seedHash = test::Sha256(seed);
  for (const auto& c : cases) {
    std::vector<std::string> argv{kWriter};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = RunProgram(argv);
    EXPECT_EQ(r.exitCode, c.code) << c.name << ": " << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.name << ": " << r.output;
    EXPECT_FALSE(test::FileExists(dir / "o.pst")) << c.name;
    // Any entry whose name contains ".tmp-" counts as leftover work of a refused run.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
          << c.name << ": left " << entry.path();
    }
    EXPECT_EQ(test::Sha256(seed), seedHash) << c.name;
  }
  // Invalid UTF-8 in a name is repaired, with a warning naming the member.
  test::WriteAll(dir / "badutf8.json", "{\"root\":{\"folders\":[{\"name\":\"ab\xC3(\"}]}}");
  auto r = RunProgram({kWriter, "--manifest", dir / "badutf8.json", "--seed", seed, "--out", dir / "u.pst"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("warning: manifest: member 'root.folders[0].name'"), std::string::npos) << r.output;
  // The stray 0xC3 byte becomes U+FFFD (bytes EF BF BD), and the "(" after it is kept.
  EXPECT_EQ(PffexportTree(dir / "u.pst", dir), (std::set<std::string>{"ab\xEF\xBF\xBD("}));
  // A message's repair is told before a failed run's error too.
  test::WriteAll(dir / "badsubject.json", "{\"root\":{\"messages\":[{\"subject\":\"ab\xC3(\"}]}}");
  // The seed is refused with exit code 3, yet the warning must come first in the output. If the
  // warning were absent, find would return npos and EXPECT_LT would fail.
  r = RunProgram({kWriter, "--manifest", dir / "badsubject.json", "--seed", dir / "notpst.pst", "--out", dir / "v.pst"});
  EXPECT_EQ(r.exitCode, 3) << r.output;
  EXPECT_LT(r.output.find("warning: manifest: member 'root.messages[0].subject'"), r.output.find("not a PST file"))
      << r.output;
}

}  // namespace
}  // namespace pstformat
