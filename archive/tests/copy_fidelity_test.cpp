// A cleaned archive loses nothing but the removed duplicates: the copy our
// writer makes is read back with libpff and compared with the source item
// by item and property by property. libpff reads in this process where an
// archive is large (pffexport's writing of every item and its values was
// those tests' cost); the generated archives, and one test of that reading
// itself, keep pffexport.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archive/dedup_keys.h"
#include "archive/pstwrite/conversion.h"
#include "archive/pstwrite/pst_writer_launcher.h"
#include "pstformat/manifest_names.h"
#include "archive/message_collection.h"
#include "archive/pst_export.h"
#include "archive/removed_messages.h"
#include "archive/pstwrite/item_props.h"
#include "archive/source/engine_source.h"
#include "archive/source/libpff_source.h"
#include "archive/tests/pff_export_compare.h"
#include "archive/tests/source_tree.h"
#include "archive/tests/test_support_archive.h"
#include "enginecore/engine_folders.h"
#include "platform/process.h"
#include "platform/tests/test_support.h"
#include "platform/text.h"
#include "pstformat/ndb/ndb_reader.h"
#include "tools/pst_writer/gen/archive_gen.h"
#include "tools/pst_writer/gen/shared_archives.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using testing::CompareOptions;
using testing::PffItem;
using testing::PffTree;

const std::string kFixtures = TOVRIN_FIXTURE_DIR;

std::wstring W(const std::string& s) { return platform::Utf8ToWide(s); }

// The properties a copy may hold with other values, or not at all: they
// name the source file's own structure or count what its tables list.
CompareOptions Options(bool ansiSource) {
  CompareOptions o;
  o.ansiSource = ansiSource;
  o.exempt = {
      {0x0FF6, "an item's instance key: the node it is in the source's table"},
      {0x0FF9, "a record key: names the source's store"},
      {0x0FFF, "an entry id: names the source's store and node"},
      {0x0E08, "the message size: how much room the source's storage took"},
      {0x0E09, "the parent's entry id in the source"},
      {0x0E0A, "the sent-mail folder's entry id in the source"},
      {0x0E0F, "whether the source's message has attachments open"},
      {0x0E34, "replicas of the source's mailbox"},
      {0x3602, "the number of items the copy's contents table lists (counted in the copy)"},
      {0x3603, "the number of unread items among them"},
      {0x3617, "the number of associated items the copy's table lists"},
      {0x360A, "whether the copy's hierarchy table has rows"},
      {0x3701, "the attachment's data as an object: names a node of the source"},
      {0x36D0, "the calendar's entry id: names a folder of the file (the copy's own)"},
      {0x36D1, "the contacts folder's entry id: likewise"},
      {0x36D2, "the journal's entry id: likewise"},
      {0x36D3, "the notes folder's entry id: likewise"},
      {0x36D4, "the tasks folder's entry id: likewise"},
      {0x36D5, "the reminders folder's entry id: likewise"},
      {0x36D6, "the offline reminders folder's entry id: likewise, gone where that folder is not copied"},
      {0x36D7, "the drafts folder's entry id: likewise"},
      {0x36D8, "the additional special folders' entry ids: likewise"},
      {0x36D9, "the extended folder flags: hold the search folder's entry id of the file"},
      {0x36E4, "the free/busy entry ids: name folders of the file"},
      {0x67F1, "the node a search-folder row stands for in the source"},
      {0x67F2, "a row's identifier in a table of the source"},
      {0x67F3, "a row's version in a table of the source"},
  };
  // Has-attachments and associated: follow what the copy's tables hold.
  o.ownBits[0x0E07] = 0x10 | 0x40;
  return o;
}

std::string Lines(const std::vector<std::string>& differences) {
  std::ostringstream out;
  for (size_t i = 0; i < differences.size() && i < 60; ++i) out << "\n  " << differences[i];
  if (differences.size() > 60) out << "\n  ... and " << differences.size() - 60 << " more";
  return out.str();
}

// The copy's mail root among its top folders: the source's mail root keeps
// its name; a generated archive's is the seed's.
std::string CopyMailRoot(const std::vector<std::string>& copyTops, const std::string& sourceMailRoot) {
  const std::string name = fs::path(sourceMailRoot).filename().string();
  if (!name.empty() && std::find(copyTops.begin(), copyTops.end(), name) != copyTops.end()) return name;
  std::string tops;
  for (const std::string& top : copyTops) {
    if (top.rfind("Top of ", 0) == 0) return top;
    tops += " '" + top + "'";
  }
  throw std::runtime_error("no mail root among" + tops);
}

// The top folders of pffexport's export.
std::vector<std::string> ExportedTopNames(const std::string& exportDir) {
  std::vector<std::string> tops;
  for (const auto& e : fs::directory_iterator(exportDir)) tops.push_back(e.path().filename().string());
  return tops;
}

// Who reads an archive back for a comparison.
enum class Reader { kPffexport, kLibpffHere };

class CopyFidelity : public ::testing::Test {
 protected:
  void SetUp() override {
    const testing::BuiltWriter built = testing::FindBuiltWriter();
    if (!built.found()) GTEST_SKIP() << testing::kWriterNotBuilt;
    writer_ = built.writer;
    seed_ = built.seed;
  }

  void Write(const std::string& source, const std::string& out, const MessageSkipFilter* filter) {
    fs::remove(out);
    ASSERT_TRUE(ConvertOstToPst(W(source).c_str(), W(out).c_str(), writer_.c_str(), seed_.c_str(), 0, true, filter))
        << source << ": " << GetLastEngineError();
  }

  // `copy`: the archive was written by our writer from a source whose mail
  // root is `mailRoot` (empty: the source too).
  PffTree Export(const std::string& archive, const std::string& mailRoot, bool copy,
                 Reader reader = Reader::kPffexport) {
    const bool ownRoot = copy || mailRoot.empty();
    if (reader == Reader::kLibpffHere) {
      std::string error;
      const ArchiveSourcePtr source = OpenLibpffSource(archive, error);
      if (source == nullptr) throw std::runtime_error("libpff cannot open " + archive + ": " + error);
      return testing::ReadSourceTree(*source, ownRoot ? CopyMailRoot(testing::TopFolderNames(*source), mailRoot)
                                                      : mailRoot);
    }
    const std::string work = dir_ / ("pff" + std::to_string(++exports_));
    const std::string exported = testing::RunPffexport(archive, work);
    return testing::ReadPffExport(exported, ownRoot ? CopyMailRoot(ExportedTopNames(exported), mailRoot) : mailRoot);
  }

  // The source and its no-filter copy hold the same items and properties.
  void ExpectWholeCopy(const std::string& source, const std::string& mailRoot, bool ansi,
                       Reader reader = Reader::kPffexport) {
    const std::string copy = dir_ / "copy.pst";
    Write(source, copy, nullptr);
    if (HasFatalFailure()) return;
    const PffTree want = Export(source, mailRoot, false, reader);
    const PffTree have = Export(copy, mailRoot, true, reader);
    const std::vector<std::string> differences = testing::CompareCopy(want, have, Options(ansi));
    EXPECT_TRUE(differences.empty()) << differences.size() << " differences:" << Lines(differences);
  }

  // Builds `pst` with our writer from a source of one message, `subject`
  // in a folder "Post", whose properties are `props` (the manifest's
  // members, JSON); the writer's error, "" when built.
  std::string BuildOneMessage(const std::string& pst, const std::string& subject, const std::string& props) {
    const std::string manifest = pst + ".json";
    testsupport::WriteFileBytes(manifest, "{\"root\":{\"folders\":[{\"name\":\"Post\",\"messages\":[{\"subject\":\"" +
                                              subject + "\",\"props\":[" + props + "]}]}]}}");
    return pstformat::gen::BuildWithWriter(platform::WideToUtf8(writer_), platform::WideToUtf8(seed_), {manifest}, pst);
  }

  testing::TmpdirFolder dir_{"copy-fidelity"};
  std::wstring writer_;
  std::wstring seed_;
  int exports_ = 0;
};

TEST_F(CopyFidelity, EveryReadableFixtureIsCopiedWhole) {
  struct Case {
    const char* name;
    const char* mailRoot;  // as pffexport names the source's IPM subtree
    bool ansi;
  };
  const Case cases[] = {
      {"libyal-testdata__outlook.pst", "Top of Personal Folders", false},
      {"ruby-msg__200_recipients.pst", "Outlook データ ファイルのトップ", false},
      {"ruby-msg__attachAndInline.pst", "Outlook データ ファイルのトップ", false},
      {"ruby-msg__msgInMsg.pst", "Outlook データ ファイルのトップ", false},
      {"pstsdk__sample1.pst", "Top of Outlook data file", false},
      {"pstsdk__sample2.pst", "Top of Outlook data file", true},
      {"pstsdk__submessage.pst", "Top of Outlook data file", false},
      {"pstsdk__test_ansi.pst", "Top of Personal Folders", true},
      {"pstsdk__test_unicode.pst", "Top of Personal Folders", false},
      {"java-libpst__dist-list.pst", "Top of Personal Folders", false},
      {"java-libpst__passworded.pst", "Top of Personal Folders", false},
      {"go-pst__32-bit.pst", "Top of Personal Folders", true},
      {"tika__testPST_variousBodyTypes.pst", "Top of Outlook data file", false},
      {"tika__testPST_2014.pst", "Début du fichier de données Outlook", false},
      {"aspose__SampleOstFile.ost", "Root - Mailbox/IPM_SUBTREE", false},
      {"aspose__Chunks_Test_part1.pst", "Top of Personal Folders", false},
      {"aspose__PersonalStorageFile1.pst", "Top of Personal Folders", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectWholeCopy(kFixtures + "/" + c.name, c.mailRoot, c.ansi, Reader::kLibpffHere);
  }
  // An archive of folders alone has nothing to copy, and says so.
  const std::string empty = kFixtures + "/outlook-pst-rs__Empty.pst";
  EXPECT_FALSE(ConvertOstToPst(W(empty).c_str(), W(dir_ / "empty.pst").c_str(), writer_.c_str(), seed_.c_str(), 0,
                               true, nullptr));
  EXPECT_STREQ(GetLastEngineError(), kConvertNothingToWrite);
}

// Generated archives, as the engine described mail before (no raw
// properties) and with raw properties and items of every class.
TEST_F(CopyFidelity, GeneratedArchivesAreCopiedWhole) {
  for (const double rawShare : {0.0, 0.6}) {
    SCOPED_TRACE(rawShare);
    pstformat::gen::GenOptions gen;
    gen.seed = 7;
    gen.messages = 300;
    gen.attachmentSize = 3000;
    gen.chunk = 120;
    gen.rawShare = rawShare;
    const std::string genDir = dir_ / ("gen" + std::to_string(static_cast<int>(rawShare * 10)));
    fs::create_directories(genDir);
    const pstformat::gen::GenResult made = pstformat::gen::GenerateArchive(gen, genDir);
    const std::string source = genDir + "/source.pst";
    ASSERT_EQ(
        pstformat::gen::BuildWithWriter(platform::WideToUtf8(writer_), platform::WideToUtf8(seed_), made.manifests, source),
        "");
    // The archive of raw properties and every class is the one copy that
    // pffexport reads back; the other is read here.
    ExpectWholeCopy(source, "", false, rawShare > 0 ? Reader::kPffexport : Reader::kLibpffHere);
  }
}

// pffexport's tree with its places named as the reading here names them:
// an attached item by its place ("Attachment00001/Item00001"), not its class.
PffTree WithPlaceNames(PffTree tree) {
  static const std::regex kAttached("(Attachment[0-9]{5})/[A-Za-z]+[0-9]{5}");
  for (auto& [path, folder] : tree) {
    for (PffItem& item : folder.items) {
      std::map<std::string, testing::PffProps> renamed;
      for (auto& [place, props] : item.objects) {
        renamed[std::regex_replace(place, kAttached, "$1/Item00001")] = std::move(props);
      }
      item.objects = std::move(renamed);
      std::map<std::string, std::set<uint32_t>> columns;
      for (auto& [place, set] : item.attachmentColumns) {
        columns[std::regex_replace(place, kAttached, "$1/Item00001")] = std::move(set);
      }
      item.attachmentColumns = std::move(columns);
    }
  }
  return tree;
}

// The reading in this process against pffexport's, on archives with every
// kind of item, recipient, attachment and attached message, ANSI and
// offline ones among them: the same folders with at least as many items
// (pffexport leaves out an item it fails to export whole), and every value
// pffexport lists the same here (which lists more: an attachment's own
// values, where pffexport lists its row of the attachments table).
TEST_F(CopyFidelity, TheReadingHereListsWhatPffexportLists) {
  pstformat::gen::GenOptions gen;
  gen.seed = 5;
  gen.messages = 120;
  gen.attachmentSize = 3000;
  gen.rawShare = 0.6;
  fs::create_directories(dir_ / "gen");
  const pstformat::gen::GenResult made = pstformat::gen::GenerateArchive(gen, dir_ / "gen");
  const std::string generated = dir_ / "gen/source.pst";
  ASSERT_EQ(
      pstformat::gen::BuildWithWriter(platform::WideToUtf8(writer_), platform::WideToUtf8(seed_), made.manifests, generated),
      "");
  struct Case {
    std::string archive;
    const char* mailRoot;  // empty: a generated archive's
  };
  const Case cases[] = {
      {kFixtures + "/ruby-msg__attachAndInline.pst", "Outlook データ ファイルのトップ"},
      {kFixtures + "/ruby-msg__msgInMsg.pst", "Outlook データ ファイルのトップ"},
      {kFixtures + "/java-libpst__dist-list.pst", "Top of Personal Folders"},
      {kFixtures + "/pstsdk__test_ansi.pst", "Top of Personal Folders"},
      {kFixtures + "/aspose__SampleOstFile.ost", "Root - Mailbox/IPM_SUBTREE"},
      {generated, ""},
  };
  CompareOptions options;
  options.exempt = {{0x67F2, "a row's identifier in the attachments table, not the attachment's"},
                    {0x67F3, "a row's version in the attachments table, not the attachment's"},
                    {0x370B, "the rendering position, which the table holds also for an attachment without one"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    const PffTree pff = WithPlaceNames(Export(c.archive, c.mailRoot, false));
    const PffTree here = Export(c.archive, c.mailRoot, false, Reader::kLibpffHere);
    std::vector<std::string> folders, hereFolders;
    for (const auto& [path, folder] : pff) folders.push_back(path);
    for (const auto& [path, folder] : here) hereFolders.push_back(path);
    EXPECT_EQ(hereFolders, folders);
    for (const auto& [path, folder] : pff) {
      if (here.contains(path)) {
        EXPECT_GE(here.at(path).items.size(), folder.items.size()) << path;
      }
    }
    const std::vector<std::string> differences = testing::CompareCopy(pff, here, options);
    EXPECT_TRUE(differences.empty()) << differences.size() << " differences:" << Lines(differences);
  }
}

// What `pst_check --dump` lists of a file, by node id: each node's parent
// and its properties as text, "0xTAG" -> value.
struct DumpedNode {
  uint32_t parent = 0;
  std::map<std::string, std::string> props;

  // The value of `tag`, "" when the node lacks it.
  std::string Prop(const std::string& tag) const {
    const auto found = props.find(tag);
    return found == props.end() ? "" : found->second;
  }
};
using Dump = std::map<uint32_t, DumpedNode>;

constexpr char kNameTag[] = "0x3001001f";
constexpr char kContainerClassTag[] = "0x3613001f";
constexpr uint32_t kRootFolder = 0x122;

Dump DumpedNodes(const std::string& pst) {
  const std::string checker = platform::WideToUtf8(GetExeFolder()) + "/../bin/pst_check";
  const platform::ProcessResult dump = platform::RunProcess({checker, pst, "--dump"});
  Dump nodes;
  std::istringstream lines(dump.output);
  DumpedNode* node = nullptr;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("node 0x", 0) == 0) {
      node = &nodes[static_cast<uint32_t>(std::stoul(line.substr(7), nullptr, 16))];
      const size_t parent = line.find(" parent 0x");
      if (parent != std::string::npos) node->parent = static_cast<uint32_t>(std::stoul(line.substr(parent + 10), nullptr, 16));
    } else if (node != nullptr && line.rfind("  0x", 0) == 0 && line.find(" = ") != std::string::npos) {
      const size_t eq = line.find(" = ");
      node->props[line.substr(2, eq - 2)] = line.substr(eq + 3);
    }
  }
  return nodes;
}

// The name of the folder an entry id of the store names ("" when none), as
// the dump shows it: "[24]" and the id's hex digits, the node id last.
std::string FolderNamed(const Dump& nodes, const std::string& entryId) {
  if (entryId.size() != 4 + 48) return "";
  uint32_t nid = 0;
  for (int i = 3; i >= 0; --i) {
    nid = nid << 8 | static_cast<uint32_t>(std::stoul(entryId.substr(44 + 2 * i, 2), nullptr, 16));
  }
  const auto node = nodes.find(nid);
  return node == nodes.end() ? "" : node->second.Prop(kNameTag);
}

// The normal folders directly below the store's root folder, each by name
// with its container class ("" when it has none).
std::map<std::string, std::string> TopFolderClasses(const Dump& nodes) {
  std::map<std::string, std::string> out;
  for (const auto& [nid, node] : nodes) {
    constexpr uint32_t kNormalFolderType = 0x02;
    if (nid == kRootFolder || (nid & 0x1F) != kNormalFolderType || node.parent != kRootFolder) continue;
    out[node.Prop(kNameTag)] = node.Prop(kContainerClassTag);
  }
  return out;
}

// Beside the mail tree a store keeps empty folders of its own, which its
// properties name (the views folders, the search root under its own,
// perhaps localised, name): the copy has them, named as in the source, each
// with the container class the source gives it and no other, and the
// store's pointers name them.
TEST_F(CopyFidelity, FoldersBesideTheMailTreeAndTheStoresPointersToThemAreKept) {
  struct Case {
    const char* name;
    std::vector<std::string> tops;  // pffexport's top folders of the copy
    std::map<std::string, std::string> pointers;  // store property -> the folder it names
  } cases[] = {
      {"libyal-testdata__outlook.pst",
       {"Content.Filter", "IPM_COMMON_VIEWS", "IPM_VIEWS", "Search Root", "Top of Personal Folders"},
       {{"0x35e50102", "\"IPM_VIEWS\""}, {"0x35e60102", "\"IPM_COMMON_VIEWS\""}, {"0x35e70102", "\"Search Root\""}}},
      {"tika__testPST_2014.pst",
       {"D\xC3\xA9" "but du fichier de donn\xC3\xA9" "es Outlook", "Racine (pour la recherche)",
        "SPAM Search Folder 2"},
       {{"0x35e70102", "\"Racine (pour la recherche)\""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string copy = dir_ / "copy.pst";
    Write(kFixtures + "/" + c.name, copy, nullptr);
    if (HasFatalFailure()) return;
    const std::string exported = testing::RunPffexport(copy, dir_ / ("tops" + std::to_string(++exports_)));
    std::vector<std::string> tops;
    for (const auto& e : fs::directory_iterator(exported)) tops.push_back(e.path().filename().string());
    std::sort(tops.begin(), tops.end());
    EXPECT_EQ(tops, c.tops);
    const Dump nodes = DumpedNodes(copy);
    EXPECT_EQ(TopFolderClasses(nodes), TopFolderClasses(DumpedNodes(kFixtures + "/" + c.name)));
    constexpr uint32_t kMessageStoreNode = 0x21;
    ASSERT_TRUE(nodes.count(kMessageStoreNode));
    const std::map<std::string, std::string>& store = nodes.at(kMessageStoreNode).props;
    for (const auto& [tag, folder] : c.pointers) {
      ASSERT_TRUE(store.count(tag)) << tag;
      EXPECT_EQ(FolderNamed(nodes, store.at(tag)), folder) << tag;
    }
  }
}

// More messages than one writer run takes, from the shared archives (made
// once per build): the source, in one writer run.
std::string ChunkedSource() {
  const pstformat::gen::SharedArchiveFiles made = pstformat::gen::OpenSharedArchive(SHARED_ARCHIVE_DIR, "source-2300");
  EXPECT_EQ(made.result.messages, static_cast<size_t>(kManifestChunkSize) + 300);
  return made.pst;
}

// The checker and readpst both take `pst` as sound.
void ExpectSound(const std::string& pst) {
  const std::string checker = platform::WideToUtf8(GetExeFolder()) + "/../bin/pst_check";
  const platform::ProcessResult check = platform::RunProcess({checker, pst});
  EXPECT_EQ(check.exitCode, 0) << check.output;
  const testsupport::TempFolder out("readpst");
  const platform::ProcessResult read = platform::RunProcess({"readpst", "-j", "0", "-q", "-o", out.path(), pst});
  EXPECT_EQ(read.exitCode, 0) << read.output;
}

// Every search folder of a file: its parent's name (`rootName` for the
// root folder's), its own name and its container class.
std::multiset<std::string> SearchFoldersOf(const Dump& nodes, const std::string& rootName = "\"\"") {
  std::multiset<std::string> out;
  for (const auto& [nid, node] : nodes) {
    constexpr uint32_t kSearchFolderType = 0x03;
    if ((nid & 0x1F) != kSearchFolderType) continue;
    const auto parent = nodes.find(node.parent);
    const std::string parentName = node.parent == kRootFolder  ? rootName
                                   : parent == nodes.end() ? std::string("?")
                                                           : parent->second.Prop(kNameTag);
    out.insert(parentName + " / " + node.Prop(kNameTag) + " [" + node.Prop(kContainerClassTag) + "]");
  }
  return out;
}

// pffexport's folders of a file: the top ones and, one level down, the
// search root's.
std::vector<std::string> ExportedTops(const std::string& exported) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(exported)) {
    out.push_back(e.path().filename().string());
    if (out.back() != "Search Root" && out.back().find("recherche") == std::string::npos) continue;
    const std::string top = out.back();
    for (const auto& sub : fs::directory_iterator(e.path())) {
      if (sub.is_directory()) out.push_back(top + "/" + sub.path().filename().string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Which folder each folder's reminders pointer (0x36D5, a search folder)
// names, by the two folders' names (the root folder's among them); one
// that names no folder of the file is left out of a copy, and aside here.
std::multiset<std::string> ReminderPointers(const Dump& nodes) {
  std::multiset<std::string> out;
  for (const auto& [nid, node] : nodes) {
    const auto pointer = node.props.find("0x36d50102");
    if (pointer == node.props.end()) continue;
    const std::string target = FolderNamed(nodes, pointer->second);
    if (target.empty()) continue;
    const auto name = node.props.find(kNameTag);
    out.insert((name == node.props.end() ? std::string("?") : name->second) + " -> " + target);
  }
  return out;
}

// Search folders are kept where the source has them (beside the mail root
// and under the search root), with their names and classes; their results
// are not (they are what a search found among the source's messages). The
// folders' pointers to the reminders search folder name its copy. The copy
// passes our checker and readpst, and pffexport sees the same folders.
// An offline store's folders beside its mailbox's IPM subtree lie under its
// "Root - Mailbox" there and under the root folder in a copy.
TEST_F(CopyFidelity, SearchFoldersAreKeptWhereTheSourceHasThem) {
  struct Case {
    const char* name;
    const char* sourceRoot;  // the name the source's search folders give the folder above the copy's tops
  } cases[] = {
      {"java-libpst__dist-list.pst", "\"\""},       {"libyal-testdata__outlook.pst", "\"\""},
      {"pstsdk__sample1.pst", "\"\""},              {"aspose__PersonalStorageFile1.pst", "\"\""},
      {"tika__testPST_2014.pst", "\"\""},           {"aspose__SampleOstFile.ost", "\"Root - Mailbox\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = kFixtures + "/" + c.name, copy = dir_ / "copy.pst";
    Write(source, copy, nullptr);
    if (HasFatalFailure()) return;
    const Dump sourceNodes = DumpedNodes(source), copyNodes = DumpedNodes(copy);
    const std::multiset<std::string> want = SearchFoldersOf(sourceNodes);
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(SearchFoldersOf(copyNodes, c.sourceRoot), want);
    EXPECT_EQ(ReminderPointers(copyNodes), ReminderPointers(sourceNodes));
    ExpectSound(copy);
    if (std::string(c.sourceRoot) != "\"\"") continue;  // pffexport's tops differ by that level
    const std::vector<std::string> copied = ExportedTops(testing::RunPffexport(copy, dir_ / ("search" + std::to_string(++exports_))));
    EXPECT_EQ(copied, ExportedTops(testing::RunPffexport(source, dir_ / ("search" + std::to_string(++exports_)))));
  }
}

// The later chunk extends the output in place, and the copy is whole all
// the same, for libpff, readpst and our checker.
TEST_F(CopyFidelity, AChunkedCopyIsWhole) {
  const std::string source = ChunkedSource();
  {
    // Inherited from the engine's own environment, the writer's switch must
    // not let the first chunk change the shared seed it starts from.
    const testsupport::ScopedEnv inherited{manifest::kTakeOverSeedEnv, "1"};
    const std::string seedBytes = testsupport::ReadFileBytes(platform::WideToUtf8(seed_));
    ExpectWholeCopy(source, "", false, Reader::kLibpffHere);
    EXPECT_EQ(testsupport::ReadFileBytes(platform::WideToUtf8(seed_)), seedBytes);
  }
  ExpectSound(dir_ / "copy.pst");
}

// Every named value of the one message of `pst`, as the engine's source
// (or with `libpff` libpff's) gives it: "set name#rank = value", the set
// being its GUID, the name its number or its text. Also the ids the file
// gives them.
std::multiset<std::string> NamedValues(const std::string& pst, std::set<uint32_t>& ids, bool libpff = false) {
  pstformat::NdbReader ndb;
  EXPECT_TRUE(ndb.Open(pst).ok());
  uint32_t message = 0;
  ndb.ForEachNode([&](const pstformat::NbtEntry& e) {
    if ((e.nid & 0x1F) == 0x04) message = e.nid;
  });
  std::string error;
  ArchiveSourcePtr source;
  if (libpff) {
    source = OpenLibpffSource(pst, error);
  } else if (OpenedSource opened = OpenEngineSource(pst)) {
    source = std::move(opened).value();
  }
  SourceItemPtr item;
  std::multiset<std::string> out;
  if (source == nullptr || source->ItemById(message, item) != Got::kValue) {
    ADD_FAILURE() << pst << ": message " << message << " does not read: " << error;
    return out;
  }
  int count = 0;
  EXPECT_EQ(item->EntryCount(0, count), Got::kValue);
  for (int i = 0; i < count; ++i) {
    SourceEntry entry;
    std::string bytes;
    if (item->Entry(0, i, entry) != Got::kValue || !entry.named) continue;
    EXPECT_EQ(item->EntryData(0, i, bytes), Got::kValue);
    ids.insert(entry.entryType);
    const std::string name = entry.name.numeric ? std::to_string(entry.name.number) : entry.name.text;
    out.insert(GuidText(entry.name.guid) + " " + name + "#" + std::to_string(entry.name.rank) + " = " + bytes);
  }
  return out;
}

// A source whose name-to-id map gives one name two ids, with a message that
// has a value under each: the copy keeps both values, under two ids of
// that one name, for our reader and for pffexport.
TEST_F(CopyFidelity, OneNameUnderTwoIdsKeepsBothValues) {
  const std::string common = "\"guid\":\"00062008-0000-0000-c000-000000000046\",\"lid\":34176";
  const std::string strings = "\"guid\":\"00020329-0000-0000-c000-000000000046\",\"propName\":\"Stichwort\"";
  const std::string source = dir_ / "names.pst";
  ASSERT_EQ(BuildOneMessage(source, "zwei Namen",
                            "{\"tag\":2147483651,\"data\":\"AQAAAA==\"," + common + "},"
                            "{\"tag\":2147549187,\"data\":\"AgAAAA==\"," + common + ",\"nameRank\":1},"
                            "{\"tag\":2147614751,\"data\":\"ZQBpAG4AcwA=\"," + strings + "},"
                            "{\"tag\":2147680287,\"data\":\"egB3AGUAaQA=\"," + strings + ",\"nameRank\":1}"),
            "");

  std::set<uint32_t> sourceIds, copyIds;
  const std::multiset<std::string> want = NamedValues(source, sourceIds);
  const std::string u16 = platform::WideToUtf16Le(L"eins");
  ASSERT_EQ(want.size(), 4u);
  EXPECT_EQ(want.count("00062008-0000-0000-c000-000000000046 34176#1 = " + std::string("\x02\0\0\0", 4)), 1u);
  EXPECT_EQ(want.count("00020329-0000-0000-c000-000000000046 Stichwort#0 = " + u16), 1u);
  ExpectWholeCopy(source, "", false);
  const std::multiset<std::string> have = NamedValues(dir_ / "copy.pst", copyIds);
  EXPECT_EQ(have, want);
  EXPECT_EQ(copyIds.size(), 4u);
  ExpectSound(dir_ / "copy.pst");
}

// Names of the two property sets a name-to-id map gives by index alone
// (PS_MAPI and PS_PUBLIC_STRINGS), numbered or by text, keep their set,
// through our reader and libpff alike, in the source and in its copy.
TEST_F(CopyFidelity, NamesOfTheTwoIndexedPropertySetsKeepTheirSet) {
  const std::string mapi = "00020328-0000-0000-c000-000000000046";
  const std::string strings = "00020329-0000-0000-c000-000000000046";
  const std::string other = "00062008-0000-0000-c000-000000000046";
  const std::string source = dir_ / "sets.pst";
  ASSERT_EQ(BuildOneMessage(source, "Mengen",
                            "{\"tag\":2147483651,\"data\":\"AQAAAA==\",\"guid\":\"" + mapi + "\",\"lid\":4096},"
                            "{\"tag\":2147549187,\"data\":\"AgAAAA==\",\"guid\":\"" + strings + "\",\"lid\":34000},"
                            "{\"tag\":2147614723,\"data\":\"AwAAAA==\",\"guid\":\"" + other + "\",\"lid\":34176},"
                            "{\"tag\":2147680287,\"data\":\"ZQBpAG4AcwA=\",\"guid\":\"" + mapi +
                                "\",\"propName\":\"Wort\"},"
                            "{\"tag\":2147745823,\"data\":\"egB3AGUAaQA=\",\"guid\":\"" + strings +
                                "\",\"propName\":\"Stichwort\"}"),
            "");
  std::set<uint32_t> ids;
  const std::multiset<std::string> want = NamedValues(source, ids);
  ASSERT_EQ(want.size(), 5u);
  for (const std::string& name : {mapi + " 4096#0", strings + " 34000#0", other + " 34176#0", mapi + " Wort#0",
                                  strings + " Stichwort#0"}) {
    EXPECT_EQ(std::count_if(want.begin(), want.end(), [&](const std::string& v) { return v.rfind(name + " = ", 0) == 0; }),
              1)
        << name;
  }
  EXPECT_EQ(NamedValues(source, ids, true), want);
  ExpectWholeCopy(source, "", false);
  const std::string copy = dir_ / "copy.pst";
  EXPECT_EQ(NamedValues(copy, ids), want);
  EXPECT_EQ(NamedValues(copy, ids, true), want);
  ExpectSound(copy);
}

// A writer stopped in the middle of the later chunk fails the conversion
// with its exit code and leaves the first chunk's output whole: stopped
// among the chunk's messages, after the maps of the output were rewritten
// in place (just before its new header), and after the header was written
// but before the output was synced. Each point is a test of its own, so
// that they run side by side.
class StoppedChunk : public CopyFidelity, public ::testing::WithParamInterface<const char*> {};

TEST_P(StoppedChunk, LeavesTheChunkBefore) {
  const std::string source = ChunkedSource();
  const testsupport::ScopedEnv stop{"PST_WRITER_TEST_STOP", GetParam()};
  const std::string partial = dir_ / "partial.pst";
  EXPECT_FALSE(ConvertOstToPst(W(source).c_str(), W(partial).c_str(), writer_.c_str(), seed_.c_str(), 0, true, nullptr));
  EXPECT_EQ(std::string(GetLastEngineError()).rfind("pst_writer exited with code 137", 0), 0u) << GetLastEngineError();
  ExpectSound(partial);
  std::vector<CollectedMessage> kept;
  ASSERT_TRUE(CollectPstMessages(W(partial).c_str(), &kept)) << GetLastEngineError();
  EXPECT_EQ(kept.size(), static_cast<size_t>(kManifestChunkSize));
  EXPECT_TRUE(tovrin::testing::NoWorkFolderLeft());
}

INSTANTIATE_TEST_SUITE_P(Points, StoppedChunk, ::testing::Values("message:100", "header", "written"),
                         [](const ::testing::TestParamInfo<const char*>& point) {
                           std::string name = point.param;
                           std::replace(name.begin(), name.end(), ':', '_');
                           return name;
                         });

// A duplicate run on a generated archive with duplicates and items of every
// class: the cleaned copy lacks exactly the removed e-mails, and the archive
// of removed duplicates holds exactly them, each with all its properties.
TEST_F(CopyFidelity, CleanedCopyLacksExactlyTheRemovedMail) {
  pstformat::gen::GenOptions gen;
  gen.seed = 11;
  gen.messages = 400;
  gen.exactDuplicates = 0.15;
  gen.nearDuplicates = 0.05;
  gen.attachmentSize = 2000;
  gen.chunk = 150;
  gen.rawShare = 0.4;
  const std::string genDir = dir_ / "gen";
  fs::create_directories(genDir);
  const pstformat::gen::GenResult made = pstformat::gen::GenerateArchive(gen, genDir);
  const std::string source = genDir + "/source.pst";
  ASSERT_EQ(
      pstformat::gen::BuildWithWriter(platform::WideToUtf8(writer_), platform::WideToUtf8(seed_), made.manifests, source),
      "");

  std::vector<CollectedMessage> messages;
  ASSERT_TRUE(CollectPstMessages(W(source).c_str(), &messages)) << GetLastEngineError();
  DedupOptions options;
  options.subject = options.sender = options.body = true;
  const DedupResult result = FindDuplicateGroups(messages, options);
  ASSERT_GT(result.removedCount, 0);
  const RemovedMessageSet removed(result, messages);
  const MessageSkipFilter skipRemoved = SkipRemoved{removed};
  const MessageSkipFilter keepOnlyRemoved = SkipUnlessRemoved{removed};
  const std::string cleaned = dir_ / "cleaned.pst";
  const std::string duplicates = dir_ / "duplicates.pst";
  Write(source, cleaned, &skipRemoved);
  Write(source, duplicates, &keepOnlyRemoved);
  if (HasFatalFailure()) return;

  const PffTree want = Export(source, "", false, Reader::kLibpffHere);
  const PffTree keptTree = Export(cleaned, "", true, Reader::kLibpffHere);
  const PffTree goneTree = Export(duplicates, "", true, Reader::kLibpffHere);
  std::map<std::string, std::set<size_t>> removedAt;
  for (size_t i = 0; i < messages.size(); ++i) {
    if (result.actions[i] != kDedupRemoved) continue;
    std::string path = platform::WideToUtf8(messages[i].folderPath);
    std::replace(path.begin(), path.end(), '\\', '/');
    removedAt[path].insert(static_cast<size_t>(messages[i].indexInFolder));
  }
  std::string folders;
  for (const auto& [path, folder] : want) folders += " '" + path + "'";
  for (const auto& [path, at] : removedAt) ASSERT_TRUE(want.contains(path)) << path << " not among" << folders;

  // The source less the removed e-mails, folder by folder (pffexport reads
  // every item of a generated archive, so its order is the walk's index).
  PffTree expectedKept = want;
  std::vector<std::string> differences;
  size_t gone = 0;
  size_t inDuplicates = 0;
  for (auto& [path, folder] : expectedKept) {
    std::vector<PffItem> kept;
    std::vector<PffItem> removedItems;
    const std::set<size_t>& at = removedAt[path];
    for (size_t i = 0; i < folder.items.size(); ++i) (at.contains(i) ? removedItems : kept).push_back(folder.items[i]);
    folder.items = std::move(kept);
    gone += removedItems.size();
    const std::string where = "folder '" + path + "'";
    if (const auto copied = keptTree.find(path); copied != keptTree.end()) {
      EXPECT_EQ(copied->second.items.size(), folder.items.size()) << where << ": the cleaned copy holds nothing more";
    }
    const auto dup = goneTree.find(path);
    const std::vector<PffItem> none;
    const std::vector<PffItem>& dupItems = dup == goneTree.end() ? none : dup->second.items;
    EXPECT_EQ(dupItems.size(), removedItems.size()) << where << ": the duplicates archive holds only removed mail";
    inDuplicates += dupItems.size();
    testing::CompareItems(where + " (duplicates)", removedItems, dupItems, Options(false), differences);
  }
  EXPECT_EQ(gone, removed.Size());
  EXPECT_EQ(inDuplicates, removed.Size());
  const std::vector<std::string> keptDifferences = testing::CompareCopy(expectedKept, keptTree, Options(false));
  differences.insert(differences.end(), keptDifferences.begin(), keptDifferences.end());
  EXPECT_TRUE(differences.empty()) << differences.size() << " differences:" << Lines(differences);
}

}  // namespace
}  // namespace tovrin
