// Our reader against the system's libpff on every fixture and on generated
// archives: both read through the same entry points must tell the same
// folders, items, types, record entries, bodies, recipients, attachments and
// attached messages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "archive/reader/tests/pff_dump.h"
#include "archive/reader/tests/temp_dir.h"
#include "tools/pst_writer/gen/archive_gen.h"
#include "pstformat/ndb/errors.h"
#include "pstformat/ndb/format.h"
#include "pstformat/ndb/ndb_reader.h"
#include "pstformat/testing/subnode_leaves.h"
#include "pstformat/ndb/reencode.h"

namespace fs = std::filesystem;
using pfftest::Dumper;
using pfftest::PffApi;

namespace {

const PffApi& Ours() {
  static PffApi api = [] {
    PffApi a;
    a.Load(PFF_READER_LIB);
    return a;
  }();
  return api;
}

const PffApi& System() {
  static PffApi api = [] {
    PffApi a;
    a.Load("libpff.so.1");
    return a;
  }();
  return api;
}

// The first lines where the transcripts part, with a little context.
std::string FirstDifference(const std::vector<std::string>& ours, const std::vector<std::string>& theirs) {
  size_t i = 0;
  while (i < ours.size() && i < theirs.size() && ours[i] == theirs[i]) ++i;
  if (i == ours.size() && i == theirs.size()) return {};
  const size_t more = getenv("PFF_DIFF_LINES") ? std::stoul(getenv("PFF_DIFF_LINES")) : 4;
  std::string text = "at line " + std::to_string(i) + "\n";
  for (size_t k = i >= 4 ? i - 4 : 0; k < i; ++k) text += "    " + ours[k] + "\n";
  text += "ours:\n";
  for (size_t k = i; k < std::min(ours.size(), i + more); ++k) text += "  > " + ours[k] + "\n";
  text += "libpff:\n";
  for (size_t k = i; k < std::min(theirs.size(), i + more); ++k) text += "  < " + theirs[k] + "\n";
  return text;
}

// Whether a transcript line records something the library could not read.
bool IsFailure(const std::string& line) {
  for (const char* mark : {"none", ": -1", "unreadable", "open failed", "not listed", "no known type", " -", "[-]",
                           "<->", "size 0"}) {
    if (line.find(mark) != std::string::npos) return true;
  }
  return false;
}

// For damaged files: every fact libpff reads must be in our transcript, in
// the same order; where libpff failed, ours may read more. The first fact
// of libpff's that ours lacks, or empty.
std::string MissingFromOurs(const std::vector<std::string>& ours, const std::vector<std::string>& theirs) {
  size_t at = 0;
  for (size_t i = 0; i < theirs.size(); ++i) {
    if (IsFailure(theirs[i])) continue;
    size_t k = at;
    while (k < ours.size() && ours[k] != theirs[i]) ++k;
    if (k == ours.size()) return "libpff line " + std::to_string(i) + " not read by ours: " + theirs[i];
    at = k + 1;
  }
  return {};
}

struct Reading {
  bool opened = false;
  bool handedOver = false;
};

// Reads `path` with both and expects the same transcript, or with
// `atLeast` ours to read at least what libpff reads. With `theirsPath`
// libpff reads that file instead (the same archive in another form).
Reading Compare(const std::string& path, bool atLeast = false, const std::string& theirsPath = {}) {
  std::vector<std::string> oursLines, theirs;
  Reading r;
  // Items libpff cannot type (it then reads nothing of them) may read
  // better with ours: both write them as one line.
  std::set<uint32_t> unreadable;
  Dumper system(System(), true);
  system.ShareUnreadable(&unreadable);
  const bool theyOpened = system.DumpFile(theirsPath.empty() ? path : theirsPath, theirs);
  Dumper ours(Ours(), false);
  ours.ShareUnreadable(&unreadable);
  ours.Unlisted() = system.Unlisted();
  r.opened = ours.DumpFile(path, oursLines, &r.handedOver);
  if (atLeast) {
    EXPECT_TRUE(r.opened || !theyOpened) << path;
    EXPECT_EQ(MissingFromOurs(oursLines, theirs), "") << path;
    return r;
  }
  EXPECT_EQ(r.opened, theyOpened) << path;
  EXPECT_EQ(FirstDifference(oursLines, theirs), "") << path;
  return r;
}

class ReaderCompare : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Ours().module, nullptr) << dlerror();
    ASSERT_NE(System().module, nullptr) << "the system's libpff is needed";
  }
};

TEST_F(ReaderCompare, EveryFixtureReadsAsLibpffReadsIt) {
  std::vector<std::string> handedOver;
  for (const auto& entry : fs::directory_iterator(PST_FIXTURES_DIR)) {
    const std::string path = entry.path().string();
    if (entry.path().extension() == ".md") continue;
    SCOPED_TRACE(path);
    const Reading r = Compare(path);
    if (r.opened && r.handedOver) handedOver.push_back(entry.path().filename().string());
  }
  for (const auto& name : handedOver) std::printf("handed over to libpff: %s\n", name.c_str());
}

}  // namespace

namespace {

// A generated archive in the test's temporary folder, written by our writer
// onto `seed` (the empty seed, or a copy of it in another encoding).
std::string Generate(const std::string& name, const std::function<std::string(const fs::path& dir)>& seed,
                     size_t attachmentSize = 3000) {
  const fs::path dir = pfftest::FreshTempDir("reader_compare_" + name);
  pstw::gen::GenOptions options;
  options.seed = 7;
  options.messages = 400;
  options.chunk = 150;
  options.rawShare = 0.4;
  options.attachmentSize = attachmentSize;
  const auto result = pstw::gen::GenerateArchive(options, dir.string());
  const std::string out = (dir / "generated.pst").string();
  const std::string failure = pstw::gen::BuildWithWriter(PST_WRITER_EXE, seed(dir), result.manifests, out);
  return failure.empty() ? out : std::string();
}

const std::string& GeneratedArchive() {
  static const std::string path = Generate("gen", [](const fs::path&) { return std::string(PST_SEED_FILE); });
  return path;
}

TEST_F(ReaderCompare, GeneratedArchiveReadsAsLibpffReadsIt) {
  ASSERT_FALSE(GeneratedArchive().empty());
  const Reading r = Compare(GeneratedArchive());
  EXPECT_TRUE(r.opened);
  EXPECT_FALSE(r.handedOver) << "our reader should read what our writer writes";
}

// The cyclic encoding: our writer writes onto a cyclic seed, and fixtures
// of both kinds (Unicode and ANSI) are re-encoded; ours reads each as
// libpff does, without handing it over.
TEST_F(ReaderCompare, CyclicEncodedArchivesReadAsLibpffReadsThem) {
  const std::string generated = Generate("cyclic", [](const fs::path& dir) {
    const std::string seed = (dir / "seed_cyclic.pst").string();
    fs::copy_file(PST_SEED_FILE, seed);
    OrThrow(pstw::ReencodeFile(seed, pstw::kCryptCyclic));
    return seed;
  });
  ASSERT_FALSE(generated.empty());
  std::vector<std::string> files = {generated};
  const fs::path dir = fs::path(generated).parent_path();
  for (const char* name : {"ruby-msg__attachAndInline.pst", "pstsdk__submessage.pst", "tika__testPST_2014.pst",
                           "ruby-msg__msgInMsg.pst", "pstsdk__test_ansi.pst", "go-pst__32-bit.pst"}) {
    const std::string copy = (dir / name).string();
    fs::copy_file(std::string(PST_FIXTURES_DIR) + "/" + name, copy);
    OrThrow(pstw::ReencodeFile(copy, pstw::kCryptCyclic));
    files.push_back(copy);
  }
  for (const auto& path : files) {
    SCOPED_TRACE(path);
    std::ifstream in(path, std::ios::binary);
    std::string head(600, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    const bool ansi = head[10] == 14 || head[10] == 15;
    ASSERT_EQ(head[ansi ? 461 : 513], pstw::kCryptCyclic);
    const Reading r = Compare(path);
    EXPECT_TRUE(r.opened);
    EXPECT_FALSE(r.handedOver);
  }
}


// The 4 KiB-page layout, with blocks stored plainly and zlib-compressed:
// copies of our writer's archive and of fixtures.
TEST_F(ReaderCompare, FourKibPageCopiesReadAsLibpffReadsThem) {
  ASSERT_FALSE(GeneratedArchive().empty());
  const fs::path dir = pfftest::FreshTempDir("reader_compare_4k");
  std::vector<std::string> sources = {GeneratedArchive()};
  for (const char* name : {"ruby-msg__attachAndInline.pst", "pstsdk__submessage.pst", "tika__testPST_2014.pst",
                           "ruby-msg__msgInMsg.pst", "aspose__SampleOstFile.ost"}) {
    sources.push_back(std::string(PST_FIXTURES_DIR) + "/" + name);
  }
  // Ours reads each copy as libpff reads the original. Debian's libpff reads
  // the copies too, with gaps (a value here and there, the copy of the
  // OST not at all): ours reads at least what it reads of each.
  for (const auto& source : sources) {
    for (const bool compress : {false, true}) {
      const std::string copy =
          (dir / (fs::path(source).filename().string() + (compress ? ".zlib" : ".plain"))).string();
      OrThrow(pstw::WriteBigPageCopy(source, copy, compress));
      SCOPED_TRACE(copy);
      const Reading r = Compare(copy, false, source);
      EXPECT_TRUE(r.opened);
      EXPECT_FALSE(r.handedOver);
      Compare(copy, true);
    }
  }
  fs::remove_all(dir);
}

}  // namespace

namespace {

// Byte-flipped copies of fixtures (the kind of damage the engine's tests
// make): where our reader meets a structure it cannot read, libpff reads it
// instead (the whole file, or the one item), so each copy reads as libpff
// reads it, or better: libpff gives up on some blocks whose data no longer
// matches its CRC where ours reads them, and where libpff cannot list a
// folder's contents (a damaged table) ours lists them from the node B-tree.
TEST_F(ReaderCompare, DamagedCopiesReadAsLibpffReadsThem) {
  const fs::path dir = pfftest::FreshTempDir("reader_compare_damaged");
  std::mt19937 random(4242);
  int handedOver = 0, compared = 0;
  for (const char* name : {"ruby-msg__attachAndInline.pst", "pstsdk__submessage.pst", "tika__testPST_2014.pst",
                           "ruby-msg__200_recipients.pst", "libyal-testdata__outlook.pst"}) {
    const std::string fixture = std::string(PST_FIXTURES_DIR) + "/" + name;
    std::ifstream in(fixture, std::ios::binary);
    const std::vector<char> original{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The damage lands past the header and the first pages.
    ASSERT_GT(original.size(), 0x4400u) << fixture << " is missing or too short";
    std::uniform_int_distribution<size_t> where(0x4400, original.size() - 1);
    for (int i = 0; i < 40; ++i) {
      std::vector<char> bytes = original;
      const size_t at = where(random);
      bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
      const std::string copy = (dir / (std::string(name) + "." + std::to_string(at))).string();
      std::ofstream(copy, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      SCOPED_TRACE(copy);
      const Reading r = Compare(copy, true);
      ++compared;
      if (r.handedOver) ++handedOver;
      fs::remove(copy);
    }
  }
  std::printf("%d damaged copies compared, %d handed over whole\n", compared, handedOver);
  fs::remove_all(dir);
}

}  // namespace

namespace {

// Large values kept in sub-nodes are read only when asked for; one whose
// blocks are damaged must still fail its item when the item is first read,
// as reading every value then did, so that the item reads as libpff reads
// it and not with a hole found late. Damage to the size and to the
// signature in the trailer of a block of attachment data.
TEST_F(ReaderCompare, DamagedValueInASubNodeReadsAsLibpffReadsIt) {
  const std::string generated =
      Generate("subnode_values", [](const fs::path&) { return std::string(PST_SEED_FILE); }, 20000);
  ASSERT_FALSE(generated.empty());
  // The blocks of data trees that sub-nodes name.
  std::vector<std::vector<pstw::BbtEntry>> trees;
  pstw::Format format;
  {
    pstw::NdbReader ndb;
    pstw::OrThrow(ndb.Open(generated));
    format = ndb.format();
    for (auto& leaves : pstw::testing::SubnodeDataTreeLeaves(ndb)) {
      if (leaves.size() >= 2) trees.push_back(std::move(leaves));
    }
  }
  ASSERT_GE(trees.size(), 2u);
  std::ifstream in(generated, std::ios::binary);
  const std::vector<char> original{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  struct Damage {
    const char* field;
    size_t offset;  // in the Unicode trailer
  };
  const Damage damages[] = {{"size", 0}, {"signature", 2}};
  for (size_t d = 0; d < std::size(damages); ++d) {
    // A block after the first of its tree.
    const pstw::BbtEntry& leaf = trees[d][1];
    std::vector<char> bytes = original;
    const uint64_t trailer = pstw::testing::BlockTrailerAt(format, leaf);
    bytes[trailer + damages[d].offset] = static_cast<char>(bytes[trailer + damages[d].offset] ^ 0x5A);
    const std::string copy = generated + "." + damages[d].field;
    std::ofstream(copy, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    SCOPED_TRACE(copy);
    const Reading r = Compare(copy);
    EXPECT_TRUE(r.opened);
    EXPECT_FALSE(r.handedOver) << "only the item is libpff's to read";
  }
  fs::remove_all(fs::path(generated).parent_path());
}

}  // namespace
