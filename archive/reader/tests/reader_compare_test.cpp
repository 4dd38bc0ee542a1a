// Our reader against the system's libpff on every fixture and on generated
// archives: both read through the same entry points must tell the same
// folders, items, types, record entries, bodies, recipients, attachments and
// attached messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "archive/reader/tests/pff_dump.h"
#include "tools/pst_writer/gen/archive_gen.h"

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

struct Reading {
  bool opened = false;
  bool handedOver = false;
};

// Reads `path` with both and expects the same transcript.
Reading Compare(const std::string& path) {
  std::vector<std::string> oursLines, theirs;
  Reading r;
  // Items libpff cannot type (it then reads nothing of them) may read
  // better with ours: both write them as one line.
  std::set<uint32_t> unreadable;
  Dumper system(System(), true);
  system.ShareUnreadable(&unreadable);
  const bool theyOpened = system.DumpFile(path, theirs);
  Dumper ours(Ours(), false);
  ours.ShareUnreadable(&unreadable);
  r.opened = ours.DumpFile(path, oursLines, &r.handedOver);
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

// A generated archive in the test's temporary folder, made once.
const std::string& GeneratedArchive() {
  static const std::string path = [] {
    const fs::path dir = fs::path(testing::TempDir()) / "reader_compare_gen";
    fs::remove_all(dir);
    fs::create_directories(dir);
    pstw::gen::GenOptions options;
    options.seed = 7;
    options.messages = 400;
    options.chunk = 150;
    options.rawShare = 0.4;
    options.attachmentSize = 3000;
    const auto result = pstw::gen::GenerateArchive(options, dir.string());
    const std::string out = (dir / "generated.pst").string();
    const std::string failure = pstw::gen::BuildWithWriter(PST_WRITER_EXE, PST_SEED_FILE, result.manifests, out);
    return failure.empty() ? out : std::string();
  }();
  return path;
}

TEST_F(ReaderCompare, GeneratedArchiveReadsAsLibpffReadsIt) {
  ASSERT_FALSE(GeneratedArchive().empty());
  const Reading r = Compare(GeneratedArchive());
  EXPECT_TRUE(r.opened);
  EXPECT_FALSE(r.handedOver) << "our reader should read what our writer writes";
}

}  // namespace
